#include "physics/Vehicle.h"

namespace Tandrevel
{

std::string Vehicle::GetClassName()
{
    return "Vehicle";
}

} // namespace Tandrevel
