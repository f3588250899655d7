/*
 * Hands back values kept in statics: the orientation starts as Landscape and stays so until
 * SetOrientation replaces it.
 */
#include "platform/Device.h"

namespace Tandrevel
{

Vec3 Device::acceleration;
int32_t Device::orientation = Device::Landscape;

Vec3 Device::GetAcceleration()
{
    return acceleration;
}

int32_t Device::GetOrientation()
{
    return orientation;
}

void Device::SetOrientation(int32_t value)
{
    orientation = value;
}

} // namespace Tandrevel
