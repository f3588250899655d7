#include "graphics/GraphicsDriver.h"

#include "core/Debug.h"
#include "graphics/OcclusionQuery.h"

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
    // Queries that outlive the driver no longer name it.
    for (OcclusionQuery* query : occlusionqueries)
    {
        query->indriverlist = false;
        query->driver = nullptr;
    }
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

int32_t GraphicsDriver::GetVendor()
{
    return 0;
}

OcclusionQuery* GraphicsDriver::CreateOcclusionQuery()
{
    return nullptr;
}

void GraphicsDriver::SetShader(Shader*)
{
}

void GraphicsDriver::Finish()
{
}

} // namespace Tandrevel
