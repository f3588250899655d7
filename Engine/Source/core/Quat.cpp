#include "core/Quat.h"

#include "core/Math.h"
#include "core/ValueText.h"

namespace Tandrevel
{

Quat::Quat(const Vec3& euler)
{
    // The product of the turns about z by -roll, about x by -pitch and about y by -yaw.
    float a = -static_cast<float>(Math::Mod(euler.x, 360.0)) / 2;
    float b = -static_cast<float>(Math::Mod(euler.y, 360.0)) / 2;
    float c = -static_cast<float>(Math::Mod(euler.z, 360.0)) / 2;
    float ca = Math::Cos(a);
    float sa = Math::Sin(a);
    float cb = Math::Cos(b);
    float sb = Math::Sin(b);
    float cc = Math::Cos(c);
    float sc = Math::Sin(c);
    x = cc * sa * cb - sc * ca * sb;
    y = cc * ca * sb + sc * sa * cb;
    z = sc * ca * cb + cc * sa * sb;
    w = cc * ca * cb - sc * sa * sb;
}

Quat::Quat(float angle, const Vec3& axis)
{
    double h = angle / 2.0;
    double s = Math::Sin(h);
    x = static_cast<float>(s * axis.x);
    y = static_cast<float>(s * axis.y);
    z = static_cast<float>(s * axis.z);
    w = static_cast<float>(Math::Cos(h));
}

Quat::Quat(const std::string& text)
{
    auto c = ValueText::Components(text, 4);
    x = static_cast<float>(c[0]);
    y = static_cast<float>(c[1]);
    z = static_cast<float>(c[2]);
    w = static_cast<float>(c[3]);
}

Quat Quat::Slerp(const Quat& o, float t) const
{
    float s0 = 1 - t;
    float s1 = t;
    float c = Dot(o);
    // Take the shorter arc.
    bool flip = c < 0;
    if (flip)
        c = -c;
    // At c = 1 the angle is 0 and the linear weights stay.
    if (c < 1)
    {
        float omega = Math::ACos(c);
        float so = Math::Sin(omega);
        s1 = Math::Sin(t * omega) / so;
        s0 = Math::Sin((1 - t) * omega) / so;
    }
    if (flip)
        s1 = -s1;
    return Quat(x * s0 + o.x * s1, y * s0 + o.y * s1, z * s0 + o.z * s1, w * s0 + o.w * s1);
}

Vec3 Quat::GetAngularVelocity(const Quat& target, double time) const
{
    if (Dot(target) < 0)
        return GetAngularVelocity(Quat(-target.x, -target.y, -target.z, -target.w), time);
    Quat d = Inverse().Multiply(target);
    float l2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (l2 < 0.00001f * 0.00001f)
        return Vec3();
    double inv = 1.0 / std::sqrt(static_cast<double>(l2));
    double l = l2 * inv;
    float theta = Math::ATan2(static_cast<float>(l), d.w);
    // The unit axis times the turn's angle over the time.
    double k = inv * theta * 2 / time;
    return Vec3(static_cast<float>(d.x * k), static_cast<float>(d.y * k), static_cast<float>(d.z * k));
}

void Quat::ToAngleAxis(float& angle, Vec3& axis) const
{
    // A unit quaternion's w can round a hair above 1 in magnitude; only a w plainly beyond
    // it stays out of the arc cosine's range.
    float c = w;
    if (std::fabs(c) > 1.0f && std::fabs(c) - 1.0f < 1e-6f)
        c = c > 0 ? 1.0f : -1.0f;
    float h = Math::ACos(c);
    angle = 2 * h;
    // Only the components are written: the header of the caller's vector stays its own.
    float k = angle > 0 ? 1 / Math::Sin(h) : 0.0f;
    axis.x = angle > 0 ? x * k : 0.0f;
    axis.y = angle > 0 ? y * k : 0.0f;
    axis.z = angle > 0 ? z * k : 0.0f;
}

std::string Quat::GetClassName()
{
    return "Quat";
}

std::string Quat::ToString()
{
    return ValueText::Fixed({x, y, z, w}, ",");
}

} // namespace Tandrevel
