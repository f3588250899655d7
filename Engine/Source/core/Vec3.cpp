#include "core/Vec3.h"

#include "core/Mat4.h"
#include "core/Math.h"
#include "core/Quat.h"
#include "core/ValueText.h"
#include "core/dVec3.h"
#include "platform/Stream.h"

namespace Tandrevel
{

Vec3::Vec3(const dVec3& v)
    : x(static_cast<float>(v.x)), y(static_cast<float>(v.y)), z(static_cast<float>(v.z))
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

Vec3::Vec3(const std::string& text)
{
    auto c = ValueText::Components(text, 3);
    x = static_cast<float>(c[0]);
    y = static_cast<float>(c[1]);
    z = static_cast<float>(c[2]);
}

std::string Vec3::GetClassName()
{
    return "Vec3";
}

std::string Vec3::Debug()
{
    return ValueText::Literal({x, y, z});
}

std::string Vec3::ToString()
{
    return ValueText::Fixed({x, y, z}, ", ");
}

void Vec3::Serialize(Stream* stream)
{
    stream->WriteFloat(x);
    stream->WriteFloat(y);
    stream->WriteFloat(z);
}

void Vec3::Deserialize(Stream* stream)
{
    x = stream->ReadFloat();
    y = stream->ReadFloat();
    z = stream->ReadFloat();
}

dVec3 Vec3::operator+(const dVec3& b) const
{
    return dVec3(double(x) + b.x, double(y) + b.y, double(z) + b.z);
}

} // namespace Tandrevel
