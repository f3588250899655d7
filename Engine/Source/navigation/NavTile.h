#pragma once

#include "core/AABB.h"
#include "core/Object.h"
#include "navigation/NavGeom.h"

#include <cstdint>
#include <vector>

struct rcHeightfield;
struct rcCompactHeightfield;
struct rcContourSet;
struct rcPolyMesh;
struct rcPolyMeshDetail;
struct rcConfig;
class rcContext;

namespace Tandrevel
{

class Entity;
class NavMesh;
class NavMeshDebugger;
class ByteStream;
class Thread;

// One square of a navigation mesh's grid, spanning the mesh's whole height. A build gathers the
// geometry in and around the square (main thread), runs Recast over it (main thread or a worker
// thread of its own) and swaps the result into the mesh's Detour mesh (main thread). The tile
// keeps the debug surfaces that show its polygons and reads and writes its tile record.
class NavTile : public Object
{
public:
    // What reading a tile record came to.
    enum Record
    {
        RecordRead,
        // The record's content was refused: the tile is left empty and reading goes on.
        RecordRefused,
        // A count or size overruns the record: nothing after it can be read.
        RecordCorrupt
    };
    // The polygons a tile's Detour references address.
    static constexpr int32_t MaxPolygons = 1024;
    // The debug surfaces a record keeps at most: as many as a build makes (the polygons, their
    // inner edges and their outer edges; a tile's polygons never fill a second batch of any).
    static constexpr int32_t MaxDebugSurfaces = 3;

    // The tile's column and row in the mesh.
    int32_t gridx = 0;
    int32_t gridz = 0;
    AABB box;
    // Recast's objects of the build under way, owned, null when absent.
    rcHeightfield* heightfield = nullptr;
    // The mesh's configuration with the tile's own bounds (and, for BuildTile, edge settings); owned.
    rcConfig* config;
    // Logging and timers off; owned, made with the tile.
    rcContext* context;
    rcCompactHeightfield* compact = nullptr;
    rcContourSet* contours = nullptr;
    rcPolyMesh* polymesh = nullptr;
    rcPolyMeshDetail* detailmesh = nullptr;
    // The owning mesh (not a reference).
    NavMesh* mesh = nullptr;
    // Owned, made with the tile.
    NavMeshDebugger* debugger;
    // Detour tile data built but not yet added, owned until the Detour mesh takes it.
    unsigned char* tiledata = nullptr;
    int32_t tiledatasize = 0;
    // Set while a worker thread builds the tile (one reference).
    Thread* thread = nullptr;
    // In the mesh's rebuild queue.
    bool queued = false;
    // The tile's tile in the Detour mesh, 0 when it has none.
    uint32_t tileref = 0;
    // One surface reference per entry, in gathering order.
    std::vector<NavGeom> geometry;

    NavTile();
    ~NavTile() noexcept(false) override;
    std::string GetClassName() override;
    // The tile record: debug surfaces, then the Detour data.
    void Serialize(ByteStream* stream) override;
    // Reads one record (ReadRecord) and puts its data into the Detour mesh.
    void Deserialize(ByteStream* stream) override;
    // Reads one record, checked against what the stream holds and what Detour can use safely.
    Record ReadRecord(ByteStream* stream);

    // Puts the tile into the mesh's rebuild queue once.
    virtual void Queue();
    // Replaces the tile in the Detour mesh with the data built (none removes it). True when new
    // data went in. Main thread.
    virtual bool AddToMesh();
    // Drops everything of the last build; the tile in the Detour mesh stays. Waits for a running
    // build thread first and drops its result.
    virtual void FreeBuildData();
    // A new tile with the same box, grid position and mesh, and nothing else.
    virtual NavTile* Copy();
    // Whether the tile holds nothing a clear would drop: no build thread, build data, gathered
    // geometry, debug surfaces or tile in the Detour mesh.
    bool HoldsNothing() const;
    // The size of the tile's data inside the Detour mesh; 0 without one.
    virtual int32_t GetDataSize();
    // Fresh Recast objects for a new build. Main thread.
    virtual bool Prepare();
    // Rasterizes one entry into the heightfield. Any thread.
    virtual void Rasterize(const NavGeom& entry);
    // Rasterizes every entry and runs the Recast pipeline up to Detour tile data. Any thread.
    virtual bool Build();

    // Waits for the build thread, when there is one, and releases it; its result is dropped
    // with the rest of the build data by the caller.
    void JoinThread();
    // Why Detour tile data is not whole and safe to query, as the words after "Navigation tile (x, z)"
    // in the warning that leaves it out, or null when it is: this tile's slot, counts that fit the
    // size, links for every edge of its polygons, every index within its array, detail triangles of
    // three corners with an outline edge for each polygon, points near the tile in a box the right
    // way out, a positive quantisation and no off-mesh connections.
    const char* CheckData(const unsigned char* data, int32_t size) const;
    static const char* CheckPolygonShapes(const unsigned char* vertdata, const unsigned char* polydata, int32_t count);
    static constexpr const char* NotThisTile = "is not this slot's tile";
    static constexpr const char* BadCounts = "has counts that do not fit its size";
    static constexpr const char* TooManyPolygons = "has over 1024 polygons";
    static_assert(MaxPolygons == 1024, "the warning names the polygon limit");
    static constexpr const char* PointsOutOfRange = "has points out of range";
    static constexpr const char* BadPolygons = "has bad polygons";
    static constexpr const char* BadLinks = "has bad links";
    static constexpr const char* TooFewLinks = "has fewer links than its polygons need";
    static constexpr const char* BadDetail = "has bad detail triangles";
    static constexpr const char* BadTree = "has a bad bounding-volume tree";
    // The callback of the world's box query: appends the entity's geometry to the tile, and its
    // children's while its navigation mode is on.
    static void GatherTileGeometry(Entity* entity, void* tile);

private:
    // Leaves the tile without data, surfaces or build data.
    Record Refuse(Record result);
    void FreeRecastObjects();
    void ReleaseGeometry();
};

} // namespace Tandrevel
