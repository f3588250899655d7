#include "navigation/NavTile.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "core/Debug.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "physics/Body.h"
#include "physics/Shape.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "scene/Entity.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tandrevel
{

namespace
{

static_assert(sizeof(dtTileRef) == sizeof(uint32_t), "the engine keeps 32-bit Detour references");

// A record's surface entry: primitive type and the two byte counts.
constexpr int64_t SurfaceEntryBytes = 12;

int32_t StreamBytesLeft(ByteStream* stream)
{
    return std::max(stream->GetSize() - stream->GetPos(), 0);
}

// In 64 bits: a count of 2^30 vertices is 12 * 2^30 bytes, which would wrap to 0 in 32.
int64_t Align4(int64_t bytes)
{
    return (bytes + 3) & ~int64_t(3);
}

bool AllFinite(const float* values, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Whether every point, three floats each, lies within the box; NaN does not.
bool AllWithin(const float* points, int64_t count, const AABB& box)
{
    for (int64_t i = 0; i < count; ++i, points += 3)
        if (!(points[0] >= box.min.x && points[0] <= box.max.x && points[1] >= box.min.y && points[1] <= box.max.y &&
              points[2] >= box.min.z && points[2] <= box.max.z))
            return false;
    return true;
}

} // namespace

NavTile::NavTile() : config(new rcConfig()), context(new rcContext(false)), debugger(new NavMeshDebugger) {}

NavTile::~NavTile() noexcept(false)
{
    FreeBuildData();
    delete debugger;
    delete context;
    delete config;
}

std::string NavTile::GetClassName()
{
    return "NavTile";
}

void NavTile::JoinThread()
{
    if (!thread)
        return;
    thread->Wait();
    thread->Release();
    thread = nullptr;
    if (!mesh)
        return;
    mesh->building.remove(this);
    // The worker noted its finish before it returned.
    std::lock_guard<std::mutex> guard(mesh->finishlock);
    std::erase(mesh->finished, this);
}

void NavTile::Queue()
{
    if (queued)
        return;
    queued = true;
    mesh->rebuildqueue.push_back(this);
}

void NavTile::ReleaseGeometry()
{
    // Every tile of a mesh is cleared at once, and most never gathered anything.
    if (geometry.empty())
        return;
    std::vector<NavGeom> released;
    released.swap(geometry);
    for (const NavGeom& entry : released)
        entry.surface->Release();
}

void NavTile::FreeRecastObjects()
{
    if (!compact && !heightfield && !contours && !polymesh && !detailmesh)
        return;
    rcFreeCompactHeightfield(compact);
    rcFreeHeightField(heightfield);
    rcFreeContourSet(contours);
    rcFreePolyMesh(polymesh);
    rcFreePolyMeshDetail(detailmesh);
    compact = nullptr;
    heightfield = nullptr;
    contours = nullptr;
    polymesh = nullptr;
    detailmesh = nullptr;
}

void NavTile::FreeBuildData()
{
    // A running build reads all of what follows.
    JoinThread();
    dtFree(tiledata);
    tiledata = nullptr;
    tiledatasize = 0;
    FreeRecastObjects();
    ReleaseGeometry();
    debugger->Clear();
}

bool NavTile::HoldsNothing() const
{
    return !thread && !tiledata && !tileref && !heightfield && !compact && !contours && !polymesh && !detailmesh &&
           geometry.empty() && debugger->surfaces.empty();
}

NavTile* NavTile::Copy()
{
    NavTile* copy = new NavTile;
    copy->box = box;
    copy->gridx = gridx;
    copy->gridz = gridz;
    copy->mesh = mesh;
    return copy;
}

int32_t NavTile::GetDataSize()
{
    if (!tileref || !mesh->detourmesh)
        return 0;
    const dtMeshTile* tile = mesh->detourmesh->getTileByRef(tileref);
    return tile ? tile->dataSize : 0;
}

bool NavTile::Prepare()
{
    FreeBuildData();
    *config = *mesh->config;
    const float border = float(config->borderSize) * config->cs;
    config->bmin[0] = box.min.x - border;
    config->bmin[1] = box.min.y;
    config->bmin[2] = box.min.z - border;
    config->bmax[0] = box.max.x + border;
    config->bmax[1] = box.max.y;
    config->bmax[2] = box.max.z + border;
    heightfield = rcAllocHeightfield();
    if (!heightfield)
        return false;
    if (!rcCreateHeightfield(context, *heightfield, config->width, config->height, config->bmin, config->bmax,
                             config->cs, config->ch))
    {
        System::Print("Error: Failed to create heightfield.");
        return false;
    }
    compact = rcAllocCompactHeightfield();
    contours = rcAllocContourSet();
    polymesh = rcAllocPolyMesh();
    detailmesh = rcAllocPolyMeshDetail();
    return true;
}

void NavTile::GatherTileGeometry(Entity* entity, void* extra)
{
    NavTile* tile = static_cast<NavTile*>(extra);
    if (!entity->GetNavigationMode())
        return;
    if (entity->GetClass() == Object::TerrainPatchClass)
    {
        TerrainPatch* patch = static_cast<TerrainPatch*>(entity);
        Terrain* terrain = patch->terrain;
        Surface* surface = terrain ? Surface::Create() : nullptr;
        if (!surface)
            return;
        const int32_t size = terrain->patchsize;
        const int32_t n = size + 1;
        const int32_t half = terrain->resolution / 2;
        const Vec3 scale = terrain->GetScale();
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
            {
                const int32_t gx = patch->gridx * size + i - half;
                const int32_t gz = patch->gridz * size + j - half;
                const float h = terrain->GetHeight(gx + half, gz + half);
                const int32_t index = surface->AddVertex(float(gx) * scale.x, h * scale.y, float(gz) * scale.z, 0, 0, 0,
                                                         0, 0, 0, 0, 1, 1, 1, 1);
                if (i > 0 && j > 0)
                {
                    surface->AddTriangle(index, index - 1, index - n - 1);
                    surface->AddTriangle(index, index - n - 1, index - n);
                }
            }
        tile->geometry.emplace_back(surface, Mat4());
        return;
    }
    Body* body = entity->body;
    if (body && body->shape)
        if (Surface* surface = body->shape->BuildDebugModel(0))
        {
            NavGeom entry(surface, entity->GetMatrix(true) * body->shapeMatrix);
            // A worker reads the surface without checks of its own: one it could not read is left out.
            if (entry.IsReadable())
            {
                surface->AddRef();
                tile->geometry.push_back(entry);
            }
        }
    WalkList<Entity>::Walk walk(entity->kids);
    for (Entity* child; (child = walk.Current()); walk.Advance())
        GatherTileGeometry(child, tile);
}

void NavTile::Rasterize(const NavGeom& entry)
{
    const float reach = 2.0f * mesh->agentradius;
    const int32_t triangles = entry.CountTriangles();
    for (int32_t t = 0; t < triangles; ++t)
    {
        float c[3][3];
        entry.GetTriangle(t, c);
        const float minx = std::min({c[0][0], c[1][0], c[2][0]}) - reach;
        const float maxx = std::max({c[0][0], c[1][0], c[2][0]}) + reach;
        const float miny = std::min({c[0][1], c[1][1], c[2][1]});
        const float maxy = std::max({c[0][1], c[1][1], c[2][1]});
        const float minz = std::min({c[0][2], c[1][2], c[2][2]}) - reach;
        const float maxz = std::max({c[0][2], c[1][2], c[2][2]}) + reach;
        if (minx > box.max.x || miny > box.max.y || minz > box.max.z || maxx < box.min.x || maxy < box.min.y ||
            maxz < box.min.z)
            continue;
        // Walkable when the normal of the corners in order, (c1 - c0) x (c2 - c0), leans less
        // than the slope angle (always 45 degrees) from up: y / length above cos 45, squared
        // exactly, so that a ramp of exactly 45 degrees is not.
        const double ax = c[1][0] - c[0][0], ay = c[1][1] - c[0][1], az = c[1][2] - c[0][2];
        const double bx = c[2][0] - c[0][0], by = c[2][1] - c[0][1], bz = c[2][2] - c[0][2];
        const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const bool walkable = ny > 0 && 2 * ny * ny > nx * nx + ny * ny + nz * nz;
        const unsigned char area = walkable ? RC_WALKABLE_AREA : RC_NULL_AREA;
        rcRasterizeTriangle(context, c[0], c[2], c[1], area, *heightfield, 1);
    }
}

bool NavTile::Build()
{
    if (!heightfield)
        return false;
    for (const NavGeom& entry : geometry)
        Rasterize(entry);
    const rcConfig& cfg = *config;
    rcFilterLowHangingWalkableObstacles(context, cfg.walkableClimb, *heightfield);
    rcFilterLedgeSpans(context, cfg.walkableHeight, cfg.walkableClimb, *heightfield);
    rcFilterWalkableLowHeightSpans(context, cfg.walkableHeight, *heightfield);
    if (!compact || !rcBuildCompactHeightfield(context, cfg.walkableHeight, cfg.walkableClimb, *heightfield, *compact))
        return false;
    if (!rcErodeWalkableArea(context, cfg.walkableRadius, *compact))
        return false;
    if (!rcBuildDistanceField(context, *compact))
        return false;
    if (!rcBuildRegions(context, *compact, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea))
        return false;
    if (!contours || !rcBuildContours(context, *compact, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours,
                                      RC_CONTOUR_TESS_WALL_EDGES))
        return false;
    if (contours->nconts == 0)
        return false;
    if (!polymesh || !rcBuildPolyMesh(context, *contours, cfg.maxVertsPerPoly, *polymesh))
        return false;
    for (int32_t i = 0; i < polymesh->npolys; ++i)
        polymesh->flags[i] = polymesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
    if (!detailmesh || !rcBuildPolyMeshDetail(context, *polymesh, *compact, cfg.detailSampleDist,
                                              cfg.detailSampleMaxError, *detailmesh))
        return false;
    dtNavMeshCreateParams params;
    std::memset(&params, 0, sizeof(params));
    params.verts = polymesh->verts;
    params.vertCount = polymesh->nverts;
    params.polys = polymesh->polys;
    params.polyFlags = polymesh->flags;
    params.polyAreas = polymesh->areas;
    params.polyCount = polymesh->npolys;
    params.nvp = polymesh->nvp;
    params.detailMeshes = detailmesh->meshes;
    params.detailVerts = detailmesh->verts;
    params.detailVertsCount = detailmesh->nverts;
    params.detailTris = detailmesh->tris;
    params.detailTriCount = detailmesh->ntris;
    params.walkableHeight = mesh->agentheight;
    params.walkableRadius = mesh->agentradius;
    params.walkableClimb = mesh->agentmaxclimb;
    params.tileX = gridx;
    params.tileY = gridz;
    params.tileLayer = 0;
    params.bmin[0] = box.min.x;
    params.bmin[1] = box.min.y;
    params.bmin[2] = box.min.z;
    params.bmax[0] = box.max.x;
    params.bmax[1] = box.max.y;
    params.bmax[2] = box.max.z;
    params.cs = cfg.cs;
    params.ch = cfg.ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int32_t size = 0;
    if (!dtCreateNavMeshData(&params, &data, &size))
        return true;
    tiledata = data;
    tiledatasize = size;
    return true;
}

// Detour's raycast walks from polygon to polygon through the edge the ray leaves by and stops only at
// a wall or at the ray's end: a polygon that leads back to itself, a link one side does not return,
// or a polygon turned or bent the wrong way keeps it walking in a circle for ever. Every polygon must
// be convex and turn as the first does, and every inner edge must be its neighbour's edge reversed,
// leading back.
const char* NavTile::CheckPolygonShapes(const unsigned char* vertdata, const unsigned char* polydata, int32_t count)
{
    std::vector<dtPoly> polygons(static_cast<size_t>(count));
    std::memcpy(polygons.data(), polydata, polygons.size() * sizeof(dtPoly));
    struct Corner
    {
        double x, z;
    };
    auto corner = [vertdata](uint16_t index)
    {
        float point[3];
        std::memcpy(point, vertdata + int64_t(index) * 3 * sizeof(float), sizeof(point));
        return Corner{point[0], point[2]};
    };
    double turning = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        const dtPoly& poly = polygons[size_t(i)];
        double area = 0.0;
        for (int32_t j = 0; j < poly.vertCount; ++j)
        {
            const Corner a = corner(poly.verts[j]);
            const Corner b = corner(poly.verts[(j + 1) % poly.vertCount]);
            area += a.x * b.z - b.x * a.z;
        }
        if (area == 0.0 || (turning != 0.0 && (area > 0.0) != (turning > 0.0)))
            return BadPolygons;
        turning = area;
        for (int32_t j = 0; j < poly.vertCount; ++j)
        {
            const Corner a = corner(poly.verts[j]);
            const Corner b = corner(poly.verts[(j + 1) % poly.vertCount]);
            const Corner c = corner(poly.verts[(j + 2) % poly.vertCount]);
            const double bend = (b.x - a.x) * (c.z - b.z) - (b.z - a.z) * (c.x - b.x);
            // Corners the build made in a line may bend a rounding's width the other way.
            const double slack =
                1e-5 * (std::abs(b.x - a.x) + std::abs(b.z - a.z)) * (std::abs(c.x - b.x) + std::abs(c.z - b.z));
            if (std::abs(bend) > slack && (bend > 0.0) != (area > 0.0))
                return BadPolygons;
            const uint16_t neighbour = poly.neis[j];
            if (neighbour == 0 || (neighbour & DT_EXT_LINK))
                continue;
            if (neighbour - 1 == i)
                return BadLinks;
            const dtPoly& other = polygons[size_t(neighbour - 1)];
            bool returned = false;
            for (int32_t k = 0; k < other.vertCount && !returned; ++k)
                returned = other.neis[k] == i + 1 && other.verts[k] == poly.verts[(j + 1) % poly.vertCount] &&
                           other.verts[(k + 1) % other.vertCount] == poly.verts[j];
            if (!returned)
                return BadLinks;
        }
    }
    return nullptr;
}

const char* NavTile::CheckData(const unsigned char* data, int32_t size) const
{
    const int64_t headersize = Align4(sizeof(dtMeshHeader));
    if (!data || size < headersize)
        return NotThisTile;
    dtMeshHeader header;
    std::memcpy(&header, data, sizeof(header));
    if (header.magic != DT_NAVMESH_MAGIC || header.version != DT_NAVMESH_VERSION || header.x != gridx ||
        header.y != gridz || header.layer != 0)
        return NotThisTile;
    const int32_t counts[] = {header.polyCount,      header.vertCount,       header.maxLinkCount,
                              header.detailMeshCount, header.detailVertCount, header.detailTriCount,
                              header.bvNodeCount};
    for (int32_t count : counts)
        if (count < 0)
            return BadCounts;
    if (header.polyCount > MaxPolygons)
        return TooManyPolygons;
    if (header.offMeshConCount != 0 || header.offMeshBase != header.polyCount ||
        header.detailMeshCount != header.polyCount || header.bvNodeCount > header.polyCount * 2)
        return BadCounts;
    // Detour squares distances to the tile's points, and finds no closest edge on a polygon whose
    // edges all lie at an infinite distance: every point stays within a tile's width of the tile.
    const float width = box.max.x - box.min.x;
    AABB reach = box;
    reach.min = box.min - width;
    reach.max = box.max + width;
    reach.Update();
    if (!AllFinite(&header.walkableHeight, 3) || !AllWithin(header.bmin, 1, reach) ||
        !AllWithin(header.bmax, 1, reach) ||
        !(header.bmin[0] <= header.bmax[0] && header.bmin[1] <= header.bmax[1] &&
          header.bmin[2] <= header.bmax[2]))
        return PointsOutOfRange;
    // Detour quantises a query box, held within the tile's box, into 16-bit integers by this
    // factor: a factor of zero or below, or a box turned inside out, gives sizes below zero.
    if (!(header.bvQuantFactor > 0.0f) || !std::isfinite(header.bvQuantFactor))
        return BadTree;
    // The layout dtCreateNavMeshData writes and addTile reads.
    const int64_t verts = headersize;
    const int64_t polys = verts + Align4(int64_t(sizeof(float)) * 3 * header.vertCount);
    const int64_t links = polys + Align4(int64_t(sizeof(dtPoly)) * header.polyCount);
    const int64_t details = links + Align4(int64_t(sizeof(dtLink)) * header.maxLinkCount);
    const int64_t detailverts = details + Align4(int64_t(sizeof(dtPolyDetail)) * header.detailMeshCount);
    const int64_t detailtris = detailverts + Align4(int64_t(sizeof(float)) * 3 * header.detailVertCount);
    const int64_t bvtree = detailtris + Align4(int64_t(4) * header.detailTriCount);
    const int64_t end = bvtree + Align4(int64_t(sizeof(dtBVNode)) * header.bvNodeCount);
    if (end != size)
        return BadCounts;
    std::vector<float> floats(size_t(header.vertCount) * 3);
    std::memcpy(floats.data(), data + verts, floats.size() * sizeof(float));
    if (!AllWithin(floats.data(), header.vertCount, reach))
        return PointsOutOfRange;
    floats.resize(size_t(header.detailVertCount) * 3);
    std::memcpy(floats.data(), data + detailverts, floats.size() * sizeof(float));
    if (!AllWithin(floats.data(), header.detailVertCount, reach))
        return PointsOutOfRange;
    // The links Detour's builder gives the tile's polygons: one an edge, two more an outer edge.
    int64_t linksneeded = 0;
    for (int32_t i = 0; i < header.polyCount; ++i)
    {
        dtPoly poly;
        std::memcpy(&poly, data + polys + int64_t(i) * sizeof(dtPoly), sizeof(poly));
        // Detour reads a polygon's first vertex whatever its count.
        if (poly.vertCount < 3 || poly.vertCount > DT_VERTS_PER_POLYGON || poly.getType() != DT_POLYTYPE_GROUND)
            return BadPolygons;
        for (int32_t j = 0; j < poly.vertCount; ++j)
        {
            if (poly.verts[j] >= header.vertCount)
                return BadPolygons;
            const uint16_t neighbour = poly.neis[j];
            // An outer edge names the side of the tile it lies on.
            if (neighbour & DT_EXT_LINK ? (neighbour & ~DT_EXT_LINK) > 7 : neighbour > header.polyCount)
                return BadLinks;
            linksneeded += neighbour & DT_EXT_LINK ? 3 : 1;
        }
        dtPolyDetail detail;
        std::memcpy(&detail, data + details + int64_t(i) * sizeof(dtPolyDetail), sizeof(detail));
        // A polygon without detail triangles leaves Detour's closest-point search without an edge.
        if (int64_t(detail.vertBase) + detail.vertCount > header.detailVertCount || detail.triCount < 1 ||
            int64_t(detail.triBase) + detail.triCount > header.detailTriCount)
            return BadDetail;
        // Off the polygon, Detour looks for the closest point only on the detail edges flagged as
        // the polygon's outline, and reads a null vertex when no triangle flags one.
        bool outlined = false;
        for (int64_t t = 0; t < detail.triCount; ++t)
        {
            // Detour's closest point on a polygon walks the edges of its detail triangles and reads
            // a null vertex when it finds none: three different corners always make one.
            const unsigned char* corners = data + detailtris + (int64_t(detail.triBase) + t) * 4;
            if (corners[0] == corners[1] || corners[1] == corners[2] || corners[2] == corners[0])
                return BadDetail;
            for (int32_t k = 0; k < 3; ++k)
                if (corners[k] >= poly.vertCount + detail.vertCount)
                    return BadDetail;
            constexpr unsigned char AnyOutlineEdge =
                DT_DETAIL_EDGE_BOUNDARY | DT_DETAIL_EDGE_BOUNDARY << 2 | DT_DETAIL_EDGE_BOUNDARY << 4;
            outlined = outlined || (corners[3] & AnyOutlineEdge) != 0;
        }
        if (!outlined)
            return BadDetail;
    }
    // addTile threads every link onto its free list from the last one back, and the connections
    // take links from that list as long as it lasts: with none the list starts before the array and
    // runs into the detail data after it, and too few leave edges the tile has without a way across.
    if (header.maxLinkCount < linksneeded)
        return TooFewLinks;
    if (const char* cause = CheckPolygonShapes(data + verts, data + polys, header.polyCount))
        return cause;
    for (int32_t i = 0; i < header.bvNodeCount; ++i)
    {
        dtBVNode node;
        std::memcpy(&node, data + bvtree + int64_t(i) * sizeof(dtBVNode), sizeof(node));
        if (node.i >= header.polyCount || (node.i < 0 && int64_t(i) - node.i > header.bvNodeCount))
            return BadTree;
    }
    return nullptr;
}

bool NavTile::AddToMesh()
{
    System::CallHooks(System::NavigationTileHook, "");
    ReleaseGeometry();
    if (tileref)
    {
        mesh->detourmesh->removeTile(tileref, nullptr, nullptr);
        tileref = 0;
    }
    if (!tiledata)
        return false;
    if (polymesh)
        debugger->DrawPolyMesh(*polymesh);
    FreeRecastObjects();
    unsigned char* data = tiledata;
    const int32_t size = tiledatasize;
    tiledata = nullptr;
    tiledatasize = 0;
    if (const char* cause = CheckData(data, size))
    {
        System::Print("Warning: Navigation tile (" + std::to_string(gridx) + ", " + std::to_string(gridz) + ") " +
                      cause + " and is left out.");
        dtFree(data);
        debugger->Clear();
        return false;
    }
    dtTileRef added = 0;
    if (dtStatusFailed(mesh->detourmesh->addTile(data, size, DT_TILE_FREE_DATA, 0, &added)))
    {
        dtFree(data);
        Debug::Error("dtNavMesh::addTile failed");
    }
    tileref = added;
    return true;
}

void NavTile::Serialize(ByteStream* stream)
{
    stream->WriteInt(int32_t(debugger->surfaces.size()));
    for (Surface* surface : debugger->surfaces)
    {
        stream->WriteInt(surface->primitivetype);
        const int32_t vertices = surface->CountVertices();
        stream->WriteInt(vertices * 12);
        if (vertices > 0)
            stream->Write(surface->arrays[Surface::Positions]->data->buffer, vertices * 12);
        const int32_t count = surface->CountIndices();
        std::vector<uint16_t> indices(size_t(count), 0);
        for (int32_t i = 0; i < count; ++i)
            indices[size_t(i)] = uint16_t(surface->GetIndiceVertex(i));
        stream->WriteInt(count * 2);
        if (count > 0)
            stream->Write(indices.data(), count * 2);
    }
    const dtMeshTile* tile = tileref ? mesh->detourmesh->getTileByRef(tileref) : nullptr;
    if (!tile || tile->dataSize <= 0)
    {
        stream->WriteInt(0);
        return;
    }
    stream->WriteInt(tile->dataSize);
    stream->Write(tile->data, tile->dataSize);
}

void NavTile::Deserialize(ByteStream* stream)
{
    ReadRecord(stream);
}

NavTile::Record NavTile::ReadRecord(ByteStream* stream)
{
    // A build under way is dropped; what it would add is replaced by the record.
    if (thread)
        FreeBuildData();
    if (tileref)
    {
        mesh->detourmesh->removeTile(tileref, nullptr, nullptr);
        tileref = 0;
    }
    dtFree(tiledata);
    tiledata = nullptr;
    tiledatasize = 0;
    debugger->Clear();
    const int32_t count = stream->ReadInt();
    if (count < 0 || count > StreamBytesLeft(stream) / SurfaceEntryBytes)
        return Refuse(RecordCorrupt);
    // More surfaces than a build makes are read through without making any: each would hold a
    // surface of a kilobyte for every 12 bytes of its entry.
    bool refused = count > MaxDebugSurfaces;
    for (int32_t s = 0; s < count; ++s)
    {
        const int32_t type = stream->ReadInt();
        const int32_t positionbytes = stream->ReadInt();
        if (positionbytes < 0 || positionbytes > StreamBytesLeft(stream))
            return Refuse(RecordCorrupt);
        std::vector<float> positions(size_t(positionbytes / 12) * 3);
        stream->Read(positions.data(), int32_t(positions.size() * sizeof(float)));
        stream->Seek(stream->GetPos() + positionbytes % 12);
        const int32_t indexbytes = stream->ReadInt();
        if (indexbytes < 0 || indexbytes > StreamBytesLeft(stream))
            return Refuse(RecordCorrupt);
        std::vector<uint16_t> indices(size_t(indexbytes / 2));
        stream->Read(indices.data(), int32_t(indices.size() * 2));
        stream->Seek(stream->GetPos() + indexbytes % 2);
        const int64_t vertices = int64_t(positions.size() / 3);
        bool readable = type >= Surface::Triangles && type <= Surface::Points && positionbytes % 12 == 0 &&
                        indexbytes % 2 == 0;
        for (uint16_t index : indices)
            readable = readable && index < vertices;
        refused = refused || !readable;
        if (refused)
            continue;
        Surface* surface = Surface::Create();
        if (!surface)
            continue;
        debugger->surfaces.push_back(surface);
        surface->SetMaterial(debugger->GetMaterial());
        surface->primitivetype = type;
        for (size_t v = 0; v < positions.size(); v += 3)
            surface->AddVertex(positions[v], positions[v + 1], positions[v + 2], 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
        for (uint16_t index : indices)
            surface->AddIndice(index);
        surface->UpdateAABB();
    }
    const int32_t size = stream->ReadInt();
    if (size < 0 || size > StreamBytesLeft(stream))
        return Refuse(RecordCorrupt);
    if (size == 0)
    {
        debugger->Clear();
        AddToMesh();
        return refused ? Refuse(RecordRefused) : RecordRead;
    }
    unsigned char* data = static_cast<unsigned char*>(dtAlloc(size_t(size), DT_ALLOC_PERM));
    if (!data)
        Debug::Error("Failed to allocate memory block of size " + std::to_string(size) + ".");
    stream->Read(data, size);
    if (refused || CheckData(data, size))
    {
        dtFree(data);
        return Refuse(RecordRefused);
    }
    tiledata = data;
    tiledatasize = size;
    AddToMesh();
    return RecordRead;
}

NavTile::Record NavTile::Refuse(Record result)
{
    FreeBuildData();
    return result;
}

} // namespace Tandrevel
