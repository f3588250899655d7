// Sounds emitted by the entity and the sound sources that follow it.
#include "scene/Entity.h"

#include "core/Debug.h"
#include "platform/GCSuspendScope.h"
#include "sound/SoundDriver.h"
#include "sound/Source.h"

#include <memory>

namespace Tandrevel
{

void Entity::EmitSound(Sound* sound, float range, float volume, float pitch, bool loop)
{
    Debug::Assert(sound != nullptr);
    // Checked before the source exists, so a refused value leaves none behind.
    Source::CheckLevel(range);
    Source::CheckLevel(volume);
    Source::CheckLevel(pitch);
    // Without sound the source could never end, and the list would only grow.
    if (!SoundDriver::GetCurrent())
        return;
    std::unique_ptr<Source, Releaser> source(Source::Create());
    Vec3 at = GetPosition(true);
    if (Source::Finite(at))
        source->SetPosition(at);
    source->SetVolume(volume);
    source->SetPitch(pitch);
    source->SetLoopMode(loop);
    source->SetRange(range);
    source->SetSound(sound);
    source->entity = this;
    soundsources.PushBack(source.get());
    source.release()->Play();
}

void Entity::AddSoundSource(Source* source)
{
    Debug::Assert(source != nullptr);
    Vec3 at = GetPosition(true);
    if (Source::Finite(at))
        source->SetPosition(at);
    source->entity = this;
    source->Play();
    soundsources.PushBack(source);
    source->AddRef();
}

void Entity::UpdateSoundSources()
{
    if (soundsources.Empty())
        return;
    Vec3 at = mat.rows[3].xyz();
    bool finite = Source::Finite(at);
    // Releasing a source runs deletion hooks, which may release any source: none is freed until
    // the walk ends, and one already released is passed over.
    GCSuspendScope suspend;
    WalkList<Source>::Walk walk(soundsources);
    for (; Source* source = walk.Current(); walk.Advance())
    {
        if (source->refcount == 0)
            continue;
        if (finite)
            source->SetPosition(at);
        if (source->GetState() != Source::Stopped)
            continue;
        soundsources.Erase(walk.Position());
        if (source->entity == this)
            source->entity = nullptr;
        source->Release();
    }
}

int32_t Entity::RemoveSoundSource(Source* source)
{
    int32_t count = 0;
    for (auto entry = soundsources.begin(); entry != soundsources.end();)
    {
        auto next = std::next(entry);
        if (*entry == source)
        {
            soundsources.Erase(entry);
            ++count;
        }
        entry = next;
    }
    if (source->entity == this)
        source->entity = nullptr;
    return count;
}

} // namespace Tandrevel
