#include "steam/Steamworks.h"

namespace Tandrevel
{

bool Steamworks::GetInitialized()
{
    return false;
}

void Steamworks::Shutdown()
{
}

void Steamworks::Update()
{
}

void Steamworks::RunCallbacks()
{
}

bool Steamworks::AddScreenshot(const std::string&, int32_t, int32_t)
{
    return false;
}

} // namespace Tandrevel
