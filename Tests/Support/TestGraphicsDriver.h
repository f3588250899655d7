#pragma once

#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

// A graphics driver without OpenGL, for tests that need a current driver (its asset map, its
// state) but draw nothing. Made, it is the current driver; GraphicsDriver::GetCurrent then
// returns it instead of starting OpenGL.
class TestGraphicsDriver : public GraphicsDriver
{
public:
    Uniform* CreateUniform() override { return nullptr; }
    bool Initialize() override { return true; }
    void ReleaseShaderVariants() override {}
    bool IsSupported() override { return false; }
    int32_t GetMaxColorAttachments() override { return 0; }
    int32_t GetMaxTextureUnits() override { return 0; }
    int32_t GetMaxMultisampleMode() override { return 0; }
    int32_t GetMaxTextureSamples() override { return 0; }
    void SetScissor(int32_t, int32_t, int32_t, int32_t) override {}
    Shader* GetDefaultShader() override { return nullptr; }
    bool IsInitialized() override { return true; }
    int32_t GetVendor() override { return OtherVendor; }
    std::string GetDeviceName() override { return "test"; }
    Context* CreateContext(Window*, int32_t) override { return nullptr; }
    Shader* CreateShader() override { return nullptr; }
    void EnableBuffer(Buffer*) override {}
    void SetShader(Shader*) override {}
};

} // namespace Tandrevel
