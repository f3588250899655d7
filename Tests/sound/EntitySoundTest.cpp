/*
 * Plays generated tones through sources tied to an entity and asks OpenAL itself where each voice
 * sits and how it is set. Rendering advances the voices, and the driver's Update then drops the
 * ended ones. The reference counts and the two lists, the entity's and the driver's, show who
 * still holds a source.
 */
#include "SoundFixture.h"

#include "scene/Pivot.h"
#include "sound/OpenALChannel.h"
#include "sound/Source.h"

#include <AL/al.h>

using namespace Tandrevel;

namespace
{

class EntitySoundTest : public SoundFixture
{
protected:
    // The source must have a voice, since its channel is read unchecked. Select comes first,
    // because OpenAL calls act on the current context. The result is in OpenAL's coordinates,
    // where z has the opposite sign: 3 reads back as -3.
    Vec3 Heard(Source* source)
    {
        Vec3 at;
        driver->Select();
        alGetSource3f(static_cast<OpenALChannel*>(source->channel)->name, AL_POSITION, &at.x, &at.y, &at.z);
        return at;
    }
};

TEST_F(EntitySoundTest, EmittedSoundsFollowTheEntity)
{
    Sound* sound = Tone(0.05);
    Pivot* parent = Pivot::Create();
    Pivot* entity = Pivot::Create(parent);
    entity->SetPosition(1, 2, 3);
    entity->EmitSound(sound, 30, 0.5f, 2, true);
    ASSERT_EQ(entity->soundsources.Size(), 1u);
    Source* looping = entity->soundsources.Front();
    EXPECT_EQ(looping->entity, entity);
    ASSERT_NE(looping->channel, nullptr);
    auto name = static_cast<OpenALChannel*>(looping->channel)->name;
    float values[3];
    ALint loop = 0;
    driver->Select();
    alGetSourcef(name, AL_MAX_DISTANCE, &values[0]);
    alGetSourcef(name, AL_GAIN, &values[1]);
    alGetSourcef(name, AL_PITCH, &values[2]);
    alGetSourcei(name, AL_LOOPING, &loop);
    EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{30, 0.5f, 2}));
    EXPECT_EQ(loop, AL_TRUE);
    EXPECT_EQ(Heard(looping), Vec3(1, 2, -3));

    entity->Move(1, 0, 0);
    EXPECT_EQ(Heard(looping), Vec3(2, 2, -3));
    Mat4 placed;
    placed.rows[3] = Vec4(5, 5, 5, 1);
    entity->SetMatrix(placed, true);
    EXPECT_EQ(Heard(looping), Vec3(5, 5, -5));
    // Moving only the parent must reach the voice too: y goes from 5 to 6.
    parent->Move(0, 1, 0);
    EXPECT_EQ(Heard(looping), Vec3(5, 6, -5));

    // A one-shot leaves the list and is released at the update after it ends.
    entity->EmitSound(sound);
    EXPECT_EQ(entity->soundsources.Size(), 2u);
    // 0.05 s at 44100 Hz is 2205 frames; 64 more carry the one-shot past its end.
    driver->Render(2205 + 64);
    driver->Update();
    EXPECT_EQ(entity->soundsources.Size(), 1u);
    EXPECT_EQ(driver->sources.Size(), 1u);

    // A stopped source leaves at the next move.
    looping->Stop();
    EXPECT_EQ(entity->soundsources.Size(), 1u);
    entity->Move(1, 0, 0);
    EXPECT_EQ(entity->soundsources.Size(), 0u);
    EXPECT_EQ(driver->sources.Size(), 0u);
    entity->Release();
    parent->Release();
    sound->Release();
}

TEST_F(EntitySoundTest, AddedSourcesHoldAReferenceEachAndOutliveTheEntity)
{
    Sound* sound = Tone(0.05);
    Pivot* entity = Pivot::Create();
    Source* source = Source::Create();
    source->SetSound(sound);
    entity->AddSoundSource(source);
    entity->AddSoundSource(source);
    // One reference from Create and one for each of the two adds; the entity's release must give
    // back both.
    EXPECT_EQ(source->GetRefCount(), 3);
    EXPECT_EQ(source->entity, entity);
    entity->Release();
    EXPECT_EQ(source->GetRefCount(), 1);
    EXPECT_EQ(source->entity, nullptr);

    // Held by a script and an entity: it ends after the entity is gone without touching it.
    entity = Pivot::Create();
    entity->AddSoundSource(source);
    driver->Render(2205 + 64);
    driver->Update();
    EXPECT_EQ(source->GetRefCount(), 1);
    EXPECT_EQ(source->entity, nullptr);
    EXPECT_EQ(entity->soundsources.Size(), 0u);
    source->Play();
    entity->AddSoundSource(source);
    entity->Release();
    driver->Render(2205 + 64);
    driver->Update();
    EXPECT_EQ(source->GetState(), Source::Stopped);
    source->Release();
    sound->Release();
}

} // namespace
