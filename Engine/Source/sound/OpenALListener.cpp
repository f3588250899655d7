#include "sound/OpenALListener.h"

#include "sound/OpenALSoundDriver.h"
#include "sound/Source.h"

#include <AL/al.h>

namespace Tandrevel
{

OpenALListener::OpenALListener(OpenALSoundDriver* sounddriver) : Listener(sounddriver)
{
    if (sounddriver)
        sounddriver->listeners.insert(this);
}

OpenALListener::~OpenALListener() noexcept(false)
{
    if (driver)
        static_cast<OpenALSoundDriver*>(driver)->listeners.erase(this);
}

void OpenALListener::UpdateSoundSources()
{
    Entity::UpdateSoundSources();
    // OpenAL refuses a place or a facing that is not finite (a matrix from a hostile file):
    // the listener then leaves OpenAL where it was.
    const Vec3 at = mat.rows[3].xyz();
    const Vec3 forward = mat.rows[2].xyz();
    const Vec3 up = mat.rows[1].xyz();
    if (!driver || !Source::Finite(at) || !Source::Finite(forward) || !Source::Finite(up))
        return;
    auto* sounddriver = static_cast<OpenALSoundDriver*>(driver);
    sounddriver->Select();
    // The engine's space is left-handed, OpenAL's right-handed: z is mirrored, so that what is
    // ahead of the listener (its +z) is heard ahead.
    float orientation[6] = {forward.x, forward.y, -forward.z, up.x, up.y, -up.z};
    alListener3f(AL_POSITION, at.x, at.y, -at.z);
    alListenerfv(AL_ORIENTATION, orientation);
    sounddriver->listenerposition = at;
    OpenALSoundDriver::CheckError(nullptr);
}

} // namespace Tandrevel
