#include "CurrentFolder.h"
#include "DrawTest.h"
#include "EngineError.h"
#include "GLCallCounter.h"
#include "TextureFixture.h"
#include "ValueExpect.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/PointLight.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL4Camera.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "scene/World.h"
#include "scene/Pivot.h"
#include "scripting/Interpreter.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <lua.hpp>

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

    static void Record(const std::string& hook, Object* object)
    {
        active->calls.push_back(hook + (object == active->camera ? " camera" : " other"));
    }
    static void BeforeHook(Object* object) { Record("102", object); }
    static void AfterHook(Object* object) { Record("101", object); }
    // Lets go of the test's camera and collects garbage while the camera renders.
    static void ReleaseHook(Object*)
    {
        active->camera->Release();
        active->camera = nullptr;
        System::CollectGarbage();
    }

    // Gives the camera its first post effect while it renders.
    static void AddEffectHook(Object*) { active->camera->AddPostEffect("Shaders/Drawing/blitcolor.shader"); }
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

// A camera made in a world whose scene set a sky box and post effects starts with them. Without a
// cube map at "Materials/Common/bfn.tex" (none there, or a 2D one) construction says so, and the
// camera renders all the same. When it goes, every texture it made goes with it and the lighting
// variant it shares with the suite's camera loses its reference.
TEST_F(CameraFrameTest, ANewCameraTakesTheWorldsSkyAndEffectsAndRendersWithoutTheBFNCubeMap)
{
    const std::string data = FileSystem::GetDir();
    CurrentFolder here;
    std::filesystem::create_directory_symlink(data + "/Shaders", here.Path("Shaders"));
    ASSERT_TRUE(ValidTex(Texture::RGBA, 4, 4, false, Texture::Cubemap).Save(here.Path("sky.tex")));
    const std::vector<std::string> effects = {"Shaders/Drawing/blitcolor.shader",
                                              "Shaders/Drawing/blitcoloranddepth.shader"};
    // The suite's world gets the scene's settings for this test only.
    struct SceneSettings
    {
        SceneSettings(const std::vector<std::string>& effects)
        {
            world->skybox = "sky.tex";
            world->posteffects = effects;
            world->posteffectitems.assign(effects.size(), 0);
        }
        ~SceneSettings()
        {
            world->skybox.clear();
            world->posteffects.clear();
            world->posteffectitems.clear();
        }
    } settings(effects);
    Model* box = Box(Vec3(0.0f, 0.0f, 3.0f), 1.0f, Vec3(1.0f, 0.0f, 0.0f));
    camera->Render(nullptr);
    Shader* ambient = camera->ambientshaders[1];
    ASSERT_NE(ambient, nullptr);

    const struct
    {
        bool flat;
        std::string message;
    } cases[] = {{false, "Error: Required texture \"Materials/Common/bfn.tex\" is missing."},
                 {true, "Error: BFN texture must be a cubemap."}};
    for (const auto& each : cases)
    {
        SCOPED_TRACE(each.message);
        if (each.flat)
        {
            std::filesystem::create_directories(here.Path("Materials/Common"));
            ASSERT_TRUE(ValidTex(Texture::RGBA, 4, 4, false).Save(here.Path("Materials/Common/bfn.tex")));
        }
        const int32_t textures = driver->texturecount;
        Camera* made = nullptr;
        {
            PrintCapture print;
            made = Camera::Create();
            EXPECT_EQ(std::count(print.lines.begin(), print.lines.end(), each.message), 1);
        }
        auto* sky = dynamic_cast<Texture*>(made->GetSkybox());
        ASSERT_NE(sky, nullptr);
        EXPECT_EQ(sky->target, Texture::Cubemap);
        EXPECT_EQ(sky->GetPath(), FileSystem::RealPath("sky.tex"));
        ASSERT_EQ(made->posteffects.size(), effects.size());
        for (size_t i = 0; i < effects.size(); ++i)
        {
            auto* shader = dynamic_cast<Shader*>(made->posteffects[i]);
            ASSERT_NE(shader, nullptr);
            EXPECT_EQ(shader->GetPath(), FileSystem::RealPath(effects[i]));
        }

        // A frame through the sky box and the effects is the other tests' concern; this one shows
        // the box on the clear colour.
        made->SetSkybox(nullptr);
        made->ClearPostEffects();
        made->SetClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        made->Render(nullptr);
        ExpectHandOff(true);
        const std::vector<uint8_t> green = {0, 255, 0, 255};
        std::vector<uint8_t> pixels = Pixels();
        EXPECT_NE(Pixel(pixels, Size / 2, Size / 2), green);
        EXPECT_EQ(Pixel(pixels, 2, 2), green);
        EXPECT_EQ(static_cast<OpenGL4Camera*>(made)->ambientshaders[1], ambient);
        const int32_t references = ambient->GetRefCount();
        made->Release();
        EXPECT_EQ(ambient->GetRefCount(), references - 1);
        EXPECT_EQ(driver->texturecount, textures);
    }
    box->Release();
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

// Hooks 102 then 101, each once with the camera. A non-null argument skips the pre-render hooks
// and the gathering and raises at the sorted pass; occlusion records on a camera without
// occlusion culling raise too. After each error no camera is rendering and nothing stays
// scheduled. A camera released by its own hook finishes its frame and goes after it.
TEST_F(CameraFrameTest, HooksRunInOrderAndEveryWayOutLeavesNoRenderCameraOrScheduledRecord)
{
    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&BeforeHook));
    camera->AddHook(Camera::PostRenderHook, reinterpret_cast<void*>(&AfterHook));
    camera->Render(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"102 camera", "101 camera"}));

    calls.clear();
    EXPECT_EQ(EngineError([&] { camera->Render(camera); }), "Error: This should not happen!");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Camera::current, nullptr);
    EXPECT_TRUE(camera->querylists[0].empty() && camera->querylists[1].empty());
    OcclusionQuery* record = driver->CreateOcclusionQuery();
    camera->querylists[0].push_back(record);
    camera->SetOcclusionCullingMode(false);
    EXPECT_EQ(EngineError([&] { camera->Render(nullptr); }),
              "Error: Occlusion queries are being used when they are disabled.");
    EXPECT_EQ(Camera::current, nullptr);
    EXPECT_TRUE(camera->querylists[0].empty() && camera->querylists[1].empty());
    delete record;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&ReleaseHook));
    Camera* held = camera;
    held->Render(nullptr);
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(Camera::current, nullptr);
}

// A post effect added after the frame made its buffers waits for the next frame, which makes its
// buffer: the frame it was added in lights straight into the window.
TEST_F(CameraFrameTest, APostEffectAddedDuringAFrameRunsFromTheNext)
{
    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&AddEffectHook));
    camera->Render(nullptr);
    ExpectHandOff(true);
    ASSERT_EQ(camera->posteffects.size(), 1u);
    EXPECT_EQ(camera->posteffectbuffers[0], nullptr);
    camera->RemoveHook(Camera::PreRenderHook, reinterpret_cast<void*>(&AddEffectHook));
    camera->Render(nullptr);
    ExpectHandOff(true);
    EXPECT_NE(camera->posteffectbuffers[0], nullptr);
}

// The camera's script "Render" runs once in every frame. A frame into a minimised window returns
// before anything else: no script, and no GL call at all.
TEST_F(CameraFrameTest, TheScriptRendersOncePerFrameAndAMinimisedWindowGetsNoFrame)
{
    folder.Write("Scripts/Frame.lua", "function Script:Render() renders = (renders or 0) + 1 end\n");
    ASSERT_TRUE(camera->SetScript(folder.Path("Scripts/Frame.lua")));
    auto renders = []
    {
        const int n = Interpreter::GetStackSize();
        Interpreter::GetGlobal("renders");
        const int count = Interpreter::IsNumber() ? int(Interpreter::ToNumber()) : 0;
        Interpreter::SetStackSize(n);
        return count;
    };
    camera->Render(nullptr);
    EXPECT_EQ(renders(), 1);
    world->Render();
    EXPECT_EQ(renders(), 2);

    window->Minimize();
    ASSERT_TRUE(window->Minimized());
    GLCallCounter::calls = 0;
    camera->Render(nullptr);
    EXPECT_EQ(GLCallCounter::calls, 0);
    EXPECT_EQ(renders(), 2);
    window->Restore();
    camera->Render(nullptr);
    EXPECT_GT(GLCallCounter::calls, 0);
    EXPECT_EQ(renders(), 3);
    ExpectHandOff(true);

    camera->SetScript("");
    // Clear the interpreter's state first, so finalizers run during the close do not see it as live.
    lua_State* state = Interpreter::L;
    Interpreter::L = nullptr;
    lua_close(state);
}

// The debug entity boxes mode draws the edges of each entity's box over the lit image, under the
// projection of the buffer it lands in: its corners light where Camera::Project puts them, in the
// window (bottom row first) and in a target (top row first) alike. The box stands turned, so the
// near corners of its bounds lie in empty space, above and to the right of the view's centre.
TEST_F(CameraFrameTest, DebugEntityBoxesLightTheCornersWhereProjectPutsThem)
{
    Model* box = Box(Vec3(1.0f, 1.5f, 7.0f), 2.0f, Vec3(0.0f, 0.0f, 0.0f));
    box->SetRotation(Vec3(0.0f, 45.0f, 0.0f));
    const AABB bounds = box->GetAABB(Entity::GlobalAABB);
    std::vector<Vec3> corners;
    for (float x : {bounds.min.x, bounds.max.x})
        for (float y : {bounds.min.y, bounds.max.y})
            corners.push_back(camera->Project(Vec3(x, y, bounds.min.z)));
    Texture* target = Texture::Create(Size, Size, Texture::RGBA, 0, 1, 0);
    std::vector<uint8_t> pixels(size_t(Size) * Size * 4);
    for (bool intarget : {false, true})
        for (bool debug : {false, true})
        {
            SCOPED_TRACE(std::string(intarget ? "target" : "window") + (debug ? " with boxes" : ""));
            camera->SetRenderTarget(intarget ? target : nullptr);
            camera->SetDebugEntityBoxesMode(debug);
            // Shown by 2D drawing in this world frame, so the camera draws it.
            target->Bind(0);
            camera->Render(nullptr);
            ExpectHandOff(true);
            if (intarget)
                target->GetPixels(pixels.data());
            else
                pixels = Pixels();
            for (const Vec3& corner : corners)
            {
                // Lines end within a pixel of the exact point.
                int brightest = 0;
                for (int y = int(corner.y) - 1; y <= int(corner.y) + 1; ++y)
                    for (int x = int(corner.x) - 1; x <= int(corner.x) + 1; ++x)
                        brightest = std::max<int>(brightest, Pixel(pixels, x, y)[1]);
                EXPECT_EQ(brightest > 60, debug) << corner.x << " " << corner.y;
            }
        }
    camera->SetDebugEntityBoxesMode(false);
    camera->SetRenderTarget(nullptr);
    target->Release();
    box->Release();
}

// A shader made behind a buffer (in the background context) and released while the window's
// context is current: the camera's later frames still draw, in both contexts.
TEST_F(CameraFrameTest, AShaderReleasedInAnotherContextLeavesFramesDrawing)
{
    camera->Render(nullptr);
    Buffer* buffer = Buffer::Create(8, 8, 1, 1, 0);
    ASSERT_NE(buffer, nullptr);
    buffer->Enable();
    Shader* shader = LoadShader("Plain.shader",
                                "#version 400\nin vec3 vertex_position;\n"
                                "void main() { gl_Position = vec4(vertex_position, 1.0); }",
                                "#version 400\nout vec4 fragData0;\nvoid main() { fragData0 = vec4(1.0); }");
    ASSERT_NE(shader, nullptr);
    driver->SetShader(nullptr);
    context->Enable();
    shader->Release();
    buffer->Release();
    camera->Render(nullptr);
    ExpectHandOff(true);
}

// Changing the lighting mode between frames moves the view from the G-buffer (behind which the
// background context draws) to the window's context and back: the entity gets a record of each
// context, and no pass meets a record of the other one.
TEST_F(CameraFrameTest, ALightingModeChangeBetweenFramesUsesRecordsOfTheOtherContext)
{
    Model* box = Box(Vec3(0.0f, 0.0f, 3.0f), 1.0f, Vec3(1.0f, 1.0f, 1.0f));
    box->SetOcclusionCullingMode(true);
    for (int32_t lighting : {1, 0, 1})
    {
        camera->SetLightingMode(lighting);
        camera->Render(nullptr);
        ExpectHandOff(true);
        Context* drawing = lighting ? driver->backgroundcontext : context;
        EXPECT_EQ(box->occlusionqueries[camera].count(drawing), 1u) << lighting;
    }
    EXPECT_EQ(box->occlusionqueries[camera].size(), 2u);
    box->Release();
}

// Perspective and orthographic, into the window and a buffer, with the camera's y scale 1 and -1:
// the front face, and the side a point above the view axis lands on (up in the window, the first
// rows of a buffer). Any other projection mode is the identity with z turned.
TEST_F(CameraFrameTest, ApplyProjectionFlipsBuffersAndMirroredCameras)
{
    Buffer* buffer = Buffer::Create(Size, Size, 1, 1, 0);
    camera->aspect = 1.0f;
    for (int32_t mode : {Camera::Perspective, Camera::Orthographic})
        for (Buffer* target : {static_cast<Buffer*>(context), buffer})
            for (float yscale : {1.0f, -1.0f})
            {
                camera->SetProjectionMode(mode);
                camera->SetScale(Vec3(1.0f, yscale, 1.0f));
                camera->ApplyProjection(target);
                const bool window = target == context;
                const bool mirrored = mode == Camera::Perspective && yscale < 0.0f;
                GLint face = 0;
                glGetIntegerv(GL_FRONT_FACE, &face);
                EXPECT_EQ(face, window != mirrored ? GL_CW : GL_CCW) << mode << window << yscale;
                const Vec3 clip = camera->projectioncameramatrix * Vec3(0.0f, 0.5f, 5.0f);
                EXPECT_EQ(clip.y > 0.0f, window == (yscale > 0.0f)) << mode << window << yscale;
                EXPECT_TRUE(Near(driver->projectioncameramatrix, camera->projectioncameramatrix, 0.0f));
            }
    camera->SetScale(Vec3(1.0f));
    camera->SetProjectionMode(3);
    camera->ApplyProjection(buffer);
    Mat4 turned;
    turned.rows[2].z = -1.0f;
    EXPECT_TRUE(Near(driver->projectionmatrix, turned, 0.0f));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], Size);
    buffer->Release();
}

// A G-buffer asked for one sample is made of plain 2D textures (no multisample storage at all),
// which report one sample; four samples make multisample textures.
TEST_F(CameraFrameTest, OneSampleGBufferIsPlainTextures)
{
    static int64_t multisampled = 0;
    static PFNGLTEXIMAGE2DMULTISAMPLEPROC passed = __glewTexImage2DMultisample;
    __glewTexImage2DMultisample = [](GLenum t, GLsizei n, GLenum f, GLsizei w, GLsizei h, GLboolean fixed)
    {
        ++multisampled;
        passed(t, n, f, w, h, fixed);
    };
    for (int32_t samples : {1, 4})
    {
        multisampled = 0;
        camera->SetMultisampleMode(samples);
        camera->Render(nullptr);
        ASSERT_NE(camera->gbuffer, nullptr);
        for (int32_t i = 0; i < 3; ++i)
        {
            auto* texture = static_cast<OpenGL2Texture*>(camera->gbuffer->GetColorTexture(i));
            EXPECT_EQ(texture->GetMultisampleMode(), samples);
            EXPECT_EQ(texture->GetGLTarget(), GLenum(samples == 1 ? GL_TEXTURE_2D : GL_TEXTURE_2D_MULTISAMPLE));
        }
        EXPECT_EQ(multisampled > 0, samples > 1);
    }
    __glewTexImage2DMultisample = passed;
}

// Clear modes 0 to 3 without a G-buffer (into the window) and with one (whose normal and specular
// attachments always start at 0 and whose colour keeps what it held unless colour is cleared);
// draw modes 1 and 2 leave the inside of a box undrawn, 3 and 4 fill it, and fill is back after.
TEST_F(CameraFrameTest, ClearAndDrawModes)
{
    camera->SetClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    for (int32_t lighting : {0, 1})
        for (int32_t mode = 0; mode < 4; ++mode)
        {
            SCOPED_TRACE(std::to_string(lighting) + " " + std::to_string(mode));
            camera->SetLightingMode(lighting);
            camera->SetMultisampleMode(0);
            camera->clearmode = 3;
            camera->Render(nullptr);
            Buffer* buffer = lighting ? camera->gbuffer : static_cast<Buffer*>(context);
            ASSERT_NE(buffer, nullptr);
            buffer->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
            buffer->Clear(Buffer::Color);
            context->Enable();
            camera->clearmode = mode;
            camera->Render(nullptr);
            std::vector<uint8_t> pixel(size_t(Size) * Size * 4);
            Texture* image = lighting ? buffer->GetColorTexture(0) : nullptr;
            if (image)
                image->GetPixels(pixel.data());
            else
                context->GetPixels(pixel.data(), Buffer::Color);
            const bool cleared = mode & 1;
            EXPECT_EQ(pixel[0], cleared ? 0 : 255);
            EXPECT_EQ(pixel[1], cleared ? 255 : 0);
            for (int32_t i = 1; lighting && i < 3; ++i)
            {
                buffer->GetColorTexture(i)->GetPixels(pixel.data());
                EXPECT_EQ(pixel[0] + pixel[1] + pixel[2] + pixel[3], 0) << i;
            }
        }
    camera->clearmode = 3;
    camera->SetLightingMode(0);
    Model* box = Box(Vec3(0.0f, 0.0f, 3.0f), 2.0f, Vec3(1.0f, 1.0f, 1.0f));
    for (int32_t mode : {4, 1, 2, 3})
    {
        camera->SetDrawMode(mode);
        camera->Render(nullptr);
        ExpectHandOff(true);
        EXPECT_EQ(Pixel(Pixels(), Size / 2, Size / 2)[0] > 100, mode >= 3) << mode;
    }
    box->Release();
}

// A still camera lighting into the window: in its second frame the batches read as the previous
// projection-camera matrix the one they read now (red where equal, green where not).
TEST_F(CameraFrameTest, StillCameraSeesItsLastViewAsThePreviousOne)
{
    Shader* shader = LoadShader("same.shader",
                                "#version 400\n"
                                "in vec3 vertex_position;\n"
                                "uniform mat4 projectioncameramatrix;\n"
                                "uniform mat4 prevprojectioncameramatrix;\n"
                                "layout(std140) uniform instancematrices { mat4 matrix[256]; } instances;\n"
                                "flat out float same;\n"
                                "void main()\n"
                                "{\n"
                                "    mat4 record = instances.matrix[gl_InstanceID];\n"
                                "    record[0][3] = 0.0; record[1][3] = 0.0; record[2][3] = 0.0; record[3][3] = 1.0;\n"
                                "    mat4 d = prevprojectioncameramatrix - projectioncameramatrix;\n"
                                "    float e = 0.0;\n"
                                "    for (int i = 0; i < 4; ++i) e += dot(abs(d[i]), vec4(1.0));\n"
                                "    same = e < 1e-4 ? 1.0 : 0.0;\n"
                                "    gl_Position = projectioncameramatrix * (record * vec4(vertex_position, 1.0));\n"
                                "}",
                                "#version 400\n"
                                "flat in float same;\n"
                                "out vec4 fragData0;\n"
                                "out vec4 fragData1;\n"
                                "out vec4 fragData2;\n"
                                "void main()\n"
                                "{\n"
                                "    fragData0 = vec4(same, 1.0 - same, 0.0, 1.0);\n"
                                "    fragData1 = vec4(0.0);\n"
                                "    fragData2 = vec4(0.0);\n"
                                "}");
    ASSERT_NE(shader, nullptr);
    Material* material = driver->CreateMaterial();
    material->SetShader(shader);
    Model* box = Box(Vec3(0.0f, 0.0f, 3.0f), 2.0f, Vec3(1.0f, 1.0f, 1.0f));
    box->SetMaterial(material);
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        camera->Render(nullptr);
        std::vector<uint8_t> pixel = Pixel(Pixels(), Size / 2, Size / 2);
        EXPECT_EQ(pixel[0], 255) << frame;
        EXPECT_EQ(pixel[1], 0) << frame;
    }
    box->Release();
    material->Release();
    shader->Release();
}

// The navigation debug view draws the tiles' polygons after the scene's batches, only in the
// first eye with the mode on, and the frame hands off as ever, with or without anything to draw.
TEST_F(CameraFrameTest, NavigationDebugDrawsTheTilesPolygons)
{
    camera->SetClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    camera->SetLightingMode(0);
    camera->SetDebugNavigationMode(true);
    camera->Render(nullptr);
    ExpectHandOff(true);
    EXPECT_TRUE(Close(Pixel(Pixels(), Size / 2, Size / 2), 0, 255, 0));

    // Both windings, so culling keeps one whichever way the frame faces.
    Surface* polygons = Surface::Create();
    for (const Vec3& corner : {Vec3(-4, -4, 3), Vec3(4, -4, 3), Vec3(0, 4, 3)})
        polygons->AddVertex(corner);
    polygons->AddTriangle(0, 1, 2);
    polygons->AddTriangle(0, 2, 1);
    polygons->UpdateAABB();
    NavMeshDebugger* debugger = world->navmesh->tiles[32][32]->debugger;
    debugger->surfaces.push_back(polygons);
    const struct
    {
        bool mode;
        int32_t eye;
        bool drawn;
    } cases[] = {{true, 0, true}, {false, 0, false}, {true, 2, false}};
    for (const auto& [mode, eye, drawn] : cases)
    {
        SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(eye));
        camera->SetDebugNavigationMode(mode);
        camera->eyeindex = eye;
        camera->Render(nullptr);
        ExpectHandOff(true);
        EXPECT_NE(Close(Pixel(Pixels(), Size / 2, Size / 2), 0, 255, 0), drawn);
    }
    camera->eyeindex = 0;
    // The suite's world outlives the test.
    debugger->Clear();
}

// Occlusion culling across frames, each frame's GPU work finished before the next reads the
// results: what a wall hides (a hundred boxes, the octree nodes holding them, a point light's
// volume) is culled once its queries answer no sample, and drawn again once the wall moves away;
// a lone box in the open stays drawn whichever side the camera sees it from.
TEST_F(CameraFrameTest, OcclusionCullsWhatAWallHidesAndBringsItBack)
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
    PointLight* lamp = PointLight::Create();
    lamp->SetPosition(0.0f, 0.0f, 25.0f);
    lamp->SetRange(2.0f);
    // The octree nodes around the boxes whose last result, read by the frame's walk, was no sample.
    const AABB grid(Vec3(-7.5f, -7.5f, 19.0f), Vec3(7.5f, 7.5f, 21.0f));
    auto hiddennodes = [&]()
    {
        int32_t count = 0;
        camera->occlusionqueries.ForEach(
            [&](OcclusionQuery* query)
            {
                if (query->node && query->box.IntersectsAABB(grid) && query->GetResult() < 1)
                    ++count;
            });
        return count;
    };
    // The first frame has no answer yet: it draws what is in view and tests the boxes, the lamp
    // and the nodes.
    frame();
    EXPECT_EQ(camera->instancesdrawn, 101);
    EXPECT_EQ(world->statistics[World::LightsDrawn], 1);
    EXPECT_GT(camera->queriesissued, 101);
    // Renders frames, the given number done already, until the camera draws the instances and
    // lights given, or until the third.
    auto settle = [&](int32_t frames, int32_t instances, int32_t lights)
    {
        for (; frames < 3; ++frames)
        {
            frame();
            if (camera->instancesdrawn == instances && world->statistics[World::LightsDrawn] == lights)
                break;
        }
        EXPECT_LT(frames, 3);
        EXPECT_EQ(camera->instancesdrawn, instances);
        EXPECT_EQ(world->statistics[World::LightsDrawn], lights);
    };
    // The answers read in later frames hide the boxes and the lamp within three frames: the wall
    // alone shows.
    settle(1, 1, 0);
    EXPECT_GT(hiddennodes(), 0);
    std::vector<uint8_t> pixels = Pixels();
    for (int32_t y = 0; y < Size; ++y)
        for (int32_t x = 0; x < Size; ++x)
            ASSERT_TRUE(Pixel(pixels, x, y)[1] == 0 && Pixel(pixels, x, y)[0] > 0) << x << " " << y;

    // The wall moves out of view: everything is back within three frames.
    wall->SetPosition(0.0f, 500.0f, 10.0f);
    settle(0, 100, 1);
    EXPECT_EQ(hiddennodes(), 0);
    pixels = Pixels();
    for (Model* box : boxes)
    {
        const Vec3 at = camera->Project(box->GetPosition(true));
        EXPECT_GT(Pixel(pixels, int32_t(at.x), int32_t(at.y))[1], 0) << at.x << " " << at.y;
    }
    for (Model* box : boxes)
        box->Release();
    lamp->Release();
    wall->Release();

    // A lone box seen along each axis and from two oblique points is drawn in every frame.
    Model* box = Box(Vec3(), 2.0f, Vec3(0.0f, 1.0f, 0.0f));
    box->SetOcclusionCullingMode(true);
    const Vec3 sides[8] = {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, -1, 0),
                           Vec3(0, 0, 1), Vec3(0, 0, -1), Vec3(1, 1, 1), Vec3(-1, -0.5f, 0.7f)};
    for (const Vec3& side : sides)
    {
        camera->SetPosition(side.Normalize() * 6.0f);
        camera->Point(box);
        SCOPED_TRACE(std::to_string(side.x) + " " + std::to_string(side.y) + " " + std::to_string(side.z));
        for (int32_t i = 0; i < 5; ++i)
        {
            frame();
            EXPECT_EQ(camera->instancesdrawn, 1) << "frame " << i;
            EXPECT_GT(Pixel(Pixels(), Size / 2, Size / 2)[1], 0) << "frame " << i;
        }
    }
    box->Release();
}

} // namespace Tandrevel
