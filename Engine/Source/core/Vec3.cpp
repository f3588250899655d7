#include "core/Vec3.h"

#include "core/Mat4.h"
#include "core/Math.h"
#include "core/Quat.h"
#include "core/dVec3.h"

namespace Tandrevel
{

Vec3::Vec3(const dVec3& v)
    : Vector3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z))
{
}

Vec3::Vec3(const Quat& q)
{
    float s = Math::Clamp(2 * q.z * q.y + 2 * q.x * q.w, -1.0f, 1.0f);
    x = -Math::ASin(s);
    // Near a pitch of 90 degrees yaw and roll turn about the same axis: the yaw is read from
    // the matrix and the roll folds into it. The general formula holds up to there.
    if (std::fabs(s) > 0.9999f)
    {
        Mat4 m;
        m.MakeRotation(q);
        y = -Math::ATan2(m.rows[0].z, m.rows[0].x);
        z = 0.0f;
    }
    else
    {
        y = -Math::ATan2(2 * q.y * q.w - 2 * q.z * q.x, 1 - 2 * q.y * q.y - 2 * q.x * q.x);
        z = -Math::ATan2(2 * q.z * q.w - 2 * q.y * q.x, 1 - 2 * q.z * q.z - 2 * q.x * q.x);
    }
}

std::string Vec3::GetClassName()
{
    return "Vec3";
}

dVec3 Vec3::operator+(const dVec3& b) const
{
    return dVec3(double(x) + b.x, double(y) + b.y, double(z) + b.z);
}

} // namespace Tandrevel
