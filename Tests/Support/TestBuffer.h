#pragma once

#include "graphics/Buffer.h"

namespace Tandrevel
{

// A render target of a given size without pixels: what the code that measures the current
// buffer needs.
class TestBuffer : public Buffer
{
public:
    int32_t width = 0;
    int32_t height = 0;

    TestBuffer(int32_t width, int32_t height) : width(width), height(height) {}

    void SetMask(bool, bool, bool, bool) override {}
    void GetPixels(uint8_t*, int32_t) override {}
    void Clear(int32_t) override {}
    int32_t GetWidth() override { return width; }
    int32_t GetHeight() override { return height; }
    bool SetColorTexture(Texture*, int32_t, int32_t, int32_t) override { return false; }
    bool SetDepthTexture(Texture*, int32_t) override { return false; }
    void Blit(Buffer*, int32_t) override {}
    bool Screenshot(const std::string&) override { return false; }
};

} // namespace Tandrevel
