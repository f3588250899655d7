#include "core/Plane.h"

#include "core/ValueText.h"

namespace Tandrevel
{

std::string Plane::GetClassName()
{
    return "Plane";
}

std::string Plane::ToString() const
{
    return ValueText::Fixed({a, b, c, d}, ", ") + "\n";
}

} // namespace Tandrevel
