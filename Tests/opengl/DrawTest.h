#pragma once

#include "GLTest.h"
#include "PrintCapture.h"
#include "TempFolder.h"
#include "TestCamera.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "graphics/Camera.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Context.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "platform/Window.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace Tandrevel
{

// Drawing tests on one running OpenGL driver per suite (start-up is the expensive part): a
// 64 by 64 window context and a world stay for the whole suite. Each test ends with no GL
// error pending and the frame defaults in place.
template <class Driver> class DriverDrawTest : public ::testing::Test
{
protected:
    static inline Driver* driver = nullptr;
    static inline Window* window = nullptr;
    static inline OpenGL2Context* context = nullptr;
    static inline World* world = nullptr;
    static constexpr int32_t Size = 64;

    TempFolder folder;

    static void SetUpTestSuite()
    {
        driver = StartDriver<Driver>();
        ASSERT_NE(driver, nullptr);
        window = Window::Create("Draw", 0, 0, Size, Size, Window::Titlebar);
        ASSERT_NE(window, nullptr);
        context = static_cast<OpenGL2Context*>(Context::Create(window));
        ASSERT_NE(context, nullptr);
        world = World::Create();
    }

    static void TearDownTestSuite()
    {
        if (world)
            world->Release();
        world = nullptr;
        if (window)
            window->Release();
        window = nullptr;
        context = nullptr;
        if (driver)
            driver->Release();
        driver = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(context, nullptr);
        World::SetCurrent(world);
        Buffer::SetCurrent(nullptr);
        UseClipSpace();
    }

    void TearDown() override
    {
        Camera::current = nullptr;
        driver->SetShader(nullptr);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    // Positions are clip space: the built-in projection-camera matrix, which the model shaders
    // read, is the identity. The camera set-up of every drawing test lives here.
    static void UseClipSpace()
    {
        driver->projectioncameramatrix = Mat4();
        driver->projectionmatrix = Mat4();
    }

    // Lets go of one of the driver's built-in shaders, so that the next pass loads it again.
    static void ForgetBuiltInShader(int32_t id)
    {
        Shader*& shader = driver->builtinshaders[id];
        if (shader)
            shader->Release();
        shader = nullptr;
    }

    // A test camera with the light flag: it draws shadow passes.
    static TestCamera* ShadowCamera()
    {
        TestCamera* camera = TestCamera::Create();
        camera->islight = true;
        return camera;
    }

    // Writes a shader file of OpenGL 4 sections into the test's folder and loads it.
    Shader* LoadShader(const std::string& name, const std::string& vertex, const std::string& fragment)
    {
        folder.Write(name, "@OpenGL4.Vertex\n" + vertex + "\n@OpenGL4.Fragment\n" + fragment + "\n");
        return Shader::Load(folder.Path(name));
    }

    // A square of the given half-size around the origin (clockwise seen from the viewer, so
    // front-facing), in the surface's own space; into the surface given, else a new one of the
    // driver.
    static Surface* Square(float half, Surface* surface = nullptr)
    {
        if (!surface)
            surface = driver->CreateSurface();
        surface->AddVertex(Vec3(-half, -half, 0));
        surface->AddVertex(Vec3(-half, half, 0));
        surface->AddVertex(Vec3(half, half, 0));
        surface->AddVertex(Vec3(half, -half, 0));
        surface->AddTriangle(0, 1, 2);
        surface->AddTriangle(0, 2, 3);
        return surface;
    }

    static void ClearWindow()
    {
        context->SetColor(0, 0, 0, 0);
        context->Clear(Buffer::Color | Buffer::Depth);
        context->SetColor(1, 1, 1, 1);
    }

    // The window's pixels, RGBA, top row first.
    static std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> pixels(size_t(Size) * Size * 4);
        context->GetPixels(pixels.data(), Buffer::Color);
        return pixels;
    }

    static std::vector<uint8_t> Pixel(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        size_t at = (size_t(y) * Size + size_t(x)) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }

    static bool Close(const std::vector<uint8_t>& pixel, int r, int g, int b)
    {
        return std::abs(pixel[0] - r) <= 2 && std::abs(pixel[1] - g) <= 2 && std::abs(pixel[2] - b) <= 2;
    }

    // A box of the colour at (x, y, z), in front of a camera at the origin. Without a material
    // it draws with the driver's default one, of half intensity.
    static Model* Box(const Vec3& at, float size, const Vec3& color)
    {
        Model* box = Model::Box(size);
        box->SetPosition(at);
        box->SetColor(color.x, color.y, color.z);
        box->intensity[0] = 1.0f;
        return box;
    }

    // The GL state every camera frame leaves for 2D drawing, with the front face and the
    // projection of the buffer current afterwards.
    static void ExpectHandOff(bool window)
    {
        EXPECT_EQ(Camera::current, nullptr);
        GLint value = 0;
        glGetIntegerv(GL_FRONT_FACE, &value);
        EXPECT_EQ(value, window ? GL_CW : GL_CCW);
        Mat4 ortho;
        ortho.MakeOrtho(0, float(Size), window ? 0.0f : float(Size), window ? float(Size) : 0.0f, -1, 1);
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_NEAR(driver->projectionmatrix.rows[r][c], ortho.rows[r][c], 1e-6f) << r << " " << c;
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        GLboolean mask = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_FALSE(mask);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0);
        GLint modes[2] = {};
        glGetIntegerv(GL_POLYGON_MODE, modes);
        EXPECT_EQ(modes[0], GL_FILL);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
};

using DrawTest = DriverDrawTest<OpenGL4GraphicsDriver>;

// Drawing tests with a 64 by 64 buffer of their own besides the window, made for each test (and
// not made current) and read back with row 0 the top row of 2D drawing (y = 0).
template <class Driver> class DriverBufferDrawTest : public DriverDrawTest<Driver>
{
protected:
    using DriverDrawTest<Driver>::Size;
    Buffer* buffer = nullptr;

    void SetUp() override
    {
        DriverDrawTest<Driver>::SetUp();
        buffer = Buffer::Create(Size, Size, 1, 0, 0);
        ASSERT_NE(buffer, nullptr);
    }

    void TearDown() override
    {
        Buffer::SetCurrent(nullptr);
        if (buffer)
            buffer->Release();
        DriverDrawTest<Driver>::TearDown();
    }

    // The buffer's pixels as RGBA, top row first: the framebuffer's first row is the bottom of the
    // 2D projection.
    static std::vector<uint8_t> TopRowFirst(Buffer* target)
    {
        std::vector<uint8_t> raw(size_t(Size) * Size * 4), rows(raw.size());
        target->GetPixels(raw.data(), Buffer::Color);
        for (int32_t y = 0; y < Size; ++y)
            std::copy_n(raw.begin() + ptrdiff_t(size_t(Size - 1 - y) * Size * 4), Size * 4,
                        rows.begin() + ptrdiff_t(size_t(y) * Size * 4));
        return rows;
    }
};

using BufferDrawTest = DriverBufferDrawTest<OpenGL4GraphicsDriver>;

} // namespace Tandrevel
