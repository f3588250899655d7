/*
 * Converts a Vec2 to and from text and stream form, leaving number parsing and formatting to
 * ValueText.
 */
#include "core/Vec2.h"

#include "core/ByteStream.h"
#include "core/Debug.h"
#include "core/ValueText.h"

namespace Tandrevel
{

Vec2::Vec2(const std::string& text)
{
    auto c = ValueText::Components(text, 2);
    x = static_cast<float>(c[0]);
    y = static_cast<float>(c[1]);
}

std::string Vec2::GetClassName()
{
    return "Vec2";
}

std::string Vec2::Debug()
{
    return ValueText::Literal({x, y});
}

void Vec2::Serialize(ByteStream* stream)
{
    stream->WriteFloat(x);
    stream->WriteFloat(y);
}

void Vec2::Deserialize(ByteStream* stream)
{
    x = stream->ReadFloat();
    y = stream->ReadFloat();
}

float& Vec2::operator[](int index)
{
    if (index == 1)
        return y;
    // A bad index still ends at x, so the reference is valid even if Error returns.
    if (index != 0)
        Debug::Error("Index out of range.");
    return x;
}

float Vec2::operator[](int index) const
{
    // Reuses the check above; that operator writes nothing, and the component is returned by
    // value.
    return const_cast<Vec2&>(*this)[index];
}

std::string Vec2::ToString() const
{
    return ValueText::Fixed({x, y}, ", ");
}

} // namespace Tandrevel
