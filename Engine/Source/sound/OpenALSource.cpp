/*
 * Carries out a source's playback controls on a voice borrowed from the driver. The source keeps
 * its own state, position, volume and other values, and passes them to OpenAL only while it holds
 * a voice; otherwise they wait for the next Bind. Playing therefore does not require a voice: out
 * of range or with none free, the source waits for the driver's Update to start it.
 */
#include "sound/OpenALSource.h"

#include "sound/OpenALChannel.h"
#include "sound/OpenALSoundDriver.h"
#include "sound/Sound.h"

#include <AL/al.h>

namespace Tandrevel
{

OpenALSource::OpenALSource(OpenALSoundDriver* driver) : Source(driver) {}

OpenALSource::~OpenALSource() noexcept(false)
{
    // Nothing may raise here: an error becomes a line and the source still goes.
    if (channel)
    {
        LetGo();
        OpenALSoundDriver::PrintError();
    }
}

OpenALChannel* OpenALSource::Voice()
{
    if (!channel)
        return nullptr;
    static_cast<OpenALSoundDriver*>(driver)->Select();
    return static_cast<OpenALChannel*>(channel);
}

// Must be called only while a voice is held. Detach already stops the voice and also frees the
// sound's buffer from it, so the base Free is enough to return it to the pool.
void OpenALSource::LetGo()
{
    OpenALChannel* voice = Voice();
    voice->Detach();
    voice->Channel::Free();
    channel = nullptr;
}

OpenALChannel* OpenALSource::Start()
{
    // A voice already held is kept and bound again, which stops it, so that Play restarts the
    // sound without taking a second voice.
    if (!channel)
        channel = driver->GetFreeChannel();
    OpenALChannel* voice = Voice();
    if (voice)
        voice->Bind(this);
    return voice;
}

void OpenALSource::SetTime(float seconds)
{
    CheckLevel(seconds);
    if (OpenALChannel* voice = Voice())
    {
        alSourcef(voice->name, AL_SEC_OFFSET, seconds);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

float OpenALSource::GetTime()
{
    if (state == Paused)
        return time;
    if (state == Stopped)
        return 0.0f;
    // A playing source that waits for a voice reports 0.
    float offset = 0.0f;
    if (OpenALChannel* voice = Voice())
    {
        alGetSourcef(voice->name, AL_SEC_OFFSET, &offset);
        OpenALSoundDriver::CheckError(nullptr);
    }
    return offset;
}

void OpenALSource::Play()
{
    if (!sound || !driver)
        return;
    state = Playing;
    // Read after the state has changed, so the time saved by a pause is dropped: a source paused
    // at 3.5 seconds holds no voice, and GetTime now gives 0 where it would have given 3.5.
    time = GetTime();
    if (OutOfRange())
        return;
    if (OpenALChannel* voice = Start())
    {
        alSourcePlay(voice->name);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

// Marks the source as playing without taking a voice; the driver's next Update binds and starts
// it.
void OpenALSource::Cue()
{
    if (!sound || !driver)
        return;
    state = Playing;
    time = GetTime();
}

void OpenALSource::Pause()
{
    // Read before the state changes and the voice goes: once paused, GetTime returns this same
    // field and the voice's offset would be lost. Pausing twice keeps the saved time, and pausing
    // a stopped source saves 0.
    time = GetTime();
    state = Paused;
    if (channel)
    {
        channel->Free();
        channel = nullptr;
    }
}

void OpenALSource::Resume()
{
    if (!sound || !driver || state != Paused)
        return;
    state = Playing;
    if (OutOfRange())
        return;
    if (OpenALChannel* voice = Start())
    {
        alSourcePlay(voice->name);
        // A saved time at or past the end of the sound bound now plays it from the beginning:
        // the library would refuse the offset.
        if (time < sound->GetLength())
            alSourcef(voice->name, AL_SEC_OFFSET, time);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

void OpenALSource::Stop()
{
    // Set even without a voice, so that a source still waiting for one is not started by the next
    // Update.
    state = Stopped;
    if (channel)
    {
        LetGo();
        OpenALSoundDriver::CheckError(nullptr);
    }
    time = 0.0f;
}

void OpenALSource::SetVolume(float value)
{
    // Checked before the value is stored or reaches OpenAL.
    CheckLevel(value);
    volume = value;
    if (OpenALChannel* voice = Voice())
    {
        alSourcef(voice->name, AL_GAIN, value);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

void OpenALSource::SetPitch(float value)
{
    CheckLevel(value);
    pitch = value;
    if (OpenALChannel* voice = Voice())
    {
        alSourcef(voice->name, AL_PITCH, value);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

void OpenALSource::SetRange(float value)
{
    CheckLevel(value);
    range = value;
    if (OpenALChannel* voice = Voice())
    {
        alSourcef(voice->name, AL_MAX_DISTANCE, value);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

void OpenALSource::SetLoopMode(bool mode)
{
    loopmode = mode;
    if (OpenALChannel* voice = Voice())
    {
        alSourcei(voice->name, AL_LOOPING, mode ? AL_TRUE : AL_FALSE);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

void OpenALSource::SetPosition(const Vec3& value)
{
    CheckPosition(value);
    position = value;
    if (OpenALChannel* voice = Voice())
    {
        // Place does not select a context itself; Voice has just done it.
        voice->Place(value);
        OpenALSoundDriver::CheckError(nullptr);
    }
}

float OpenALSource::GetPitch()
{
    if (OpenALChannel* voice = Voice())
    {
        // While a voice is held, OpenAL's value replaces the stored one; without a voice the last
        // stored value is returned.
        alGetSourcef(voice->name, AL_PITCH, &pitch);
        OpenALSoundDriver::CheckError(nullptr);
    }
    return pitch;
}

float OpenALSource::GetVolume()
{
    if (OpenALChannel* voice = Voice())
    {
        alGetSourcef(voice->name, AL_GAIN, &volume);
        OpenALSoundDriver::CheckError(nullptr);
    }
    return volume;
}

} // namespace Tandrevel
