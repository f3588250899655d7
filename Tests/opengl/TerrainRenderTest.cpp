#include "GLCallLog.h"
#include "Image.h"
#include "ImageReference.h"
#include "ProbeLighting.h"
#include "TerrainDraw.h"

#include "core/Transform.h"
#include "graphics/Camera.h"
#include "scene/PickInfo.h"
#include "terrain/Terrain.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace Tandrevel
{

namespace
{

using TerrainRenderTest = TerrainDrawTest;

// The pixels that show the magenta clear colour.
int32_t MagentaPixels(const Image& image)
{
    int32_t count = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
        {
            const std::array<uint8_t, 3> p = image.At(x, y);
            count += p[0] > 250 && p[1] < 5 && p[2] > 250 ? 1 : 0;
        }
    return count;
}

// A terrain of the resolution at x and z scale 1 whose sample (x, z) is height(x, z).
template <class Height> Terrain* HillTerrain(int32_t resolution, float scaley, Height height)
{
    Terrain* terrain = Terrain::Create(resolution);
    if (!terrain)
        return nullptr;
    terrain->SetScale(1, scaley, 1);
    for (int32_t z = 0; z < resolution; ++z)
        for (int32_t x = 0; x < resolution; ++x)
            terrain->SetHeight(x, z, height(float(x), float(z)));
    return terrain;
}

// A hilly 1024 terrain seen across all five levels of detail, every view ray meeting it: no pixel
// shows the magenta clear colour through a crack, in the window or in a target (whose front faces
// wind the other way), and the terrain is at most five instanced draws.
TEST_F(TerrainRenderTest, HillsAcrossEveryLevelOfDetailHaveNoCracks)
{
    Terrain* terrain = HillTerrain(1024, 40.0f,
                                   [](float x, float z)
                                   {
                                       return 0.3f + 0.15f * std::sin(x * 0.02f) * std::cos(z * 0.03f) +
                                              0.1f * std::sin(x * 0.07f + z * 0.05f);
                                   });
    ASSERT_NE(terrain, nullptr);
    Camera* camera = Camera::Create();
    camera->terraincache = new TerrainCache(64, 7, 2, terrain);
    camera->SetClearColor(1.0f, 0.0f, 1.0f);
    camera->SetZoom(2.0f);
    camera->SetPosition(0.0f, 70.0f, -470.0f);
    camera->SetRotation(32.0f, 0.0f, 0.0f);
    context->Enable();
    {
        GLCallLog log;
        world->Render();
        EXPECT_LE(GLCallLog::draws.size(), 5u);
        EXPECT_GE(GLCallLog::draws.size(), 4u) << "the view spans the levels of detail";
        EXPECT_GT(std::accumulate(GLCallLog::draws.begin(), GLCallLog::draws.end(), 0), 40);
    }
    EXPECT_EQ(MagentaPixels(Image::Read(context)), 0);
    Texture* target = Texture::Create(Width, Height, Texture::RGBA, 0, 1, 0);
    EXPECT_EQ(MagentaPixels(RenderIntoTarget(camera, world, target)), 0);
    target->Release();
    ExpectState(context, nullptr);
    camera->Release();
}

// The patches face up and are drawn with back faces culled: from above the terrain covers the
// whole view, in the window and in a target (whose front faces wind the other way); from below the
// same patches are queued and drawn, and no pixel of them shows.
TEST_F(TerrainRenderTest, SeenFromAboveWithCullingOnTheTerrainIsDrawn)
{
    Terrain* terrain = HillTerrain(
        256, 10.0f, [](float x, float z) { return 0.5f + 0.2f * std::sin(x * 0.1f) * std::cos(z * 0.07f); });
    ASSERT_NE(terrain, nullptr);
    Camera* camera = Camera::Create();
    camera->terraincache = new TerrainCache(64, 7, 2, terrain);
    camera->SetClearColor(1.0f, 0.0f, 1.0f);
    Texture* target = Texture::Create(Width, Height, Texture::RGBA, 0, 1, 0);
    struct View
    {
        const char* name;
        float y, pitch;
        int32_t magenta;
    };
    // Instances drawn in each view: the eight patches under the camera, from either side.
    std::vector<int32_t> instances;
    for (const View& view : {View{"above", 60.0f, 90.0f, 0}, View{"below", -60.0f, -90.0f, Width * Height}})
    {
        SCOPED_TRACE(view.name);
        camera->SetPosition(0.0f, view.y, 0.0f);
        camera->SetRotation(view.pitch, 0.0f, 0.0f);
        context->Enable();
        {
            GLCallLog log;
            world->Render();
            instances.push_back(std::accumulate(GLCallLog::draws.begin(), GLCallLog::draws.end(), 0));
        }
        EXPECT_EQ(MagentaPixels(Image::Read(context)), view.magenta) << "window";
        EXPECT_EQ(MagentaPixels(RenderIntoTarget(camera, world, target)), view.magenta) << "target";
    }
    EXPECT_EQ(instances, std::vector<int32_t>(2, 8));
    target->Release();
    ExpectState(context, nullptr);
    camera->Release();
}

// Straight down over seeded random heights: every pixel over the cells with collision lies at
// the height the terrain's pick finds there, and the G-buffer holds the layer colours and the
// camera-space normals the height queries give.
TEST_F(TerrainRenderTest, StraightDownTheShapeIsThePickAndTheGBufferTheLayers)
{
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(0.25f, 10.0f, 0.25f);
    std::mt19937 random(64);
    std::uniform_real_distribution<float> sample(0.0f, 1.0f);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->SetHeight(x, z, sample(random));
    const Vec3 colours[2] = {Vec3(0.3f, 0.6f, 0.2f), Vec3(0.7f, 0.3f, 0.5f)};
    Texture* textures[2] = {SolidTexture(colours[0]), SolidTexture(colours[1])};
    terrain->SetLayerTexture(0, textures[0]);
    terrain->SetLayerTexture(1, textures[1]);
    terrain->SetLayerAlpha(0, 1.0f);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 32; ++x)
            terrain->SetLayerAlpha(1, x, z, 1.0f);

    Camera* camera = Camera::Create();
    camera->terraincache = new TerrainCache(64, 7, 2, terrain);
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(10.0f);
    const float nearrange = 1.0f, farrange = 100.0f;
    camera->SetRange(nearrange, farrange);
    camera->SetPosition(0.0f, 50.0f, 0.0f);
    camera->SetRotation(90.0f, 0.0f, 0.0f);
    Buffer* buffer = Buffer::Create(Width, Height, 1, 1, 0);
    struct Frame
    {
        std::vector<uint8_t> depth, albedo, normals;
        size_t step = 0;
    };
    auto render = [&]
    {
        Buffer::SetCurrent(buffer);
        world->Render();
        Buffer::SetCurrent(context);
        Frame frame;
        Buffer* gbuffer = camera->gbuffer;
        if (!gbuffer)
            return frame;
        auto texels = [](Texture* texture)
        {
            std::vector<uint8_t> bytes(size_t(texture->GetMipmapSize(0)));
            texture->GetPixels(bytes.data());
            return bytes;
        };
        frame.depth = texels(gbuffer->GetDepthTexture());
        frame.albedo = texels(gbuffer->GetColorTexture(0));
        frame.normals = texels(gbuffer->GetColorTexture(1));
        frame.step = frame.albedo.size() / size_t(Width * Height);
        return frame;
    };
    // The rows of a target's textures run from the image's top.
    auto at = [&](int32_t x, int32_t y) { return size_t(y) * size_t(Width) + size_t(x); };
    // Pixels to world x and z, from the camera's own projection.
    const Vec3 o = camera->Project(Vec3(0, 0, 0));
    const Vec3 ex = camera->Project(Vec3(1, 0, 0)) - o, ez = camera->Project(Vec3(0, 0, 1)) - o;
    const float det = ex.x * ez.y - ez.x * ex.y;
    ASSERT_NE(det, 0.0f);
    auto world2d = [&](int32_t x, int32_t y)
    {
        const float dx = float(x) + 0.5f - o.x, dy = float(y) + 0.5f - o.y;
        return Vec2((dx * ez.y - ez.x * dy) / det, (ex.x * dy - dx * ex.y) / det);
    };

    const Frame shape = render();
    ASSERT_FALSE(shape.depth.empty());
    int32_t shaped = 0, wrong = 0;
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
        {
            const Vec2 w = world2d(x, y);
            PickInfo pick;
            if (!terrain->Pick(Vec3(w.x, 100.0f, w.y), Vec3(w.x, -100.0f, w.y), pick, 0.0f, true))
                continue;
            float depth = 0.0f;
            std::memcpy(&depth, &shape.depth[at(x, y) * 4], 4);
            const float height = 50.0f - (nearrange + depth * (farrange - nearrange));
            ++shaped;
            if (std::abs(height - pick.position.y) > 0.01f && ++wrong <= 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") at (" << w.x << ", " << w.y
                              << "): " << height << " drawn, " << pick.position.y << " picked";
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(shaped, 20000);

    // Smooth hills: away from the painted edge, the layer's colour and the normal of the heights.
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->SetHeight(x, z, 0.5f + 0.1f * std::sin(float(x) * 0.1f) * std::cos(float(z) * 0.08f));
    const Frame lit = render();
    using P = ProbeLighting;
    int32_t coloured = 0;
    for (int32_t y = 0; y < Height; y += 2)
        for (int32_t x = 0; x < Width; x += 2)
        {
            const Vec2 w = world2d(x, y);
            const float texel = w.x / 0.25f + 32.0f;
            if (std::abs(texel - 32.0f) < 4.0f || std::abs(w.x) > 7.5f || std::abs(w.y) > 7.5f)
                continue;
            ++coloured;
            const Vec3 want = P::Stored(colours[texel < 32.0f ? 1 : 0]);
            const Vec3 n = Transform::Normal(terrain->GetNormal(w.x, w.y), nullptr, camera).Normalize();
            for (int32_t c = 0; c < 3; ++c)
            {
                ASSERT_NEAR(lit.albedo[at(x, y) * lit.step + size_t(c)], want[c] * 255.0f, 3.0f)
                    << "albedo at (" << x << ", " << y << ") channel " << c;
                ASSERT_NEAR(lit.normals[at(x, y) * lit.step + size_t(c)] / 255.0f * 2.0f - 1.0f, n[c], 0.02f)
                    << "normal at (" << x << ", " << y << ") channel " << c;
            }
        }
    EXPECT_GT(coloured, 3000);
    buffer->Release();
    camera->Release();
    for (Texture* texture : textures)
        texture->Release();
    ExpectState(context, nullptr);
}

} // namespace

} // namespace Tandrevel
