#include "CurrentFolder.h"
#include "GLTest.h"
#include "TestBuffer.h"

#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/String.h"
#include "core/Transform.h"
#include "graphics/Buffer.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "opengl/OpenGL4Camera.h"
#include "platform/FileSystem.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace Tandrevel
{

namespace
{

// Light quality, shadow use and the prefix of each lighting variant under it.
struct VariantCase
{
    int32_t quality;
    bool shadow;
    const char* directional;
    const char* volume;
};

const VariantCase variantcases[] = {
    {0, false, "#define KERNEL 2\n#define SHADOWSTAGES 2\n", "#define KERNEL 2\n"},
    {0, true, "#define KERNEL 2\n#define SHADOWSTAGES 2\n#define USESHADOW\n",
     "#define KERNEL 2\n#define USESHADOW\n"},
    {1, false, "#define KERNEL 3\n#define SHADOWSTAGES 3\n", "#define KERNEL 3\n"},
    {1, true, "#define KERNEL 3\n#define SHADOWSTAGES 3\n#define USESHADOW\n",
     "#define KERNEL 3\n#define USESHADOW\n"},
    {2, false, "#define KERNEL 5\n#define SHADOWSTAGES 4\n", "#define KERNEL 5\n"},
    {2, true, "#define KERNEL 5\n#define SHADOWSTAGES 4\n#define USESHADOW\n",
     "#define KERNEL 5\n#define USESHADOW\n"},
};

} // namespace

// The variant prefixes need no driver: SAMPLES is the multisample mode itself, then KERNEL and
// SHADOWSTAGES by light quality, then USESHADOW.
TEST(LightingVariantTest, PrefixesFollowModeQualityAndShadow)
{
    for (int32_t samples : {0, 1, 4})
        for (const VariantCase& test : variantcases)
        {
            std::string head = "#define SAMPLES " + std::to_string(samples) + "\n";
            std::string volume = head + test.volume;
            std::string directional = head + test.directional;
            EXPECT_EQ(OpenGL4Camera::LightingDefines(OpenGL4Camera::AmbientLighting, samples, test.quality,
                                                     test.shadow),
                      head);
            EXPECT_EQ(OpenGL4Camera::LightingDefines(OpenGL4Camera::DirectionalLighting, samples,
                                                     test.quality, test.shadow),
                      directional);
            for (int32_t kind : {OpenGL4Camera::PointLighting, OpenGL4Camera::SpotLighting})
                EXPECT_EQ(OpenGL4Camera::LightingDefines(kind, samples, test.quality, test.shadow), volume);
        }
}

// The lighting pass of a camera at the origin over a hand-made G-buffer: every texel holds one
// albedo, the normal facing the camera, no specular colour and one depth (about 5 units ahead), so
// a light shining along the view lights every pixel alike.
class LightingPassTest : public GLTest
{
protected:
    static constexpr int32_t Width = 32;
    static constexpr int32_t Height = 16;
    static constexpr float Depth = 0.98f;
    Context* context = nullptr;
    World* world = nullptr;
    OpenGL4Camera* camera = nullptr;
    Buffer* gbuffer = nullptr;
    Buffer* output = nullptr;
    static inline const Vec4 albedo = Vec4(0.4f, 0.6f, 0.8f, 1.0f);

    void SetUp() override
    {
        GLTest::SetUp();
        context = OpenContext(Width, Height);
        ASSERT_NE(context, nullptr);
        world = World::Create();
        world->SetAmbientLight(0.25f, 0.25f, 0.25f);
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        camera->aspect = float(Width) / float(Height);
        gbuffer = Buffer::Create(Width, Height, 3, 1, 0);
        output = Buffer::Create(Width, Height, 1, 1, 0);
        ASSERT_NE(gbuffer, nullptr);
        ASSERT_NE(output, nullptr);
        Fill(gbuffer, {albedo, Vec4(0.5f, 0.5f, 0.0f, 0.0f), Vec4(0.0f)}, Depth);
    }

    void TearDown() override
    {
        Camera::current = nullptr;
        for (Buffer* buffer : {output, gbuffer})
            if (buffer)
                buffer->Release();
        if (world)
            world->Release();
        World::SetCurrent(nullptr);
        if (context)
            context->Enable();
        GLTest::TearDown();
    }

    // Clears each colour texture to its value and the depth texture to depth.
    static void Fill(Buffer* buffer, std::initializer_list<Vec4> colors, float depth)
    {
        buffer->Enable();
        GLint index = 0;
        for (const Vec4& c : colors)
        {
            const float value[4] = {c.x, c.y, c.z, c.w};
            glClearBufferfv(GL_COLOR, index++, value);
        }
        glDepthMask(GL_TRUE);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        glDepthMask(GL_FALSE);
    }

    void Pass()
    {
        camera->DrawLighting(gbuffer->GetColorTexture(0), gbuffer->GetColorTexture(1),
                             gbuffer->GetColorTexture(2), gbuffer->GetDepthTexture(), output);
    }

    // Colour 0 as RGBA bytes, top row first.
    std::vector<uint8_t> Pixels(Buffer* buffer)
    {
        std::vector<uint8_t> pixels(size_t(Width * Height * 4));
        buffer->GetPixels(pixels.data(), Buffer::Color0);
        return pixels;
    }

    static void ExpectPixel(const std::vector<uint8_t>& pixels, int32_t x, int32_t y, const Vec3& expected,
                            const std::string& what)
    {
        const uint8_t* p = &pixels[size_t((y * Width + x) * 4)];
        const float channels[3] = {expected.x, expected.y, expected.z};
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], std::clamp(channels[c], 0.0f, 1.0f) * 255.0f, 2.0f)
                << what << " at " << x << ", " << y;
    }

    int32_t Statistic(int32_t which) const { return world->statistics[which]; }

    // The README's rebuilt camera-space position of pixel (x, y) at the G-buffer's depth.
    Vec3 Position(int32_t x, int32_t y) const
    {
        Vec2 range = camera->range;
        float distance =
            2.0f * range.y * range.x / (range.y + range.x - (Depth * 2.0f - 1.0f) * (range.y - range.x));
        float nx = (float(x) + 0.5f) / Width * 2.0f - 1.0f;
        float ny = 1.0f - (float(y) + 0.5f) / Height * 2.0f;
        return Vec3(nx * float(Width) / float(Height), ny, camera->zoom) * (distance / camera->zoom);
    }

    // The decoded normal the G-buffer holds.
    static Vec3 Normal()
    {
        float encoded = std::round(0.5f * 255.0f) / 255.0f;
        return Vec3(encoded * 2.0f - 1.0f, encoded * 2.0f - 1.0f, -1.0f).Normalize();
    }

    // Queues the light for the camera's lighting pass, as drawing it for the camera does.
    void Queue(Light* light, std::vector<Entity*>& list)
    {
        if (light->QueueForLighting(camera))
            list.push_back(light);
    }
};

TEST_F(LightingPassTest, DirectionalLightsAndTheAmbientPassFillTheOutput)
{
    // Directional lights shine along +z, the view axis, onto the normals facing the camera.
    const Vec4 colors[2] = {Vec4(0.5f, 0.25f, 0.125f, 1.0f), Vec4(0.25f, 0.25f, 0.25f, 1.0f)};
    const Vec3 ambient = Vec3(albedo.x, albedo.y, albedo.z) * 0.25f;
    const Vec3 lit[2] = {Vec3(albedo.x * colors[0].x, albedo.y * colors[0].y, albedo.z * colors[0].z),
                         Vec3(albedo.x * colors[1].x, albedo.y * colors[1].y, albedo.z * colors[1].z)};
    struct Case
    {
        const char* what;
        int32_t lights;
        bool hidesecond;
        Vec3 expected;
        int32_t drawn;
    } cases[] = {{"ambient pass alone", 0, false, ambient, 0},
                 {"one light with the ambient term", 1, false, ambient + lit[0], 1},
                 {"a second light added", 2, false, ambient + lit[0] + lit[1], 2},
                 {"a hidden second light", 2, true, ambient + lit[1], 1}};
    for (const Case& test : cases)
    {
        std::vector<DirectionalLight*> lights;
        for (int32_t i = 0; i < test.lights; ++i)
        {
            lights.push_back(DirectionalLight::Create());
            lights.back()->SetColor(colors[i]);
        }
        // The world lists its lights newest first: the first one made is drawn second.
        if (test.hidesecond)
            lights.front()->Hide();
        world->statistics[World::LightsDrawn] = 0;
        // Whatever the output held is replaced, its depth by the G-buffer's.
        Fill(output, {Vec4(1.0f, 0.0f, 1.0f, 1.0f)}, 0.5f);
        Pass();
        std::vector<uint8_t> pixels = Pixels(output);
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x)
                ExpectPixel(pixels, x, y, test.expected, test.what);
        std::vector<float> depths(size_t(Width * Height));
        output->GetPixels(reinterpret_cast<uint8_t*>(depths.data()), Buffer::Depth);
        EXPECT_NEAR(depths[0], Depth, 1e-5) << test.what;
        EXPECT_NEAR(depths.back(), Depth, 1e-5) << test.what;
        EXPECT_EQ(Statistic(World::LightsDrawn), test.drawn) << test.what;
        for (DirectionalLight* light : lights)
            light->Release();
    }
}

// A directional variant that cannot load still counts as the first light: no ambient pass either,
// and the output keeps what it held.
TEST_F(LightingPassTest, AMissingDirectionalShaderDrawsNoAmbientPass)
{
    std::ifstream file("Shaders/Lighting/ambientlight.shader");
    std::string ambient((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(ambient.empty());
    CurrentFolder folder;
    folder.Write("Shaders/Lighting/ambientlight.shader", ambient);
    DirectionalLight* light = DirectionalLight::Create();
    Fill(output, {Vec4(1.0f, 0.0f, 1.0f, 1.0f)}, 0.5f);
    {
        // Reported by the first frame, and not read again by the next ones.
        PrintCapture print;
        for (int32_t frame = 0; frame < 3; ++frame)
            Pass();
        EXPECT_EQ(std::count_if(print.lines.begin(), print.lines.end(),
                                [](const std::string& line)
                                { return line.find("Error: Failed to load shader") == 0; }),
                  1);
    }
    std::vector<uint8_t> pixels = Pixels(output);
    ExpectPixel(pixels, 3, 2, Vec3(1.0f, 0.0f, 1.0f), "kept");
    EXPECT_EQ(Statistic(World::LightsDrawn), 0);
    light->Release();
}

// Each variant is loaded once under its file's lower-cased path and prefix and kept; modes 0 and 1
// share the one made first; another camera gets the same shader objects.
TEST_F(LightingPassTest, VariantsAreCachedPerSamplesShadowAndQuality)
{
    const char* const files[4] = {"ambientlight", "directionallight", "pointlight", "spotlight"};
    world->lightquality = 1;
    Camera* other = Camera::Create();
    auto* second = dynamic_cast<OpenGL4Camera*>(other);
    ASSERT_NE(second, nullptr);
    for (int32_t samples : {0, 4})
        for (bool shadow : {false, true})
            for (int32_t kind = 0; kind < 4; ++kind)
            {
                camera->SetMultisampleMode(samples);
                second->SetMultisampleMode(samples);
                ASSERT_EQ(camera->GetMultisampleMode(), samples);
                Shader* shader = camera->GetLightingShader(kind, shadow);
                ASSERT_NE(shader, nullptr) << files[kind];
                std::string path =
                    FileSystem::RealPath(std::string("Shaders/Lighting/") + files[kind] + ".shader");
                EXPECT_EQ(shader->cachekey, String::Lower(path) + "|" +
                                                OpenGL4Camera::LightingDefines(kind, samples, 1, shadow));
                int32_t references = shader->GetRefCount();
                EXPECT_EQ(camera->GetLightingShader(kind, shadow), shader);
                EXPECT_EQ(shader->GetRefCount(), references);
                EXPECT_EQ(second->GetLightingShader(kind, shadow), shader);
                // One sample lights as none: mode 1 takes what mode 0 made.
                if (samples == 0)
                {
                    camera->SetMultisampleMode(1);
                    EXPECT_EQ(camera->GetLightingShader(kind, shadow), shader);
                }
            }
    EXPECT_NE(camera->directionalshaders[1][1][1], nullptr);
    EXPECT_NE(camera->pointshaders[3][0][1], nullptr);
    EXPECT_EQ(camera->spotshaders[1][1][0], nullptr);
    other->Release();
}

// The volumes light what lies inside them: every pixel against the README's point and spot terms,
// added to the ambient pass. Shadow calls are counted but never made for a reflection or the second
// eye; the lists are kept for the second eye only; the projection is the same afterwards.
TEST_F(LightingPassTest, VolumesLightWhatTheyReach)
{
    camera->SetZoom(4.0f);
    PointLight* point = PointLight::Create();
    point->SetPosition(0.3f, 0.1f, 4.0f);
    point->SetRange(1.5f);
    point->SetColor(0.9f, 0.8f, 0.7f);
    SpotLight* spot = SpotLight::Create();
    spot->SetPosition(-0.8f, 0.0f, 2.0f);
    spot->SetRange(6.0f);
    spot->SetConeAngles(15.0f, 10.0f);
    spot->SetColor(0.5f, 0.7f, 0.9f);
    Mat4 projection = driver->projectionmatrix;
    Mat4 projectioncamera = driver->projectioncameramatrix;

    struct Case
    {
        const char* what;
        int32_t eye;
        bool reflection;
        int32_t shadows;
        bool kept;
    } cases[] = {{"mono", 0, false, 2, false},
                 {"first eye", 1, false, 2, true},
                 {"second eye", 2, false, 0, false},
                 {"reflection", 0, true, 0, false}};
    for (const Case& test : cases)
    {
        camera->eyeindex = test.eye;
        camera->reflection = test.reflection;
        camera->ClearVisibleLights();
        Queue(point, camera->visiblepointlights);
        Queue(spot, camera->visiblespotlights);
        // Each case starts with the maps to be drawn again, as a moved light would.
        point->RedrawShadows();
        spot->RedrawShadows();
        world->statistics[World::LightsDrawn] = 0;
        world->statistics[World::ShadowsRendered] = 0;
        Pass();
        EXPECT_EQ(Statistic(World::LightsDrawn), 2) << test.what;
        EXPECT_EQ(Statistic(World::ShadowsRendered), test.shadows) << test.what;
        EXPECT_EQ(camera->visiblepointlights.size(), test.kept ? 1u : 0u) << test.what;
        EXPECT_EQ(camera->visiblespotlights.size(), test.kept ? 1u : 0u) << test.what;
        EXPECT_EQ(Camera::current, camera);
        EXPECT_EQ(driver->projectionmatrix, projection) << test.what;
        EXPECT_EQ(driver->projectioncameramatrix, projectioncamera) << test.what;
        EXPECT_EQ(camera->projectionmatrix, projection) << test.what;
        EXPECT_EQ(camera->projectioncameramatrix, projectioncamera) << test.what;
    }
    camera->ClearVisibleLights();
    EXPECT_EQ(point->GetRefCount(), 1);
    EXPECT_EQ(spot->GetRefCount(), 1);
    // Shadowed lights use the USESHADOW variants, a reflection the plain ones.
    int32_t quality = world->lightquality;
    EXPECT_NE(camera->pointshaders[1][1][quality], nullptr);
    EXPECT_NE(camera->spotshaders[1][1][quality], nullptr);
    EXPECT_NE(camera->pointshaders[1][0][quality], nullptr);
    EXPECT_NE(camera->spotshaders[1][0][quality], nullptr);

    std::vector<uint8_t> pixels = Pixels(output);
    Vec3 a(albedo.x, albedo.y, albedo.z);
    Vec3 n = Normal();
    Vec3 axis = Transform::Normal(0.0f, 0.0f, 1.0f, spot, camera);
    Vec2 cosines(std::cos(15.0f * 3.14159265f / 180.0f), std::cos(10.0f * 3.14159265f / 180.0f));
    int32_t lit[2] = {};
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
        {
            Vec3 p = Position(x, y);
            Vec3 expected = a * 0.25f;
            for (Light* light : {static_cast<Light*>(point), static_cast<Light*>(spot)})
            {
                Vec3 tolight = light->GetPosition(true) - p;
                Vec3 l = tolight.Normalize();
                float term =
                    std::max(n.Dot(l), 0.0f) * std::max(1.0f - tolight.Length() / light->range.y, 0.0f);
                if (light == spot)
                    term *= std::clamp((-l.Dot(axis) - cosines.x) / (cosines.y - cosines.x), 0.0f, 1.0f);
                Vec4 c = light->color[0];
                expected = expected + Vec3(a.x * c.x, a.y * c.y, a.z * c.z) * term;
                lit[light == spot] += term > 0.05f;
            }
            ExpectPixel(pixels, x, y, expected, "volumes");
        }
    EXPECT_GT(lit[0], 0);
    EXPECT_GT(lit[1], 0);
    EXPECT_LT(lit[0] + lit[1], Width * Height);
}

// An output below one pixel in width or height (a minimised target) gets no pass and no shadow
// render, and no buffer is enabled.
TEST_F(LightingPassTest, AnOutputBelowOnePixelMakesNoPassAndNoShadowCall)
{
    PointLight* point = PointLight::Create();
    point->SetPosition(0.3f, 0.1f, 4.0f);
    DirectionalLight* sun = DirectionalLight::Create();
    sun->SetShadowMode(Light::Dynamic);
    for (const auto& [width, height] : {std::pair(0, Height), std::pair(Width, 0)})
    {
        auto* flat = new TestBuffer(width, height);
        Queue(point, camera->visiblepointlights);
        ASSERT_EQ(camera->visiblepointlights.size(), 1u);
        world->statistics[World::LightsDrawn] = 0;
        world->statistics[World::ShadowsRendered] = 0;
        Buffer* before = Buffer::GetCurrent();
        camera->DrawLighting(gbuffer->GetColorTexture(0), gbuffer->GetColorTexture(1), gbuffer->GetColorTexture(2),
                             gbuffer->GetDepthTexture(), flat);
        EXPECT_EQ(Statistic(World::LightsDrawn), 0) << width;
        EXPECT_EQ(Statistic(World::ShadowsRendered), 0) << width;
        EXPECT_EQ(Buffer::GetCurrent(), before) << width;
        camera->ClearVisibleLights();
        flat->Release();
    }
    sun->Release();
    point->Release();
}

// With post effects the lit image is their source, post-effect buffer 0, whatever output is given.
TEST_F(LightingPassTest, PostEffectsTakeTheLitImage)
{
    ASSERT_GE(camera->AddPostEffect("Shaders/Drawing/blitcolor.shader"), 0);
    camera->UpdateBuffers(Width, Height);
    ASSERT_NE(camera->posteffectbuffers[0], nullptr);
    Fill(output, {Vec4(1.0f, 0.0f, 1.0f, 1.0f)}, 0.5f);
    Pass();
    ExpectPixel(Pixels(camera->posteffectbuffers[0]), 5, 5, Vec3(albedo.x, albedo.y, albedo.z) * 0.25f,
                "effect source");
    ExpectPixel(Pixels(output), 5, 5, Vec3(1.0f, 0.0f, 1.0f), "output");
}

} // namespace Tandrevel
