#pragma once

#include "graphics/Buffer.h"

namespace Tandrevel
{

// The test driver's render target of a given size: its colour textures (when Initialize made
// them) are the driver's own textures (RGBA), and a colour clear writes the drawing colour into
// the level and face each is attached at under the colour mask, rounding each channel to the
// nearest byte as the OpenGL driver does. Without textures it is what the code that measures the current
// buffer needs. Like the OpenGL buffer it refuses to attach a texture it could not draw into: one without
// storage (no size), or one that is neither 2D nor a cube map.
class TestBuffer : public Buffer
{
public:
    int32_t width = 0;
    int32_t height = 0;
    bool mask[4] = {true, true, true, true};
    // The level and face each colour texture is attached at.
    int32_t colorlevels[MaxColorTextures] = {};
    int32_t colorfaces[MaxColorTextures] = {};

    TestBuffer(int32_t width, int32_t height) : width(width), height(height) {}
    ~TestBuffer() noexcept(false) override;

    // Makes the colour textures (and a depth texture) of the buffer's size with the sample
    // count; false when one cannot be made.
    bool Initialize(int32_t colorcount, int32_t depth, int32_t samples = 0);

    void SetMask(bool red, bool green, bool blue, bool alpha) override;
    void GetPixels(uint8_t* destination, int32_t component) override;
    void Clear(int32_t mask = Depth | Color) override;
    int32_t GetWidth() override { return width; }
    int32_t GetHeight() override { return height; }
    bool SetColorTexture(Texture* texture, int32_t index = 0, int32_t face = 0, int32_t level = 0) override;
    bool SetDepthTexture(Texture* texture, int32_t face = 0) override;
    void Blit(Buffer*, int32_t) override {}
    bool Screenshot(const std::string&) override { return false; }
};

} // namespace Tandrevel
