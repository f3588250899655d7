#include "DrawTest.h"
#include "EngineError.h"
#include "ValueExpect.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "graphics/OcclusionQuery.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL4Camera.h"
#include "platform/System.h"
#include "scene/Pivot.h"

#include <cstdlib>

namespace Tandrevel
{

// The OpenGL 4 camera and its frame, in the suite's 64 by 64 window and in 64 by 64 targets.
class CameraFrameTest : public DrawTest
{
protected:
    OpenGL4Camera* camera = nullptr;
    std::vector<std::string> calls;
    static inline CameraFrameTest* active = nullptr;

    void SetUp() override
    {
        DrawTest::SetUp();
        active = this;
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        context->Enable();
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        active = nullptr;
        DrawTest::TearDown();
    }

    // A box of the colour at (x, y, z) in front of the camera at the origin. Without a material
    // it draws with the driver's default one, of half intensity.
    static Model* Box(const Vec3& at, float size, const Vec3& color)
    {
        Model* box = Model::Box(size);
        box->SetPosition(at);
        box->SetColor(color.x, color.y, color.z);
        box->intensity[0] = 1.0f;
        return box;
    }

    static void Hook(Object* object)
    {
        active->calls.push_back(object == active->camera ? "camera" : "other");
    }

    // The GL state every frame leaves for 2D drawing, with the front face and the projection of
    // the buffer current afterwards.
    static void ExpectHandOff(bool window)
    {
        EXPECT_EQ(Camera::current, nullptr);
        GLint value = 0;
        glGetIntegerv(GL_FRONT_FACE, &value);
        EXPECT_EQ(value, window ? GL_CW : GL_CCW);
        Mat4 ortho;
        ortho.MakeOrtho(0, float(Size), window ? 0.0f : float(Size), window ? float(Size) : 0.0f, -1, 1);
        EXPECT_TRUE(Near(driver->projectionmatrix, ortho, 1e-6f));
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

    static bool Close(const std::vector<uint8_t>& pixel, int r, int g, int b)
    {
        return std::abs(pixel[0] - r) <= 2 && std::abs(pixel[1] - g) <= 2 && std::abs(pixel[2] - b) <= 2;
    }
};

TEST_F(CameraFrameTest, DriverMakesTheOpenGL4CameraWithItsDefaultsKeepingTheGlobalPoseUnderAParent)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(Vec3(1, 2, 3));
    parent->SetRotation(Vec3(0, 90, 0));
    for (Entity* under : {static_cast<Entity*>(nullptr), static_cast<Entity*>(parent)})
    {
        Camera* made = Camera::Create(under);
        auto* gl = dynamic_cast<OpenGL4Camera*>(made);
        ASSERT_NE(gl, nullptr);
        EXPECT_EQ(gl->GetParent(), under);
        EXPECT_FLOAT_EQ(gl->GetRange().x, 0.1f);
        EXPECT_FLOAT_EQ(gl->GetRange().y, 1000.0f);
        EXPECT_EQ(gl->clearmode, 3);
        Vec4 clear = gl->GetClearColor();
        EXPECT_TRUE(clear.x == 0.0f && clear.y == 0.0f && clear.z == 0.0f && clear.w == 0.0f);
        EXPECT_TRUE(Near(gl->GetPosition(true), Vec3(0.0f), 1e-5f));
        EXPECT_TRUE(Near(gl->GetQuaternion(true), Quat(), 1e-5f));
        EXPECT_NE(gl->spheresurface, nullptr);
        EXPECT_NE(gl->conesurface, nullptr);
        EXPECT_NE(gl->skyboxsurface, nullptr);
        EXPECT_NE(gl->skyboxmaterial, nullptr);
        EXPECT_FALSE(gl->skyboxmaterial->GetDepthMaskMode());
        made->Release();
    }
    parent->Release();
}

// Without a G-buffer the batches draw straight into the window, a buffer or the target: the box
// shows at the view's top, the target holds its top row first with its mipmaps built, and each
// frame leaves the 2D state of the buffer current before it.
TEST_F(CameraFrameTest, FramesIntoTheWindowABufferAndATargetHandOffForTwoD)
{
    camera->SetLightingMode(0);
    camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    Model* box = Box(Vec3(0.0f, 1.0f, 5.0f), 1.0f, Vec3(1.0f, 0.0f, 0.0f));
    world->Render();
    ExpectHandOff(true);
    std::vector<uint8_t> pixels = Pixels();
    Vec3 top = camera->Project(Vec3(0.0f, 1.0f, 4.5f));
    EXPECT_TRUE(Close(Pixel(pixels, int32_t(top.x), int32_t(top.y)), 128, 0, 0));
    EXPECT_TRUE(Close(Pixel(pixels, Size / 2, Size - 4), 0, 0, 255));

    Buffer* before = Buffer::Create(Size, Size, 1, 1, 0);
    before->Enable();
    world->Render();
    EXPECT_EQ(Buffer::GetCurrent(), before);
    ExpectHandOff(false);

    // A target shown only by 2D drawing after each world frame is drawn in every frame.
    Texture* target = Texture::Create(Size, Size, Texture::RGBA, Texture::Mipmaps, 1, 0);
    ASSERT_TRUE(camera->SetRenderTarget(target));
    std::vector<uint8_t> image(size_t(Size) * Size * 4);
    const size_t at = (size_t(top.y) * Size + size_t(top.x)) * 4;
    for (const Vec3& color : {Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)})
    {
        box->SetColor(color.x, color.y, color.z);
        driver->DrawImage(target, 0, 0, 1, 1);
        before->Enable();
        world->Render();
        EXPECT_EQ(Buffer::GetCurrent(), before);
        ExpectHandOff(true);
        target->GetPixels(image.data());
        EXPECT_NEAR(image[at], color.x * 128, 2);
        EXPECT_NEAR(image[at + 1], color.y * 128, 2);
    }
    EXPECT_NE(camera->targetbuffer->GetDepthTexture(), nullptr);
    std::vector<uint8_t> smallest(4);
    target->GetPixels(smallest.data(), target->CountMipmaps() - 1);
    EXPECT_GT(smallest[2], 0);

    // Unused for a world frame (the read-back above used it in the last one), or no longer a
    // colour texture: nothing is drawn.
    box->SetColor(1.0f, 1.0f, 1.0f);
    world->Render();
    box->SetColor(0.0f, 0.0f, 1.0f);
    world->Render();
    EXPECT_EQ(Buffer::GetCurrent(), before);
    target->GetPixels(image.data());
    EXPECT_NEAR(image[at], 128, 2);
    target->Bind(0);
    target->Initialize(Size, Size, Texture::Depth, 0, 1, 0);
    world->Render();
    EXPECT_EQ(Buffer::GetCurrent(), before);
    before->Release();
    camera->SetRenderTarget(nullptr);
    target->Release();
    box->Release();
}

} // namespace Tandrevel
