#include "sound/SoundDriver.h"

namespace Tandrevel
{

SoundDriver* SoundDriver::current = nullptr;

SoundDriver* SoundDriver::GetCurrent()
{
    return current;
}

std::string SoundDriver::GetClassName()
{
    return "SoundDriver";
}

void SoundDriver::Update()
{
}

} // namespace Tandrevel
