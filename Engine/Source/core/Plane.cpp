/*
 * Holds the plane code kept out of the header: building from a triangle, whose full type it needs,
 * and text output.
 */
#include "core/Plane.h"

#include "core/Triangle.h"
#include "core/ValueText.h"

namespace Tandrevel
{

Plane::Plane(const Triangle& triangle) : Plane(triangle.c1, triangle.GetNormal())
{
}

std::string Plane::GetClassName()
{
    return "Plane";
}

std::string Plane::ToString() const
{
    return ValueText::Fixed({a, b, c, d}, ", ") + "\n";
}

} // namespace Tandrevel
