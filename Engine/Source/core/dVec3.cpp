#include "core/dVec3.h"

#include "core/Math.h"
#include "core/Quat.h"

namespace Tandrevel
{

dVec3::dVec3(const Quat& q)
{
    double qx = q.x;
    double qy = q.y;
    double qz = q.z;
    double qw = q.w;
    // No special case near a pitch of 90 degrees: the general formula holds up to there.
    x = -Math::ASin(Math::Clamp(static_cast<float>(2 * qz * qy + 2 * qx * qw), -1.0f, 1.0f));
    y = -Math::ATan2(static_cast<float>(2 * qy * qw - 2 * qz * qx),
                     static_cast<float>(1 - 2 * qy * qy - 2 * qx * qx));
    z = -Math::ATan2(static_cast<float>(2 * qz * qw - 2 * qy * qx),
                     static_cast<float>(1 - 2 * qz * qz - 2 * qx * qx));
}

std::string dVec3::GetClassName()
{
    return "dVec3";
}

} // namespace Tandrevel
