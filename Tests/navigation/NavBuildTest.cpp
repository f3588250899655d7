#include "NavigationTest.h"

#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"

#include "core/Bank.h"
#include "platform/BankStream.h"
#include "platform/Thread.h"

#include <RecastAlloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace Tandrevel
{

namespace
{

// A size-128 world's tiles are 2 units wide: the room below touches a few dozen of them.
class NavBuildTest : public NavigationTest
{
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        world->SetSize(128);
    }

    void TearDown() override
    {
        Thread::FailNextCreations(0);
        NavigationTest::TearDown();
    }

    // A floor of 10 by 10 with a wall across it, a doorway in the wall, and a crate.
    void Room()
    {
        Box(0, -0.1f, 0, 10, 0.2f, 10);
        Box(-2.5f, 1, 0, 3, 2, 0.3f);
        Box(2.5f, 1, 0, 3, 2, 0.3f);
        Box(2, 0.5f, 2.5f, 1, 1, 1);
    }

    // Incremental steps until the queue is empty and every started tile collected.
    void UpdateUntilIdle()
    {
        while (!Mesh()->rebuildqueue.empty() || !Mesh()->building.empty())
        {
            world->UpdateNavMesh();
            std::this_thread::yield();
        }
    }

    int32_t CountTiles() const
    {
        int32_t count = 0;
        for (const std::string& bytes : NavigationScene::AllTileBytes(Mesh()))
            count += !bytes.empty();
        return count;
    }
};

std::vector<float> progressed;
int32_t ContinueProgress(float fraction)
{
    progressed.push_back(fraction);
    return 1;
}

int32_t StopAtOnce(float)
{
    return 0;
}

NavMesh* reentered = nullptr;
std::vector<bool> reentryanswers;
int32_t ReenteringProgress(float fraction)
{
    if (fraction == 0)
    {
        reentryanswers.push_back(reentered->BuildTile(32, 32, 12, 1.3f));
        reentryanswers.push_back(reentered->Build(nullptr));
        reentryanswers.push_back(reentered->UpdateTiles());
        reentered->Clear();
        reentered->InvalidateTiles(reentered->bounds);
        reentryanswers.push_back(reentered->rebuildqueue.empty());
    }
    return 1;
}

std::atomic<int32_t> hooks = 0;
std::thread::id hookthread;
void CountHook(const char*)
{
    ++hooks;
    hookthread = std::this_thread::get_id();
}

// The Recast allocator that fails the span grids of the heightfields named by number, counting
// from 1: the heightfield of a size-128 world's tile is 30 by 30 columns.
std::atomic<int32_t> heightfields = 0;
std::atomic<int32_t> failheightfield = 0;
void* FailingAlloc(size_t size, rcAllocHint hint)
{
    if (hint == RC_ALLOC_PERM && size == sizeof(rcSpan*) * 30 * 30 && ++heightfields == failheightfield)
        return nullptr;
    return std::malloc(size);
}

} // namespace

// The three ways of building every tile give the same tiles.
TEST_F(NavBuildTest, FullAndIncrementalBuildsAgree)
{
    Room();
    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f));
    const std::vector<std::string> built = NavigationScene::AllTileBytes(Mesh());
    EXPECT_EQ(CountTiles(), 36);

    world->ClearNavMesh();
    EXPECT_EQ(CountTiles(), 0);
    ASSERT_TRUE(Mesh()->Build());
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), built);

    world->ClearNavMesh();
    world->InvalidateNavMesh(Mesh()->bounds);
    EXPECT_EQ(Mesh()->rebuildqueue.size(), 4096u);
    UpdateUntilIdle();
    EXPECT_TRUE(world->NavMeshIdle());
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), built);
}

// With 12-cell edges every wall edge of a polygon is at most 12 cells (1.5 units) long, where
// 96 cells give longer ones; edges on a tile's border are not split.
TEST_F(NavBuildTest, EdgeLengthIsCountedInCells)
{
    Room();
    auto longest = [&](bool border)
    {
        float most = 0;
        const dtNavMesh* detour = Mesh()->detourmesh;
        for (int32_t i = 0; i < detour->getMaxTiles(); ++i)
        {
            const dtMeshTile* tile = detour->getTile(i);
            if (!tile->header)
                continue;
            for (int32_t p = 0; p < tile->header->polyCount; ++p)
            {
                const dtPoly& poly = tile->polys[p];
                for (int32_t e = 0; e < poly.vertCount; ++e)
                {
                    const bool outer = (poly.neis[e] & DT_EXT_LINK) != 0;
                    if (border ? !outer : poly.neis[e] != 0)
                        continue;
                    const float* a = &tile->verts[poly.verts[e] * 3];
                    const float* b = &tile->verts[poly.verts[(e + 1) % poly.vertCount] * 3];
                    most = std::max(most, std::hypot(a[0] - b[0], a[2] - b[2]));
                }
            }
        }
        return most;
    };
    ASSERT_TRUE(world->BuildNavMesh(12, 1.3f));
    EXPECT_LE(longest(false), 1.5f + 1e-4f);
    EXPECT_GT(longest(true), 1.5f);
    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f));
    EXPECT_GT(longest(false), 1.5f);
}

// Build reports progress after every tile in order, never runs more threads than the bound, and
// a callback's 0 clears the mesh with every thread joined.
TEST_F(NavBuildTest, BuildProgressBoundAndCancel)
{
    Room();
    progressed.clear();
    Thread::ResetPeakRunning();
    ASSERT_TRUE(Mesh()->Build(ContinueProgress));
    ASSERT_EQ(progressed.size(), 4096u);
    for (size_t i = 0; i < progressed.size(); ++i)
        ASSERT_EQ(progressed[i], float(i) / 4096) << i;
    EXPECT_LE(Thread::GetPeakRunning(), NavMesh::GetThreadLimit());
    EXPECT_GE(Thread::GetPeakRunning(), 1);
    EXPECT_GT(CountTiles(), 0);

    EXPECT_FALSE(Mesh()->Build(StopAtOnce));
    EXPECT_EQ(CountTiles(), 0);
    EXPECT_EQ(Thread::CountRunning(), 0);
}

// A progress callback that calls the mesh is refused everything and changes nothing.
TEST_F(NavBuildTest, ProgressCannotReenterTheMesh)
{
    Room();
    ASSERT_TRUE(Mesh()->Build());
    const std::vector<std::string> built = NavigationScene::AllTileBytes(Mesh());
    reentered = Mesh();
    reentryanswers.clear();
    ASSERT_TRUE(Mesh()->Build(ReenteringProgress));
    EXPECT_EQ(reentryanswers, std::vector<bool>({false, false, false, true}));
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), built);
    EXPECT_TRUE(Mesh()->rebuildqueue.empty());
}

// One start and one collect per call; a queued tile is queued once; a tile invalidated while it
// builds restarts only once collected; hook 5 runs once per addition, on the main thread; the
// world is idle exactly when no started build runs.
TEST_F(NavBuildTest, UpdateTilesSteps)
{
    Room();
    NavMesh* mesh = Mesh();
    EXPECT_FALSE(world->UpdateNavMesh()) << "the room's entities are listed";
    UpdateUntilIdle();
    EXPECT_FALSE(mesh->UpdateTiles()) << "an empty call";

    NavTile* a = mesh->tiles[32][32];
    NavTile* b = mesh->tiles[33][32];
    a->Queue();
    b->Queue();
    a->Queue();
    EXPECT_EQ(mesh->rebuildqueue.size(), 2u);
    mesh->UpdateTiles();
    EXPECT_EQ(mesh->rebuildqueue.size(), 1u) << "one start per call";
    EXPECT_LE(mesh->building.size(), 1u);
    // Invalidated while building: queued again, started only after the collect.
    if (a->thread)
    {
        a->Queue();
        EXPECT_EQ(mesh->rebuildqueue.size(), 2u);
        a->thread->Wait();
        EXPECT_TRUE(world->NavMeshIdle()) << "finished, if not yet collected";
        mesh->UpdateTiles();
        EXPECT_EQ(a->thread, nullptr) << "collected";
        EXPECT_TRUE(a->queued) << "and only then started again";
    }
    hooks = 0;
    System::AddHook(System::NavigationTileHook, CountHook);
    // Whether a's first build was already collected depends on the thread's timing: count what
    // is still to be added from here on.
    const int32_t pending = int32_t(mesh->rebuildqueue.size() + mesh->building.size());
    EXPECT_GE(pending, 1);
    int32_t calls = 0;
    while (!mesh->rebuildqueue.empty() || !mesh->building.empty())
    {
        const size_t queued = mesh->rebuildqueue.size(), building = mesh->building.size();
        const int32_t before = hooks;
        mesh->UpdateTiles();
        EXPECT_LE(hooks - before, 2) << "at most one start (added at once when empty) and one collect";
        EXPECT_LE(queued - mesh->rebuildqueue.size(), 1u);
        EXPECT_LE(mesh->building.size(), building + 1);
        // The build thread may finish between two reads, never start again: a build seen finished
        // before the question is idle, one seen running after it is not.
        const auto finished = [mesh] {
            return std::all_of(mesh->building.begin(), mesh->building.end(), [](NavTile* tile) {
                return !tile->thread || tile->thread->GetState() == 0;
            });
        };
        const bool finishedbefore = finished();
        const bool idle = world->NavMeshIdle();
        EXPECT_TRUE(!finishedbefore || idle) << "every build had finished before the question";
        const bool runningafter = !finished();
        EXPECT_TRUE(!runningafter || !idle) << "a build still ran after the question";
        ++calls;
        std::this_thread::yield();
    }
    System::RemoveHook(System::NavigationTileHook, CountHook);
    EXPECT_GE(calls, pending) << "at most one collect per call";
    EXPECT_GE(hooks, pending);
    EXPECT_EQ(hookthread, std::this_thread::get_id());
}

// The next thread creations fail: those tiles are built on the calling thread, alike.
TEST_F(NavBuildTest, TilesWithoutAThreadBuildHere)
{
    Room();
    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f));
    const std::vector<std::string> built = NavigationScene::AllTileBytes(Mesh());
    world->ClearNavMesh();
    Thread::FailNextCreations(10);
    ASSERT_TRUE(Mesh()->Build());
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), built);

    world->ClearNavMesh();
    Thread::FailNextCreations(1000);
    world->InvalidateNavMesh(Mesh()->bounds);
    UpdateUntilIdle();
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), built);
}

// A heightfield Recast cannot allocate: BuildNavMesh stops there with an empty mesh; Build and
// UpdateTiles skip that tile, which keeps what it had.
TEST_F(NavBuildTest, AHeightfieldThatCannotBeAllocated)
{
    Room();
    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f));
    const std::vector<std::string> built = NavigationScene::AllTileBytes(Mesh());
    const int32_t index = 32 * 64 + 32;
    rcAllocSetCustom(FailingAlloc, std::free);
    heightfields = 0;
    failheightfield = index + 1;
    EXPECT_FALSE(world->BuildNavMesh(96, 1.3f));
    EXPECT_EQ(CountTiles(), 0);

    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f)) << "only the one heightfield fails";
    world->ClearNavMesh();
    Mesh()->BuildTile(32, 32, 96, 1.3f);
    heightfields = 0;
    failheightfield = index + 1;
    ASSERT_TRUE(Mesh()->Build());
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), built) << "tile [32][32] kept its earlier build";

    Mesh()->Clear();
    heightfields = 0;
    failheightfield = 1;
    Mesh()->tiles[32][32]->Queue();
    Mesh()->tiles[33][32]->Queue();
    UpdateUntilIdle();
    rcAllocSetCustom(nullptr, nullptr);
    EXPECT_TRUE(NavigationScene::TileBytes(Mesh(), 32, 32).empty());
    EXPECT_EQ(NavigationScene::TileBytes(Mesh(), 33, 32), built[33 * 64 + 32]);
}

// Whatever frees a tile's build data while its thread runs waits for it; the next step then
// raises nothing.
TEST_F(NavBuildTest, ThreadsNeverOutliveTheirData)
{
    Room();
    const std::vector<std::pair<const char*, void (*)(World*)>> cases = {
        {"clear", [](World* w) { w->ClearNavMesh(); }},
        {"resize", [](World* w) { w->SetSize(256); }},
        {"build tile", [](World* w) { w->navmesh->BuildTile(32, 32, 12, 1.3f); }},
        {"free", [](World* w) { w->navmesh->tiles[32][32]->FreeBuildData(); }},
        {"read record",
         [](World* w)
         {
             Bank* bank = Bank::Create(8);
             BankStream* stream = BankStream::Create(bank, true);
             w->navmesh->tiles[32][32]->Deserialize(stream);
             stream->Release();
         }},
    };
    // A build may finish within the call that started it; most are still running.
    int32_t running = 0;
    for (const auto& [name, act] : cases)
    {
        world->SetSize(128);
        Mesh()->tiles[32][32]->Queue();
        Mesh()->UpdateTiles();
        running += !Mesh()->building.empty();
        act(world);
        EXPECT_NO_THROW(Mesh()->UpdateTiles()) << name;
        EXPECT_NO_THROW(UpdateUntilIdle()) << name;
        EXPECT_EQ(Thread::CountRunning(), 0) << name;
    }
    EXPECT_GT(running, 0);
    Mesh()->tiles[32][32]->Queue();
    Mesh()->UpdateTiles();
    for (Entity* entity : entities)
        entity->Release();
    entities.clear();
    world->Release();
    world = World::Create();
    EXPECT_EQ(Thread::CountRunning(), 0);
}

// While tiles build on worker threads the main thread reads the shapes' debug views, as the
// physics debug drawing does: the workers read the collision surfaces, which nothing writes.
TEST_F(NavBuildTest, TheMainThreadReadsShapesWhileTilesBuild)
{
    Room();
    world->InvalidateNavMesh(Mesh()->bounds);
    int64_t vertices = 0;
    while (!Mesh()->rebuildqueue.empty() || !Mesh()->building.empty())
    {
        world->UpdateNavMesh();
        for (Entity* entity : entities)
            for (int32_t mode : {0, 1})
                if (Surface* surface = entity->body->shape->BuildDebugModel(mode))
                    for (int32_t v = 0; v < surface->CountVertices(); ++v)
                        vertices += int64_t(surface->GetVertexPosition(v).y != 0);
    }
    EXPECT_GT(vertices, 0);
}

// A moved, a destroyed and a switched-off obstacle leave no old footprint: the incremental
// result equals a fresh build of the final scene. Full builds and stored tiles queue nothing.
TEST_F(NavBuildTest, ObstaclesLeaveNoOldFootprint)
{
    Room();
    Pivot* obstacle = Box(-2, 0.5f, -2.5f, 1, 1, 1);
    struct Change
    {
        const char* name;
        void (*apply)(Pivot*);
    } changes[] = {
        {"moved", [](Pivot* p) { p->SetPosition(-2, 0.5f, 2.5f); }},
        {"switched off", [](Pivot* p) { p->SetNavigationMode(false); }},
        {"switched on", [](Pivot* p) { p->SetNavigationMode(true); }},
    };
    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f));
    EXPECT_TRUE(world->navigationupdates.Empty());
    world->UpdateNavMesh();
    EXPECT_TRUE(Mesh()->rebuildqueue.empty()) << "a full build took every entity in";
    for (const Change& change : changes)
    {
        change.apply(obstacle);
        UpdateUntilIdle();
        world->UpdateNavMesh();
        UpdateUntilIdle();
        const std::vector<std::string> incremental = NavigationScene::AllTileBytes(Mesh());
        ASSERT_TRUE(Mesh()->Build()) << change.name;
        EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), incremental) << change.name;
    }
    // Destroyed.
    entities.erase(std::find(entities.begin(), entities.end(), obstacle));
    obstacle->Release();
    UpdateUntilIdle();
    world->UpdateNavMesh();
    UpdateUntilIdle();
    const std::vector<std::string> incremental = NavigationScene::AllTileBytes(Mesh());
    ASSERT_TRUE(Mesh()->Build());
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), incremental) << "destroyed";
}

// The world's navigation update clears the flags, empties the list, queues exactly the tiles
// the grown box touches, and returns UpdateTiles' false.
TEST_F(NavBuildTest, TheWorldsNavigationUpdate)
{
    Pivot* box = Box(0.5f, 0.5f, 0.5f, 1, 1, 1);
    EXPECT_TRUE(box->navigationdirty);
    EXPECT_FALSE(world->navigationupdates.Empty());
    EXPECT_FALSE(world->UpdateNavMesh());
    EXPECT_FALSE(box->navigationdirty);
    EXPECT_TRUE(world->navigationupdates.Empty());
    UpdateUntilIdle();

    // The box 0..1 grown by 0.8 spans -0.8..1.8: tiles 31 and 32 on each axis (0..2 is tile 32).
    for (const AABB& box : {AABB(Vec3(0, 0, 0), Vec3(1, 1, 1)), AABB(Vec3(-70, -70, -70), Vec3(70, 70, 70)),
                            AABB(Vec3(1e30f), Vec3(3e38f)), AABB(Vec3(-3e38f), Vec3(3e38f))})
    {
        std::vector<NavTile*> expected;
        AABB grown = box;
        grown.min.x -= 0.8f;
        grown.min.z -= 0.8f;
        grown.max.x += 0.8f;
        grown.max.z += 0.8f;
        grown.Update();
        for (auto& row : Mesh()->tiles)
            for (NavTile* tile : row)
                if (tile->box.IntersectsAABB(grown, 0))
                    expected.push_back(tile);
        world->InvalidateNavMesh(box);
        EXPECT_EQ(std::vector<NavTile*>(Mesh()->rebuildqueue.begin(), Mesh()->rebuildqueue.end()), expected);
        for (NavTile* tile : expected)
            tile->queued = false;
        Mesh()->rebuildqueue.clear();
    }
}

// Brushes are obstacles: a floor brush and a wall of two brushes across it, with a doorway 2 wide
// between them. A path crosses the wall through the doorway; a third brush moved into the doorway
// blocks it once the navigation update has run. Moving a brush's vertex marks it for the update.
TEST_F(NavBuildTest, APathThroughADoorwayOfBrushes)
{
    auto brush = [&](float x, float y, float z, float width, float height, float depth)
    {
        Brush* made = Brush::Box(width, height, depth);
        made->SetPosition(x, y, z);
        entities.push_back(made);
        return made;
    };
    brush(0, -0.1f, 0, 10, 0.2f, 10);
    brush(-3, 1, 0, 4, 2, 0.3f);
    brush(3, 1, 0, 4, 2, 0.3f);
    Brush* door = brush(3.5f, 0.5f, 3.5f, 1, 1, 1);
    ASSERT_TRUE(world->BuildNavMesh(96, 1.3f));
    std::vector<Vec3> points;
    ASSERT_TRUE(Mesh()->FindPath(Vec3(-3, 0, -3), Vec3(-3, 0, 3), points));
    ASSERT_GE(points.size(), 3u);
    // The path crosses the wall's line once, inside the doorway.
    int32_t crossings = 0;
    for (size_t i = 1; i < points.size(); ++i)
    {
        const Vec3 &a = points[i - 1], &b = points[i];
        if ((a.z < 0) == (b.z < 0))
            continue;
        ++crossings;
        EXPECT_LT(std::abs(a.x + (b.x - a.x) * (0 - a.z) / (b.z - a.z)), 1.0f) << i;
    }
    EXPECT_EQ(crossings, 1);

    door->SetScale(2.1f, 2, 0.5f);
    door->SetPosition(0, 1, 0);
    UpdateUntilIdle();
    world->UpdateNavMesh();
    UpdateUntilIdle();
    points.clear();
    EXPECT_FALSE(Mesh()->FindPath(Vec3(-3, 0, -3), Vec3(-3, 0, 3), points));

    EXPECT_FALSE(door->navigationdirty);
    const Vec3 corner = door->hull->vertices[0];
    door->SetVertexPosition(0, corner.x, corner.y - 0.1f, corner.z);
    EXPECT_TRUE(door->navigationdirty);
}

} // namespace Tandrevel
