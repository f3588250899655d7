/*
 * Checks how a terrain turns 16-bit samples into elevations, normals and slopes, and how edits
 * reach patch boxes, the height map and the octree. World position 0 lies on the middle texel, so
 * a texel is the position divided by the scale plus half the resolution, and sample 65535 stands
 * for the full vertical scale. Samples are stored row by row, but patches column by column, 64
 * texels to a side. Writing through SampleAt or heights skips the change flags that SetHeight
 * raises, and some tests rely on that.
 */
#include "TerrainTest.h"

#include "assets/Texture.h"
#include "scene/OctreeNode.h"

#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

using HeightTest = TerrainTest;

// The fixture the elevation cases share: resolution 64, scale (1, 100, 1), a step from 0 at
// x = 10 to 65535 at x = 11 on rows 20 and 21.
Terrain* Step(Terrain* terrain)
{
    // Both rows carry the step so that a position between them gets the same answer whatever its z
    // fraction is.
    for (int z : {20, 21})
    {
        // The index is right only for a terrain of resolution 64.
        terrain->heights[size_t(z) * 64 + 10] = 0;
        terrain->heights[size_t(z) * 64 + 11] = 65535;
    }
    return terrain;
}

TEST_F(HeightTest, ElevationSamplesAndTexels)
{
    {
        Terrain* terrain = Make(1024, Vec3(1, 300, 1));
        SampleAt(terrain, 512, 512) = 40000;
        SampleAt(terrain, 513, 512) = 65535;
        // Position 0 falls exactly on texel 512, so the full sample at 513 must have no weight:
        // 40000 / 65535 * 300 is about 183.1.
        EXPECT_FLOAT_EQ(terrain->GetElevation(0, 0), 40000.0f / 65535.0f * 300.0f);
        terrain->SetScale(2, 300, 2);
        SampleAt(terrain, 1012, 700) = 65535;
        // At scale 2 the position 1000 is texel 1000 / 2 + 512 = 1012.
        EXPECT_FLOAT_EQ(terrain->GetElevation(1000, (700 - 512) * 2), 300.0f);
        // Within one texel of the far edge the samples beyond read 0.
        SampleAt(terrain, 1023, 600) = 65535;
        // The position works out to texel 1023.5, halfway between the full sample at 1023 and
        // nothing at 1024, hence half of 300.
        EXPECT_FLOAT_EQ(terrain->GetElevation((1023.5f - 512) * 2, (600 - 512) * 2), 150.0f);

        EXPECT_EQ(terrain->GetHeight(-1, 0), 0.0f);
        EXPECT_EQ(terrain->GetHeight(1024, 0), 0.0f);
        terrain->SetHeight(1024, 0, 0.5f);
        terrain->SetHeight(-1, 0, 0.5f);
        EXPECT_EQ(SampleAt(terrain, 1023, 1), 0);
        // Heights are clamped to 0 to 1 and rounded to the nearest sample: 0.5 * 65535 = 32767.5
        // is stored as 32768. NaN is stored as 0.
        const struct
        {
            float height;
            uint16_t sample;
        } stores[] = {{1.5f, 65535}, {0.5f, 32768}, {-0.2f, 0}, {std::nanf(""), 0}, {1.0f, 65535}};
        for (const auto& store : stores)
        {
            terrain->SetHeight(5, 6, store.height);
            EXPECT_EQ(SampleAt(terrain, 5, 6), store.sample) << store.height;
        }
        // SetElevation takes texel coordinates but a world height: 150 of 300 is 0.5, which again
        // rounds to 32768.
        terrain->SetElevation(7, 8, 150, false);
        EXPECT_EQ(SampleAt(terrain, 7, 8), 32768);
        terrain->SetElevation(7, 8, std::nanf(""), false);
        EXPECT_EQ(SampleAt(terrain, 7, 8), 0);
        terrain->Release();
    }
    Terrain* terrain = Step(Make(64, Vec3(1, 100, 1)));
    // The position is texel (10.25, 20.5): a quarter of the way from 0 to 100 along x, between two
    // equal rows along z.
    EXPECT_FLOAT_EQ(terrain->GetElevation(-21.75f, -11.5f), 25.0f);
}

TEST_F(HeightTest, NormalsAndSlopes)
{
    Terrain* terrain = Make(64);
    ExpectVec3Near(terrain->GetNormal(3.3f, -7.1f), Vec3(0, 1, 0), 1e-5f);
    EXPECT_NEAR(terrain->GetSlope(3.3f, -7.1f), 0.0f, 1e-5f);
    // A ramp rising 0.1 per texel along x.
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 10; ++x)
            SampleAt(terrain, x, z) = uint16_t(std::lround(x * 0.1 * 65535));
    // Texel (5, 10) in world units at horizontal scale 1. The later SetScale changes only the
    // height, so the position keeps naming this texel.
    const float wx = 5 - 32, wz = 10 - 32;
    // Texels 4 and 6 differ by 0.2 in height, and 0.9798 is sqrt(1 - 0.2 * 0.2), which makes the
    // length 1. The slope is the angle to the vertical in degrees: acos(0.9798) = 11.54.
    ExpectVec3Near(terrain->GetTexelNormal(5, 10), Vec3(-0.2f, 0.9798f, 0), 1e-4f);
    ExpectVec3Near(terrain->GetNormal(wx, wz), Vec3(-0.2f, 0.9798f, 0), 1e-4f);
    EXPECT_NEAR(terrain->GetSlope(wx, wz), 11.54f, 0.01f);
    terrain->SetScale(1, 10, 1);
    // Ten times the height turns the ratio 0.2 / 0.9798 = 0.204 into 2.04; at length 1 again that
    // is (-0.898, 0.440), and atan(2.04) gives the 63.9 degrees.
    ExpectVec3Near(terrain->GetTexelNormal(5, 10), Vec3(-0.898f, 0.440f, 0), 1e-3f);
    EXPECT_NEAR(terrain->GetSlope(wx, wz), 63.90f, 0.01f);
}

TEST_F(HeightTest, HostileNumbersGiveAnswersOutsideTheMap)
{
    Terrain* terrain = Make(64, Vec3(1, 100, 1));
    // With every sample at its maximum, an elevation of 0 can only mean that the position was
    // taken as outside; a position clamped onto the map would give 100.
    for (int i = 0; i < 64 * 64; ++i)
        terrain->heights[i] = 65535;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f};
    for (float x : values)
    {
        // First x alone is bad, then both coordinates.
        for (float z : {0.0f, x})
        {
            EXPECT_EQ(terrain->GetElevation(x, z), 0.0f) << x << "," << z;
            ExpectVec3Near(terrain->GetNormal(x, z), Vec3(0, 1, 0), 1e-6f, "normal");
            EXPECT_NEAR(terrain->GetSlope(x, z), 0.0f, 1e-4f);
        }
    }
    // Finite positions inside answer as before.
    EXPECT_FLOAT_EQ(terrain->GetElevation(0, 0), 100.0f);

    PrintCapture lines;
    // One bad component refuses the whole scale, including its good components, and the collision
    // shape stays the same object instead of being rebuilt.
    for (Vec3 scale : {Vec3(0, 1, 1), Vec3(1, 0, 1), Vec3(1, 1, -2), Vec3(nan, 1, 1), Vec3(1, inf, 1)})
    {
        Shape* shape = terrain->heightfield;
        terrain->SetScale(scale.x, scale.y, scale.z);
        EXPECT_EQ(terrain->heightfield, shape);
        ExpectVec3Near(terrain->GetScale(), Vec3(1, 100, 1), 0, "scale kept");
    }
    EXPECT_EQ(lines.lines, std::vector<std::string>(5, "Warning: Terrain scale must be above 0."));
    EXPECT_FLOAT_EQ(terrain->GetElevation(0, 0), 100.0f);
}

TEST_F(HeightTest, PatchesAtTexel)
{
    Terrain* terrain = Make(512);
    auto grid = [&](int32_t x, int32_t z)
    {
        // Four slots are needed because a texel on a patch corner belongs to four patches; the
        // returned count tells how many were filled.
        TerrainPatch* found[4] = {};
        std::vector<std::pair<int, int>> cells;
        const int32_t count = terrain->GetPatchesAtTexel(x, z, found);
        for (int32_t i = 0; i < count; ++i)
            cells.push_back({found[i]->gridx, found[i]->gridz});
        return cells;
    };
    using Cells = std::vector<std::pair<int, int>>;
    // Patches share their edge texels, so texel 64 ends column 0 and starts column 1. The
    // comparison includes the order: the patch that starts at the texel comes first.
    EXPECT_EQ(grid(64, 64), (Cells{{1, 1}, {0, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(grid(64, 10), (Cells{{1, 0}, {0, 0}}));
    EXPECT_EQ(grid(10, 64), (Cells{{0, 1}, {0, 0}}));
    EXPECT_EQ(grid(10, 10), (Cells{{0, 0}}));
    EXPECT_EQ(grid(-1, 5), Cells{});
    // Integer division truncates towards 0, so -63 / 64 would give row 0; a negative texel has to
    // be refused before dividing.
    EXPECT_EQ(grid(5, -63), Cells{});
    EXPECT_EQ(grid(512, 5), Cells{});
}

TEST_F(HeightTest, DeferredAndImmediateEdits)
{
    Terrain* terrain = Make(256, Vec3(1, 50, 1));
    // Starts from a settled state with no patch flagged, so that the flags counted below come from
    // the one edit.
    terrain->UpdatePatchBounds(0, 0, 255, 255);
    terrain->heightschanged = false;
    for (TerrainPatch* patch : terrain->patches)
        EXPECT_FALSE(patch->boundsdirty);
    EXPECT_FALSE(terrain->patchboundsdirty);

    terrain->SetHeight(64, 64, 1.0f);
    EXPECT_TRUE(terrain->heightschanged);
    EXPECT_TRUE(terrain->patchboundsdirty);
    int flagged = 0;
    for (TerrainPatch* patch : terrain->patches)
    {
        flagged += patch->boundsdirty;
        // A deferred edit only flags: the boxes keep their old height until UpdatePatchBounds
        // runs.
        EXPECT_EQ(patch->GetAABB(Entity::GlobalAABB).max.y, 0.0f);
    }
    // Texel (64, 64) is a corner shared by patches (0, 0), (0, 1), (1, 0) and (1, 1).
    EXPECT_EQ(flagged, 4);

    // A smaller rectangle updates what it touches and what was flagged, nothing else.
    SampleAt(terrain, 200, 200) = 65535; // behind the terrain's back
    // The rectangle lies in patch (0, 0) alone; the other three are updated because they were
    // flagged. Patch (3, 3) holds the sample written directly, but nothing flagged it, so its box
    // stays flat.
    terrain->UpdatePatchBounds(10, 10, 20, 20);
    EXPECT_FALSE(terrain->patchboundsdirty);
    for (int gx : {0, 1})
        for (int gz : {0, 1})
            EXPECT_FLOAT_EQ(terrain->patches[size_t(gx * 4 + gz)]->GetAABB(Entity::GlobalAABB).max.y, 50.0f);
    EXPECT_EQ(terrain->patches[3 * 4 + 3]->GetAABB(Entity::GlobalAABB).max.y, 0.0f);
    // The whole map updates every patch.
    terrain->UpdatePatchBounds(0, 0, 255, 255);
    EXPECT_FLOAT_EQ(terrain->patches[3 * 4 + 3]->GetAABB(Entity::GlobalAABB).max.y, 50.0f);
    // Rectangles reaching outside the map are clipped to it.
    terrain->UpdatePatchBounds(-100, 250, 1000, 5000);
    // This one misses the map altogether. Neither call is followed by a check of its own; coming
    // back normally is what is tested.
    terrain->UpdatePatchBounds(300, 300, 400, 400);

    // Immediate edits move the bounds and the height-map texel at once, and queue the patch.
    terrain->SetHeight(130, 2, 0.5f, true);
    // Texel (130, 2) is in column 130 / 64 = 2, row 0. Its height of 0.5 is stored as 32768, a
    // little over half, so the box top is compared with a tolerance.
    TerrainPatch* patch = terrain->patches[2 * 4 + 0];
    EXPECT_NEAR(patch->GetAABB(Entity::GlobalAABB).max.y, 25.0f, 1e-3f);
    EXPECT_TRUE(patch->octreepending);
    std::vector<uint16_t> texels(256 * 256);
    terrain->heightmap->GetPixels(texels.data());
    EXPECT_EQ(texels[2 * 256 + 130], 32768);
}

TEST_F(HeightTest, PatchBoxesHoldThePatch)
{
    Terrain* terrain = Make(256, Vec3(2, 100, 3));
    terrain->UpdatePatchBounds(0, 0, 255, 255);
    const AABB flat = terrain->patches[5]->GetAABB(Entity::GlobalAABB);
    EXPECT_EQ(flat.min.y, 0.0f);
    EXPECT_EQ(flat.max.y, 0.0f);
    // Patch (1, 1) spans texels 64 to 128: x from (64 - 128) * 2 to 0, z from -64 * 3 to 0.
    ExpectVec3Near(terrain->patches[5]->GetAABB(Entity::GlobalAABB).min, Vec3(-128, 0, -192), 0);
    ExpectVec3Near(terrain->patches[5]->GetAABB(Entity::GlobalAABB).max, Vec3(0, 0, 0), 0);

    // A spike on a shared edge texel lies inside both patches' boxes.
    terrain->SetHeight(128, 30, 1.0f, true);
    // Texel 128 ends column 1 and starts column 2, and z 30 lies in row 0.
    EXPECT_FLOAT_EQ(terrain->patches[1 * 4 + 0]->GetAABB(Entity::GlobalAABB).max.y, 100.0f);
    EXPECT_FLOAT_EQ(terrain->patches[2 * 4 + 0]->GetAABB(Entity::GlobalAABB).max.y, 100.0f);

    // A raised patch moves to a node whose bounds hold its box.
    TerrainPatch* raised = terrain->patches[3 * 4 + 3];
    world->FlushPendingOctree();
    // Column 3 and row 3 start at texel 192, so texels from 200 on raise this patch only.
    for (int z = 200; z < 256; z += 5)
        for (int x = 200; x < 256; x += 5)
            terrain->SetHeight(x, z, 1.0f, true);
    // Edits only queue a patch for the octree; its node is not up to date until the queue is
    // flushed.
    world->FlushPendingOctree();
    ASSERT_NE(raised->octreenode, nullptr);
    EXPECT_TRUE(raised->octreenode->bounds.Contains(raised->GetAABB(Entity::RecursiveAABB)));

    // Moving and turning the terrain leaves every box on its drawn patch.
    terrain->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
    ExpectVec3Near(terrain->GetAABB(Entity::GlobalAABB).min, world->bounds.min, 0, "world box");
    const AABB before = raised->GetAABB(Entity::GlobalAABB);
    terrain->SetPosition(50, 10, -30);
    terrain->SetRotation(0, 45, 0);
    // Patches are drawn without the entity's position and rotation, so the boxes must not change
    // at all: the tolerance is 0.
    ExpectVec3Near(raised->GetAABB(Entity::GlobalAABB).min, before.min, 0, "min");
    ExpectVec3Near(raised->GetAABB(Entity::GlobalAABB).max, before.max, 0, "max");
}

} // namespace

} // namespace Tandrevel
