// The navigation mesh's tile builds, full builds, stored-tile loads and incremental updates beside
// Recast and Detour called directly on the same triangles and data, on the tests' graphics driver.
#include "NavigationScene.h"
#include "RecastOracle.h"
#include "TestGraphicsDriver.h"

#include "physics/PhysicsDriver.h"
#include "terrain/Terrain.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tandrevel;

namespace
{

// The debug surfaces load the engine's navigation material, which lies in the build folder; run
// elsewhere, every batch would look for it again.
void RunInBuildFolder()
{
    std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path());
}

// A world of the size with a hilly terrain of the resolution at its centre and a few boxes on it.
struct NavStage
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = nullptr;
    Terrain* terrain = nullptr;
    std::vector<Pivot*> boxes;

    NavStage(float size, int32_t resolution)
    {
        RunInBuildFolder();
        PhysicsDriver::GetCurrent();
        world = World::Create();
        world->SetSize(size);
        terrain = Terrain::Create(resolution);
        terrain->SetScale(1, 20, 1);
        for (int32_t z = 0; z < resolution; ++z)
            for (int32_t x = 0; x < resolution; ++x)
                terrain->SetHeight(x, z, 0.5f + 0.2f * std::sin(x * 0.05f) * std::cos(z * 0.07f));
        for (int32_t i = 0; i < 4; ++i)
            boxes.push_back(NavigationScene::AddBox(3.0f + 3 * i, 12, 4.0f + 2 * i, 1.5f, 2, 1.5f));
        world->TakeInNavigation();
    }

    ~NavStage()
    {
        for (Pivot* box : boxes)
            box->Release();
        terrain->Release();
        world->Release();
        driver->Release();
    }

    // The world-space triangles tile [x][z] gathers, and the tile's prepared description.
    std::pair<std::vector<float>, RecastOracleTile> Gather(int32_t x, int32_t z, float edge) const
    {
        NavMesh* mesh = world->navmesh;
        NavTile* tile = mesh->tiles[x][z];
        tile->Prepare();
        tile->config->maxEdgeLen = int32_t(edge);
        world->ForEachEntityInAABBDo(mesh->GetGrownBox(tile), NavTile::GatherTileGeometry, tile);
        std::pair<std::vector<float>, RecastOracleTile> gathered(NavigationScene::GatheredTriangles(tile),
                                                                 NavigationScene::OracleTile(tile));
        tile->FreeBuildData();
        return gathered;
    }
};

// The Detour tiles in a mesh that hold polygons.
int32_t TilesWithPolygons(const dtNavMesh* mesh)
{
    int32_t tiles = 0;
    for (int32_t i = 0; i < mesh->getMaxTiles(); ++i)
        if (const dtMeshTile* tile = mesh->getTile(i); tile && tile->header && tile->header->polyCount > 0)
            ++tiles;
    return tiles;
}

// A side built what it names (count of it, expected at least one), or the benchmark is refused:
// a build that fails, or finds no triangles, is quick.
void CheckBuilt(benchmark::State& state, bool built, int64_t count, const char* what)
{
    if (!built || count <= 0)
        state.SkipWithError(built ? (std::string("no ") + what + " built").c_str() : "the build failed");
}

void NavBuildTile(benchmark::State& state)
{
    NavStage stage(1024, 64);
    bool built = false;
    for (auto _ : state)
    {
        built = stage.world->navmesh->BuildTile(32, 32, 12, 1.3f);
        benchmark::DoNotOptimize(built);
    }
    CheckBuilt(state, built, TilesWithPolygons(stage.world->navmesh->detourmesh), "tile");
}
BENCHMARK(NavBuildTile)->Unit(benchmark::kMillisecond);

void PlainRecastTile(benchmark::State& state)
{
    NavStage stage(1024, 64);
    const auto [triangles, tile] = stage.Gather(32, 32, 12);
    size_t bytes = 0;
    for (auto _ : state)
    {
        const std::vector<unsigned char> data = BuildRecastTile(tile, triangles);
        bytes = data.size();
        benchmark::DoNotOptimize(data.data());
    }
    CheckBuilt(state, true, int64_t(bytes), "tile");
}
BENCHMARK(PlainRecastTile)->Unit(benchmark::kMillisecond);

// A size-1024 world whose terrain of 256 covers 16 by 16 tiles: every tile is gathered, those
// under the terrain built, on the mesh's worker threads. A build takes seconds: each repetition
// times one.
void NavBuild(benchmark::State& state)
{
    NavStage stage(1024, 256);
    bool built = false;
    for (auto _ : state)
    {
        built = stage.world->navmesh->Build();
        benchmark::DoNotOptimize(built);
    }
    CheckBuilt(state, built, TilesWithPolygons(stage.world->navmesh->detourmesh), "tiles");
}
BENCHMARK(NavBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void NavBuildNavMeshOneThread(benchmark::State& state)
{
    NavStage stage(1024, 256);
    for (auto _ : state)
        benchmark::DoNotOptimize(stage.world->BuildNavMesh(96, 1.3f));
}
BENCHMARK(NavBuildNavMeshOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The full build's tiles that hold triangles, each with its description, and the Detour mesh's
// parameters: gathered once per program, not once per repetition.
struct GatheredTiles
{
    std::vector<std::pair<std::vector<float>, RecastOracleTile>> tiles;
    dtNavMeshParams params{};

    GatheredTiles()
    {
        NavStage stage(1024, 256);
        for (int32_t x = 0; x < 64; ++x)
            for (int32_t z = 0; z < 64; ++z)
            {
                auto gathered = stage.Gather(x, z, 96);
                if (!gathered.first.empty())
                    tiles.push_back(std::move(gathered));
            }
        params = *stage.world->navmesh->detourmesh->getParams();
    }
};

// The same tiles' Recast work on a pool of as many threads, each result added to a Detour mesh
// on the calling thread.
void PlainThreadPoolBuild(benchmark::State& state)
{
    static const GatheredTiles gathered;
    const auto& tiles = gathered.tiles;
    const dtNavMeshParams& params = gathered.params;
    int32_t added = 0;
    for (auto _ : state)
    {
        dtNavMesh* mesh = dtAllocNavMesh();
        mesh->init(&params);
        std::mutex lock;
        std::condition_variable done;
        std::vector<std::vector<unsigned char>> results(tiles.size());
        std::vector<bool> finished(tiles.size(), false);
        size_t next = 0;
        std::vector<std::thread> pool;
        for (int32_t t = 0; t < NavMesh::GetThreadLimit(); ++t)
            pool.emplace_back(
                [&]
                {
                    for (;;)
                    {
                        size_t mine;
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            if (next == tiles.size())
                                return;
                            mine = next++;
                        }
                        std::vector<unsigned char> data = BuildRecastTile(tiles[mine].second, tiles[mine].first);
                        std::lock_guard<std::mutex> guard(lock);
                        results[mine] = std::move(data);
                        finished[mine] = true;
                        done.notify_all();
                    }
                });
        for (size_t i = 0; i < tiles.size(); ++i)
        {
            std::unique_lock<std::mutex> wait(lock);
            done.wait(wait, [&] { return bool(finished[i]); });
            std::vector<unsigned char> data = std::move(results[i]);
            wait.unlock();
            if (data.empty())
                continue;
            unsigned char* copy = static_cast<unsigned char*>(dtAlloc(data.size(), DT_ALLOC_PERM));
            std::memcpy(copy, data.data(), data.size());
            if (dtStatusFailed(mesh->addTile(copy, int(data.size()), DT_TILE_FREE_DATA, 0, nullptr)))
                dtFree(copy);
        }
        for (std::thread& thread : pool)
            thread.join();
        added = TilesWithPolygons(mesh);
        dtFreeNavMesh(mesh);
    }
    CheckBuilt(state, true, added, "tiles");
}
BENCHMARK(PlainThreadPoolBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A navigation block of 4,096 stored tiles of a size-128 floor, built once per program for both
// sides of the load.
struct StoredTiles
{
    std::vector<std::string> records;
    std::vector<std::string> data;

    StoredTiles()
    {
        RunInBuildFolder();
        TestGraphicsDriver* driver = new TestGraphicsDriver;
        PhysicsDriver::GetCurrent();
        World* world = World::Create();
        world->SetSize(128);
        Pivot* floor = NavigationScene::AddBox(0, -0.1f, 0, 140, 0.2f, 140);
        world->navmesh->Build();
        for (auto& row : world->navmesh->tiles)
            for (NavTile* tile : row)
            {
                records.push_back(NavigationScene::Serialized(tile));
                data.push_back(NavigationScene::TileBytes(world->navmesh, tile->gridx, tile->gridz));
            }
        floor->Release();
        world->Release();
        driver->Release();
    }
};

const StoredTiles& GetStoredTiles()
{
    static const StoredTiles stored;
    return stored;
}

void NavLoadTiles(benchmark::State& state)
{
    const StoredTiles& stored = GetStoredTiles();
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    world->SetSize(128);
    int32_t read = 0;
    for (auto _ : state)
    {
        read = 0;
        for (int32_t i = 0; i < 4096; ++i)
            read += NavigationScene::Read(world->navmesh->tiles[i / 64][i % 64], stored.records[size_t(i)]) ==
                    NavTile::RecordRead;
    }
    // Every record read, and the floor's tiles in the Detour mesh, as the plain side adds them.
    if (read != 4096)
        state.SkipWithError((std::to_string(read) + " of 4096 tile records read").c_str());
    else
        CheckBuilt(state, true, TilesWithPolygons(world->navmesh->detourmesh), "tiles");
    world->Release();
    driver->Release();
}
BENCHMARK(NavLoadTiles)->Unit(benchmark::kMillisecond);

void PlainAddTiles(benchmark::State& state)
{
    const StoredTiles& stored = GetStoredTiles();
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    world->SetSize(128);
    const dtNavMeshParams params = *world->navmesh->detourmesh->getParams();
    dtNavMesh* mesh = dtAllocNavMesh();
    mesh->init(&params);
    std::vector<dtTileRef> refs(4096, 0);
    for (auto _ : state)
        for (size_t i = 0; i < 4096; ++i)
        {
            if (refs[i])
                mesh->removeTile(refs[i], nullptr, nullptr);
            refs[i] = 0;
            const std::string& data = stored.data[i];
            if (data.empty())
                continue;
            unsigned char* copy = static_cast<unsigned char*>(dtAlloc(data.size(), DT_ALLOC_PERM));
            std::memcpy(copy, data.data(), data.size());
            if (dtStatusFailed(mesh->addTile(copy, int(data.size()), DT_TILE_FREE_DATA, 0, &refs[i])))
                dtFree(copy);
        }
    CheckBuilt(state, true, TilesWithPolygons(mesh), "tiles");
    dtFreeNavMesh(mesh);
    world->Release();
    driver->Release();
}
BENCHMARK(PlainAddTiles)->Unit(benchmark::kMillisecond);

// One obstacle moves every call over a terrain of 1,024 at world size 1,024: the main thread's
// time per call (gathering, starting and collecting; the builds run on worker threads).
void NavUpdateNavMesh(benchmark::State& state)
{
    NavStage stage(1024, 1024);
    Pivot* mover = stage.boxes[0];
    stage.world->UpdateNavMesh();
    float x = 0;
    for (auto _ : state)
    {
        x = x > 100 ? 0 : x + 0.5f;
        mover->SetPosition(x, 12, 4);
        benchmark::DoNotOptimize(stage.world->UpdateNavMesh());
    }
    while (!stage.world->navmesh->building.empty())
        stage.world->navmesh->UpdateTiles();
}
BENCHMARK(NavUpdateNavMesh)->Unit(benchmark::kMicrosecond);

// World creation, and the navigation mesh's own share of it.
void NavWorldCreate(benchmark::State& state)
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    PhysicsDriver::GetCurrent();
    for (auto _ : state)
        World::Create()->Release();
    driver->Release();
}
BENCHMARK(NavWorldCreate)->Unit(benchmark::kMillisecond);

void NavMeshCreate(benchmark::State& state)
{
    for (auto _ : state)
        NavMesh::Create(nullptr, 1024, 1024, 1024, 0, 0, 0, 0.4f, 1.8f, 0.501f)->Release();
}
BENCHMARK(NavMeshCreate)->Unit(benchmark::kMillisecond);

} // namespace
