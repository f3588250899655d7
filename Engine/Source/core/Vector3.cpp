/*
 * Defines the text and stream members of Vector3 once for both precisions, on top of ValueText.
 */
#include "core/Vector3.h"

#include "core/ByteStream.h"
#include "core/ValueText.h"
#include "core/Vec3.h"
#include "core/dVec3.h"

namespace Tandrevel
{

template <class V, class Real> Vector3<V, Real>::Vector3(const std::string& text)
{
    auto c = ValueText::Components(text, 3);
    x = static_cast<Real>(c[0]);
    y = static_cast<Real>(c[1]);
    z = static_cast<Real>(c[2]);
}

template <class V, class Real> std::string Vector3<V, Real>::Debug()
{
    return ValueText::Literal({x, y, z});
}

template <class V, class Real> std::string Vector3<V, Real>::ToString()
{
    return ValueText::Fixed({x, y, z}, ", ");
}

template <class V, class Real> void Vector3<V, Real>::Serialize(ByteStream* stream)
{
    // The stream holds 32-bit floats, so a dVec3 may not read back exactly as written.
    stream->WriteFloat(static_cast<float>(x));
    stream->WriteFloat(static_cast<float>(y));
    stream->WriteFloat(static_cast<float>(z));
}

template <class V, class Real> void Vector3<V, Real>::Deserialize(ByteStream* stream)
{
    x = stream->ReadFloat();
    y = stream->ReadFloat();
    z = stream->ReadFloat();
}

// These member bodies are visible only here, so another V and Real pair needs its own line to
// link.
template class Vector3<Vec3, float>;
template class Vector3<dVec3, double>;

} // namespace Tandrevel
