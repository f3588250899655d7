#pragma once

#include "graphics/GraphicsDriver.h"

#include <string>
#include <vector>

namespace Tandrevel
{

// A graphics driver without a graphics interface, for the suites that need surfaces, textures,
// materials or a scene but no pixels. It becomes the current driver when made; its classes keep everything in
// memory and its arrays record what the surfaces ask of them. Its limits and feature level are
// those of the OpenGL 4 driver here. It records the scene's end-of-cameras and finish calls and
// hands out occlusion queries whose state and result the test sets.
class TestGraphicsDriver : public GraphicsDriver
{
public:
    // What the arrays were asked to do, in order, while recording is on: "upload 0", "dirty 5",
    // "enable 9", "disable indices" (vertex arrays by location).
    bool recording = false;
    std::vector<std::string> calls;
    // What GetVendor reports.
    int32_t vendor = 0;
    // Whether CreateOcclusionQuery hands out queries (TestOcclusionQuery).
    bool makequeries = true;
    // Every SetShader call, in order.
    std::vector<Shader*> shaders;
    int32_t finishes = 0;

    TestGraphicsDriver();

    using GraphicsDriver::CreateTexture;

    int32_t GetMaxTextureSamples() override;
    Texture* CreateTexture() override;
    Surface* CreateSurface() override;
    Material* CreateMaterial() override;
    VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components) override;
    IndiceArray* CreateIndiceArray(int32_t a, int32_t b) override;
    int32_t GetVendor() override;
    OcclusionQuery* CreateOcclusionQuery() override;
    void SetShader(Shader* shader) override;
    void Finish() override;
};

} // namespace Tandrevel
