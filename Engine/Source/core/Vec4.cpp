#include "core/Vec4.h"

#include "core/ValueText.h"
#include "core/dVec4.h"
#include "platform/Stream.h"

namespace Tandrevel
{

Vec4::Vec4(const dVec4& v)
    : x(static_cast<float>(v.x)), y(static_cast<float>(v.y)), z(static_cast<float>(v.z)),
      w(static_cast<float>(v.w))
{
}

Vec4::Vec4(const std::string& text)
{
    auto c = ValueText::Components(text, 4);
    x = static_cast<float>(c[0]);
    y = static_cast<float>(c[1]);
    z = static_cast<float>(c[2]);
    w = static_cast<float>(c[3]);
}

std::string Vec4::GetClassName()
{
    return "Vec4";
}

std::string Vec4::Debug()
{
    return ValueText::Literal({x, y, z, w});
}

std::string Vec4::ToString() const
{
    return ValueText::Fixed({x, y, z, w}, ", ");
}

void Vec4::Serialize(Stream* stream)
{
    stream->WriteFloat(x);
    stream->WriteFloat(y);
    stream->WriteFloat(z);
    stream->WriteFloat(w);
}

void Vec4::Deserialize(Stream* stream)
{
    x = stream->ReadFloat();
    y = stream->ReadFloat();
    z = stream->ReadFloat();
    w = stream->ReadFloat();
}

} // namespace Tandrevel
