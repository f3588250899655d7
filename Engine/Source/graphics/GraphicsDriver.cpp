#include "graphics/GraphicsDriver.h"

#include "core/Debug.h"

namespace Tandrevel
{

GraphicsDriver* GraphicsDriver::current = nullptr;

GraphicsDriver* GraphicsDriver::GetCurrent()
{
    if (!current)
        new GraphicsDriver; // the constructor makes it current
    Debug::Assert(current != nullptr);
    return current;
}

void GraphicsDriver::SetCurrent(GraphicsDriver* driver)
{
    current = driver;
}

GraphicsDriver::GraphicsDriver()
{
    current = this;
}

GraphicsDriver::~GraphicsDriver() noexcept(false)
{
    if (current == this)
        current = nullptr;
}

std::string GraphicsDriver::GetClassName()
{
    return "GraphicsDriver";
}

void GraphicsDriver::SetBlendMode(int32_t mode)
{
    blendmode = mode;
}

} // namespace Tandrevel
