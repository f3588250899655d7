/*
 * Lays a grid of tiles over a cube, turns entity geometry into walkable polygons tile by tile, and
 * answers path and crowd requests from the result. A tile is prepared, filled with geometry, built
 * and added to the Detour mesh; in Build and UpdateTiles the building step goes to a worker when
 * one can be started. Workers hand tiles back through the finished list under finishlock, and the
 * main thread joins them before adding them. Build covers the whole grid in one call, while
 * InvalidateTiles queues tiles that UpdateTiles works off step by step. While inbuild is set,
 * calls that would change tiles return at once.
 */
#include "navigation/NavMesh.h"

#include "core/Debug.h"
#include "navigation/Agent.h"
#include "navigation/NavTile.h"
#include "physics/CharacterController.h"
#include "scene/Entity.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "scene/World.h"

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace Tandrevel
{

namespace
{

// The obstacle avoidance presets: velBias, adaptiveDivs, adaptiveRings, adaptiveDepth.
struct AvoidancePreset
{
    float bias;
    unsigned char divs;
    unsigned char rings;
    unsigned char depth;
};
constexpr AvoidancePreset AvoidancePresets[] = {{0.5f, 5, 2, 1}, {0.5f, 5, 2, 2}, {0.5f, 7, 2, 3}, {0.5f, 7, 3, 3}};

// The integer part of a float, held within the int range (NaN gives 0).
int32_t TruncatedInt(double value)
{
    // Written as a negated comparison so that NaN lands here too, and then gives 0 because it is
    // not below 0. Converting a double outside the int range would be undefined.
    if (!(value > double(INT32_MIN)))
        return value < 0 ? INT32_MIN : 0;
    return value < double(INT32_MAX) ? int32_t(value) : INT32_MAX;
}

// The first and last grid index whose slice of the cube may meet lo to hi along one axis: one
// slice wider on each side than the arithmetic says, so that the exact box test decides.
void GridRange(float lo, float hi, float origin, float width, int32_t last, int32_t& first, int32_t& final)
{
    // With origin -512, width 16 and a box from -1 to 1, a is 30.94 and b is 33.06, so slices 30
    // to 33 are tried although only 31 and 32 meet the box.
    const double a = (double(lo) - origin) / width - 1.0;
    const double b = (double(hi) - origin) / width + 1.0;
    // Clamped before the cast, so a box far off the grid yields an edge slice that the box test
    // then rejects. NaN fails the comparisons and widens the range to the whole axis.
    first = a >= 0.0 ? (a <= double(last) ? int32_t(a) : last) : 0;
    final = b <= double(last) ? (b >= 0.0 ? int32_t(b) : 0) : last;
}

} // namespace

// Only sizex shapes the cube; the other two sizes are ignored. A size of 1,024 gives tiles of 128
// cells, and 100 gives 12.5, cut to 12.
NavMesh* NavMesh::Create(World* world, float sizex, float, float, float centerx, float centery, float centerz,
                         float agentradius, float agentheight, float maxclimb)
{
    NavMesh* mesh = new NavMesh;
    mesh->world = world;
    mesh->agentheight = agentheight;
    mesh->agentradius = agentradius;
    mesh->agentmaxclimb = maxclimb;
    // Any finite world size reaches here (a map file gives one); the tile keeps to the sizes
    // Recast builds soundly, so the cube is at least 64 and at most 8,192 units.
    mesh->tilesize = std::clamp(TruncatedInt(static_cast<double>(sizex) / 1024.0 * 128.0), MinTileSize, MaxTileSize);
    const float cs = mesh->cellsize;
    // The cell height grows with the tile size, so the cube is 8,192 height steps tall at any
    // size: tiles of 128 cells give steps of 0.125, tiles of 1,024 cells steps of 1.
    const float ch = cs * (float(mesh->tilesize) / 128.0f);
    const double side = double(TilesPerSide * cs * float(mesh->tilesize));
    mesh->bounds = AABB(Vec3(float(centerx - side / 2), float(centery - side / 2), float(centerz - side / 2)),
                        Vec3(float(centerx + side / 2), float(centery + side / 2), float(centerz + side / 2)));

    rcConfig* config = new rcConfig();
    mesh->config = config;
    config->cs = cs;
    config->ch = ch;
    config->walkableSlopeAngle = mesh->walkableslope;
    // Height and radius round up and climb rounds down, so rounding does not let an agent through
    // where it would not fit. With steps of 0.125, a height of 1.8 takes 15 steps, a climb of 0.5
    // takes 4 and a radius of 0.4 takes 4 cells.
    config->walkableHeight = int32_t(std::ceil(agentheight / ch));
    config->walkableClimb = int32_t(std::floor(maxclimb / ch));
    config->walkableRadius = int32_t(std::ceil(agentradius / cs));
    config->maxEdgeLen = int32_t(12.0f / cs);
    config->maxSimplificationError = 1.3f;
    config->minRegionArea = 8 * 8;
    config->mergeRegionArea = 20 * 20;
    config->maxVertsPerPoly = 6;
    config->tileSize = mesh->tilesize;
    // The border lets a tile see geometry beyond its edge, so that shrinking by the agent radius
    // gives matching results on both sides of a seam. A radius of 4 cells gives a border of 7 and
    // a grid of 142 for tiles of 128.
    config->borderSize = config->walkableRadius + 3;
    config->width = config->height = config->tileSize + 2 * config->borderSize;
    config->detailSampleDist = cs * 6.0f;
    config->detailSampleMaxError = ch * 1.0f;

    const AABB& bounds = mesh->bounds;
    const float extent = bounds.size.x;
    for (int32_t x = 0; x < TilesPerSide; ++x)
        for (int32_t z = 0; z < TilesPerSide; ++z)
        {
            NavTile* tile = new NavTile;
            tile->mesh = mesh;
            tile->gridx = x;
            tile->gridz = z;
            // A tile's far side is computed by the same expression as its neighbour's near side,
            // so the two are equal to the last bit and leave no gap.
            tile->box = AABB(Vec3(bounds.min.x + extent * (float(x) / TilesPerSide), bounds.min.y,
                                  bounds.min.z + extent * (float(z) / TilesPerSide)),
                             Vec3(bounds.min.x + extent * (float(x + 1) / TilesPerSide), bounds.max.y,
                                  bounds.min.z + extent * (float(z + 1) / TilesPerSide)));
            mesh->tiles[x][z] = tile;
        }

    try
    {
        mesh->detourmesh = dtAllocNavMesh();
        if (!mesh->detourmesh)
            Debug::Error("Could not allocate navmesh.");
        dtNavMeshParams params = {};
        params.orig[0] = bounds.min.x;
        params.orig[1] = bounds.min.y;
        params.orig[2] = bounds.min.z;
        // In world units, and it has to agree with the side of a tile's box: 128 cells of 0.125
        // are 16 units, as are 1,024 units over 64 tiles.
        params.tileWidth = params.tileHeight = float(mesh->tilesize) * cs;
        params.maxTiles = TilesPerSide * TilesPerSide;
        params.maxPolys = PolygonsPerTile;
        const dtStatus status = mesh->detourmesh->init(&params);
        if (dtStatusFailed(status))
        {
            if (dtStatusDetail(status, DT_OUT_OF_MEMORY))
                System::Print("Error: Out of memory.");
            if (dtStatusDetail(status, DT_INVALID_PARAM))
                System::Print("Error: Invalid parameter.");
            Debug::Error("Could not init navmesh.");
        }
        mesh->query = dtAllocNavMeshQuery();
        if (!mesh->query || dtStatusFailed(mesh->query->init(mesh->detourmesh, QueryNodes)))
            Debug::Error("Could not init Detour navmesh query");
        mesh->crowd = dtAllocCrowd();
        if (!mesh->crowd || !mesh->crowd->init(MaxAgents, agentradius, mesh->detourmesh))
            Debug::Error("Could not init Detour crowd");
        // Starts from the crowd's defaults, so the fields missing from the table keep Detour's
        // values. New agents use slot 0, the first preset.
        dtObstacleAvoidanceParams preset = *mesh->crowd->getObstacleAvoidanceParams(0);
        for (int32_t i = 0; i < 4; ++i)
        {
            preset.velBias = AvoidancePresets[i].bias;
            preset.adaptiveDivs = AvoidancePresets[i].divs;
            preset.adaptiveRings = AvoidancePresets[i].rings;
            preset.adaptiveDepth = AvoidancePresets[i].depth;
            mesh->crowd->setObstacleAvoidanceParams(i, &preset);
        }
    }
    catch (...)
    {
        // Drops the creation reference, since the caller gets no pointer to release. The
        // destructor copes with Detour objects that were not yet allocated.
        mesh->Release();
        throw;
    }
    return mesh;
}

NavMesh::~NavMesh() noexcept(false)
{
    // No agent outlives the crowd: the world's characters on this mesh let theirs go, and any
    // other agent left (a test's, or one whose character left character mode) is cut loose. A
    // mesh replaced while deletion is suspended goes late: characters already on the new mesh
    // are left alone.
    if (world)
        world->charactercontrollers.ForEach(
            [this](CharacterController* controller)
            {
                if (controller->entity && controller->entity->physicsmode == Entity::CharacterPhysics &&
                    controller->agent && controller->agent->mesh == this)
                {
                    controller->Stop();
                    controller->ReleaseAgent();
                }
            });
    // Detach takes the agent out of this list, which is what ends the loop. It also keeps the
    // agent's own destructor from reaching for the freed crowd.
    while (!agents.empty())
        agents.front()->Detach();
    // Every tile goes, queued or not; each waits for its thread first.
    rebuildqueue.clear();
    for (auto& row : tiles)
        for (NavTile*& tile : row)
        {
            if (tile)
                tile->Release();
            tile = nullptr;
        }
    // The crowd and the query both point into the Detour mesh, so they are freed before it.
    dtFreeCrowd(crowd);
    dtFreeNavMeshQuery(query);
    dtFreeNavMesh(detourmesh);
    crowd = nullptr;
    query = nullptr;
    detourmesh = nullptr;
    delete config;
    config = nullptr;
}

std::string NavMesh::GetClassName()
{
    return "NavMesh";
}

int32_t NavMesh::GetThreadLimit()
{
    // The standard library may report 0 when the count is unknown. A limit of 0 would make Build
    // wait for a worker before it has started one.
    return std::max(int32_t(std::thread::hardware_concurrency()), 1);
}

AABB NavMesh::GetGrownBox(const NavTile* tile) const
{
    const float reach = 2.0f * agentradius;
    AABB grown = tile->box;
    grown.min.x -= reach;
    grown.min.z -= reach;
    grown.max.x += reach;
    grown.max.z += reach;
    grown.Update();
    return grown;
}

// True does not mean there is something to build: the geometry may be empty, and the callers test
// for that before starting a worker.
bool NavMesh::GatherTile(NavTile* tile)
{
    if (!tile->Prepare())
    {
        tile->FreeBuildData();
        return false;
    }
    if (world)
        world->ForEachEntityInAABBDo(GetGrownBox(tile), NavTile::GatherTileGeometry, tile);
    return true;
}

int32_t NavMesh::BuildTileThread(void* extra)
{
    NavTile* tile = static_cast<NavTile*>(extra);
    tile->Build();
    NavMesh* mesh = tile->mesh;
    // The tile is listed only after its build has ended, and under the lock, so the main thread
    // finds no half-built tile in the list.
    std::lock_guard<std::mutex> guard(mesh->finishlock);
    mesh->finished.push_back(tile);
    mesh->finishsignal.notify_all();
    return 0;
}

// True means a worker is running and the caller must keep the tile for collection; false means the
// tile is already finished and in the mesh.
bool NavMesh::StartTile(NavTile* tile)
{
    tile->thread = Thread::Create(BuildTileThread, tile);
    if (tile->thread)
        return true;
    tile->Build();
    tile->AddToMesh();
    return false;
}

bool NavMesh::BuildTile(int32_t x, int32_t z, float maxedgelength, float maxedgeerror)
{
    if (inbuild || x < 0 || z < 0 || x >= TilesPerSide || z >= TilesPerSide)
        return false;
    NavTile* tile = tiles[x][z];
    if (!tile->Prepare())
    {
        tile->FreeBuildData();
        return false;
    }
    // Changes the tile's own configuration after Prepare and before Build, so the mesh's shared
    // settings stay as Create left them. A length of 12.7 becomes 12.
    tile->config->maxEdgeLen = TruncatedInt(maxedgelength);
    tile->config->maxSimplificationError = maxedgeerror;
    if (world)
        world->ForEachEntityInAABBDo(GetGrownBox(tile), NavTile::GatherTileGeometry, tile);
    if (!tile->geometry.empty())
        tile->Build();
    else
        tile->FreeBuildData();
    // Runs for an empty tile too: with its build data freed, this takes the tile's old polygons
    // out of the Detour mesh.
    tile->AddToMesh();
    return true;
}

void NavMesh::Clear()
{
    if (inbuild)
        return;
    // Every world clear and map load clears all 4,096 tiles, and most never held anything: for
    // those there is nothing to free and no tile to replace.
    for (auto& row : tiles)
        for (NavTile* tile : row)
        {
            if (tile->HoldsNothing())
                continue;
            tile->FreeBuildData();
            tile->AddToMesh();
        }
}

// The list must not be empty and its tiles must have workers, or the wait would not end. Tiles
// come back in the order they finish, not in grid order.
void NavMesh::CollectOne(std::vector<NavTile*>& running)
{
    NavTile* done = nullptr;
    {
        std::unique_lock<std::mutex> lock(finishlock);
        finishsignal.wait(lock,
                          [&]
                          {
                              // The finished list is shared with the workers UpdateTiles started,
                              // so a tile counts here only if it is among the running ones.
                              for (NavTile* tile : finished)
                                  if (std::find(running.begin(), running.end(), tile) != running.end())
                                  {
                                      done = tile;
                                      return true;
                                  }
                              return false;
                          });
    }
    running.erase(std::find(running.begin(), running.end(), done));
    done->JoinThread();
    done->AddToMesh();
}

bool NavMesh::Build(int32_t (*progress)(float fraction))
{
    if (inbuild)
        return false;
    // The callback may release the world's hold on the mesh; the mesh goes when Build is done.
    AddRef();
    inbuild = true;
    const size_t limit = size_t(GetThreadLimit());
    std::vector<NavTile*> running;
    bool stopped = false;
    try
    {
        for (int32_t x = 0; x < TilesPerSide && !stopped; ++x)
            for (int32_t z = 0; z < TilesPerSide && !stopped; ++z)
            {
                // Waits for a free place before gathering the next tile, which also bounds how
                // much gathered geometry is held at once.
                while (running.size() >= limit)
                    CollectOne(running);
                NavTile* tile = tiles[x][z];
                if (GatherTile(tile))
                {
                    if (tile->geometry.empty())
                    {
                        tile->FreeBuildData();
                        tile->AddToMesh();
                    }
                    else if (StartTile(tile))
                        running.push_back(tile);
                }
                // The fraction is that of the tile just handled: tile [32][0] gives 0.5, and the
                // last one gives 4,095/4,096, so 1 is not reported.
                if (progress && progress(float(x * TilesPerSide + z) / float(TilesPerSide * TilesPerSide)) == 0)
                    stopped = true;
            }
        while (!stopped && !running.empty())
            CollectOne(running);
    }
    catch (...)
    {
        // Ends the remaining workers' tiles before Release, which may delete the mesh those
        // workers still use.
        for (NavTile* tile : running)
            tile->FreeBuildData();
        inbuild = false;
        Release();
        throw;
    }
    for (NavTile* tile : running)
        tile->FreeBuildData();
    // Has to be reset before Clear, which would otherwise return without doing anything.
    inbuild = false;
    if (stopped)
        Clear();
    else
        TakeInEntities();
    // This may delete the mesh, so nothing after it reads a member; the result comes from a local.
    Release();
    return !stopped;
}

bool NavMesh::UpdateTiles()
{
    if (inbuild)
        return false;
    for (auto it = rebuildqueue.begin(); it != rebuildqueue.end(); ++it)
    {
        NavTile* tile = *it;
        // A tile still building restarts once its thread has been collected.
        if (tile->thread)
            continue;
        rebuildqueue.erase(it);
        // Reset before gathering, so that a change arriving while the tile builds can queue it
        // again.
        tile->queued = false;
        if (GatherTile(tile))
        {
            // A tile without geometry needs no worker and is taken out of the Detour mesh at once.
            if (tile->geometry.empty())
            {
                tile->FreeBuildData();
                tile->AddToMesh();
            }
            else if (StartTile(tile))
                building.push_back(tile);
        }
        // Needed as well as the limit of one tile per step, because the erase has invalidated the
        // iterator. A tile that could not be prepared uses up the step too.
        break;
    }
    for (NavTile* tile : building)
        if (tile->thread->GetState() == 0)
        {
            tile->JoinThread();
            tile->AddToMesh();
            break;
        }
    return false;
}

void NavMesh::Update(float step)
{
    if (!crowd)
        return;
    crowd->update(step, nullptr);
    for (Agent* agent : agents)
    {
        // An agent without a slot has no crowd entry to read, so it keeps its last position.
        if (agent->crowdindex == -1)
            continue;
        const float* p = crowd->getAgent(agent->crowdindex)->npos;
        agent->position = Vec3(p[0], p[1], p[2]);
    }
}

bool NavMesh::FindPath(const Vec3& start, const Vec3& end, std::vector<Vec3>& points)
{
    if (!query)
        return false;
    dtQueryFilter filter;
    filter.setIncludeFlags(1);
    filter.setExcludeFlags(0);
    // Half extents of the search box around both ends: a radius of 0.5 reaches 1.005 units to each
    // side.
    const float extents[3] = {2.01f * agentradius, 2.01f * agentheight, 2.01f * agentradius};
    const float from[3] = {start.x, start.y, start.z};
    const float to[3] = {end.x, end.y, end.z};
    dtPolyRef first = 0, last = 0;
    // Detour reports success even when the box holds no polygon, so the reference has to be tested
    // for 0 as well.
    if (dtStatusFailed(query->findNearestPoly(from, extents, &filter, &first, nullptr)) || first == 0 ||
        dtStatusFailed(query->findNearestPoly(to, extents, &filter, &last, nullptr)) || last == 0)
        return false;
    dtPolyRef path[MaxPathLength];
    int32_t count = 0;
    // For an end it cannot reach, Detour returns a path to the nearest polygon it found. Comparing
    // the last polygon turns such a partial path down.
    if (dtStatusFailed(query->findPath(first, last, from, to, &filter, path, &count, MaxPathLength)) || count == 0 ||
        path[count - 1] != last)
        return false;
    float corners[MaxPathLength * 3];
    unsigned char flags[MaxPathLength];
    dtPolyRef polygons[MaxPathLength];
    int32_t cornercount = 0;
    if (dtStatusFailed(query->findStraightPath(from, to, path, count, corners, flags, polygons, &cornercount,
                                               MaxPathLength, 0)) ||
        cornercount == 0)
        return false;
    // Points are appended only after the last check, so a failed call leaves the caller's list as
    // it was.
    for (int32_t i = 0; i < cornercount; ++i)
        points.emplace_back(corners[i * 3], corners[i * 3 + 1] + 1.0f, corners[i * 3 + 2]);
    return true;
}

void NavMesh::InvalidateTiles(const AABB& box)
{
    if (inbuild)
        return;
    // The same margin as in GetGrownBox, so a tile that gathers geometry from just outside its box
    // is also rebuilt when that geometry changes.
    const float reach = 2.0f * agentradius;
    AABB grown = box;
    grown.min.x -= reach;
    grown.min.z -= reach;
    grown.max.x += reach;
    grown.max.z += reach;
    grown.Update();
    const float width = bounds.size.x / float(TilesPerSide);
    int32_t x0, x1, z0, z1;
    GridRange(grown.min.x, grown.max.x, bounds.min.x, width, TilesPerSide - 1, x0, x1);
    GridRange(grown.min.z, grown.max.z, bounds.min.z, width, TilesPerSide - 1, z0, z1);
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t z = z0; z <= z1; ++z)
        {
            NavTile* tile = tiles[x][z];
            // The queued test keeps a tile from entering the queue twice when several boxes touch
            // it before its turn comes.
            if (!tile->queued && tile->box.IntersectsAABB(grown, 0.0f))
                tile->Queue();
        }
}

bool NavMesh::IsValid()
{
    return true;
}

void NavMesh::TakeInEntities()
{
    if (world)
        world->TakeInNavigation();
}

} // namespace Tandrevel
