#include "core/dVec3.h"

#include "core/Math.h"
#include "core/Quat.h"
#include "core/ValueText.h"
#include "platform/Stream.h"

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

dVec3::dVec3(const std::string& text)
{
    auto c = ValueText::Components(text, 3);
    x = c[0];
    y = c[1];
    z = c[2];
}

std::string dVec3::GetClassName()
{
    return "dVec3";
}

std::string dVec3::Debug()
{
    return ValueText::Literal({x, y, z});
}

std::string dVec3::ToString()
{
    return ValueText::Fixed({x, y, z}, ", ");
}

void dVec3::Serialize(Stream* stream)
{
    stream->WriteFloat(static_cast<float>(x));
    stream->WriteFloat(static_cast<float>(y));
    stream->WriteFloat(static_cast<float>(z));
}

void dVec3::Deserialize(Stream* stream)
{
    x = stream->ReadFloat();
    y = stream->ReadFloat();
    z = stream->ReadFloat();
}

} // namespace Tandrevel
