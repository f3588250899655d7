/*
 * Holds the process-wide choice of audio driver and fills each driver's pool of voices. GetCurrent
 * takes the current driver, then the owned one, and opens the default device only when both are
 * null and no earlier attempt has failed. GetFreeChannel builds the pool on first use; a voice's
 * free flag and activechannels must change together, because the count alone can refuse a request.
 */
#include "sound/SoundDriver.h"

#include "sound/Channel.h"
#include "sound/OpenALSoundDriver.h"

namespace Tandrevel
{

SoundDriver* SoundDriver::current = nullptr;
SoundDriver* SoundDriver::owned = nullptr;
bool SoundDriver::unavailable = false;

SoundDriver* SoundDriver::GetCurrent()
{
    if (current)
        return current;
    if (owned)
    {
        // Goes through SetCurrent so that Activate runs for the returning driver.
        SetCurrent(owned);
        return current;
    }
    if (unavailable)
        return nullptr;
    owned = OpenALSoundDriver::OpenDefault();
    unavailable = owned == nullptr;
    current = owned;
    return current;
}

void SoundDriver::SetCurrent(SoundDriver* driver)
{
    // Choosing the current driver again must not stop its sources.
    if (driver == current)
        return;
    if (current)
        current->StopAll();
    current = driver;
    if (driver)
        driver->Activate();
}

void SoundDriver::Shutdown()
{
    // Both pointers are cleared before the release, so neither names a driver being destroyed.
    SoundDriver* driver = owned;
    owned = nullptr;
    current = nullptr;
    if (driver)
        driver->Release();
}

SoundDriver::~SoundDriver() noexcept(false)
{
    if (current == this)
        current = nullptr;
    if (owned == this)
        owned = nullptr;
}

std::string SoundDriver::GetClassName()
{
    return "SoundDriver";
}

Channel* SoundDriver::GetFreeChannel()
{
    if (!poolmade)
    {
        // The pool is what the device gives: the first voice it refuses ends it.
        poolmade = true;
        // A negative count would become a huge size_t in reserve.
        int32_t count = GetChannelCount();
        channels.reserve(size_t(count > 0 ? count : 0));
        for (int32_t i = 0; i < count; ++i)
        {
            Channel* channel = CreateChannel();
            if (!channel)
                break;
            channels.push_back(channel);
        }
    }
    // Waiting sources ask every frame: with every voice taken the answer costs nothing.
    if (size_t(activechannels) >= channels.size())
        return nullptr;
    for (Channel* channel : channels)
        if (channel->free)
        {
            channel->free = false;
            ++activechannels;
            return channel;
        }
    return nullptr;
}

int32_t SoundDriver::CountActiveChannels()
{
    return activechannels;
}

void SoundDriver::DeleteChannels()
{
    for (Channel* channel : channels)
        channel->Release();
    channels.clear();
    activechannels = 0;
}

} // namespace Tandrevel
