#include "DrawTest.h"
#include "EngineError.h"
#include "FakeClock.h"
#include "GLCallLog.h"
#include "ImageReference.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "graphics/Decal.h"
#include "graphics/DirectionalLight.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/SpotLight.h"
#include "graphics/WaterPlane.h"
#include "opengl/OpenGL4Camera.h"
#include "platform/System.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "scripting/Sandbox.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace Tandrevel
{

// The world's water in the suite's 64 by 64 window: a world of its own per test, lit by a white
// ambient light only (so lit pixels are their albedo), its water at height 0, a camera above it
// looking down across the water, and boxes standing in and above it.
class WaterTest : public DrawTest
{
protected:
    static constexpr float Near = 1e-4f;
    static inline WaterTest* active = nullptr;
    World* scene = nullptr;
    OpenGL4Camera* camera = nullptr;
    std::vector<Model*> boxes;

    void SetUp() override
    {
        DrawTest::SetUp();
        active = this;
        scene = World::Create();
        scene->SetAmbientLight(1.0f);
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        camera->SetClearColor(0.8f, 0.2f, 0.2f, 1.0f);
        camera->SetPosition(0.0f, 4.0f, -12.0f);
        camera->SetRotation(20.0f, 0.0f, 0.0f);
        context->Enable();
    }

    void TearDown() override
    {
        boxes.clear();
        camera = nullptr;
        if (scene)
            scene->Release();
        scene = nullptr;
        World::SetCurrent(world);
        context->Enable();
        active = nullptr;
        DrawTest::TearDown();
    }

    // A box of the given edge and colour, centred at the point; the world holds it.
    Model* Box(const Vec3& centre, const Vec3& size, const Vec4& colour)
    {
        Model* box = Model::Box(size.x, size.y, size.z);
        Material* material = Material::Create();
        material->SetColor(colour);
        box->SetMaterial(material);
        material->Release();
        box->SetPosition(centre, true);
        boxes.push_back(box);
        return box;
    }

    // A frame of the world into the window.
    void Frame()
    {
        context->Enable();
        scene->Render();
    }

    static std::vector<uint8_t> Read(Buffer* buffer, int32_t component = Buffer::Color)
    {
        std::vector<uint8_t> pixels(size_t(buffer->GetWidth()) * size_t(buffer->GetHeight()) * 4);
        buffer->GetPixels(pixels.data(), component);
        return pixels;
    }

    static Vec3 At(const std::vector<uint8_t>& pixels, int32_t width, int32_t x, int32_t y)
    {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return Vec3(pixels[at], pixels[at + 1], pixels[at + 2]);
    }

    // The reflection of a point in the water plane at height h.
    static Vec3 Mirrored(const Vec3& p, float h) { return Vec3(p.x, 2.0f * h - p.y, p.z); }

    // Where the ray through the pixel's centre (from the top left) meets the water.
    Vec3 WaterPoint(int32_t x, int32_t y, float width, float height)
    {
        const float aspect = width / height;
        const Vec3 local((x + 0.5f - width / 2) / (width * 0.5f / aspect / camera->fovfactor),
                         -(y + 0.5f - height / 2) / (height * 0.5f / camera->fovfactor), 1.0f);
        const Vec3 direction = Transform::Vector(local, camera, nullptr);
        const Vec3 origin = camera->GetPosition(true);
        const float t = (scene->waterheight - origin.y) / direction.y;
        return origin + direction * t;
    }

    // Swaps every water normal map for one flat texture (the surface's normal straight up).
    void FlattenNormalMaps()
    {
        Texture* flat = Texture::Create(4, 4);
        ASSERT_NE(flat, nullptr);
        std::vector<uint8_t> texels(4 * 4 * 4);
        for (size_t i = 0; i < texels.size(); i += 4)
        {
            texels[i] = 128;
            texels[i + 1] = 128;
            texels[i + 2] = 255;
            texels[i + 3] = 255;
        }
        flat->SetPixels(texels.data());
        for (Texture*& texture : scene->watertextures)
        {
            if (texture)
                texture->Release();
            flat->AddRef();
            texture = flat;
        }
        flat->Release();
    }

    static void SwitchWaterOff(Object*) { active->scene->SetWaterMode(false); }
    static void SwitchWaterBack(Object*)
    {
        active->scene->SetWaterMode(false);
        active->scene->SetWaterMode(true);
    }
    static void AddEffect(Object*) { active->camera->AddPostEffect("Shaders/Drawing/blitcolor.shader"); }
    static void RecordBuffer(Object*) { active->handedoff = Buffer::GetCurrent(); }
    Buffer* handedoff = nullptr;

    // The window's pixels after a frame.
    std::vector<uint8_t> WindowFrame()
    {
        Frame();
        std::vector<uint8_t> window(size_t(Size * Size * 4));
        context->GetPixels(window.data(), Buffer::Color);
        return window;
    }

    // AScriptsDrawMaySwitchTheWaterAndTheSkyAndEffectsBack in its own process: ends it with code 0
    // and "switched in every frame" on standard error when every check holds, else with code 2
    // and the checks that failed (and the engine's errors) there.
    void SwitchFromScriptDraws()
    {
        struct Case
        {
            const char* name;
            const char* code;
            bool water, effect;
        };
        static const Case cases[] = {
            {"water", "world:SetWaterMode(false) world:SetWaterMode(true)", true, false},
            {"sky box", "camera:SetSkybox(nil) camera:SetSkybox('Materials/Effects/glow.tex')", false, false},
            {"effect", "camera:ClearPostEffects() camera:AddPostEffect('Shaders/Drawing/blitcolor.shader')",
             false, true},
        };
        constexpr int32_t Frames = 3;
        std::string failures;
        auto check = [&failures](bool holds, const std::string& what)
        {
            if (!holds)
                failures += what + "\n";
        };
        FakeClock clock;
        Time::Update();
        FakeClock::now = 1000 + 4321;
        Time::Update();
        Scenery();
        // Only the camera holds its sky box and effect: each switch loads them again by path.
        camera->SetSkybox("Materials/Effects/glow.tex");
        const int32_t x = Size / 2, y = Size - 4;
        const std::vector<uint8_t> dry = WindowFrame();
        scene->SetWaterMode(true);
        const std::vector<uint8_t> plain = WindowFrame();
        check(At(plain, Size, x, y) != At(dry, Size, x, y), "the water shows");

        // A fresh sandboxed state; the script's file lies outside the working folder the sandbox
        // allows, so it is attached while the mode is lifted.
        Sandbox::SetMode(true);
        Interpreter::Reset();
        Sandbox::SetMode(false);
        folder.Write("Switch.lua",
                     "function Script:Draw() if switching then switch() switches = switches + 1 end end\n");
        check(boxes[1]->SetScript(folder.Path("Switch.lua")), "the script attaches");
        Sandbox::SetMode(true);
        Interpreter::PushObject(camera);
        Interpreter::SetGlobal("camera");
        System::AddHook(System::PrintHook,
                        [](const char* line)
                        {
                            if (std::strncmp(line, "Error", 5) == 0)
                                std::fprintf(stderr, "%s\n", line);
                        });
        for (const Case& c : cases)
        {
            const std::string name = c.name;
            scene->SetWaterMode(c.water);
            // The folder of shaders is a link out of the working folder, which the sandbox does
            // not follow: the effect's case runs with the mode lifted.
            Sandbox::SetMode(!c.effect);
            if (c.effect)
                camera->AddPostEffect("Shaders/Drawing/blitcolor.shader");
            check(Interpreter::ExecuteString(
                      std::string("world = World:GetCurrent() switches = 0 switching = true "
                                  "function switch() ") +
                      c.code + " end"),
                  name + ": the script runs");
            for (int32_t frame = 0; frame < Frames; ++frame)
            {
                const std::vector<uint8_t> window = WindowFrame();
                if (c.water)
                    check(At(window, Size, x, y) != At(dry, Size, x, y),
                          "the water is drawn in a switching frame");
            }
            check(Interpreter::ExecuteString("switching = false"), name + ": the script stops");
            const int n = Interpreter::GetStackSize();
            Interpreter::GetGlobal("switches");
            check(Interpreter::IsNumber() && Interpreter::ToNumber() == Frames,
                  name + ": one switch a frame");
            Interpreter::SetStackSize(n);
            if (c.water)
            {
                check(scene->GetWaterMode(), "the water is on after the switches");
                const std::vector<uint8_t> after = WindowFrame();
                for (int32_t channel = 0; channel < 3; ++channel)
                    check(std::abs(At(after, Size, x, y)[channel] - At(plain, Size, x, y)[channel]) <= 2.0f,
                          "the next frame is the plain water frame");
            }
        }
        std::fprintf(stderr, "%s", failures.empty() ? "switched in every frame\n" : failures.c_str());
        std::exit(failures.empty() ? 0 : 2);
    }

    // The lit scene of the view: the camera over the water, a red box standing in it and the
    // ground under it.
    void Scenery()
    {
        Box(Vec3(0.0f, -2.0f, 20.0f), Vec3(200.0f, 1.0f, 200.0f), Vec4(0.2f, 0.7f, 0.2f, 1.0f));
        Box(Vec3(-3.0f, 0.5f, 4.0f), Vec3(2.0f, 4.0f, 2.0f), Vec4(0.9f, 0.1f, 0.1f, 1.0f));
    }
    static void Fail(Object*)
    {
        if (Camera::current && Camera::current->ownercamera)
            throw std::runtime_error("Error: A draw failed.");
    }
};

// The plane is the water's stand-in for the occlusion test: 4096 triangles, each of the plane's
// 2048 also wound the other way, never claiming the camera, twice the far range wide at the water
// height under the camera, hidden and queried in group 1; it keeps the pivot's class.
TEST_F(WaterTest, ThePlaneCoversTheViewBothWaysAtTheWaterHeight)
{
    scene->SetWaterHeight(-3.0f);
    auto* plane = new WaterPlane;
    EXPECT_EQ(plane->GetClassName(), "Pivot");
    EXPECT_TRUE(plane->Hidden());
    EXPECT_TRUE(plane->GetOcclusionCullingMode());
    EXPECT_EQ(plane->occlusiongroup, 1);
    EXPECT_EQ(plane->camera, nullptr);
    auto* mesh = dynamic_cast<Surface*>(plane->GetMesh());
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->CountTriangles(), 4096);
    for (int32_t t = 0; t < 2048; ++t)
        for (int32_t corner : {0, 1, 2})
            ASSERT_EQ(mesh->GetTriangleVertex(t + 2048, corner), mesh->GetTriangleVertex(t, corner == 0 ? 0 : 3 - corner))
                << t;
    EXPECT_FALSE(plane->IntersectsPoint(Vec3(0.0f, -3.0f, 0.0f), 100.0f));

    camera->SetRange(0.1f, 1000.0f);
    camera->SetPosition(5.0f, 7.0f, -9.0f, true);
    plane->camera = camera;
    const Mat4 placement = plane->GetDrawMatrix();
    const Vec4 rows[4] = {Vec4(2000.0f, 0.0f, 0.0f, 0.0f), Vec4(0.0f, 2000.0f, 0.0f, 0.0f),
                          Vec4(0.0f, 0.0f, 2000.0f, 0.0f), Vec4(5.0f, -3.0f, -9.0f, 1.0f)};
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(placement.rows[r][c], rows[r][c]) << r << ", " << c;
    plane->camera = nullptr;
    plane->Release();
}

// The first water frame makes the plane in the camera's world, also with occlusion culling off
// (which then makes no query), and a camera below the water still queries. Either of the camera
// and the plane may go first, also both at once in World::Clear, and the other is left pointing at
// nothing; switching the water off drops every plane and the next water frame makes a new one.
TEST_F(WaterTest, TheFrameMakesThePlaneWhichOutlivesNothing)
{
    scene->SetWaterMode(true);
    EXPECT_EQ(camera->waterplane, nullptr);
    World* other = World::Create();
    Frame();
    WaterPlane* plane = camera->waterplane;
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->camera, camera);
    EXPECT_EQ(plane->world, scene);
    EXPECT_EQ(plane->GetRefCount(), 1);
    EXPECT_EQ(plane->occlusionqueries.count(camera), 1u);
    EXPECT_EQ(World::GetCurrent(), other);
    other->Release();
    World::SetCurrent(scene);

    scene->SetWaterMode(false);
    EXPECT_EQ(camera->waterplane, nullptr);
    scene->SetWaterMode(true);
    camera->SetOcclusionCullingMode(false);
    Frame();
    ASSERT_NE(camera->waterplane, nullptr);
    EXPECT_TRUE(camera->waterplane->occlusionqueries.empty());

    // Below the water, looking up at it.
    camera->SetOcclusionCullingMode(true);
    camera->SetPosition(0.0f, -5.0f, -12.0f);
    camera->SetRotation(-20.0f, 0.0f, 0.0f);
    Frame();
    ASSERT_NE(camera->waterplane, nullptr);
    EXPECT_EQ(camera->waterplane->occlusionqueries.count(camera), 1u);

    // The camera goes first, then the plane; and the other way round.
    plane = camera->waterplane;
    plane->AddRef();
    camera->Release();
    EXPECT_EQ(plane->camera, nullptr);
    plane->Release();
    camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
    camera->SetPosition(0.0f, 4.0f, -12.0f);
    camera->SetRotation(20.0f, 0.0f, 0.0f);
    Frame();
    ASSERT_NE(camera->waterplane, nullptr);
    camera->waterplane->Release();
    EXPECT_EQ(camera->waterplane, nullptr);
    Frame();
    ASSERT_NE(camera->waterplane, nullptr);
    ASSERT_NE(camera->reflectioncamera, nullptr);
    scene->Clear();
    camera = nullptr;
}

// No water is in view, and no plane is made, when the frustum lies wholly above or below the
// water, the height or the camera's place is not finite, or the camera does not light and texture
// (or is a light); the world's water mode stays on throughout, and a frame from a sound place
// draws the water again.
TEST_F(WaterTest, WaterOutOfViewMakesNoPlaneAndNoReflection)
{
    scene->SetWaterMode(true);
    struct Case
    {
        const char* name;
        // The camera's place under a parent at the offset: two large finite values add up to
        // an infinite one.
        Vec3 position, rotation, offset;
        float height, far;
        int32_t lighting, texture;
        bool light;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"above, looking up", {0, 5, 0}, {-60, 0, 0}, {}, 0, 1000, 1, 1, false},
        {"short range, level", {0, 50, 0}, {0, 0, 0}, {}, 0, 10, 1, 1, false},
        {"below, looking down", {0, -50, 0}, {60, 0, 0}, {}, 0, 10, 1, 1, false},
        {"height not a number", {0, 4, -12}, {20, 0, 0}, {}, nan, 1000, 1, 1, false},
        {"infinite height", {0, 4, -12}, {20, 0, 0}, {}, inf, 1000, 1, 1, false},
        {"infinitely high", {0, 3e38f, -12}, {20, 0, 0}, {0, 3e38f, 0}, 0, 1000, 1, 1, false},
        {"infinitely far east", {3e38f, 4, -12}, {20, 0, 0}, {3e38f, 0, 0}, 0, 1000, 1, 1, false},
        {"unlit", {0, 4, -12}, {20, 0, 0}, {}, 0, 1000, 0, 1, false},
        {"untextured", {0, 4, -12}, {20, 0, 0}, {}, 0, 1000, 1, 0, false},
        {"a light", {0, 4, -12}, {20, 0, 0}, {}, 0, 1000, 1, 1, true},
    };
    Pivot* parent = Pivot::Create();
    camera->SetParent(parent);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        parent->SetPosition(c.offset);
        camera->SetPosition(c.position);
        camera->SetRotation(c.rotation);
        camera->SetRange(0.1f, c.far);
        scene->SetWaterHeight(c.height);
        camera->SetLightingMode(c.lighting);
        camera->SetTextureMode(c.texture);
        camera->islight = c.light;
        context->Enable();
        camera->Render(nullptr);
        camera->islight = false;
        EXPECT_EQ(camera->waterplane, nullptr);
        EXPECT_EQ(camera->reflectioncamera, nullptr);
        EXPECT_TRUE(scene->GetWaterMode());
        EXPECT_FALSE(camera->waterframe);
    }
    // Nothing is left broken: back over the water, the next frame finds it.
    parent->SetPosition(0.0f, 0.0f, 0.0f);
    camera->SetPosition(0.0f, 4.0f, -12.0f);
    camera->SetRotation(20.0f, 0.0f, 0.0f);
    scene->SetWaterHeight(0.0f);
    Frame();
    EXPECT_TRUE(camera->waterframe);
    EXPECT_NE(camera->waterplane, nullptr);
    EXPECT_NE(camera->reflectioncamera, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The mirrored camera: made in the owner's world on the first water frame, its matrix the owner's
// mirrored in the water plane for any pose, with the owner's editor view, projection (in its
// frame), zoom, range, sky box and clear, no post effects and the reflection flag set before its first frame; its
// projection mode is 0 between frames. Its buffer is half the view's size, at least 1 by 1,
// filtered smoothly and remade when the half size changes.
TEST_F(WaterTest, TheReflectionCameraMirrorsTheOwner)
{
    scene->SetWaterHeight(1.5f);
    scene->posteffects.push_back("Shaders/Drawing/blitcolor.shader");
    // A shadowed sun: the reflection renders no shadows, so the sun's viewer stays the owner.
    scene->SetLightQuality(0);
    DirectionalLight* sun = DirectionalLight::Create();
    sun->SetRotation(60.0f, 30.0f, 0.0f);
    sun->SetShadowMode(Light::Dynamic);
    scene->SetWaterMode(true);
    camera->SetRange(0.5f, 300.0f);
    camera->SetZoom(1.5f);
    camera->editorview = false;
    camera->clearmode = 2;
    const Vec3 poses[] = {{20, 0, 0}, {35, 40, 0}, {25, -70, 15}, {10, 170, -30}};
    for (const Vec3& pose : poses)
    {
        SCOPED_TRACE(testing::Message() << pose.x << ", " << pose.y << ", " << pose.z);
        camera->SetPosition(3.0f, 6.0f, -12.0f);
        camera->SetRotation(pose);
        Frame();
        Camera* mirror = camera->reflectioncamera;
        ASSERT_NE(mirror, nullptr);
        EXPECT_EQ(mirror->ownercamera, camera);
        EXPECT_TRUE(mirror->reflection);
        EXPECT_EQ(mirror->world, scene);
        EXPECT_EQ(mirror->projectionmode, 0);
        EXPECT_FALSE(mirror->editorview);
        EXPECT_FLOAT_EQ(mirror->zoom, 1.5f);
        EXPECT_EQ(mirror->range.x, 0.5f);
        EXPECT_EQ(mirror->range.y, 300.0f);
        EXPECT_EQ(mirror->clearmode, 2);
        EXPECT_EQ(mirror->clearcolor.x, 0.8f);
        EXPECT_TRUE(mirror->posteffects.empty());
        EXPECT_EQ(mirror->terraincache, nullptr);
        EXPECT_EQ(sun->shadowcamera, camera);
        // Reflecting in the plane: the owner's matrix times the reflection y -> 2h - y.
        const Mat4& owner = camera->mat;
        for (int32_t r = 0; r < 4; ++r)
        {
            Vec4 expected = owner.rows[r];
            expected.y = r == 3 ? 2.0f * 1.5f - expected.y : -expected.y;
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_NEAR(mirror->mat.rows[r][c], expected[c], 1e-4f) << r << ", " << c;
        }
        ASSERT_NE(camera->reflectionbuffer, nullptr);
        EXPECT_EQ(camera->reflectionbuffer->GetWidth(), Size / 2);
        EXPECT_EQ(camera->reflectionbuffer->GetHeight(), Size / 2);
        EXPECT_EQ(camera->reflectionbuffer->GetColorTexture(0)->filter, Texture::Smooth);
    }
    EXPECT_EQ(camera->reflectioncamera->GetSkybox(), camera->GetSkybox());
    // Its frame takes the owner's projection, orthographic too.
    static int32_t projection = 0;
    camera->reflectioncamera->AddHook(Camera::PreRenderHook,
                                      reinterpret_cast<void*>(+[](Object* object)
                                                              { projection = static_cast<Camera*>(object)->projectionmode; }));
    for (int32_t mode : {Camera::Orthographic, Camera::Perspective})
    {
        camera->SetProjectionMode(mode);
        Frame();
        EXPECT_EQ(projection, mode);
        EXPECT_EQ(camera->reflectioncamera->projectionmode, 0);
    }

    // 1 by 1 and 30 by 20 views.
    for (auto [width, height, half] : {std::tuple{1, 1, Vec2(1, 1)}, std::tuple{30, 20, Vec2(15, 10)}})
    {
        Buffer* small = Buffer::Create(width, height, 1, 1, 0);
        ASSERT_NE(small, nullptr);
        small->Enable();
        camera->Render(nullptr);
        ASSERT_NE(camera->reflectionbuffer, nullptr);
        EXPECT_EQ(camera->reflectionbuffer->GetWidth(), int32_t(half.x));
        EXPECT_EQ(camera->reflectionbuffer->GetHeight(), int32_t(half.y));
        context->Enable();
        small->Release();
    }

    // Either camera may go first.
    Camera* mirror = camera->reflectioncamera;
    mirror->AddRef();
    camera->Release();
    camera = nullptr;
    EXPECT_EQ(mirror->ownercamera, nullptr);
    mirror->Release();
    camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
    camera->SetPosition(0.0f, 4.0f, -12.0f);
    camera->SetRotation(20.0f, 0.0f, 0.0f);
    Frame();
    ASSERT_NE(camera->reflectioncamera, nullptr);
    camera->reflectioncamera->Release();
    EXPECT_EQ(camera->reflectioncamera, nullptr);
}

// In the reflection buffer, a box above the water shows where its mirror image projects in the
// owner's view (at half size), a submerged one not at all: clip plane 0 drops what lies below the
// water. At or below the water no reflection is rendered.
TEST_F(WaterTest, TheReflectionShowsWhatStandsAboveTheWater)
{
    scene->SetWaterMode(true);
    camera->SetRotation(30.0f, 0.0f, 0.0f);
    const Vec3 above(-2.0f, 2.0f, 0.0f), below(2.0f, -1.5f, 0.0f);
    Box(above, Vec3(2.0f, 2.0f, 2.0f), Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    Box(below, Vec3(2.0f, 2.0f, 2.0f), Vec4(0.0f, 0.0f, 1.0f, 1.0f));
    camera->SetClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    Frame();
    Buffer* reflection = camera->reflectionbuffer;
    ASSERT_NE(reflection, nullptr);
    const int32_t half = Size / 2;
    const std::vector<uint8_t> image = Read(reflection);
    float sx = 0.0f, sy = 0.0f;
    int32_t reds = 0, blues = 0;
    for (int32_t y = 0; y < half; ++y)
        for (int32_t x = 0; x < half; ++x)
        {
            const Vec3 p = At(image, half, x, y);
            if (p.x > 128 && p.z < 64)
            {
                ++reds;
                sx += x + 0.5f;
                sy += y + 0.5f;
            }
            blues += p.z > 64 && p.x < 64;
        }
    EXPECT_EQ(blues, 0);
    ASSERT_GT(reds, 4);
    // The mirror image of the box's centre, projected as the owner sees it into the half buffer.
    reflection->Enable();
    const Vec3 expected = camera->Project(Mirrored(above, 0.0f));
    context->Enable();
    EXPECT_NEAR(sx / reds, expected.x, 1.5f);
    EXPECT_NEAR(sy / reds, expected.y, 1.5f);

    // At the water, and below it: no reflection frame.
    Camera* mirror = camera->reflectioncamera;
    for (float y : {0.0f, -2.0f})
    {
        const int32_t frames = mirror->framecounter;
        camera->SetPosition(0.0f, y, -12.0f);
        camera->SetRotation(y == 0.0f ? 10.0f : -10.0f, 0.0f, 0.0f);
        Frame();
        EXPECT_EQ(mirror->framecounter, frames) << y;
    }
}

// With flat normal maps a water pixel is the scene beneath tinted halfway toward the water
// colour, mixed toward the reflection by the Fresnel term of the view's angle to the surface:
// grazing pixels nearer the reflection than steep ones. Below the water the underwater form
// covers the surface's pixels (the surface faces up; the underwater material draws both faces).
// The water drawn into a render target follows the same equation as in the window.
TEST_F(WaterTest, WaterPixelsFollowTheWaterEquation)
{
    scene->SetWaterMode(true);
    scene->SetWaterColor(0.0f, 0.4f, 0.6f, 1.0f);
    // The submerged ground, seen through the water.
    Box(Vec3(0.0f, -2.0f, 20.0f), Vec3(200.0f, 1.0f, 200.0f), Vec4(0.2f, 0.7f, 0.2f, 1.0f));
    camera->SetRotation(12.0f, 0.0f, 0.0f);
    // The generated maps move the surface: two clocks a sixth of a second apart differ, and both
    // from the flat surface.
    std::vector<uint8_t> moving[2];
    {
        FakeClock clock;
        Time::Update();
        for (int32_t i = 0; i < 2; ++i)
        {
            FakeClock::now = 1000 + 2000 + uint32_t(i) * 167;
            Time::Update();
            moving[i] = WindowFrame();
        }
    }
    FlattenNormalMaps();
    const Vec3 tint = scene->watercolor.xyz() * 255.0f;
    // In the window, whose rows the water reads mirrored, and in a target of the same size.
    Texture* target = Texture::Create(Size, Size);
    ASSERT_NE(target, nullptr);
    for (bool intarget : {false, true})
    {
        SCOPED_TRACE(intarget ? "target" : "window");
        const std::vector<uint8_t> still = intarget ? RenderIntoTarget(camera, scene, target).pixels : WindowFrame();
        EXPECT_NE(moving[0], still);
        ASSERT_NE(camera->posteffectbuffers[0], nullptr);
        ASSERT_NE(camera->reflectionbuffer, nullptr);
        const std::vector<uint8_t> lit = Read(camera->posteffectbuffers[0]);
        const std::vector<uint8_t> mirrored = Read(camera->reflectionbuffer);
        float fresnels[2] = {};
        const int32_t rows[2] = {Size - 2, Size / 2 + 2};
        for (int32_t i = 0; i < 2; ++i)
        {
            const int32_t x = Size / 2, y = rows[i];
            const Vec3 place = WaterPoint(x, y, Size, Size);
            const Vec3 view = (camera->GetPosition(true) - place).Normalize();
            const float f = 0.02f + 0.98f * std::pow(1.0f - std::fabs(view.y), 5.0f);
            fresnels[i] = f;
            const Vec3 beneath = At(lit, Size, x, y) * 0.5f + tint * 0.5f;
            const Vec3 reflected = At(mirrored, Size / 2, x / 2, y / 2);
            const Vec3 expected = beneath * (1.0f - f) + reflected * f;
            const Vec3 actual = At(still, Size, x, y);
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(actual[c], expected[c], 3.0f) << "row " << y << " channel " << c;
        }
        EXPECT_GT(fresnels[1], fresnels[0] + 0.01f);
    }
    target->Release();
    EXPECT_NE(moving[0], moving[1]);
    std::vector<uint8_t> window(size_t(Size * Size * 4));

    // Below: the scene above the surface, toward the water colour the more the deeper the eye.
    camera->SetPosition(0.0f, -1.0f, -12.0f);
    camera->SetRotation(-15.0f, 0.0f, 0.0f);
    Frame();
    const std::vector<uint8_t> beneath = Read(camera->posteffectbuffers[0]);
    context->GetPixels(window.data(), Buffer::Color);
    const int32_t x = Size / 2, y = 4;
    // The eye 1 below the surface: 0.52 of the water colour.
    const Vec3 expected = At(beneath, Size, x, y) * 0.48f + tint * 0.52f;
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(At(window, Size, x, y)[c], expected[c], 3.0f) << c;

    // Without its shader the water draws nothing.
    scene->underwatermaterial->SetShader(nullptr);
    Frame();
    context->GetPixels(window.data(), Buffer::Color);
    const std::vector<uint8_t> plain = Read(camera->posteffectbuffers[0]);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(At(window, Size, x, y)[c], At(plain, Size, x, y)[c]) << c;
}

// The water in a target of 160 by 120 at a fixed clock, with the generated maps: the reflection of
// a box standing in it and the ground through it, under a sky-blue clear colour.
TEST_F(WaterTest, TheWaterFrameMatchesItsReference)
{
    FakeClock clock;
    Time::Update();
    FakeClock::now = 1000 + 4321;
    Time::Update();
    scene->SetWaterMode(true);
    Scenery();
    camera->SetRotation(10.0f, 15.0f, 0.0f);
    camera->SetClearColor(0.5f, 0.7f, 0.9f, 1.0f);
    Texture* target = Texture::Create(160, 120);
    ASSERT_NE(target, nullptr);
    const Image image = RenderIntoTarget(camera, scene, target);
    target->Release();
    ExpectReferenceImage(image, std::filesystem::path("water") / "water.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "water.tga");
}

// The hand-off to the water and the effects, by table: with effects and water the lit image is
// copied into the second effect buffer, the water drawn there and the effects run from it; without
// water they run from the first; without effects the water is drawn in the window. An effect a
// hook adds meanwhile leaves the frame without its second buffer: it hands off as one without
// effects, water included.
TEST_F(WaterTest, TheFrameHandsTheWaterToTheEffects)
{
    Scenery();
    scene->SetWaterMode(true);
    FlattenNormalMaps();
    camera->AddHook(Camera::PostRenderHook, reinterpret_cast<void*>(&RecordBuffer));
    const std::vector<uint8_t> plain = WindowFrame();
    const int32_t x = Size / 2, y = Size - 4;
    scene->SetWaterMode(false);
    const std::vector<uint8_t> dry = WindowFrame();
    ASSERT_NE(At(plain, Size, x, y), At(dry, Size, x, y));
    struct Case
    {
        int32_t effects;
        bool water;
        int32_t into;
    };
    // into: -1 the window, else the effect buffer.
    const Case cases[] = {{0, false, -1}, {1, false, 0}, {2, false, 0},
                          {0, true, -1},  {1, true, 1},  {2, true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.effects << " effects, water " << c.water);
        camera->ClearPostEffects();
        for (int32_t i = 0; i < c.effects; ++i)
            camera->AddPostEffect("Shaders/Drawing/blitcolor.shader");
        scene->SetWaterMode(c.water);
        if (c.water)
            FlattenNormalMaps();
        const std::vector<uint8_t> window = WindowFrame();
        EXPECT_EQ(handedoff, c.into < 0 ? static_cast<Buffer*>(context) : camera->posteffectbuffers[c.into]);
        const Vec3 expected = At(c.water ? plain : dry, Size, x, y);
        for (int32_t channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(At(window, Size, x, y)[channel], expected[channel], 2.0f) << channel;
    }

    camera->ClearPostEffects();
    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&AddEffect));
    const std::vector<uint8_t> window = WindowFrame();
    camera->RemoveHook(Camera::PreRenderHook, reinterpret_cast<void*>(&AddEffect));
    EXPECT_EQ(handedoff, context);
    EXPECT_EQ(camera->posteffectbuffers[1], nullptr);
    for (int32_t channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(At(window, Size, x, y)[channel], At(plain, Size, x, y)[channel], 2.0f) << channel;
    camera->RemoveHook(Camera::PostRenderHook, reinterpret_cast<void*>(&RecordBuffer));
}

// A wall hiding the whole water hides it once the plane's query has its answer: no reflection,
// no water drawn, and the world's water mode still on.
TEST_F(WaterTest, AWallHidingTheWaterHidesIt)
{
    scene->SetWaterMode(true);
    camera->SetRotation(0.0f, 0.0f, 0.0f);
    Box(Vec3(0.0f, 4.0f, -9.0f), Vec3(100.0f, 100.0f, 1.0f), Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    Frame();
    ASSERT_NE(camera->reflectioncamera, nullptr);
    const int32_t frames = camera->reflectioncamera->framecounter;
    driver->Finish();
    Frame();
    EXPECT_FALSE(camera->waterframe);
    EXPECT_EQ(camera->reflectioncamera->framecounter, frames);
    EXPECT_TRUE(scene->GetWaterMode());
    // Without the wall the water shows again.
    boxes.back()->Hide();
    Frame();
    driver->Finish();
    Frame();
    EXPECT_TRUE(camera->waterframe);
    EXPECT_GT(camera->reflectioncamera->framecounter, frames);
}

// The normal-map frame runs six a second through the 64 maps, the next one after it (63 then 0)
// and "blend" the fraction between; any time, a negative one too, gives a frame in range.
TEST_F(WaterTest, TheNormalMapFramesRunSixASecondInALoop)
{
    struct Case
    {
        double milliseconds;
        int32_t frame;
        float blend;
    };
    const Case cases[] = {
        {0.0, 0, 0.0f},           {1000.0 / 6.0 * 2.5, 2, 0.5f},   {1000.0 / 6.0 * 63.25, 63, 0.25f},
        {1000.0 / 6.0 * 64, 0, 0.0f}, {-1000.0 / 6.0 * 0.25, 63, 0.75f}, {-2147483648.0, 26, 0.112f},
        {1e15, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        float blend = -1.0f;
        const int32_t frame = OpenGL4Camera::WaterFrame(c.milliseconds, blend);
        EXPECT_EQ(frame, c.frame) << c.milliseconds;
        EXPECT_NEAR(blend, c.blend, 1e-3f) << c.milliseconds;
    }
    float blend = 0.0f;
    EXPECT_EQ(OpenGL4Camera::WaterFrame(std::numeric_limits<double>::quiet_NaN(), blend), 0);
    EXPECT_EQ(blend, 0.0f);
}

// The water material after a frame: the reflection in unit 0, the two normal-map frames of the
// clock in units 1 and 2, the lit scene's colour and depth in units 3 and 4, the water colour as
// its diffuse colour, "blend" and "camerawaterplane" set. At shader quality 0 the low forms draw
// without a scene image or a reflection, the sky box's cube map (a 2D sky box counts as none; a
// material sky box counts by its texture 0) in unit 0 with "skybox" 1, else 0, and the clear
// colour as "camerabackgroundcolor". The surface is one instance drawn around the camera.
TEST_F(WaterTest, TheWaterPassBindsWhatItsQualityReads)
{
    FakeClock clock;
    Time::Update();
    FakeClock::now = 1000 + 11625;
    Time::Update();
    scene->SetWaterHeight(-0.5f);
    scene->SetWaterColor(0.1f, 0.2f, 0.3f, 0.9f);
    scene->SetWaterMode(true);
    camera->SetRange(0.5f, 300.0f);
    camera->SetPosition(2.0f, 4.0f, -12.0f);
    Frame();
    Material* material = scene->watermaterial;
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(camera->GetWaterSurface()->GetMaterial(), material);
    EXPECT_EQ(material->GetTexture(0), camera->reflectionbuffer->GetColorTexture(0));
    // 11.625 s: frame 69.75 of the loop, 5.75.
    EXPECT_EQ(material->GetTexture(1), scene->watertextures[5]);
    EXPECT_EQ(material->GetTexture(2), scene->watertextures[6]);
    EXPECT_EQ(material->GetTexture(3), camera->posteffectbuffers[0]->GetColorTexture(0));
    EXPECT_EQ(material->GetTexture(4), camera->posteffectbuffers[0]->GetDepthTexture());
    EXPECT_EQ(material->GetColor(Material::Diffuse).z, 0.3f);
    Shader* shader = material->GetShader(0);
    ASSERT_NE(shader, nullptr);
    EXPECT_NEAR(shader->GetFloat("blend"), 0.75f, 1e-3f);

    // The pass by itself: one instance of the surface, scaled to twice the far range, under the
    // camera at the water's height, and white.
    context->Enable();
    Camera::current = camera;
    camera->ApplyProjection(context);
    {
        GLCallLog log;
        camera->DrawWater(camera->posteffectbuffers[0]);
        EXPECT_EQ(log.draws, std::vector<int32_t>{1});
        ASSERT_EQ(log.uploads.size(), 1u);
        EXPECT_EQ(log.uploads[0].point, 1);
        const std::vector<float> record = {600, 0, 0, 1, 0, 600, 0, 1, 0, 0, 600, 1, 2, -0.5f, -12, 1};
        ASSERT_GE(log.uploads[0].floats.size(), record.size());
        EXPECT_EQ(std::vector<float>(log.uploads[0].floats.begin(), log.uploads[0].floats.begin() + 16), record);
    }
    Camera::current = nullptr;

    // Below the water (whose shaders read the plane): the underwater material, no reflection.
    camera->SetPosition(1.0f, -3.0f, -12.0f);
    camera->SetRotation(-20.0f, 30.0f, 0.0f);
    Frame();
    EXPECT_EQ(camera->GetWaterSurface()->GetMaterial(), scene->underwatermaterial);
    const Plane plane = Transform::Plane(0.0f, -1.0f, 0.0f, -0.5f, nullptr, camera);
    const Vec4 sent = scene->underwatermaterial->GetShader(0)->GetVec4("camerawaterplane");
    EXPECT_NEAR(sent.x, plane.a, 1e-5f);
    EXPECT_NEAR(sent.y, plane.b, 1e-5f);
    EXPECT_NEAR(sent.z, plane.c, 1e-5f);
    EXPECT_NEAR(sent.w, plane.d, 1e-4f);
    EXPECT_NEAR(plane.d, 2.5f, 1e-4f);
    camera->SetPosition(0.0f, 4.0f, -12.0f);
    camera->SetRotation(20.0f, 0.0f, 0.0f);

    // 63 is followed by 0.
    // 10.583 s: frame 63.5.
    FakeClock::now = 1000 + 10583;
    Time::Update();
    Frame();
    EXPECT_EQ(material->GetTexture(1), scene->watertextures[63]);
    EXPECT_EQ(material->GetTexture(2), scene->watertextures[0]);

    scene->SetWaterMode(false);
    EXPECT_EQ(camera->GetWaterSurface()->GetMaterial(), nullptr);
    scene->shaderquality = 0;
    scene->SetWaterMode(true);
    ASSERT_NE(scene->watermaterial, nullptr);
    EXPECT_EQ(scene->watermaterial->GetBlendMode(), 1);
    EXPECT_EQ(scene->underwatermaterial->GetBlendMode(), 1);
    EXPECT_TRUE(scene->watermaterial->GetShader(0)->path.ends_with("/Shaders/Water/water_low.shader"));
    EXPECT_TRUE(scene->underwatermaterial->GetShader(0)->path.ends_with("/Shaders/Water/underwater_low.shader"));
    Texture* cube = Texture::CubeMap(2, 2);
    Texture* flat = Texture::Create(2, 2);
    // A material sky box counts by its texture 0.
    Material* cubesky = Material::Create();
    cubesky->SetTexture(cube, 0);
    Material* flatsky = Material::Create();
    flatsky->SetTexture(flat, 0);
    struct Sky
    {
        Object* box;
        bool cubic;
    };
    for (const Sky& sky : {Sky{nullptr, false}, Sky{flat, false}, Sky{cube, true}, Sky{flatsky, false},
                           Sky{cubesky, true}})
    {
        SCOPED_TRACE(sky.box ? sky.box->GetClassName() : "none");
        camera->SetSkybox(sky.box);
        Frame();
        material = scene->watermaterial;
        shader = material->GetShader(0);
        EXPECT_EQ(camera->reflectionbuffer, nullptr);
        EXPECT_EQ(material->GetTexture(3), nullptr);
        EXPECT_EQ(material->GetTexture(4), nullptr);
        EXPECT_EQ(shader->GetFloat("skybox"), sky.cubic ? 1.0f : 0.0f);
        if (sky.cubic)
        {
            EXPECT_EQ(material->GetTexture(0), cube);
        }
        EXPECT_EQ(shader->GetVec4("camerabackgroundcolor").x, 0.8f);
    }
    camera->SetSkybox(nullptr);
    cubesky->Release();
    flatsky->Release();
    cube->Release();
    flat->Release();
}

// SetWaterMode: on twice loads once; off releases the materials, the 64 maps, every camera's
// reflection camera, reflection buffer and plane and its surface's material; on again loads
// again. The built frames are 2D RGBA with mipmaps, and frame 63 runs into frame 0 as smoothly as
// any frame into the next.
TEST_F(WaterTest, SwitchingTheWaterLoadsAndReleasesItsResources)
{
    scene->SetWaterMode(true);
    Texture* first = scene->watertextures[0];
    Material* material = scene->watermaterial;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(scene->underwatermaterial, nullptr);
    EXPECT_TRUE(material->GetShader(0)->path.ends_with("/Shaders/Water/water.shader"));
    EXPECT_TRUE(scene->underwatermaterial->GetShader(0)->path.ends_with("/Shaders/Water/underwater.shader"));
    EXPECT_EQ(material->GetBlendMode(), 0);
    EXPECT_FALSE(material->GetBackFaceCullMode());
    EXPECT_FALSE(scene->underwatermaterial->GetBackFaceCullMode());
    scene->SetWaterMode(true);
    EXPECT_EQ(scene->watertextures[0], first);
    EXPECT_EQ(scene->watermaterial, material);

    auto difference = [&](int32_t a, int32_t b)
    {
        std::vector<uint8_t> pa(128 * 128 * 4), pb(128 * 128 * 4);
        scene->watertextures[a]->GetPixels(pa.data());
        scene->watertextures[b]->GetPixels(pb.data());
        double sum = 0.0;
        for (size_t i = 0; i < pa.size(); ++i)
            sum += std::abs(int(pa[i]) - int(pb[i]));
        return sum;
    };
    double largest = 0.0;
    for (int32_t i = 0; i < 64; ++i)
    {
        Texture* frame = scene->watertextures[i];
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_EQ(frame->GetTarget(), Texture::Texture2D);
        EXPECT_EQ(frame->GetFormat(), Texture::RGBA);
        EXPECT_EQ(frame->GetWidth(), 128);
        EXPECT_GT(frame->CountMipmaps(), 1);
        if (i < 63)
            largest = std::max(largest, difference(i, i + 1));
    }
    EXPECT_GT(largest, 0.0);
    EXPECT_LE(difference(63, 0), largest * 1.05);

    Frame();
    ASSERT_NE(camera->reflectioncamera, nullptr);
    ASSERT_NE(camera->reflectionbuffer, nullptr);
    ASSERT_NE(camera->waterplane, nullptr);
    ASSERT_NE(camera->GetWaterSurface()->GetMaterial(), nullptr);
    scene->SetWaterMode(false);
    EXPECT_EQ(scene->watermaterial, nullptr);
    EXPECT_EQ(scene->underwatermaterial, nullptr);
    for (Texture* texture : scene->watertextures)
        EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(camera->reflectioncamera, nullptr);
    EXPECT_EQ(camera->reflectionbuffer, nullptr);
    EXPECT_EQ(camera->waterplane, nullptr);
    EXPECT_EQ(camera->GetWaterSurface()->GetMaterial(), nullptr);
    scene->SetWaterMode(true);
    EXPECT_NE(scene->watertextures[63], nullptr);
    EXPECT_NE(scene->watermaterial, nullptr);
}

// A script's switch reaches the water as the engine's does.
TEST_F(WaterTest, TheScriptsSwitchLoadsAndReleasesTheWater)
{
    ASSERT_TRUE(Interpreter::ExecuteString("World:GetCurrent():SetWaterMode(true)"));
    EXPECT_NE(scene->watermaterial, nullptr);
    EXPECT_NE(scene->watertextures[0], nullptr);
    Frame();
    ASSERT_NE(camera->reflectioncamera, nullptr);
    ASSERT_TRUE(Interpreter::ExecuteString("World:GetCurrent():SetWaterMode(false)"));
    EXPECT_EQ(scene->watermaterial, nullptr);
    EXPECT_EQ(scene->watertextures[0], nullptr);
    EXPECT_EQ(camera->reflectioncamera, nullptr);
    EXPECT_EQ(camera->waterplane, nullptr);
}

// The frame leaves the world's light and tessellation qualities, clip plane 0, the driver's
// projection, the current buffer and camera and the mirror's projection mode 0 as they were, also
// when a draw in the reflection raises; no shadow is marked for redrawing.
TEST_F(WaterTest, TheReflectionPutsBackWhatItChanges)
{
    scene->SetWaterMode(true);
    scene->lightquality = 2;
    scene->tessellationquality = 0.5f;
    Model* box = Box(Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), Vec4(1.0f));
    for (bool failing : {false, true})
    {
        SCOPED_TRACE(failing ? "failing" : "plain");
        if (failing)
            box->AddHook(Entity::DrawHook, reinterpret_cast<void*>(&Fail));
        context->Enable();
        const std::string error = EngineError([&] { scene->Render(); });
        EXPECT_EQ(error, failing ? "Error: A draw failed." : "");
        EXPECT_EQ(scene->lightquality, 2);
        EXPECT_EQ(scene->tessellationquality, 0.5f);
        EXPECT_EQ(driver->clipplanes[0].x, 0.0f);
        EXPECT_EQ(driver->clipplanes[0].w, 0.0f);
        EXPECT_EQ(Camera::current, nullptr);
        EXPECT_EQ(Buffer::GetCurrent(), context);
        EXPECT_TRUE(scene->GetWaterMode());
        ASSERT_NE(camera->reflectioncamera, nullptr);
        EXPECT_EQ(camera->reflectioncamera->projectionmode, 0);
    }
}

// The reflection alone, after a frame of the owner: it marks no light's shadows for redrawing
// (it writes the light quality into the world's field, not through the setter) and draws the
// terrain through its low materials, 4 when lit and textured, 5 when textured alone, from one
// clipmap level of 1024. It draws no decals and no water of its own.
TEST_F(WaterTest, TheReflectionDrawsTheLowTerrainAndMarksNoShadows)
{
    scene->SetWaterMode(true);
    // Not the reflection's quality, so that setting it through the setter would mark the maps.
    scene->SetLightQuality(1);
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    terrain->SetPosition(0.0f, -1.0f, 0.0f);
    // The owner's cache small, as the reflection's is not.
    camera->terraincache = new TerrainCache(256, 7, 2, terrain);
    Box(Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), Vec4(1.0f))->SetShadowMode(Light::Dynamic);
    SpotLight* spot = SpotLight::Create();
    spot->SetPosition(0.0f, 6.0f, 0.0f);
    spot->SetRotation(90.0f, 0.0f, 0.0f);
    spot->SetRange(0.1f, 20.0f);
    spot->SetShadowMode(Light::Static | Light::Dynamic);
    spot->SetShadowMapSize(64);
    // A decal on the terrain, which the owner draws and the reflection does not.
    Material* marking = Material::Create();
    ASSERT_TRUE(marking->SetShader("Shaders/Decal/decal.shader"));
    Decal* decal = Decal::Create(marking);
    marking->Release();
    decal->SetScale(4.0f, 2.0f, 4.0f);
    decal->SetPosition(0.0f, -1.0f, 0.0f);
    Frame();
    auto* mirror = dynamic_cast<OpenGL4Camera*>(camera->reflectioncamera);
    ASSERT_NE(mirror, nullptr);
    ASSERT_NE(mirror->terraincache, nullptr);
    ASSERT_EQ(mirror->terraincache->levels.size(), 1u);
    // No decals, water or effects in the reflection.
    EXPECT_NE(camera->auxbuffer, nullptr);
    EXPECT_EQ(mirror->auxbuffer, nullptr);
    EXPECT_EQ(mirror->waterplane, nullptr);
    EXPECT_EQ(mirror->reflectioncamera, nullptr);
    EXPECT_EQ(mirror->posteffectbuffers[0], nullptr);

    struct Case
    {
        int32_t rendermode, material;
    };
    for (const Case& c : {Case{3, 4}, Case{2, 5}})
    {
        SCOPED_TRACE(c.rendermode);
        // Flags neither all up nor all down, so a change either way shows.
        spot->redraw[Light::Static] = false;
        spot->redraw[Light::Dynamic] = true;
        for (Surface* surface : terrain->lodsurfaces)
            if (surface)
                surface->SetMaterial(nullptr);
        mirror->rendermode = c.rendermode;
        const int32_t frames = mirror->framecounter;
        context->Enable();
        camera->RenderWaterReflection();
        EXPECT_EQ(mirror->framecounter, frames + 1);
        EXPECT_FALSE(spot->redraw[Light::Static]);
        EXPECT_TRUE(spot->redraw[Light::Dynamic]);
        EXPECT_EQ(scene->lightquality, 1);
        // The preparation gives every level the lit low material; the levels drawn take the
        // render mode's.
        int32_t drawn = 0;
        for (Surface* surface : terrain->lodsurfaces)
            if (surface)
            {
                Material* used = surface->GetMaterial();
                drawn += used == terrain->materials[c.material];
                EXPECT_TRUE(used == terrain->materials[4] || used == terrain->materials[c.material]);
            }
        EXPECT_GT(drawn, 0);
    }
    mirror->rendermode = 3;
    Frame();
    EXPECT_FALSE(spot->redraw[Light::Static] || spot->redraw[Light::Dynamic]);
}

// A pre-render or post-render hook (or a draw during the reflection) that switches the water off
// releases what the frame draws the water with: the frame goes on without water, and the water is
// off after it.
TEST_F(WaterTest, AHookSwitchingTheWaterOffEndsTheWaterSafely)
{
    // Before the gathering, and after the sorted pass with effects still to run from the water's
    // buffer.
    for (int32_t hook : {Camera::PreRenderHook, Camera::PostRenderHook})
    {
        SCOPED_TRACE(hook);
        camera->ClearPostEffects();
        if (hook == Camera::PostRenderHook)
            camera->AddPostEffect("Shaders/Drawing/blitcolor.shader");
        scene->SetWaterMode(true);
        Frame();
        camera->AddHook(hook, reinterpret_cast<void*>(&SwitchWaterOff));
        Frame();
        EXPECT_FALSE(scene->GetWaterMode());
        EXPECT_EQ(camera->reflectioncamera, nullptr);
        EXPECT_EQ(Buffer::GetCurrent(), context);
        camera->RemoveHook(hook, reinterpret_cast<void*>(&SwitchWaterOff));
    }
    camera->ClearPostEffects();

    scene->SetWaterMode(true);
    Model* box = Box(Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), Vec4(1.0f));
    box->AddHook(Entity::DrawHook, reinterpret_cast<void*>(&SwitchWaterOff));
    Frame();
    EXPECT_FALSE(scene->GetWaterMode());
    EXPECT_EQ(camera->reflectioncamera, nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), context);
}

// Switched off and on again inside the world's render (a draw) or update, the water takes the
// same normal maps back from the cache, alive all along: the walk's end lets go of the references
// the switch-off dropped, and the counts are those of a walk without the switch.
TEST_F(WaterTest, TheWaterSwitchedBackInAWalkTakesItsMapsBack)
{
    Model* box = Box(Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), Vec4(1.0f));
    struct Case
    {
        const char* walk;
        int32_t hook;
    };
    for (const Case& c : {Case{"render", Entity::DrawHook}, Case{"update", Entity::UpdateWorldHook}})
    {
        SCOPED_TRACE(c.walk);
        FakeClock clock;
        Time::Update();
        auto walk = [&]
        {
            if (c.hook == Entity::DrawHook)
                Frame();
            else
                scene->Update();
        };
        scene->SetWaterMode(true);
        walk();
        Texture* first = scene->watertextures[0];
        ASSERT_NE(first, nullptr);
        const int32_t counts[2] = {first->GetRefCount(), scene->underwatermaterial->GetRefCount()};
        box->AddHook(c.hook, reinterpret_cast<void*>(&SwitchWaterBack));
        const std::string error = EngineError(walk);
        box->RemoveHook(c.hook, reinterpret_cast<void*>(&SwitchWaterBack));
        EXPECT_EQ(error, "");
        EXPECT_TRUE(scene->GetWaterMode());
        EXPECT_EQ(scene->watertextures[0], first);
        EXPECT_EQ(first->GetRefCount(), counts[0]);
        ASSERT_NE(scene->underwatermaterial, nullptr);
        EXPECT_EQ(scene->underwatermaterial->GetRefCount(), counts[1]);
        scene->SetWaterMode(false);
    }
}

// A sandboxed script's draw that switches the water off and on again, sets the camera's sky box
// again by its path or adds back the effect it cleared runs inside the frame's walk, where
// deletion waits: what the switch lets go must not wait in the asset cache at a count of 0 for
// the load that follows (the count check would end the program). Every frame goes on, the water is
// drawn in each, and once the script stops the frame is the plain water frame again. The engine
// ends the program on an error inside a script call, so the frames run in a process of their own.
TEST_F(WaterTest, AScriptsDrawMaySwitchTheWaterAndTheSkyAndEffectsBack)
{
    EXPECT_EXIT(SwitchFromScriptDraws(), ::testing::ExitedWithCode(0), "^switched in every frame\n$");
}

} // namespace Tandrevel
