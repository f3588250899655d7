#pragma once

#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL2Context.h"
#include "opengl/OpenGL4Context.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "platform/Window.h"

#include "PrintCapture.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Tandrevel
{

// The engine starts the OpenGL 4 driver itself; the OpenGL 2 driver is made and started as a
// program wanting it would. Null when start-up fails.
template <class Driver> Driver* StartDriver()
{
    if constexpr (std::is_same_v<Driver, OpenGL4GraphicsDriver>)
        return dynamic_cast<Driver*>(GraphicsDriver::GetCurrent());
    else
    {
        auto* driver = new Driver;
        if (driver->Initialize())
            return driver;
        driver->Release();
        return nullptr;
    }
}

// Tests on a running OpenGL driver: each starts it, opens the windows it asks for and, at its
// end, checks that no GL error is pending, releases the windows (and so their contexts) and
// destroys the driver.
template <class Driver> class DriverTest : public ::testing::Test
{
protected:
    Driver* driver = nullptr;
    std::vector<Window*> windows;

    void SetUp() override
    {
        ASSERT_EQ(GraphicsDriver::current, nullptr);
        driver = StartDriver<Driver>();
        ASSERT_NE(driver, nullptr);
    }

    void TearDown() override
    {
        if (!driver)
            return;
        if (driver->backgroundcontext)
            driver->MakeBackgroundContextCurrent();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        for (auto window = windows.rbegin(); window != windows.rend(); ++window)
            (*window)->Release();
        windows.clear();
        driver->Release();
        EXPECT_EQ(GraphicsDriver::current, nullptr);
    }

    // Queues an F12 press and release for the last window opened, which the next Sync reads as one hit.
    void PressF12()
    {
        SDL_Event event = {};
        event.key.windowID = SDL_GetWindowID(windows.back()->hwnd);
        event.key.keysym.scancode = SDL_SCANCODE_F12;
        event.key.keysym.sym = SDLK_F12;
        for (uint32_t type : {SDL_KEYDOWN, SDL_KEYUP})
        {
            event.type = type;
            SDL_PushEvent(&event);
        }
    }

    Window* OpenWindow(int32_t width = 640, int32_t height = 480, int32_t style = Window::Titlebar)
    {
        Window* window = Window::Create("GL", 0, 0, width, height, style);
        if (window)
            windows.push_back(window);
        return window;
    }

    // A window with its context, which becomes current.
    OpenGL2Context* OpenContext(int32_t width = 640, int32_t height = 480, int32_t style = Window::Titlebar)
    {
        Window* window = OpenWindow(width, height, style);
        return window ? static_cast<OpenGL2Context*>(Context::Create(window)) : nullptr;
    }

    // The pixel at (x, y) from the top left, as RGBA bytes.
    static std::vector<uint8_t> Pixel(Context* context, int32_t x, int32_t y)
    {
        std::vector<uint8_t> pixels(size_t(context->GetWidth()) * size_t(context->GetHeight()) * 4);
        context->GetPixels(pixels.data(), Buffer::Color);
        size_t at = (size_t(y) * size_t(context->GetWidth()) + size_t(x)) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
};

using GLTest = DriverTest<OpenGL4GraphicsDriver>;

// A GL test drawing into one window of the given size, whose context is current at the start and
// again at the end (after whatever buffers the test made current).
template <int32_t W, int32_t H, class Driver = OpenGL4GraphicsDriver>
class WindowTest : public DriverTest<Driver>
{
protected:
    static constexpr int32_t Width = W;
    static constexpr int32_t Height = H;
    OpenGL2Context* context = nullptr;

    void SetUp() override
    {
        DriverTest<Driver>::SetUp();
        if (!this->driver)
            return;
        context = this->OpenContext(Width, Height);
        ASSERT_NE(context, nullptr);
    }

    void TearDown() override
    {
        if (context)
            context->Enable();
        DriverTest<Driver>::TearDown();
    }
};

// The number of native windows alive.
inline int32_t CountNativeWindows()
{
    int32_t count = 0;
    for (uint32_t id = 1; id < 1000; ++id)
        if (SDL_GetWindowFromID(id))
            ++count;
    return count;
}

} // namespace Tandrevel
