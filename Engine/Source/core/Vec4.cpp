/*
 * Narrows a dVec4 to floats component by component and supplies the class name.
 */
#include "core/Vec4.h"

#include "core/dVec4.h"

namespace Tandrevel
{

Vec4::Vec4(const dVec4& v)
    : Vector4(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z),
              static_cast<float>(v.w))
{
}

std::string Vec4::GetClassName()
{
    return "Vec4";
}

} // namespace Tandrevel
