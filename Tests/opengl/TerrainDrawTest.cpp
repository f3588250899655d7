#include "TerrainDraw.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2Texture.h"
#include "scene/PickInfo.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"
#include "terrain/TerrainPatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace Tandrevel
{

namespace
{

// The camera's terrain step: the size and level count it asks for, making, sharing, keeping and
// deleting caches by texture mode, terrain and terrain quality.
TEST_F(TerrainDrawTest, CameraStepMakesKeepsAndDeletesCaches)
{
    const struct
    {
        int32_t quality;
        bool reflection;
        int32_t size, levels;
    } sizes[] = {{0, false, 1024, 7}, {1, false, 2048, 7},  {2, false, 4096, 7},
                 {3, false, 8192, 7}, {-1, false, 2048, 7}, {4, false, 2048, 7},
                 {7, false, 2048, 7}, {3, true, 1024, 1},   {0, true, 1024, 1}};
    for (const auto& s : sizes)
    {
        int32_t size = 0, levels = 0;
        OpenGL2Camera::GetTerrainCacheSize(s.quality, s.reflection, size, levels);
        EXPECT_EQ(size, s.size) << s.quality << " " << s.reflection;
        EXPECT_EQ(levels, s.levels) << s.quality << " " << s.reflection;
    }

    auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
    context->Enable();
    EXPECT_FALSE(camera->UpdateTerrainCache()) << "no terrain";
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    world->SetTerrainQuality(0);
    MipmapLog log;
    EXPECT_TRUE(camera->UpdateTerrainCache());
    TerrainCache* cache = camera->terraincache;
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->levels.size(), 7u);
    EXPECT_EQ(MipmapLog::Levels(cache), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    for (Buffer* level : cache->levels)
        for (int32_t c = 0; c < 2; ++c)
        {
            Texture* texture = level->GetColorTexture(c);
            EXPECT_EQ(texture->GetWidth(), 1024);
            EXPECT_EQ(texture->GetFormat(), Texture::RGB);
            EXPECT_EQ(texture->GetFilter(), Texture::Smooth);
            EXPECT_EQ(texture->CountMipmaps(), 11);
        }
    EXPECT_EQ(world->terraincache, static_cast<Object*>(cache->levels[0]));
    EXPECT_EQ(cache->levels[0]->GetRefCount(), 2);
    // Levels 1 to 6 are the layers 0 to 5 of the two arrays that the terrain material samples
    // at units 16 and 17; the shared level 0 is a texture of its own.
    for (int32_t c = 0; c < 2; ++c)
    {
        Texture* array = cache->layerarrays[c];
        ASSERT_NE(array, nullptr) << c;
        EXPECT_EQ(array->GetDepth(), 6);
        EXPECT_EQ(array->GetFormat(), Texture::RGB);
        EXPECT_EQ(array->GetFilter(), Texture::Smooth);
        EXPECT_EQ(terrain->materials[0]->GetTexture(Terrain::LevelColourArrayUnit + c), array);
        EXPECT_EQ(cache->levels[0]->GetColorTexture(c)->arraytexture, nullptr);
        for (int32_t i = 1; i < 7; ++i)
        {
            EXPECT_EQ(cache->levels[size_t(i)]->GetColorTexture(c)->arraytexture, array) << i;
            EXPECT_EQ(cache->levels[size_t(i)]->GetColorTexture(c)->arraylayer, i - 1) << i;
        }
    }
    ExpectState(context, nullptr);

    // A second camera takes the world's level 0 without rendering it.
    auto* second = static_cast<OpenGL2Camera*>(Camera::Create());
    EXPECT_TRUE(second->UpdateTerrainCache());
    EXPECT_EQ(second->terraincache->levels[0], cache->levels[0]);
    EXPECT_EQ(cache->levels[0]->GetRefCount(), 3);
    EXPECT_EQ(MipmapLog::Levels(second->terraincache), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // The same quality keeps the caches but lets the world's level go.
    world->SetTerrainQuality(0);
    EXPECT_EQ(camera->terraincache, cache);
    EXPECT_EQ(world->terraincache, nullptr);
    EXPECT_EQ(cache->levels[0]->GetRefCount(), 2);
    second->Release();

    // Another quality deletes every cache; the next frame makes one of the new size.
    world->SetTerrainQuality(1);
    EXPECT_EQ(camera->terraincache, nullptr);
    EXPECT_TRUE(camera->UpdateTerrainCache());
    ASSERT_NE(camera->terraincache, nullptr);
    EXPECT_EQ(camera->terraincache->levels[3]->GetWidth(), 2048);
    world->SetTerrainQuality(0);

    // Without a context no cache is made; texture mode 0 deletes the cache at the next frame.
    driver->currentcontext = nullptr;
    EXPECT_FALSE(camera->UpdateTerrainCache());
    EXPECT_EQ(camera->terraincache, nullptr);
    context->Enable();
    EXPECT_TRUE(camera->UpdateTerrainCache());
    camera->texturemode = 0;
    EXPECT_FALSE(camera->UpdateTerrainCache());
    EXPECT_EQ(camera->terraincache, nullptr);
    camera->texturemode = 1;
    EXPECT_TRUE(camera->UpdateTerrainCache());

    // The reflection camera's one level of 1024, the only one rendered.
    auto* reflection = static_cast<OpenGL2Camera*>(Camera::Create());
    reflection->reflection = true;
    world->SetTerrainQuality(0);
    EXPECT_TRUE(reflection->UpdateTerrainCache());
    ASSERT_EQ(reflection->terraincache->levels.size(), 1u);
    EXPECT_EQ(reflection->terraincache->levels[0]->GetWidth(), 1024);
    EXPECT_EQ(reflection->terraincache->layerarrays[0], nullptr);
    EXPECT_EQ(reflection->terraincache->layerarrays[1], nullptr);

    // A destroyed terrain leaves no camera with a cache, and the world without its level.
    terrain->Release();
    EXPECT_EQ(camera->terraincache, nullptr);
    EXPECT_EQ(reflection->terraincache, nullptr);
    EXPECT_EQ(world->terraincache, nullptr);
    EXPECT_FALSE(camera->UpdateTerrainCache());
    reflection->Release();
    camera->Release();
    ExpectState(context, nullptr);
}

// A texture-mode-0 camera alone in the world: a deferred edit reaches the height map, the normal
// map and the patch bounds at its next frame, and no cache is made.
TEST_F(TerrainDrawTest, UntexturedCameraStillBringsEditsToTheTerrain)
{
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(1, 10, 1);
    auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
    camera->texturemode = 0;
    context->Enable();
    EXPECT_FALSE(camera->UpdateTerrainCache());
    const std::vector<uint8_t> flat = Texels(terrain->normalmap);
    terrain->SetHeight(20, 30, 0.5f);
    EXPECT_TRUE(terrain->heightschanged);
    EXPECT_FALSE(camera->UpdateTerrainCache());
    EXPECT_EQ(camera->terraincache, nullptr);
    EXPECT_FALSE(terrain->heightschanged);
    std::vector<uint16_t> heights(64 * 64);
    terrain->heightmap->GetPixels(heights.data());
    EXPECT_EQ(heights[30 * 64 + 20], 32768);
    EXPECT_NE(Texels(terrain->normalmap), flat);
    EXPECT_NEAR(terrain->patches[0]->GetAABB(Entity::GlobalAABB).max.y, 5.0f, 1e-3f);
    camera->Release();
    ExpectState(context, nullptr);
}

// The normal map is GetTexelNormal of every texel, edges included, and never its alpha; an
// immediate edit changes it at once.
TEST_F(TerrainDrawTest, NormalMapIsTheTexelNormals)
{
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(1.5f, 20, 1.5f);
    std::mt19937 random(27);
    std::uniform_real_distribution<float> noise(0.0f, 0.15f);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->SetHeight(
                x, z, 0.4f + 0.3f * std::sin(float(x) * 0.3f) * std::cos(float(z) * 0.2f) + noise(random));
    context->Enable();
    auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
    camera->texturemode = 0;
    camera->UpdateTerrainCache();
    // A texel whose alpha a script set keeps it.
    terrain->normalmap->SetPixel(3, 4, 0, 0, 0, 77);
    terrain->UpdateNormals();
    const std::vector<uint8_t> texels = Texels(terrain->normalmap);
    EXPECT_EQ(texels[(4 * 64 + 3) * 4 + 3], 77);
    int32_t wrong = 0;
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
        {
            const Vec3 n = terrain->GetTexelNormal(x, z);
            for (int32_t c = 0; c < 3; ++c)
                if (std::abs(texels[size_t(z * 64 + x) * 4 + size_t(c)] / 255.0f - (n[c] * 0.5f + 0.5f)) >
                    2.0f / 255.0f)
                    ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // Immediately, also when the heights are edited with update.
    terrain->SetHeight(10, 10, 1.0f, true);
    const Vec3 n = terrain->GetTexelNormal(11, 10);
    EXPECT_NEAR(Texels(terrain->normalmap)[(10 * 64 + 11) * 4] / 255.0f, n.x * 0.5f + 0.5f, 2.0f / 255.0f);
    camera->Release();
    ExpectState(context, nullptr);
}

// Moving the camera re-renders exactly the levels whose grid position changed; level 0 never
// moves; numbers no integer holds are placed without undefined behaviour.
TEST_F(TerrainDrawTest, ClipmapRerendersTheLevelsThatMoved)
{
    Terrain* terrain = Terrain::Create(64);
    Texture* grass = SolidTexture(Vec3(0.2f, 0.6f, 0.1f));
    terrain->SetLayerTexture(0, grass);
    terrain->SetLayerAlpha(0, 1.0f);
    auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
    camera->terraincache = new TerrainCache(64, 7, 2, terrain);
    TerrainCache* cache = camera->terraincache;
    context->Enable();
    camera->SetPosition(100.0f, 5.0f, -37.0f, true);
    MipmapLog log;
    EXPECT_TRUE(camera->UpdateTerrainCache());
    EXPECT_EQ(MipmapLog::Levels(cache), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(cache->levelpositions[0].x, 0);
    EXPECT_EQ(cache->levelpositions[1].x, 1);
    EXPECT_EQ(cache->levelpositions[1].y, 0);
    EXPECT_EQ(cache->levelpositions[6].x, 25);
    EXPECT_EQ(cache->levelpositions[6].y, -9);
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float x, z;
        std::vector<int32_t> levels;
    } moves[] = {
        {100.5f, -37.0f, {}},
        {101.9f, -37.0f, {}},
        {102.0f, -37.0f, {6}},
        {102.0f, -38.0f, {}},
        {130.0f, -38.0f, {3, 4, 5, 6}},
        {130.0f, -39.0f, {6}},
        // A position that is not finite leaves the camera where it was.
        {std::nanf(""), 0.0f, {}},
        {1e30f, -1e30f, {1, 2, 3, 4, 5, 6}},
        {inf, -inf, {}},
        {0.0f, 0.0f, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& move : moves)
    {
        camera->SetPosition(move.x, 5.0f, move.z, true);
        EXPECT_TRUE(camera->UpdateTerrainCache());
        EXPECT_EQ(MipmapLog::Levels(cache), move.levels) << move.x << " " << move.z;
        EXPECT_EQ(cache->levelpositions[0].x, 0);
        EXPECT_EQ(cache->levelpositions[0].y, 0);
    }
    // Invalidation re-renders everything; SetTextureStageDistance(8, 3) gives the new sizes.
    terrain->SetTextureStageDistance(8, 3);
    EXPECT_TRUE(camera->UpdateTerrainCache());
    EXPECT_EQ(MipmapLog::Levels(cache), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    const float ranges[7] = {64, 1944, 648, 216, 72, 24, 8};
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(terrain->textureranges[i], ranges[i]) << i;
    // The same texture again changes nothing.
    terrain->SetLayerTexture(0, grass);
    EXPECT_TRUE(camera->UpdateTerrainCache());
    EXPECT_TRUE(MipmapLog::Levels(cache).empty());
    ExpectState(context, nullptr);

    // A script's shader stays current after the pass, and 2D drawing goes on with it.
    Shader* shader = Shader::Load("Shaders/Drawing/drawprimitive.shader");
    ASSERT_NE(shader, nullptr);
    driver->SetShader(shader);
    terrain->InvalidateCaches();
    EXPECT_TRUE(camera->UpdateTerrainCache());
    ExpectState(context, shader);
    driver->SetShader(nullptr);
    shader->Release();
    grass->Release();
    camera->Release();
}

// What a level holds, from the README's layer equation: four layers of solid colours on an
// asymmetric fixture, at two scales, in level 0 and in the finest level.
TEST_F(TerrainDrawTest, LevelsHoldTheLayerEquation)
{
    const Vec3 colours[4] = {Vec3(0.2f, 0.5f, 0.1f), Vec3(0.9f, 0.1f, 0.1f), Vec3(0.9f, 0.9f, 0.9f),
                             Vec3(0.3f, 0.2f, 0.7f)};
    Texture* textures[4];
    for (int32_t k = 0; k < 4; ++k)
        textures[k] = SolidTexture(colours[k]);
    const int32_t n = 64;
    // Heights: a plateau at 0.6 and a ramp rising 0.02 a texel along x.
    auto height = [](int32_t x, int32_t z)
    {
        if (x >= 44 && x <= 56 && z >= 6 && z <= 18)
            return 0.6f;
        if (x >= 30 && x <= 50 && z >= 34 && z <= 56)
            return float(x - 30) * 0.02f;
        return 0.0f;
    };
    for (Vec3 scale : {Vec3(1, 100, 1), Vec3(2, 100, 3)})
    {
        SCOPED_TRACE(scale.ToString());
        Terrain* terrain = Terrain::Create(n);
        ASSERT_NE(terrain, nullptr);
        terrain->SetScale(scale.x, scale.y, scale.z);
        for (int32_t z = 0; z < n; ++z)
            for (int32_t x = 0; x < n; ++x)
                terrain->SetHeight(x, z, height(x, z));
        for (int32_t k = 0; k < 4; ++k)
        {
            terrain->SetLayerTexture(k, textures[k]);
            terrain->SetLayerScale(k, 3.0f, 5.0f);
        }
        terrain->SetLayerAlpha(0, 1.0f);
        terrain->SetLayerAlpha(2, 1.0f);
        terrain->SetLayerAlpha(3, 1.0f);
        for (int32_t x = 10; x <= 11; ++x)
            for (int32_t z = 40; z <= 43; ++z)
                terrain->SetLayerAlpha(1, x, z, 1.0f);
        terrain->SetLayerHeightConstraints(2, 0.45f * scale.y, 10000.0f, 0.05f * scale.y);
        terrain->SetLayerSlopeConstraints(3, 35.0f, 90.0f, 5.0f);
        terrain->SetLayerSlopeConstraints(0, 0.0f, 90.0f, 5.0f);

        auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
        camera->terraincache = new TerrainCache(64, 7, 2, terrain);
        // Over the painted texels, so that the finest level shows them.
        camera->SetPosition((10.5f - 32.0f) * scale.x, 5.0f, (41.5f - 32.0f) * scale.z, true);
        context->Enable();
        ASSERT_TRUE(camera->UpdateTerrainCache());
        TerrainCache* cache = camera->terraincache;

        // The stored samples the GPU filters, bilinearly between texel centres.
        std::vector<uint8_t> normalbytes = Texels(terrain->normalmap);
        auto bilinear = [&](float tx, float tz, const std::function<float(int32_t, int32_t)>& f)
        {
            const float fx = std::floor(tx), fz = std::floor(tz);
            const int32_t x0 = std::clamp(int32_t(fx), 0, n - 1), z0 = std::clamp(int32_t(fz), 0, n - 1);
            const int32_t x1 = std::min(x0 + 1, n - 1), z1 = std::min(z0 + 1, n - 1);
            const float ax = tx - fx, az = tz - fz;
            return (f(x0, z0) * (1 - ax) + f(x1, z0) * ax) * (1 - az) +
                   (f(x0, z1) * (1 - ax) + f(x1, z1) * ax) * az;
        };
        auto painted = [](int32_t x, int32_t z)
        { return x >= 10 && x <= 11 && z >= 40 && z <= 43 ? 1.0f : 0.0f; };
        auto band = [](float v, const Vec3& b)
        {
            if (b.z <= 0)
                return v >= b.x && v <= b.y ? 1.0f : 0.0f;
            return std::clamp(1 - (b.x - v) / b.z, 0.0f, 1.0f) * std::clamp(1 - (v - b.y) / b.z, 0.0f, 1.0f);
        };
        // What the bands read at a world point: the filtered height sample and the slope in
        // degrees of the filtered normal-map texel.
        auto bands = [&](float wx, float wz)
        {
            const float tx = wx / scale.x + n / 2.0f, tz = wz / scale.z + n / 2.0f;
            const float h = bilinear(tx, tz, [&](int32_t x, int32_t z) { return terrain->GetHeight(x, z); });
            const float ny = bilinear(tx, tz,
                                      [&](int32_t x, int32_t z)
                                      { return normalbytes[size_t(z * n + x) * 4 + 1] / 255.0f * 2 - 1; });
            return Vec2(90.0f - std::asin(std::clamp(ny, -1.0f, 1.0f)) * 57.2957795f, h);
        };
        // The colour at a world point, with the slope and height nudged to find probes on edges.
        auto expected = [&](float wx, float wz, float slopenudge, float heightnudge)
        {
            const float tx = wx / scale.x + n / 2.0f, tz = wz / scale.z + n / 2.0f;
            const Vec2 read = bands(wx, wz);
            const float h = read.y;
            const float slope = std::max(read.x + slopenudge, 0.0f);
            // A painted texel holds layer 1's channel alone: the group's other channels are 0 there.
            const float one = bilinear(tx, tz, painted), others = 1.0f - one;
            const float weights[4] = {
                others * band(slope, terrain->layers[0].slopeconstraints), one,
                others * band(h + heightnudge, terrain->layers[2].heightconstraints / scale.y),
                others * band(slope, terrain->layers[3].slopeconstraints)};
            Vec3 c = colours[0] * weights[0];
            for (int32_t k = 1; k < 4; ++k)
                c = colours[k] * weights[k] + c * (1 - weights[k]);
            return c;
        };
        int32_t checked = 0;
        for (int32_t level : {0, 6})
        {
            Buffer* buffer = cache->levels[size_t(level)];
            const int32_t s = buffer->GetWidth();
            std::vector<uint8_t> texels(size_t(s) * size_t(s) * 3);
            buffer->GetColorTexture(0)->GetPixels(texels.data());
            const float r = terrain->textureranges[level];
            const Vec2 extent = level == 0 ? Vec2(n * scale.x, n * scale.z) : Vec2(r, r);
            const Vec2 centre = level == 0 ? Vec2(0, 0)
                                           : Vec2(cache->levelpositions[level].x * r * 0.25f,
                                                  cache->levelpositions[level].y * r * 0.25f);
            for (int32_t row = 1; row < s; row += 3)
                for (int32_t column = 1; column < s; column += 3)
                {
                    const float wx = centre.x - extent.x / 2 + (column + 0.5f) * extent.x / float(s);
                    const float wz = centre.y - extent.y / 2 + (row + 0.5f) * extent.y / float(s);
                    const Vec3 want = expected(wx, wz, 0, 0);
                    // Probes on a band's edge or the map's edge are not exact enough to check.
                    bool edge =
                        std::abs(wx / scale.x) > n / 2.0f - 2 || std::abs(wz / scale.z) > n / 2.0f - 2;
                    for (float nudge : {-1.0f, 1.0f})
                    {
                        const Vec3 other = expected(wx, wz, nudge, nudge / 65535.0f);
                        edge = edge || (other - want).Length() > 1.0f / 255.0f;
                    }
                    if (edge)
                        continue;
                    ++checked;
                    // The bands agree with the height queries there.
                    const Vec2 read = bands(wx, wz);
                    EXPECT_NEAR(read.x, terrain->GetSlope(wx, wz), 1.0f) << "slope at " << wx << ", " << wz;
                    EXPECT_NEAR(read.y, terrain->GetElevation(wx, wz) / scale.y, 1.0f / 65535.0f)
                        << "height at " << wx << ", " << wz;
                    const uint8_t* got = &texels[(size_t(row) * size_t(s) + size_t(column)) * 3];
                    for (int32_t c = 0; c < 3; ++c)
                        EXPECT_NEAR(got[c], want[c] * 255.0f, 2.0f)
                            << "level " << level << " texel (" << column << ", " << row << ") world (" << wx
                            << ", " << wz << ") channel " << c;
                }
        }
        EXPECT_GT(checked, 600);
        camera->Release();
        terrain->Release();
        ExpectState(context, nullptr);
    }
    for (Texture* texture : textures)
        texture->Release();
}

} // namespace

} // namespace Tandrevel
