#pragma once

#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"

#include <vector>

namespace Tandrevel
{

// An occlusion query whose state and result the test sets.
class TestOcclusionQuery : public OcclusionQuery
{
public:
    bool markedvisible = false;

    void SetState(int32_t value) { state = value; }
    void SetResult(int32_t value) { samples = value; }
    void MarkVisible() override;
};

// A graphics driver without a graphics interface, made current for tests that must not start
// OpenGL. It records the calls the scene makes of it and hands out test queries.
class TestGraphicsDriver : public GraphicsDriver
{
public:
    int32_t vendor = 0;
    // Whether CreateOcclusionQuery hands out queries.
    bool makequeries = true;
    // Every SetShader call, in order.
    std::vector<Shader*> shaders;
    int32_t finishes = 0;

    int32_t GetVendor() override;
    OcclusionQuery* CreateOcclusionQuery() override;
    void SetShader(Shader* shader) override;
    void Finish() override;
};

} // namespace Tandrevel
