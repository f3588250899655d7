/*
 * Returns a voice to its driver's pool by marking it free and lowering the count of active
 * channels.
 */
#include "sound/Channel.h"

#include "sound/SoundDriver.h"

namespace Tandrevel
{

Channel::Channel(SoundDriver* driver) : driver(driver) {}

std::string Channel::GetClassName()
{
    return "Channel";
}

void Channel::Free()
{
    free = true;
    --driver->activechannels;
}

} // namespace Tandrevel
