#pragma once

#include "graphics/Context.h"

namespace Tandrevel
{

// A window context without OpenGL, for tests of the code that holds or releases contexts, and of
// the code that sizes itself to the context (the size the test sets).
class TestContext : public Context
{
public:
    int32_t width = 0;
    int32_t height = 0;

    void SetMask(bool, bool, bool, bool) override {}
    void GetPixels(uint8_t*, int32_t) override {}
    void Clear(int32_t) override {}
    int32_t GetWidth() override { return width; }
    int32_t GetHeight() override { return height; }
    void Blit(Buffer*, int32_t) override {}
    void Sync(bool) override {}
    void SetMultisample(bool) override {}
};

} // namespace Tandrevel
