/*
 * Checks how a world's navigation mesh is configured and how one tile turns collision shapes into
 * Detour polygons. The tests share the fixture's world and its entities list, and they nearly all
 * work on tile (32, 32), whose lower X and Z corner lies at the origin. Some let BuildTile or the
 * queue run the whole build. Others step through it by hand: Prepare, then gathering or Rasterize,
 * then a look at the intermediate data, and FreeBuildData last, since that drops what was
 * gathered. The final test feeds the same gathered triangles to Recast directly and compares the
 * resulting bytes.
 */
#include "NavigationTest.h"

#include "assets/Model.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"

#include <DetourCrowd.h>
#include <DetourNode.h>
#include <Recast.h>

#include <cmath>
#include <numbers>

namespace Tandrevel
{

namespace
{

struct ConfigCase
{
    float worldsize;
    int32_t tilesize;
    float ch;
    // In cells of ch, rounded up: the rows match a height of 1.8, as in 1.8 / 0.125 = 14.4, giving
    // 15.
    int32_t walkableheight;
    // Also in cells of ch but rounded down: the rows match a climb of 0.5, as in 0.5 / 0.01171875
    // = 42.7, giving 42. At ch = 1 this leaves 0.
    int32_t walkableclimb;
    // Edge length of the cube the mesh covers. It can be smaller than the world (96 for 100) or
    // larger (64 for 8).
    float side;
};

// Below 64 and above 8,192 the tile size is held to 8 and 1,024 cells.
const ConfigCase ConfigCases[] = {
    {1024, 128, 0.125f, 15, 4, 1024},        {2048, 256, 0.25f, 8, 2, 2048},
    {100, 12, 0.01171875f, 154, 42, 96},     {64, 8, 0.0078125f, 231, 64, 64},
    {56, 8, 0.0078125f, 231, 64, 64},        {8, 8, 0.0078125f, 231, 64, 64},
    {8192, 1024, 1.0f, 2, 0, 8192},          {10000, 1024, 1.0f, 2, 0, 8192},
};

} // namespace

// The configuration, the cube, the corner tiles' boxes and the Detour objects, by world size.
TEST_F(NavigationTest, ConfigurationByWorldSize)
{
    for (const ConfigCase& c : ConfigCases)
    {
        world->SetSize(c.worldsize);
        // Fetched again after every SetSize, so no pointer taken at the previous size is used.
        NavMesh* mesh = Mesh();
        const std::string name = "size " + std::to_string(c.worldsize);
        EXPECT_EQ(mesh->tilesize, c.tilesize) << name;
        const rcConfig& config = *mesh->config;
        EXPECT_EQ(config.cs, 0.125f) << name;
        EXPECT_EQ(config.ch, c.ch) << name;
        EXPECT_EQ(config.walkableSlopeAngle, 45.0f) << name;
        EXPECT_EQ(config.walkableHeight, c.walkableheight) << name;
        EXPECT_EQ(config.walkableClimb, c.walkableclimb) << name;
        EXPECT_EQ(config.walkableRadius, 4) << name;
        EXPECT_EQ(config.maxEdgeLen, 96) << name;
        EXPECT_EQ(config.maxSimplificationError, 1.3f) << name;
        EXPECT_EQ(config.minRegionArea, 64) << name;
        EXPECT_EQ(config.mergeRegionArea, 400) << name;
        EXPECT_EQ(config.maxVertsPerPoly, 6) << name;
        EXPECT_EQ(config.tileSize, c.tilesize) << name;
        // Four cells of walkable radius plus three more. The border lies on both sides of the
        // tile, hence the 14 added to width and height below: 128 cells become 142.
        EXPECT_EQ(config.borderSize, 7) << name;
        EXPECT_EQ(config.width, c.tilesize + 14) << name;
        EXPECT_EQ(config.height, c.tilesize + 14) << name;
        EXPECT_EQ(config.detailSampleDist, 0.75f) << name;
        EXPECT_EQ(config.detailSampleMaxError, c.ch) << name;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(config.bmin[i] == 0 && config.bmax[i] == 0) << name;

        EXPECT_EQ(mesh->bounds.min, Vec3(-c.side / 2)) << name;
        EXPECT_EQ(mesh->bounds.max, Vec3(c.side / 2)) << name;
        // Dividing by 64 is exact in binary floating point, so the boxes can be compared with
        // EXPECT_EQ rather than a tolerance.
        const float width = c.side / 64;
        EXPECT_EQ(mesh->tiles[0][0]->box.min, Vec3(-c.side / 2)) << name;
        // Tiles divide the cube in X and Z only; each box keeps the cube's full height.
        EXPECT_EQ(mesh->tiles[0][0]->box.max, Vec3(-c.side / 2 + width, c.side / 2, -c.side / 2 + width)) << name;
        EXPECT_EQ(mesh->tiles[63][63]->box.min, Vec3(c.side / 2 - width, -c.side / 2, c.side / 2 - width)) << name;
        EXPECT_EQ(mesh->tiles[63][63]->box.max, Vec3(c.side / 2)) << name;

        const dtNavMeshParams* params = mesh->detourmesh->getParams();
        EXPECT_EQ(Vec3(params->orig[0], params->orig[1], params->orig[2]), Vec3(-c.side / 2)) << name;
        EXPECT_EQ(params->tileWidth, width) << name;
        EXPECT_EQ(params->tileHeight, width) << name;
        // One slot for each of the 64 x 64 tiles. With 32-bit references, 4096 tiles take 12 bits
        // and 640 polygons take 10, which leaves the 10 salt bits Detour requires as a minimum, so
        // a limit above 1024 polygons would make its init fail.
        EXPECT_EQ(params->maxTiles, 4096) << name;
        EXPECT_EQ(params->maxPolys, 640) << name;
        EXPECT_EQ(mesh->query->getNodePool()->getMaxNodes(), 2048) << name;
        // getAgentCount returns the crowd's capacity, not the number of active agents.
        EXPECT_EQ(mesh->crowd->getAgentCount(), 64) << name;
        const int divs[] = {5, 5, 7, 7}, rings[] = {2, 2, 2, 3}, depths[] = {1, 2, 3, 3};
        for (int i = 0; i < 4; ++i)
        {
            const dtObstacleAvoidanceParams* preset = mesh->crowd->getObstacleAvoidanceParams(i);
            // dtCrowd starts its presets with a velBias of 0.4, so 0.5 shows that the preset was
            // replaced.
            EXPECT_EQ(preset->velBias, 0.5f) << name << " preset " << i;
            EXPECT_EQ(preset->adaptiveDivs, divs[i]) << name << " preset " << i;
            EXPECT_EQ(preset->adaptiveRings, rings[i]) << name << " preset " << i;
            EXPECT_EQ(preset->adaptiveDepth, depths[i]) << name << " preset " << i;
            // The rest as the crowd made preset 0.
            EXPECT_EQ(preset->weightDesVel, 2.0f) << name << " preset " << i;
        }
    }
}

// A flat floor gives a polygon at every world size the table serves, the smallest included.
TEST_F(NavigationTest, SmallWorldsStillBuildAFloor)
{
    for (float size : {8.0f, 56.0f, 64.0f})
    {
        world->SetSize(size);
        // The top lies at 0. At these sizes a tile is 1 wide, so tile (32, 32) spans 0 to 1, or
        // -0.875 to 1.875 with its border of 7 cells, and the box, from -1.5 to 2.5, covers all of
        // that.
        Box(0.5f, -0.05f, 0.5f, 4, 0.1f, 4);
        ASSERT_TRUE(Mesh()->BuildTile(32, 32, 12, 1.3f)) << size;
        EXPECT_NEAR(PolygonHeight(0.5f, 0, 0.5f), 0, 0.05f) << size;
        // Removed before the next size so that each floor is built alone, and popped so that the
        // list keeps no released pointer.
        entities.back()->Release();
        entities.pop_back();
    }
}

// A terrain patch gives 65 x 65 vertices and 8,192 triangles facing up, with height 0 one
// sample past the heightmap's far edge; navigation off stops a subtree; a body without a shape,
// or with a heightfield, adds nothing.
TEST_F(NavigationTest, Gathering)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    terrain->SetScale(1, 10, 1);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->SetHeight(x, z, 0.5f);
    NavTile* tile = Mesh()->tiles[32][32];
    ASSERT_TRUE(tile->Prepare());
    NavTile::GatherTileGeometry(terrain->patches[0], tile);
    ASSERT_EQ(tile->geometry.size(), 1u);
    Surface* surface = tile->geometry[0].surface;
    EXPECT_EQ(surface->CountVertices(), 65 * 65);
    EXPECT_EQ(surface->CountTriangles(), 8192);
    // The last row and column of samples lie past the heightmap: the triangles there slope down.
    for (int32_t t = 0; t < surface->CountTriangles(); ++t)
    {
        // Only triangles with all three corners short of the far edges count as flat. Those
        // touching an edge fall from 5 to 0 within one sample, which tilts the normal to a Y of
        // about 0.2.
        bool inside = true;
        for (int32_t corner = 0; corner < 3; ++corner)
            inside = inside && surface->GetVertexPosition(surface->GetTriangleVertex(t, corner)).x < 32 &&
                     surface->GetVertexPosition(surface->GetTriangleVertex(t, corner)).z < 32;
        if (inside)
        {
            ASSERT_GT(surface->GetTriangleNormal(t).y, 0.99f) << t;
        }
    }
    // A stored height of 0.5 times the Y scale of 10.
    EXPECT_NEAR(surface->GetVertexPosition(0).y, 5, 1e-3f);
    EXPECT_EQ(surface->GetVertexPosition(0).x, -32);
    EXPECT_EQ(surface->GetVertexPosition(65 * 65 - 1), Vec3(32, 0, 32));
    EXPECT_EQ(surface->GetVertexPosition(65 * 64).y, 0) << "the far column";
    EXPECT_EQ(surface->GetVertexPosition(64).y, 0) << "the far row";
    tile->FreeBuildData();
    EXPECT_TRUE(tile->geometry.empty());

    Pivot* parent = Box(0, 0, 0, 1, 1, 1);
    // The parent releases its children's creation references.
    NavigationScene::AddBox(0, 2, 0, 1, 1, 1)->SetParent(parent);
    // Has navigation on but no shape, so it must not raise the count of 2 below, which stands for
    // the parent and its child box.
    Pivot::Create(parent)->SetNavigationMode(true);
    ASSERT_TRUE(tile->Prepare());
    // Only the parent is passed in; the child's surface arrives because gathering goes on to the
    // children.
    NavTile::GatherTileGeometry(parent, tile);
    EXPECT_EQ(tile->geometry.size(), 2u);
    parent->SetNavigationMode(false);
    // Empties the list first, so that finding it empty after the next call proves that call added
    // nothing.
    tile->FreeBuildData();
    NavTile::GatherTileGeometry(parent, tile);
    EXPECT_TRUE(tile->geometry.empty());
    // The terrain entity itself is passed here, in contrast to its patch above, which did supply a
    // surface.
    NavTile::GatherTileGeometry(terrain, tile);
    EXPECT_TRUE(tile->geometry.empty()) << "a heightfield shape gives no surface";
    tile->FreeBuildData();
    terrain->Release();
}

// A collision surface with a triangle index past its vertices is left out when a tile gathers it,
// so the build, on a worker thread, never reads past it: the floor beneath that box stays
// walkable.
TEST_F(NavigationTest, UnreadableSurfacesAreLeftOut)
{
    Pivot* floor = Box(8, -0.1f, 8, 20, 0.2f, 20);
    Pivot* broken = Box(8, 1, 8, 2, 2, 2);
    Surface* surface = broken->body->shape->BuildDebugModel(0);
    ASSERT_NE(surface, nullptr);
    // A damaged index, written into the bank past the surface's own checks.
    surface->AddTriangle(0, 1, 2);
    // The offset in the next statement counts two bytes per index, so it is right only for 16-bit
    // indices.
    ASSERT_EQ(surface->bytesperindice, 2);
    // Overwrites the last index, which belongs to the triangle just added, so the box's own
    // triangles stay intact and one bad index alone has to rule out the whole surface.
    surface->indices->data->PokeShort((surface->CountIndices() - 1) * 2, surface->CountVertices() + 1000);
    NavTile* tile = Mesh()->tiles[32][32];
    ASSERT_TRUE(tile->Prepare());
    world->ForEachEntityInAABBDo(Mesh()->GetGrownBox(tile), NavTile::GatherTileGeometry, tile);
    ASSERT_EQ(tile->geometry.size(), 1u);
    // Compares pointers, so it relies on BuildDebugModel returning the same surface for a shape on
    // each call. The damage done above reaches the gatherer for the same reason.
    EXPECT_EQ(tile->geometry[0].surface, floor->body->shape->BuildDebugModel(0));
    tile->FreeBuildData();

    tile->Queue();
    // The build runs on a worker thread, so a single update is not enough: both the waiting and
    // the running tiles must be gone before the polygons are looked up.
    while (!Mesh()->rebuildqueue.empty() || !Mesh()->building.empty())
        Mesh()->UpdateTiles();
    EXPECT_NEAR(PolygonHeight(8, 0, 8), 0, 0.2f) << "the floor, not the top of the box";
}

// The top of a box, a cylinder, a convex hull and a poly-mesh crate is walkable; a shape set
// with an offset is gathered where its body collides, at the entity.
TEST_F(NavigationTest, ShapeTopsGetPolygons)
{
    Model* crate = Model::Box(4, 1, 4);
    ASSERT_NE(crate, nullptr);
    Surface* crateSurface = crate->GetSurface(0);
    struct ShapeCase
    {
        const char* name;
        Shape* shape;
    } cases[] = {
        {"box", Shape::Box(0, 0, 0, 0, 0, 0, 4, 1, 4)},
        {"cylinder", Shape::Cylinder(0, 0, 0, 0, 0, 0, 4, 1, 4)},
        {"hull", Shape::ConvexHull(crateSurface)},
        {"crate", Shape::PolyMesh(crateSurface)},
    };
    for (const ShapeCase& c : cases)
    {
        ASSERT_NE(c.shape, nullptr) << c.name;
        Pivot* pivot = Pivot::Create();
        // The matrix shifts the shape by 30 in X, yet the polygon is looked for at X = 8, not 38.
        pivot->SetShape(c.shape, Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(30, 0, 0)));
        // Drops the creation reference; from here the pivot keeps the shape alive.
        c.shape->Release();
        // The shapes are 1 high and centred on the entity, so 0.5 puts their tops at 1.
        pivot->SetPosition(8, 0.5f, 8);
        pivot->SetNavigationMode(true);
        ASSERT_TRUE(Mesh()->BuildTile(32, 32, 12, 1.3f)) << c.name;
        EXPECT_NEAR(PolygonHeight(8, 1, 8), 1.0f, 0.2f) << c.name;
        pivot->Release();
    }
    crate->Release();
}

namespace
{

// The walkable and unwalkable spans a tile's heightfield holds.
std::pair<int32_t, int32_t> CountSpans(const NavTile* tile)
{
    int32_t walkable = 0, other = 0;
    const rcHeightfield* field = tile->heightfield;
    // Walks every column, border included, and follows each one's linked list of spans. The
    // heightfield must still exist, so call this before FreeBuildData.
    for (int32_t i = 0; i < field->width * field->height; ++i)
        for (const rcSpan* span = field->spans[i]; span; span = span->next)
            (span->area == RC_WALKABLE_AREA ? walkable : other) += 1;
    return {walkable, other};
}

} // namespace

// A triangle is walkable below 45 degrees: 30 and 44.9 are, exactly 45, 60 and facing down are
// not. The corners of the 45-degree ramp are exact.
TEST_F(NavigationTest, RampsBySlope)
{
    struct RampCase
    {
        const char* name;
        // Height gained over a run of 4 in X, so 4 * tan(angle): about 2.31 for 30 degrees and
        // exactly 4 for 45, written as a literal to avoid rounding. Recast accepts a triangle only
        // if its normal's Y is strictly greater than the cosine of the limit, which is why 45
        // itself fails.
        float rise;
        bool down;
        bool walkable;
    } cases[] = {
        {"30", float(4 * std::tan(30 * std::numbers::pi / 180)), false, true},
        {"44.9", float(4 * std::tan(44.9 * std::numbers::pi / 180)), false, true},
        {"45", 4, false, false},
        {"60", float(4 * std::tan(60 * std::numbers::pi / 180)), false, false},
        {"flat facing down", 0, true, false},
    };
    NavTile* tile = Mesh()->tiles[32][32];
    for (const RampCase& c : cases)
    {
        Surface* ramp = Surface::Create();
        ramp->AddVertex(Vec3(4, 0, 4));
        ramp->AddVertex(Vec3(4, 0, 8));
        ramp->AddVertex(Vec3(8, c.rise, 8));
        if (c.down)
            ramp->AddTriangle(0, 2, 1);
        else
            ramp->AddTriangle(0, 1, 2);
        ASSERT_TRUE(tile->Prepare());
        // The identity matrix makes the corners world coordinates. Calling Rasterize directly
        // leaves the heightfield in place for counting.
        tile->Rasterize(NavGeom(ramp, Mat4()));
        const auto [walkable, other] = CountSpans(tile);
        EXPECT_GT(walkable + other, 0) << c.name;
        // A single triangle has one slope, so its spans must all be of one kind; together with the
        // next check this rules out a mixture.
        EXPECT_EQ(walkable > 0, c.walkable) << c.name;
        EXPECT_EQ(other > 0, !c.walkable) << c.name;
        tile->FreeBuildData();
        ramp->Release();
    }
}

// BuildTile's Detour data equals, byte for byte, that of Recast run by the test on the same
// world-space triangles with the mesh's configuration and the tile's edge settings.
TEST_F(NavigationTest, BuildTileMatchesRecastCalledDirectly)
{
    struct Scene
    {
        const char* name;
        void (*make)(NavigationTest* test);
    } scenes[] = {
        {"floor", [](NavigationTest* t) { t->Box(8, -0.1f, 8, 20, 0.2f, 20); }},
        {"ramps",
         [](NavigationTest* t)
         {
             t->Box(8, -0.1f, 8, 20, 0.2f, 20);
             t->Box(5, 0, 8, 6, 0.2f, 3)->SetRotation(0, 0, 20);
             t->Box(11, 0, 4, 3, 0.2f, 6)->SetRotation(-35, 0, 0);
         }},
        {"steps",
         [](NavigationTest* t)
         {
             // The tops lie at 0, 0.4 and 0.6. With a climb of 4 cells of 0.125, or 0.5, the first
             // step can be climbed from the floor and the second cannot.
             t->Box(8, -0.1f, 8, 20, 0.2f, 20);
             t->Box(4, 0.2f, 8, 4, 0.4f, 12);
             t->Box(12, 0.3f, 8, 4, 0.6f, 12);
         }},
        {"low ceiling",
         [](NavigationTest* t)
         {
             // The undersides of the two slabs lie at 1.5 and 2.1. A walkable height of 15 cells
             // of 0.125, or 1.875, closes the floor under the first and leaves it open under the
             // second.
             t->Box(8, -0.1f, 8, 20, 0.2f, 20);
             t->Box(6, 1.6f, 8, 6, 0.2f, 6);
             t->Box(12, 2.2f, 8, 3, 0.2f, 6);
         }},
        {"pillar forest",
         [](NavigationTest* t)
         {
             t->Box(8, -0.1f, 8, 20, 0.2f, 20);
             for (int i = 0; i < 5; ++i)
                 for (int j = 0; j < 5; ++j)
                     t->Box(1.5f + 3 * i, 1, 1.5f + 3 * j, 0.5f, 2, 0.5f);
         }},
    };
    NavMesh* mesh = Mesh();
    NavTile* tile = mesh->tiles[32][32];
    // A failed ASSERT inside the lambda returns from the lambda only, so the caller still releases
    // the scene's entities and goes on to the next one.
    auto check = [&](const std::string& name)
    {
        ASSERT_TRUE(tile->Prepare()) << name;
        world->ForEachEntityInAABBDo(mesh->GetGrownBox(tile), NavTile::GatherTileGeometry, tile);
        // Copied out before FreeBuildData discards the geometry; BuildTile then gathers again for
        // itself.
        const std::vector<float> triangles = NavigationScene::GatheredTriangles(tile);
        tile->FreeBuildData();
        ASSERT_TRUE(mesh->BuildTile(32, 32, 12, 1.3f)) << name;
        // The edge length passed to BuildTile replaces the mesh's own 96 for this tile, so the
        // reference build has to take its settings from the tile, after BuildTile has run.
        EXPECT_EQ(tile->config->maxEdgeLen, 12) << name;
        const std::vector<unsigned char> expected = BuildRecastTile(NavigationScene::OracleTile(tile), triangles);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(NavigationScene::TileBytes(mesh, 32, 32), std::string(expected.begin(), expected.end())) << name;
        EXPECT_EQ(tile->GetDataSize(), int32_t(expected.size())) << name;
    };
    for (const Scene& scene : scenes)
    {
        scene.make(this);
        check(scene.name);
        for (Entity* entity : entities)
            entity->Release();
        // Without this the next scene would be built on top of the last one.
        entities.clear();
    }
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    terrain->SetScale(1, 8, 1);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->SetHeight(x, z, 0.5f + 0.25f * std::sin(x * 0.3f) * std::cos(z * 0.2f));
    check("terrain");
    // The terrain was never put in the entities list, so it is released by hand.
    terrain->Release();
}

} // namespace Tandrevel
