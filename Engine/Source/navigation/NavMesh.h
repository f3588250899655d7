#pragma once

#include "core/AABB.h"
#include "core/Object.h"
#include "core/Vec3.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

struct rcConfig;
class dtNavMesh;
class dtNavMeshQuery;
class dtCrowd;

namespace Tandrevel
{

class Agent;
class NavTile;
class World;

// The world's navigation mesh over a cube centred on the world, cut into a square grid of tiles,
// 64 per side. Each tile is built on its own with Recast from the geometry of the entities whose
// navigation mode is on, and the finished tiles are stitched into one Detour mesh, beside which
// the mesh keeps a Detour query and crowd for paths and agents. Tiles build on the calling thread
// (BuildTile), on worker threads all at once (Build) or a few per frame (UpdateTiles). Every
// operation runs on the main thread; workers touch only their own tile.
class NavMesh : public Object
{
public:
    static constexpr int32_t TilesPerSide = 64;
    // The tile sizes, in cells, that Recast builds soundly: below, a flat floor gives no polygon
    // (the span height is 8 bits); above, a tile's heightfield passes a million columns.
    static constexpr int32_t MinTileSize = 8;
    static constexpr int32_t MaxTileSize = 1024;
    static constexpr int32_t QueryNodes = 2048;
    static constexpr int32_t MaxAgents = 64;
    // Detour's polygons per tile at creation (a tile's references address MaxPolygons of NavTile).
    static constexpr int32_t PolygonsPerTile = 640;
    // The polygons and corners a path holds at most.
    static constexpr int32_t MaxPathLength = 256;

    // The crowd's agents, not owned, the newest first; each removes itself when deleted.
    std::list<Agent*> agents;
    // The owning world (not a reference).
    World* world = nullptr;
    float walkableslope = 45.0f;
    float agentheight = 0.0f;
    float agentmaxclimb = 0.0f;
    // The navigable cube.
    AABB bounds;
    float agentradius = 0.0f;
    // Filled once by Create; every tile copies it before a build. Owned.
    rcConfig* config = nullptr;
    int32_t tilesperside = TilesPerSide;
    // Cells along one side of a tile, without the border.
    int32_t tilesize = 0;
    // Owned, indexed [x][z]: tile [x][z] covers the x-th slice of the cube along X and the z-th
    // along Z, over its whole height.
    NavTile* tiles[TilesPerSide][TilesPerSide] = {};
    // Owned.
    dtNavMesh* detourmesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    float cellsize = 0.125f;
    dtCrowd* crowd = nullptr;
    // Tiles waiting for an incremental rebuild, in the order they were queued, each once.
    std::list<NavTile*> rebuildqueue;
    // Tiles whose thread UpdateTiles started and has not collected.
    std::list<NavTile*> building;

    // A new mesh over the box of the given size around the centre, for agents of that radius,
    // height and climb (one reference, owned by the caller).
    static NavMesh* Create(World* world, float sizex, float sizey, float sizez, float centerx, float centery,
                           float centerz, float agentradius, float agentheight, float maxclimb);

    ~NavMesh() noexcept(false) override;
    std::string GetClassName() override;
    // Builds tile [x][z] on the calling thread; its contour edges at most maxedgelength cells.
    // False when its Recast objects cannot be prepared.
    virtual bool BuildTile(int32_t x, int32_t z, float maxedgelength, float maxedgeerror);
    // Every tile frees its build data (waiting for its thread) and leaves the Detour mesh.
    virtual void Clear();
    // Builds every tile on worker threads, at most as many at once as the machine has hardware
    // threads, calling progress after each tile is started or skipped; a progress of 0 stops,
    // clears the mesh and gives false.
    virtual bool Build(int32_t (*progress)(float fraction) = nullptr);
    // One incremental step: starts at most one queued tile and collects at most one finished
    // one, so that a frame never waits for a build. Always false.
    virtual bool UpdateTiles();
    // Advances the crowd by the step and gives every agent with a crowd slot its new position.
    virtual void Update(float step);
    // Queues every tile the box, grown by two agent radii in X and Z, touches.
    virtual void InvalidateTiles(const AABB& box);
    bool IsValid() override;
    // Appends the corners of the path from start to end, each a unit above the mesh. False, with
    // nothing appended, when either point lies off the mesh or the path does not arrive.
    virtual bool FindPath(const Vec3& start, const Vec3& end, std::vector<Vec3>& points);
    int32_t GetTilesPerSide() const { return tilesperside; }
    // The tile's box grown by two agent radii in X and Z: the region whose geometry reaches it.
    AABB GetGrownBox(const NavTile* tile) const;
    // The number of tiles Build runs at once.
    static int32_t GetThreadLimit();

private:
    // Set while Build runs: the progress callback may not change the mesh.
    bool inbuild = false;
    // Tiles whose worker finished, in the order they did, until the main thread takes them.
    std::mutex finishlock;
    std::condition_variable finishsignal;
    std::vector<NavTile*> finished;

    friend class NavTile;
    // Prepares and gathers a tile. False when it cannot be prepared (its build data are freed).
    bool GatherTile(NavTile* tile);
    // Starts a gathered tile's worker; without one the tile is built here and added at once.
    bool StartTile(NavTile* tile);
    // The entry of every build thread.
    static int32_t BuildTileThread(void* tile);
    // Waits for one of the given tiles' workers to finish, joins it and adds the tile.
    void CollectOne(std::vector<NavTile*>& running);
    // Takes every listed entity of the world in as the mesh now holds it.
    void TakeInEntities();
};

} // namespace Tandrevel
