/*
 * Owns one OpenAL device and context and shares the voices of its channel pool among the sources
 * it made. Update is the heart of it: it takes voices back from sources that ended or went out of
 * range and gives free ones to sources that are marked playing but have none. Sources, sounds and
 * listeners are tracked so that destruction can cut them loose before the context and device
 * close. A source's state and its voice are separate things, so a source can be playing while it
 * waits for a voice.
 */
#include "sound/OpenALSoundDriver.h"

#include "core/Debug.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "sound/OpenALChannel.h"
#include "sound/OpenALListener.h"
#include "sound/OpenALSound.h"
#include "sound/OpenALSource.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace Tandrevel
{

namespace
{

ALCdevice* AlDevice(void* device)
{
    return static_cast<ALCdevice*>(device);
}

ALCcontext* AlContext(void* context)
{
    return static_cast<ALCcontext*>(context);
}

const char* const NoDevice = "Failed to initialize sound device.  Is OpenAL installed?";
const char* const NoContext = "Failed to initialize sound context.";

} // namespace

OpenALSoundDriver* OpenALSoundDriver::Create()
{
    void* device = OpenDefaultDevice();
    if (!device)
        Debug::Error(NoDevice);
    // The cast picks the constructor that takes attributes; a bare nullptr would fit the one
    // taking a context just as well.
    return new OpenALSoundDriver(device, static_cast<const int32_t*>(nullptr));
}

OpenALSoundDriver* OpenALSoundDriver::OpenDefault()
{
    void* device = OpenDefaultDevice();
    if (!device)
    {
        System::Print(std::string("Warning: ") + NoDevice + "  Sound is off.");
        return nullptr;
    }
    // Made here and not in the constructor, where a failure would raise. On failure CreateContext
    // has already closed the device, so returning null leaks nothing.
    void* context = CreateContext(device, nullptr);
    if (!context)
    {
        System::Print(std::string("Warning: ") + NoContext + "  Sound is off.");
        return nullptr;
    }
    return new OpenALSoundDriver(device, context);
}

void* OpenALSoundDriver::OpenDefaultDevice()
{
    // A failed open prints the libraries' own lines (ALSA's, OpenAL's) on standard error; the
    // program's one warning says it all.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirected only when both descriptors exist: without the saved copy, standard error could
    // not be restored.
    if (saved >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    ALCdevice* device = alcOpenDevice(nullptr);
    // Flushed while standard error still points at /dev/null, so that text left in the buffer does
    // not appear after the restore.
    std::fflush(stderr);
    if (saved >= 0 && null >= 0)
        dup2(saved, STDERR_FILENO);
    if (null >= 0)
        close(null);
    if (saved >= 0)
        close(saved);
    // Reading the error clears it, so one left by the open is not blamed on a later device call.
    if (device)
        alcGetError(device);
    return device;
}

void* OpenALSoundDriver::CreateContext(void* device, const int32_t* attributes)
{
    ALCcontext* context = alcCreateContext(AlDevice(device), attributes);
    if (!context)
        alcCloseDevice(AlDevice(device));
    return context;
}

OpenALSoundDriver::OpenALSoundDriver(void* device, const int32_t* attributes)
    : OpenALSoundDriver(device, CreateContext(device, attributes))
{
}

OpenALSoundDriver::OpenALSoundDriver(void* device, void* context) : device(device), context(context)
{
    // Also reached with null through the other constructor, when CreateContext failed; the device
    // is closed by then.
    if (!context)
        Debug::Error(NoContext);
    name = "OpenAL";
    Select();
    alDistanceModel(AL_LINEAR_DISTANCE);
    CheckError(nullptr);
}

OpenALSoundDriver::~OpenALSoundDriver() noexcept(false)
{
    // The current driver must not keep pointing at one being destroyed.
    if (current == this)
        current = nullptr;
    Select();
    // A one-shot is released by an update after its sound ends, and no driver will update it
    // again: it goes now, while its voice and sound can still be let go.
    std::vector<Source*> oneshots;
    sources.ForEach(
        [&oneshots](Source* source)
        {
            // A source with no references left has already been released and must not be released
            // again. The others are gathered first, so that no release happens during this walk.
            if (source->releasewhendone && source->refcount != 0)
                oneshots.push_back(source);
        });
    for (Source* source : oneshots)
    {
        source->releasewhendone = false;
        source->Release();
    }
    // What the driver made lives on without it: no source holds a voice, no sound a buffer.
    sources.ForEach(
        [](Source* source)
        {
            source->channel = nullptr;
            source->driver = nullptr;
        });
    sources.Clear();
    for (OpenALSound* sound : sounds)
        sound->Detach();
    sounds.clear();
    for (OpenALListener* listener : listeners)
        listener->driver = nullptr;
    listeners.clear();
    // Comes after the sounds, whose Detach walks the channels, and before the context is
    // destroyed, since a voice's destructor selects it to delete its OpenAL source.
    DeleteChannels();
    PrintError();
    // A context should not be current when it is destroyed, and a device can be closed only once
    // its contexts are gone.
    if (alcGetCurrentContext() == AlContext(context))
        alcMakeContextCurrent(nullptr);
    alcDestroyContext(AlContext(context));
    alcCloseDevice(AlDevice(device));
    context = nullptr;
    device = nullptr;
}

std::string OpenALSoundDriver::GetClassName()
{
    return "OpenALSoundDriver";
}

std::string OpenALSoundDriver::ErrorText(int32_t code)
{
    switch (code)
    {
    case AL_INVALID_NAME:
        return "OpenAL: AL_INVALID_NAME";
    case AL_INVALID_ENUM:
        return "OpenAL: AL_INVALID_ENUM";
    case AL_INVALID_VALUE:
        return "OpenAL: AL_INVALID_VALUE";
    case AL_INVALID_OPERATION:
        return "OpenAL: AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY:
        return "OpenAL: AL_OUT_OF_MEMORY";
    default:
        return "OpenAL: Unknown error";
    }
}

void OpenALSoundDriver::CheckError(void* device)
{
    // Device errors and context errors are kept apart, each with its own query. The query also
    // clears the error, so one failure is raised once.
    int32_t code = device ? alcGetError(AlDevice(device)) : alGetError();
    if (code != 0)
        Debug::Error(ErrorText(code));
}

void OpenALSoundDriver::PrintError()
{
    int32_t code = alGetError();
    if (code != 0)
        System::Print("Error: " + ErrorText(code));
}

void OpenALSoundDriver::Select()
{
    if (alcGetCurrentContext() != AlContext(context))
        alcMakeContextCurrent(AlContext(context));
}

void OpenALSoundDriver::StopAll()
{
    Select();
    sources.ForEach(
        [](Source* source)
        {
            if (!source->channel)
                return;
            alSourceStop(static_cast<OpenALChannel*>(source->channel)->name);
            // The base version only updates the pool. The voice's own Free would select the
            // context, stop the voice again and check for errors each time, where one check after
            // the walk is enough. The source's state is untouched, so one that was playing gets a
            // voice again at the next Update, which Activate runs.
            source->channel->Channel::Free();
            source->channel = nullptr;
        });
    CheckError(nullptr);
}

void OpenALSoundDriver::Activate()
{
    Select();
    Update();
}

Listener* OpenALSoundDriver::CreateListener()
{
    return new OpenALListener(this);
}

int32_t OpenALSoundDriver::GetChannelCount()
{
    ALCint count = 0;
    alcGetIntegerv(AlDevice(device), ALC_MONO_SOURCES, 1, &count);
    CheckError(device);
    return count;
}

Channel* OpenALSoundDriver::CreateChannel()
{
    auto* channel = new OpenALChannel(this);
    if (channel->name != 0)
        return channel;
    // OpenAL refused another source: the empty channel is dropped and null reports that no voice
    // could be made.
    channel->Release();
    return nullptr;
}

Sound* OpenALSoundDriver::CreateSound()
{
    return new OpenALSound(this);
}

Source* OpenALSoundDriver::CreateSource()
{
    return new OpenALSource(this);
}

void OpenALSoundDriver::Update()
{
    if (sources.Empty())
        return;
    Select();
    // Releasing a source runs deletion hooks, which may release any source: none is freed until
    // the walk ends, and one already released is passed over.
    GCSuspendScope suspend;
    sources.ForEach(
        [this](Source* source)
        {
            if (source->refcount != 0)
                UpdateSource(source);
        });
    CheckError(nullptr);
}

// Handles one source in one of three ways: a voice that ended is taken back and the source
// stopped, a voice out of range is taken back while the source stays playing, and a playing source
// without a voice tries to get one. The caller has selected the context and checks for errors
// after the walk.
void OpenALSoundDriver::UpdateSource(Source* source)
{
    // A looping source keeps its voice at any distance. Giving it up would lose its place, since a
    // newly bound voice starts from the beginning.
    bool outofrange = !source->loopmode && source->OutOfRange();
    if (auto* voice = static_cast<OpenALChannel*>(source->channel))
    {
        ALint playing = AL_STOPPED;
        alGetSourcei(voice->name, AL_SOURCE_STATE, &playing);
        // Pausing gives the voice back, so a voice found not playing here has ended or had nothing
        // to play.
        if (playing != AL_PLAYING)
        {
            source->state = Source::Stopped;
            voice->Channel::Free();
            source->channel = nullptr;
            // Each entry in an entity's list holds a reference, as does a one-shot itself.
            int32_t references = source->entity ? source->entity->RemoveSoundSource(source) : 0;
            if (source->releasewhendone)
                ++references;
            source->releasewhendone = false;
            // A one-shot listed once by its entity gives up 1 + 1 = 2 references; a plain source
            // without an entity gives up 0 and stays with its holder.
            for (int32_t i = 0; i < references; ++i)
                source->Release();
            return;
        }
        // The state stays playing, so the source starts again from the beginning once it is back
        // in range and a voice is free.
        if (outofrange)
        {
            alSourceStop(voice->name);
            voice->Channel::Free();
            source->channel = nullptr;
        }
        return;
    }
    // A source out of range waits where it is, so it does not restart every other frame.
    if (source->state != Source::Playing || outofrange)
        return;
    Channel* channel = GetFreeChannel();
    source->channel = channel;
    // With the pool used up the source stays playing without a voice, and the next update tries
    // again.
    if (!channel)
        return;
    channel->Bind(source);
    alSourcePlay(static_cast<OpenALChannel*>(channel)->name);
}

} // namespace Tandrevel
