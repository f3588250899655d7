/*
 * Checks how a terrain keeps its sixteen texture layers and what a change to them sets off. Four
 * layers share one alpha map, so layer 5 paints into map 1, and that map comes and goes with the
 * textures set in its group. The tests write through the setters, then read back the getters as
 * well as the terrain's own fields and the textures' reference counts. The last test follows
 * changes further, into the dirty flags of a camera's terrain cache.
 */
#include "TerrainAlphaWrites.h"
#include "TerrainTest.h"
#include "TestCamera.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "terrain/TerrainCache.h"

#include <cmath>
#include <vector>

namespace Tandrevel
{

namespace
{

using LayerTest = TerrainTest;

TEST_F(LayerTest, NewLayersAndOutOfRangeIndices)
{
    Terrain* terrain = Make(64);
    EXPECT_EQ(terrain->GetLayerScale(3).x, 2.0f);
    EXPECT_EQ(terrain->GetLayerScale(3).y, 2.0f);
    ExpectVec3Near(terrain->GetLayerSlopeConstraints(3), Vec3(0, 90, 5), 0);
    ExpectVec3Near(terrain->GetLayerHeightConstraints(3), Vec3(0, 10000, 5), 0);
    EXPECT_FLOAT_EQ(terrain->GetLayerDisplacement(3), 0.1f);
    EXPECT_EQ(terrain->GetLayerTextureLookupMode(3), 1);
    EXPECT_EQ(terrain->GetLayerTextureMappingMode(3), 0);

    // The nearest index on either side of the range 0 to 15, and one far outside. Setters ignore
    // them, and getters answer zeros or null instead of a layer's defaults, so the scale reads 0
    // and not 2.
    for (int32_t layer : {-1, 16, 1000})
    {
        terrain->SetLayerScale(layer, 5, 5);
        terrain->SetLayerSlopeConstraints(layer, 1, 2, 3);
        terrain->SetLayerHeightConstraints(layer, 1, 2, 3);
        terrain->SetLayerDisplacement(layer, 9);
        terrain->SetLayerTextureLookupMode(layer, 7);
        terrain->SetLayerTextureMappingMode(layer, 7);
        EXPECT_EQ(terrain->GetLayerScale(layer).x, 0.0f);
        ExpectVec3Near(terrain->GetLayerSlopeConstraints(layer), Vec3(0, 0, 0), 0);
        ExpectVec3Near(terrain->GetLayerHeightConstraints(layer), Vec3(0, 0, 0), 0);
        EXPECT_EQ(terrain->GetLayerDisplacement(layer), 0.0f);
        EXPECT_EQ(terrain->GetLayerTextureLookupMode(layer), 0);
        EXPECT_EQ(terrain->GetLayerTextureMappingMode(layer), 0);
        EXPECT_EQ(terrain->GetLayerTexture(layer, 0), nullptr);
    }
    // A refused write must not have landed in a valid layer either.
    for (int32_t layer = 0; layer < 16; ++layer)
        EXPECT_EQ(terrain->GetLayerScale(layer).x, 2.0f);
    terrain->SetLayerSlopeConstraints(15, 10, 20, 30);
    ExpectVec3Near(terrain->GetLayerSlopeConstraints(15), Vec3(10, 20, 30), 0);
    EXPECT_FALSE(terrain->GetLayerAlpha(0, 1, 1));
    EXPECT_EQ(terrain->GetLayerAtPoint(1, 1), -1);
}

TEST_F(LayerTest, TexturesManageTheirGroupsAlphaMap)
{
    Terrain* terrain = Make(64);
    Texture* diffuse = Texture::Create(8, 8);
    Texture* normal = Texture::Create(8, 8);
    terrain->SetLayerTexture(5, diffuse, 0);
    // One reference is the test's, the other belongs to the layer.
    EXPECT_EQ(diffuse->GetRefCount(), 2);
    EXPECT_EQ(terrain->GetLayerTexture(5, 0), diffuse);
    Texture* map = terrain->alphamaps[1];
    ASSERT_NE(map, nullptr);
    // The map is the buffer's own colour texture, so the two arrays must be filled and emptied
    // together.
    EXPECT_EQ(map, terrain->alphabuffers[1]->GetColorTexture(0));
    EXPECT_EQ(map->GetFilter(), Texture::Smooth);
    EXPECT_EQ(map->attachcount, 1);
    EXPECT_EQ(TerrainTexel(map, 63, 63), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Two bad layers, then two bad texture indices on a good layer; 0, 1 and 2 are the valid ones.
    // A refused call must not take a reference, which the count of 1 after the loop confirms.
    for (auto [layer, index] : {std::pair{-1, 0}, {16, 0}, {5, 3}, {5, -1}})
    {
        terrain->SetLayerTexture(layer, normal, index);
        EXPECT_EQ(terrain->GetLayerTexture(layer, index), nullptr);
    }
    EXPECT_EQ(normal->GetRefCount(), 1);

    // A normal texture alone in a group makes a map too.
    terrain->SetLayerTexture(8, normal, 1);
    EXPECT_NE(terrain->alphamaps[2], nullptr);
    // Removing the group's last diffuse texture drops its map, normal textures or not.
    terrain->SetLayerTexture(6, normal, 1);
    terrain->SetLayerTexture(5, nullptr, 0);
    EXPECT_EQ(diffuse->GetRefCount(), 1);
    EXPECT_EQ(terrain->alphamaps[1], nullptr);
    EXPECT_EQ(terrain->alphabuffers[1], nullptr);
    terrain->SetLayerTexture(4, diffuse, 2);
    ASSERT_NE(terrain->alphamaps[1], nullptr);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[1], 0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    // The test, layer 8 and layer 6 hold it: layer 6 kept its texture when the group's map was
    // dropped.
    EXPECT_EQ(normal->GetRefCount(), 3);

    // Without a buffer the texture is kept and the group has nothing to paint.
    driver->makebuffers = false;
    terrain->SetLayerTexture(12, diffuse, 0);
    driver->makebuffers = true;
    EXPECT_EQ(terrain->GetLayerTexture(12, 0), diffuse);
    EXPECT_EQ(terrain->alphamaps[3], nullptr);
    // Both overloads must return quietly when the group has no buffer to draw into.
    terrain->SetLayerAlpha(12, 1, 1, 1.0f);
    terrain->SetLayerAlpha(12, 1.0f);

    terrain->Release();
    EXPECT_EQ(diffuse->GetRefCount(), 1);
    EXPECT_EQ(normal->GetRefCount(), 1);
    diffuse->Release();
    normal->Release();
}

// The alpha-map writes with another buffer current; the OpenGL suite runs the same table with
// a window context current.
TEST_F(LayerTest, AlphaWrites)
{
    Terrain* terrain = Make(64);
    Texture* texture = Texture::Create(8, 8);
    for (int32_t layer : {1, 5, 15})
        terrain->SetLayerTexture(layer, texture, 0);
    // The three layers, from groups 0, 1 and 3, now keep the texture alive.
    texture->Release();
    Buffer* other = Buffer::Create(4, 4, 1, 0, 0);
    Buffer::SetCurrent(other);
    CheckTerrainAlphaWrites(terrain, other);
    // Unset first, so that no released buffer is left as the current one.
    Buffer::SetCurrent(nullptr);
    other->Release();
}

TEST_F(LayerTest, StageDistancesAndInvalidation)
{
    Terrain* terrain = Make(64);
    EXPECT_EQ(terrain->textureranges[6], 16.0f);
    // Entries 6 and 1 are five steps apart and differ by 512 / 16 = 32, a factor of 2 for each
    // step.
    EXPECT_EQ(terrain->textureranges[1], 512.0f);
    terrain->SetTextureStageDistance(8, 3);
    EXPECT_EQ(terrain->texturestagedistance, 8.0f);
    EXPECT_EQ(terrain->texturestagemultiplier, 3.0f);
    const float inf = INFINITY;
    // Zero, negative, infinite and NaN values are refused in either place. Two pairs are positive
    // and finite but fail once multiplied: 1e37 * 100 is beyond the largest float, and 1e-40 *
    // 1e-10 underflows to 0. A refusal keeps both old values, 8 and 3.
    const float refused[][2] = {{0, 2},  {-1, 2},  {inf, 2},     {std::nanf(""), 2}, {8, 0},
                                {8, -1}, {8, inf}, {1e37f, 100}, {1e-40f, 1e-10f},   {8, std::nanf("")}};
    for (const auto& values : refused)
    {
        terrain->SetTextureStageDistance(values[0], values[1]);
        EXPECT_EQ(terrain->texturestagedistance, 8.0f) << values[0] << " " << values[1];
        EXPECT_EQ(terrain->texturestagemultiplier, 3.0f) << values[0] << " " << values[1];
    }

    // With a camera that has a cache, every change marks all its levels dirty.
    TestCamera* camera = TestCamera::Create();
    camera->terraincache = new TerrainCache(64, 7, 2, terrain);
    camera->terraincache->dirty.assign(7, false);
    // Answers whether all seven levels were marked since the previous call, then clears the flags.
    // Each expectation below therefore speaks only of the one call before it.
    auto dirty = [&]()
    {
        bool all = true;
        for (bool flag : camera->terraincache->dirty)
            all = all && flag;
        camera->terraincache->dirty.assign(7, false);
        return all;
    };
    terrain->SetTextureStageDistance(8, 3);
    EXPECT_FALSE(dirty());
    terrain->SetTextureStageDistance(9, 3);
    EXPECT_TRUE(dirty());
    // A new layer already has scale 2, 2, so this changes nothing and must not cost a rebuild.
    terrain->SetLayerScale(2, 2, 2);
    EXPECT_FALSE(dirty());
    terrain->SetLayerScale(2, 3, 2);
    EXPECT_TRUE(dirty());
    Texture* texture = Texture::Create(4, 4);
    terrain->SetLayerTexture(0, texture);
    EXPECT_TRUE(dirty());
    terrain->SetLayerTexture(0, texture);
    EXPECT_FALSE(dirty());
    texture->Release();
    terrain->SetScale(1, 1, 1);
    EXPECT_FALSE(dirty());
    terrain->SetScale(1, 2, 1);
    EXPECT_TRUE(dirty());
    // A destroyed terrain deletes every camera's cache.
    terrain->Release();
    // The camera outlives the terrain here, so its pointer must be cleared and not just the cache
    // deleted.
    EXPECT_EQ(camera->terraincache, nullptr);
    camera->Release();
}

} // namespace

} // namespace Tandrevel
