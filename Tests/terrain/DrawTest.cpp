#include "TerrainTest.h"
#include "TestBatch.h"
#include "TestCamera.h"

#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "graphics/DirectionalLight.h"
#include "terrain/TerrainCache.h"

#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

class DrawTest : public TerrainTest
{
protected:
    // The level of detail the patch went into for the camera: the shared mesh whose batch of
    // the camera's kind got one more instance; -1 for none.
    static int32_t DrawnLevel(TerrainPatch* patch, Camera* camera)
    {
        Terrain* terrain = patch->terrain;
        const int32_t entry = camera->islight ? 1 : 0;
        int32_t before[TerrainPatch::LevelCount];
        for (int32_t i = 0; i < TerrainPatch::LevelCount; ++i)
            before[i] = terrain->lodsurfaces[i]->batches[entry]->count;
        patch->Draw(camera, false, false);
        int32_t level = -1;
        for (int32_t i = 0; i < TerrainPatch::LevelCount; ++i)
        {
            Batch* batch = terrain->lodsurfaces[i]->batches[entry];
            if (batch->count == before[i] + 1)
                level = i;
            batch->Clear();
        }
        return level;
    }
};

// Distances from the camera to the patch's centre, orthographic zooms and numbers no integer
// holds pick the level of detail; a NaN or infinite camera draws the coarsest level.
TEST_F(DrawTest, LevelOfDetailByDistanceAndZoom)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float scalex;
        int32_t projection;
        float distance;
        float zoom;
        int32_t level;
    };
    const Case cases[] = {
        {"63.9 away", 1, Camera::Perspective, 63.9f, 1, 0},
        {"64 away", 1, Camera::Perspective, 64, 1, 1},
        {"191.9 away", 1, Camera::Perspective, 191.9f, 1, 1},
        {"192 away", 1, Camera::Perspective, 192, 1, 2},
        {"1000 away", 1, Camera::Perspective, 1000, 1, 4},
        {"127.9 away at scale 2", 2, Camera::Perspective, 127.9f, 1, 0},
        {"128 away at scale 2", 2, Camera::Perspective, 128, 1, 1},
        // A distance that is not finite leaves the camera where it was, 128 away.
        {"NaN away", 1, Camera::Perspective, nan, 1, 1},
        {"infinitely away", 1, Camera::Perspective, inf, 1, 1},
        {"1e30 away", 1, Camera::Perspective, 1e30f, 1, 4},
        {"zoom 0", 1, Camera::Orthographic, 0, 0, 4},
        {"zoom 5", 1, Camera::Orthographic, 0, 5, 3},
        {"zoom 10", 1, Camera::Orthographic, 0, 10, 0},
        {"zoom 1e30", 1, Camera::Orthographic, 0, 1e30f, 0},
        {"zoom NaN", 1, Camera::Orthographic, 0, nan, 4},
        {"zoom infinite", 1, Camera::Orthographic, 0, inf, 4},
    };
    Terrain* terrain = Make(64);
    TerrainPatch* patch = terrain->patches[0];
    TestCamera* camera = TestCamera::Create();
    for (const Case& c : cases)
    {
        terrain->SetScale(c.scalex, 1, 1);
        patch->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
        ASSERT_EQ(patch->GetAABB(Entity::GlobalAABB).center.x, 0.0f);
        camera->projectionmode = c.projection;
        camera->zoom = c.zoom;
        camera->SetPosition(0.0f, 0.0f, c.distance, true);
        EXPECT_EQ(DrawnLevel(patch, camera), c.level) << c.name;
    }
    camera->Release();
}

// The material by render mode, the record the batch gets wherever the terrain entity stands,
// light cameras' batches, and a patch kept past its terrain.
TEST_F(DrawTest, PatchMaterialRecordAndBatch)
{
    Terrain* terrain = Make(128, Vec3(2, 50, 3));
    terrain->SetPosition(7.0f, 3.0f, -5.0f);
    TerrainPatch* patch = terrain->patches[3]; // column 1, row 1
    ASSERT_EQ(patch->gridx, 1);
    ASSERT_EQ(patch->gridz, 1);
    patch->SetColor(0.5f, 0.25f, 1.0f, 1.0f, 2);
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0.0f, 10.0f, 0.0f, true);
    const int32_t lod = DrawnLevel(patch, camera);
    ASSERT_EQ(lod, 0);
    Surface* surface = terrain->lodsurfaces[lod];
    const struct
    {
        int32_t mode;
        bool reflection;
        int32_t material;
    } modes[] = {{3, false, 0}, {3, true, 4}, {2, false, 1}, {2, true, 5}, {1, false, 2}, {0, false, 3}};
    for (const auto& m : modes)
    {
        camera->rendermode = m.mode;
        camera->reflection = m.reflection;
        surface->SetMaterial(nullptr);
        patch->Draw(camera, false, false);
        EXPECT_EQ(surface->material, terrain->materials[m.material]) << m.mode << " " << m.reflection;
        surface->batches[0]->Clear();
    }
    // Render mode 4 leaves the material that the preparation chose.
    camera->rendermode = 4;
    camera->reflection = false;
    surface->SetMaterial(terrain->materials[5]);
    patch->Draw(camera, false, false);
    EXPECT_EQ(surface->material, terrain->materials[5]);
    const Mat4 record = surface->batches[0]->GetRecord(0);
    EXPECT_EQ(record.rows[0].x, 2.0f);
    EXPECT_EQ(record.rows[1].y, 50.0f);
    EXPECT_EQ(record.rows[2].z, 3.0f);
    EXPECT_EQ(record.rows[3].x, patch->origin.x * 2.0f);
    EXPECT_EQ(record.rows[3].y, 0.0f);
    EXPECT_EQ(record.rows[3].z, patch->origin.z * 3.0f);
    // The fourth column carries the patch's third colour.
    EXPECT_EQ(record.rows[0].w, 0.5f);
    EXPECT_EQ(record.rows[1].w, 0.25f);
    surface->batches[0]->Clear();

    // A light draws its shadow pass through the second batch.
    DirectionalLight* light = DirectionalLight::Create();
    light->SetPosition(0.0f, 10.0f, 0.0f, true);
    EXPECT_EQ(DrawnLevel(patch, light), 0);
    light->Release();

    // A patch a script kept past its terrain draws nothing.
    patch->AddRef();
    terrain->Release();
    EXPECT_EQ(patch->terrain, nullptr);
    patch->Draw(camera, false, false);
    patch->Release();
    camera->Release();
}

// Without a current context an immediate edit moves the samples and the bounds at once and
// leaves the rest to the next preparation that can draw.
TEST_F(DrawTest, ImmediateEditWithoutContext)
{
    Terrain* terrain = Make(64, Vec3(1, 10, 1));
    TestCamera* camera = TestCamera::Create();
    terrain->PrepareForCamera(camera);
    EXPECT_TRUE(terrain->heightschanged) << "no context: the normal map is still to be made";
    terrain->heightschanged = false;
    terrain->SetHeight(5, 6, 0.5f, true);
    EXPECT_EQ(SampleAt(terrain, 5, 6), 32768);
    EXPECT_NEAR(terrain->patches[0]->GetAABB(Entity::GlobalAABB).max.y, 5.0f, 1e-3f);
    EXPECT_TRUE(terrain->heightschanged);
    EXPECT_EQ(terrain->GetHeightmapTexture(0), terrain->heightmap);
    EXPECT_EQ(terrain->GetHeightmapTexture(1), nullptr);
    EXPECT_EQ(terrain->GetHeightmapTexture(-1), nullptr);
    camera->Release();
}

// A cache takes 1 to 7 levels; every level has its two colour textures, and the world keeps the
// first cache's level 0 for every later one.
TEST_F(DrawTest, CacheLevelsAndTheSharedLevel)
{
    Terrain* terrain = Make(64);
    for (int32_t count : {0, 8, -1})
        EXPECT_THROW(TerrainCache(64, count, 2, terrain), std::runtime_error) << count;
    EXPECT_EQ(world->terraincache, nullptr);
    auto* first = new TerrainCache(64, 7, 2, terrain);
    ASSERT_EQ(first->levels.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_TRUE(first->dirty[i]) << i;
        for (int32_t c = 0; c < 2; ++c)
        {
            Texture* texture = first->levels[i]->GetColorTexture(c);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->GetWidth(), 64);
            EXPECT_EQ(texture->GetFormat(), Texture::RGB);
            EXPECT_EQ(texture->GetFilter(), Texture::Smooth);
        }
    }
    EXPECT_EQ(world->terraincache, static_cast<Object*>(first->levels[0]));
    EXPECT_EQ(first->levels[0]->GetRefCount(), 2);
    auto* second = new TerrainCache(64, 1, 2, terrain);
    EXPECT_EQ(second->levels[0], first->levels[0]);
    EXPECT_FALSE(second->dirty[0]);
    EXPECT_EQ(first->levels[0]->GetRefCount(), 3);
    delete second;
    delete first;
    world->SetTerrainQuality(world->terrainquality);
    EXPECT_EQ(world->terraincache, nullptr);

    // A level buffer that cannot be made raises the colour texture's error and leaves nothing.
    driver->makebuffers = false;
    PrintCapture lines;
    EXPECT_THROW(TerrainCache(64, 7, 2, terrain), std::runtime_error);
    EXPECT_EQ(world->terraincache, nullptr);
    driver->makebuffers = true;
}

} // namespace

} // namespace Tandrevel
