#pragma once

#include "graphics/GraphicsDriver.h"

#include <string>
#include <vector>

namespace Tandrevel
{

// A graphics driver without a graphics interface, for the suites that need surfaces, textures and
// materials but no pixels. It becomes the current driver when made; its classes keep everything in
// memory and its arrays record what the surfaces ask of them. Its limits and feature level are
// those of the OpenGL 4 driver here.
class TestGraphicsDriver : public GraphicsDriver
{
public:
    // What the arrays were asked to do, in order, while recording is on: "upload 0", "dirty 5",
    // "enable 9", "disable indices" (vertex arrays by location).
    bool recording = false;
    std::vector<std::string> calls;

    TestGraphicsDriver();

    using GraphicsDriver::CreateTexture;

    int32_t GetMaxTextureSamples() override;
    Texture* CreateTexture() override;
    Surface* CreateSurface() override;
    Material* CreateMaterial() override;
    VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components) override;
    IndiceArray* CreateIndiceArray(int32_t a, int32_t b) override;
};

} // namespace Tandrevel
