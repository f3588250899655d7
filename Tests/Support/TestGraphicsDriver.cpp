#include "TestGraphicsDriver.h"

namespace Tandrevel
{

void TestOcclusionQuery::MarkVisible()
{
    markedvisible = true;
    OcclusionQuery::MarkVisible();
}

int32_t TestGraphicsDriver::GetVendor()
{
    return vendor;
}

OcclusionQuery* TestGraphicsDriver::CreateOcclusionQuery()
{
    return makequeries ? new TestOcclusionQuery : nullptr;
}

void TestGraphicsDriver::SetShader(Shader* shader)
{
    shaders.push_back(shader);
}

void TestGraphicsDriver::Finish()
{
    ++finishes;
}

} // namespace Tandrevel
