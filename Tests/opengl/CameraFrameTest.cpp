#include "DrawTest.h"
#include "EngineError.h"
#include "ValueExpect.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/OcclusionQuery.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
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

} // namespace Tandrevel
