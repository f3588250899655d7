/*
 * Keeps a sound's samples in one OpenAL buffer, generated on construction, filled by Upload and
 * replaced by Reset. The sound registers with its driver, which uses that list to detach the
 * sounds that outlive it. From then on the driver is null and the OpenAL work is skipped.
 */
#include "sound/OpenALSound.h"

#include "core/Bank.h"
#include "sound/OpenALChannel.h"
#include "sound/OpenALSoundDriver.h"

#include <AL/al.h>

namespace Tandrevel
{

OpenALSound::OpenALSound(OpenALSoundDriver* sounddriver)
{
    driver = sounddriver;
    if (!sounddriver)
        return;
    sounddriver->sounds.insert(this);
    sounddriver->Select();
    alGenBuffers(1, &buffer);
    OpenALSoundDriver::CheckError(nullptr);
}

OpenALSound::~OpenALSound() noexcept(false)
{
    // A detached sound has no driver left and its buffer is already deleted.
    if (OpenALSoundDriver* sounddriver = GetOpenALDriver())
    {
        DeleteBuffer();
        sounddriver->sounds.erase(this);
    }
}

OpenALSoundDriver* OpenALSound::GetOpenALDriver()
{
    return static_cast<OpenALSoundDriver*>(driver);
}

void OpenALSound::Unbind()
{
    for (Channel* channel : GetOpenALDriver()->channels)
    {
        auto* voice = static_cast<OpenALChannel*>(channel);
        // Matches the name each voice recorded at its last Bind, so a voice that has ended but
        // still holds the buffer is found too.
        if (voice->buffer == buffer)
            voice->Detach();
    }
}

void OpenALSound::Reset()
{
    if (OpenALSoundDriver* sounddriver = GetOpenALDriver())
    {
        sounddriver->Select();
        Unbind();
        alDeleteBuffers(1, &buffer);
        alGenBuffers(1, &buffer);
        OpenALSoundDriver::CheckError(nullptr);
    }
    Sound::Reset();
}

void OpenALSound::Detach()
{
    if (!driver)
        return;
    DeleteBuffer();
    // The sound stays in the driver's set here: the driver is walking that set and clears it
    // afterwards.
    driver = nullptr;
}

void OpenALSound::DeleteBuffer()
{
    GetOpenALDriver()->Select();
    Unbind();
    alDeleteBuffers(1, &buffer);
    buffer = 0;
    OpenALSoundDriver::PrintError();
}

bool OpenALSound::Upload()
{
    OpenALSoundDriver* sounddriver = GetOpenALDriver();
    // Nothing to upload counts as success.
    if (!sounddriver || !data)
        return true;
    ALenum layout = 0;
    switch (format)
    {
    case Mono8:
        layout = AL_FORMAT_MONO8;
        break;
    case Stereo8:
        layout = AL_FORMAT_STEREO8;
        break;
    case Mono16:
        layout = AL_FORMAT_MONO16;
        break;
    case Stereo16:
        layout = AL_FORMAT_STEREO16;
        break;
    default:
        // A format OpenAL has no layout for here empties the sound and reports failure.
        Reset();
        return false;
    }
    sounddriver->Select();
    alBufferData(buffer, layout, data->buffer, data->GetSize(), frequency);
    OpenALSoundDriver::CheckError(nullptr);
    return true;
}

} // namespace Tandrevel
