/*
 * Runs one OpenAL source object as a reusable voice of the pool. Binding loads a source's buffer
 * and settings into it but leaves the start to the caller. Most calls select the driver's context
 * themselves; Place does not, so its caller must have done so.
 */
#include "sound/OpenALChannel.h"

#include "sound/OpenALSound.h"
#include "sound/OpenALSoundDriver.h"
#include "sound/Source.h"

#include <AL/al.h>

namespace Tandrevel
{

OpenALChannel::OpenALChannel(OpenALSoundDriver* driver) : Channel(driver)
{
    driver->Select();
    ALuint generated = 0;
    alGenSources(1, &generated);
    if (alGetError() != AL_NO_ERROR)
        return;
    name = generated;
    // Under the driver's linear distance model these two values fade the sound from full gain at
    // the listener to silence at the maximum distance: with range 10, a source 4 away plays at 1 -
    // 4/10 = 0.6 of its volume.
    alSourcef(name, AL_REFERENCE_DISTANCE, 0.0f);
    alSourcef(name, AL_ROLLOFF_FACTOR, 1.0f);
    OpenALSoundDriver::CheckError(nullptr);
}

OpenALChannel::~OpenALChannel() noexcept(false)
{
    if (name == 0)
        return;
    GetDriver()->Select();
    alDeleteSources(1, &name);
    OpenALSoundDriver::PrintError();
}

OpenALSoundDriver* OpenALChannel::GetDriver()
{
    return static_cast<OpenALSoundDriver*>(driver);
}

void OpenALChannel::Free()
{
    GetDriver()->Select();
    alSourceStop(name);
    OpenALSoundDriver::CheckError(nullptr);
    Channel::Free();
}

void OpenALChannel::Detach()
{
    GetDriver()->Select();
    alSourceStop(name);
    // OpenAL refuses to change the buffer of a playing source, so the stop must come first.
    alSourcei(name, AL_BUFFER, 0);
    buffer = 0;
}

void OpenALChannel::Place(const Vec3& position)
{
    // The engine's space is left-handed, OpenAL's right-handed: z is mirrored.
    alSource3f(name, AL_POSITION, position.x, position.y, -position.z);
}

void OpenALChannel::Bind(Source* source)
{
    GetDriver()->Select();
    // Only this driver's sounds have buffers here: another driver's, or none, leaves the voice
    // empty, so it ends at once and the next update stops the source.
    auto* sound = static_cast<OpenALSound*>(source->sound);
    buffer = sound && sound->driver == driver ? sound->buffer : 0;
    alSourceStop(name);
    alSourcei(name, AL_BUFFER, ALint(buffer));
    alSourcei(name, AL_LOOPING, source->loopmode ? AL_TRUE : AL_FALSE);
    if (source->range > 0)
    {
        alSourcef(name, AL_ROLLOFF_FACTOR, 1.0f);
        alSourcef(name, AL_MAX_DISTANCE, source->range);
        alSourcei(name, AL_SOURCE_RELATIVE, AL_FALSE);
        Place(source->position);
    }
    else
    {
        // Without a range the voice sits on the listener itself: its relative distance is 0
        // wherever the listener goes, so nothing fades.
        alSourcei(name, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(name, AL_POSITION, 0.0f, 0.0f, 0.0f);
    }
    alSourcef(name, AL_GAIN, source->volume);
    alSourcef(name, AL_PITCH, source->pitch);
    OpenALSoundDriver::CheckError(nullptr);
}

} // namespace Tandrevel
