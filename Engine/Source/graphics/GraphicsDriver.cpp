#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

GraphicsDriver* GraphicsDriver::current = nullptr;

std::string GraphicsDriver::GetClassName()
{
    return "GraphicsDriver";
}

} // namespace Tandrevel
