#include "core/dVec4.h"

#include "core/ValueText.h"
#include "platform/Stream.h"

namespace Tandrevel
{

dVec4::dVec4(const std::string& text)
{
    auto c = ValueText::Components(text, 4);
    x = c[0];
    y = c[1];
    z = c[2];
    w = c[3];
}

std::string dVec4::GetClassName()
{
    return "dVec4";
}

std::string dVec4::Debug()
{
    return ValueText::Literal({x, y, z, w});
}

std::string dVec4::ToString() const
{
    return ValueText::Fixed({x, y, z, w}, ", ");
}

void dVec4::Serialize(Stream* stream)
{
    stream->WriteDouble(x);
    stream->WriteDouble(y);
    stream->WriteDouble(z);
    stream->WriteDouble(w);
}

void dVec4::Deserialize(Stream* stream)
{
    x = stream->ReadDouble();
    y = stream->ReadDouble();
    z = stream->ReadDouble();
    w = stream->ReadDouble();
}

} // namespace Tandrevel
