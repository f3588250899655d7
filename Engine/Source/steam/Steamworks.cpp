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

} // namespace Tandrevel
