#include "DrawTest.h"
#include "EngineError.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/OcclusionQuery.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "platform/System.h"
#include "scene/Pivot.h"
#include "terrain/Terrain.h"

#include <cstdlib>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace Tandrevel
{

namespace
{

// The OpenGL 2 camera's frame, in the suite's 64 by 64 window and in buffers and targets. The
// world's ambient light is white, so the default material shows its half-intensity albedo.
class LegacyFrameTest : public DriverDrawTest<OpenGL2GraphicsDriver>
{
protected:
    OpenGL2Camera* camera = nullptr;
    std::vector<std::string> calls;
    static inline LegacyFrameTest* active = nullptr;

    void SetUp() override
    {
        DriverDrawTest::SetUp();
        active = this;
        world->ambientlight = Vec4(1.0f);
        camera = dynamic_cast<OpenGL2Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        context->Enable();
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        active = nullptr;
        DriverDrawTest::TearDown();
    }

    static void Record(const std::string& hook, Object* object)
    {
        active->calls.push_back(hook + (object == active->camera ? " camera" : " other"));
    }
    static void BeforeHook(Object* object) { Record("102", object); }
    static void AfterHook(Object* object) { Record("101", object); }
    static void RaiseHook(Object*) { Debug::Error("hook"); }
    // Lets go of the test's camera and collects garbage while the camera renders.
    static void ReleaseHook(Object*)
    {
        active->camera->Release();
        active->camera = nullptr;
        System::CollectGarbage();
    }

    // The fixed-function matrix GL holds, as the 16 floats it was loaded with.
    static std::vector<float> Loaded(GLenum which)
    {
        std::vector<float> values(16);
        glGetFloatv(which, values.data());
        return values;
    }
    // The matrix's rows one after the other: GL's columns.
    static std::vector<float> Floats(const Mat4& matrix)
    {
        std::vector<float> values;
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 4; ++column)
                values.push_back(matrix.rows[row][column]);
        return values;
    }
};

TEST_F(LegacyFrameTest, DriverMakesTheOpenGL2CameraKeepingTheGlobalPoseUnderAParent)
{
    EXPECT_EQ(typeid(*camera), typeid(OpenGL2Camera));
    Pivot* parent = Pivot::Create();
    parent->SetPosition(Vec3(1, 2, 3));
    Camera* child = Camera::Create(parent);
    EXPECT_EQ(typeid(*child), typeid(OpenGL2Camera));
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_FLOAT_EQ(child->GetPosition(true).x, 0.0f);
    EXPECT_EQ(child->clearmode, 3);
    EXPECT_FLOAT_EQ(child->GetRange().x, 0.1f);
    EXPECT_FLOAT_EQ(child->GetRange().y, 1000.0f);
    child->Release();
    parent->Release();
}

// A window stores its bottom row first and is drawn clockwise; a buffer the other way. Either
// way a point above the view axis lands above, and the frame hands over for 2D drawing. The
// fixed-function matrices are the projection and the camera's inverse, row by row.
TEST_F(LegacyFrameTest, FramesIntoTheWindowABufferAndATarget)
{
    camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    Model* box = Box(Vec3(0.0f, 1.0f, 5.0f), 1.0f, Vec3(1.0f, 0.0f, 0.0f));
    const Vec3 top = camera->Project(Vec3(0.0f, 1.0f, 4.5f));
    ASSERT_LT(top.y, Size / 2);

    world->Render();
    ExpectHandOff(true);
    EXPECT_GT(camera->projectionmatrix.rows[1].y, 0.0f);
    EXPECT_EQ(Loaded(GL_PROJECTION_MATRIX), Floats(camera->projectionmatrix));
    EXPECT_EQ(Loaded(GL_MODELVIEW_MATRIX), Floats(camera->mat.Inverse()));
    std::vector<uint8_t> pixels = Pixels();
    EXPECT_TRUE(Close(Pixel(pixels, int32_t(top.x), int32_t(top.y)), 128, 0, 0));
    EXPECT_TRUE(Close(Pixel(pixels, Size / 2, Size - 4), 0, 0, 255));

    Buffer* before = Buffer::Create(Size, Size, 1, 1, 0);
    ASSERT_NE(before, nullptr);
    before->Enable();
    world->Render();
    EXPECT_EQ(Buffer::GetCurrent(), before);
    ExpectHandOff(false);
    EXPECT_LT(camera->projectionmatrix.rows[1].y, 0.0f);
    std::vector<uint8_t> stored(size_t(Size) * Size * 4);
    before->GetPixels(stored.data(), Buffer::Color);
    EXPECT_TRUE(Close(Pixel(stored, int32_t(top.x), int32_t(top.y)), 128, 0, 0));

    // A target shown by 2D drawing is drawn into its texture; the window keeps its image.
    context->Enable();
    context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    context->Clear(Buffer::Color);
    Texture* target = Texture::Create(Size, Size, Texture::RGBA, 0, 1, 0);
    ASSERT_TRUE(camera->SetRenderTarget(target));
    driver->DrawImage(target, 0, 0, 1, 1);
    world->Render();
    EXPECT_EQ(Buffer::GetCurrent(), context);
    ExpectHandOff(true);
    std::vector<uint8_t> image(size_t(Size) * Size * 4);
    target->GetPixels(image.data());
    EXPECT_TRUE(Close(Pixel(image, int32_t(top.x), int32_t(top.y)), 128, 0, 0));
    EXPECT_TRUE(Close(Pixel(Pixels(), Size / 2, Size / 2), 0, 255, 0));
    camera->SetRenderTarget(nullptr);
    target->Release();
    before->Release();
    box->Release();
}

// Clear modes by bit (colour 1, depth 2) over a red window whose depth is 0, where only a cleared
// depth lets the box through; then draw modes 4, 1 and 2, each followed by fill.
TEST_F(LegacyFrameTest, ClearAndDrawModes)
{
    camera->SetClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    Model* box = Box(Vec3(0.0f, 0.0f, 3.0f), 1.0f, Vec3(1.0f, 1.0f, 1.0f));
    for (int32_t mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(mode);
        context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
        context->Clear(Buffer::Color);
        glClearDepth(0.0);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glDepthMask(GL_FALSE);
        glClearDepth(1.0);
        camera->clearmode = mode;
        world->Render();
        std::vector<uint8_t> pixels = Pixels();
        EXPECT_TRUE(Close(Pixel(pixels, 1, 1), mode & 1 ? 0 : 255, mode & 1 ? 255 : 0, 0));
        const std::vector<uint8_t> centre = Pixel(pixels, Size / 2, Size / 2);
        if (mode & 2)
            EXPECT_TRUE(Close(centre, 128, 128, 128));
        else
            EXPECT_TRUE(Close(centre, mode & 1 ? 0 : 255, mode & 1 ? 255 : 0, 0));
    }
    camera->clearmode = 3;
    for (int32_t mode : {4, 1, 2})
    {
        camera->SetDrawMode(mode);
        world->Render();
        ExpectHandOff(true);
        EXPECT_EQ(Close(Pixel(Pixels(), Size / 2, Size / 2), 128, 128, 128), mode == 4) << mode;
    }
    box->Release();
}

// At aspect 4:3 the frustum's half-width at the near plane is near × t × 4/3.
TEST_F(LegacyFrameTest, TheNearPlaneSpansTheAspect)
{
    Buffer* wide = Buffer::Create(Size, Size * 3 / 4, 1, 1, 0);
    ASSERT_NE(wide, nullptr);
    wide->Enable();
    camera->Render(nullptr);
    EXPECT_NEAR(0.1f / camera->projectionmatrix.rows[0].x, 0.1f * camera->fovfactor * 4.0f / 3.0f, 1e-6f);
    EXPECT_FLOAT_EQ(camera->aspect, 4.0f / 3.0f);
    context->Enable();
    wide->Release();
}

// Hooks 102 then 101 with the camera. The entity form draws that entity alone (in black, the
// colour a model draws itself with at once), runs no hook 102, no collection and no occlusion
// pass. Every way out leaves no render camera and no scheduled record; a camera released by its
// own hook finishes its frame; a frame without a context stops before the hooks.
TEST_F(LegacyFrameTest, HooksTheEntityFormAndTheGuards)
{
    camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    Model* near = Box(Vec3(0.0f, 0.0f, 3.0f), 1.0f, Vec3(1.0f, 0.0f, 0.0f));
    Model* far = Box(Vec3(1.5f, 0.0f, 5.0f), 1.0f, Vec3(0.0f, 1.0f, 0.0f));
    for (Model* box : {near, far})
        box->SetOcclusionCullingMode(true);
    const Vec3 farpixel = camera->Project(far->GetPosition(true) - Vec3(0.0f, 0.0f, 0.5f));
    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&BeforeHook));
    camera->AddHook(Camera::PostRenderHook, reinterpret_cast<void*>(&AfterHook));
    camera->Render(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"102 camera", "101 camera"}));
    EXPECT_GT(camera->queriesissued, 0);
    std::vector<uint8_t> pixels = Pixels();
    EXPECT_TRUE(Close(Pixel(pixels, Size / 2, Size / 2), 128, 0, 0));
    EXPECT_TRUE(Close(Pixel(pixels, int32_t(farpixel.x), int32_t(farpixel.y)), 0, 128, 0));

    // The entity form runs no occlusion pass, so its frame counts no query (not the last pass's).
    calls.clear();
    camera->Render(near);
    EXPECT_EQ(calls, (std::vector<std::string>{"101 camera"}));
    EXPECT_EQ(camera->queriesissued, 0);
    pixels = Pixels();
    EXPECT_TRUE(Close(Pixel(pixels, Size / 2, Size / 2), 0, 0, 0));
    EXPECT_TRUE(Close(Pixel(pixels, int32_t(farpixel.x), int32_t(farpixel.y)), 0, 0, 255));
    ExpectHandOff(true);

    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&RaiseHook));
    EXPECT_EQ(EngineError([&] { camera->Render(nullptr); }), "Error: hook");
    EXPECT_EQ(Camera::current, nullptr);
    EXPECT_TRUE(camera->querylists[0].empty() && camera->querylists[1].empty());
    EXPECT_TRUE(camera->visiblepointlights.empty() && camera->batches.empty());
    camera->RemoveHook(Camera::PreRenderHook, reinterpret_cast<void*>(&RaiseHook));
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // With no context the frame stops before the hooks.
    calls.clear();
    const int32_t frames = camera->framecounter;
    Context* running = driver->currentcontext;
    driver->currentcontext = nullptr;
    camera->Render(nullptr);
    driver->currentcontext = running;
    EXPECT_EQ(camera->framecounter, frames + 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Camera::current, nullptr);

    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&ReleaseHook));
    Camera* held = camera;
    held->Render(nullptr);
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(Camera::current, nullptr);
    near->Release();
    far->Release();
}

// A hundred boxes behind a wall are hidden within three frames and back within three after the
// wall moves away. The records count samples: with or without the second occlusion-query
// extension, which the start-up test takes away in a child process.
TEST_F(LegacyFrameTest, OcclusionHidesWhatAWallHides)
{
    auto frame = [&]()
    {
        world->Render();
        driver->Finish();
    };
    Model* wall = Model::Box(60.0f, 60.0f, 1.0f);
    wall->SetPosition(0.0f, 0.0f, 10.0f);
    wall->SetColor(1.0f, 0.0f, 0.0f);
    std::vector<Model*> boxes;
    for (int32_t row = 0; row < 10; ++row)
        for (int32_t column = 0; column < 10; ++column)
        {
            boxes.push_back(Box(Vec3(float(column) * 1.5f - 6.75f, float(row) * 1.5f - 6.75f, 20.0f), 1.2f,
                                Vec3(0.0f, 1.0f, 0.0f)));
            boxes.back()->SetOcclusionCullingMode(true);
        }
    frame();
    EXPECT_EQ(camera->instancesdrawn, 101);
    // Renders frames, the given number done already, until the camera draws the instances
    // given, or until the third.
    auto settle = [&](int32_t frames, int32_t instances)
    {
        for (; frames < 3; ++frames)
        {
            frame();
            if (camera->instancesdrawn == instances)
                break;
        }
        EXPECT_LT(frames, 3);
        EXPECT_EQ(camera->instancesdrawn, instances);
    };
    settle(1, 1);
    wall->SetPosition(0.0f, 500.0f, 10.0f);
    settle(0, 100);
    std::vector<uint8_t> pixels = Pixels();
    for (Model* box : boxes)
    {
        const Vec3 at = camera->Project(box->GetPosition(true));
        EXPECT_GT(Pixel(pixels, int32_t(at.x), int32_t(at.y))[1], 0) << at.x << " " << at.y;
    }
    for (Model* box : boxes)
        box->Release();
    wall->Release();
}

// The terrain has no drawing path on a driver without the terrain capability: no cache, no patch.
TEST_F(LegacyFrameTest, ATerrainDrawsNoPatchAndMakesNoCache)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    camera->SetPosition(Vec3(0.0f, 10.0f, 0.0f));
    camera->SetRotation(Vec3(90.0f, 0.0f, 0.0f));
    world->Render();
    EXPECT_EQ(camera->terraincache, nullptr);
    EXPECT_EQ(camera->polygonsdrawn, 0);
    EXPECT_FALSE(camera->UpdateTerrainCache());
    terrain->Release();
}

// The records count GL_SAMPLES_PASSED, which a 2.1 context has without the second occlusion-query
// extension: the wall test passes without it, in a process of its own.
TEST(LegacyOcclusion, TheWallTestPassesWithoutTheSecondExtension)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string command =
        std::string("MESA_EXTENSION_OVERRIDE=-GL_ARB_occlusion_query2 '") + self +
        "' --gtest_filter=LegacyFrameTest.OcclusionHidesWhatAWallHides > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace

} // namespace Tandrevel
