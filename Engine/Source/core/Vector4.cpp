/*
 * Holds the text and stream members of the shared four-component vector and instantiates the
 * template for its float and double forms. Serialize and Deserialize must stay mirror images: x,
 * y, z, w in that order, each in the width of Real.
 */
#include "core/Vector4.h"

#include "core/ByteStream.h"
#include "core/ValueText.h"
#include "core/Vec4.h"
#include "core/dVec4.h"

#include <type_traits>

namespace Tandrevel
{

template <class V, class Real> Vector4<V, Real>::Vector4(const std::string& text)
{
    auto c = ValueText::Components(text, 4);
    x = static_cast<Real>(c[0]);
    y = static_cast<Real>(c[1]);
    z = static_cast<Real>(c[2]);
    w = static_cast<Real>(c[3]);
}

template <class V, class Real> std::string Vector4<V, Real>::Debug()
{
    return ValueText::Literal({x, y, z, w});
}

template <class V, class Real> std::string Vector4<V, Real>::ToString() const
{
    return ValueText::Fixed({x, y, z, w}, ", ");
}

template <class V, class Real> void Vector4<V, Real>::Serialize(ByteStream* stream)
{
    for (Real value : {x, y, z, w})
        if constexpr (std::is_same_v<Real, float>)
            stream->WriteFloat(value);
        else
            stream->WriteDouble(value);
}

template <class V, class Real> void Vector4<V, Real>::Deserialize(ByteStream* stream)
{
    // Pointers, so that each read lands in the member itself.
    for (Real* value : {&x, &y, &z, &w})
        if constexpr (std::is_same_v<Real, float>)
            *value = stream->ReadFloat();
        else
            *value = stream->ReadDouble();
}

// The bodies above are visible in this file alone, so another pairing of V and Real needs its own
// line here to link.
template class Vector4<Vec4, float>;
template class Vector4<dVec4, double>;

} // namespace Tandrevel
