#include "physics/Shape.h"

namespace Tandrevel
{

std::string Shape::GetClassName()
{
    return "Shape";
}

} // namespace Tandrevel
