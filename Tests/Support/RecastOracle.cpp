/*
 * Turns world-space triangles into the bytes of one Detour tile by running Recast's stages in
 * turn: rasterise, filter, compact, erode, split into regions, trace contours, build polygons and
 * their detail, then pack. Each stage works on what the earlier ones left, so their order is
 * fixed. The Recast intermediates are held by RecastPointer, which frees them on the early returns
 * too.
 */
#include "RecastOracle.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Tandrevel
{

namespace
{

// Recast has a separate free function for each structure; as a template argument it costs the
// pointer no storage.
template <class T, void (*Free)(T*)> struct RecastFree
{
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)> using RecastPointer = std::unique_ptr<T, RecastFree<T, Free>>;

// 63 when the triangle's normal, (c1 - c0) x (c2 - c0), leans less than 45 degrees from up:
// cos^2 of its angle, y^2 / |n|^2, above one half.
unsigned char OracleArea(const float* c)
{
    const double ax = c[3] - c[0], ay = c[4] - c[1], az = c[5] - c[2];
    const double bx = c[6] - c[0], by = c[7] - c[1], bz = c[8] - c[2];
    const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    // Testing ny first rejects ceilings, whose squared cosine would pass as well, and keeps a
    // zero-area triangle from dividing 0 by 0. Corners (0,0,0), (0,0,1), (1,0,0) give ny = 1,
    // walkable; with the last two swapped ny is -1.
    return ny > 0 && ny * ny / (nx * nx + ny * ny + nz * nz) > 0.5 ? RC_WALKABLE_AREA : RC_NULL_AREA;
}

} // namespace

std::vector<unsigned char> BuildRecastTile(const RecastOracleTile& tile, const std::vector<float>& triangles)
{
    const rcConfig& cfg = tile.config;
    // False turns off the context's logging and timers.
    rcContext context(false);
    RecastPointer<rcHeightfield, rcFreeHeightField> solid(rcAllocHeightfield());
    if (!solid || !rcCreateHeightfield(&context, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return {};
    const float reach = 2.0f * tile.agentradius;
    for (size_t t = 0; t + 9 <= triangles.size(); t += 9)
    {
        const float* c = &triangles[t];
        // Triangles more than two agent radii beside the tile are left out, as the engine does.
        const float lo[3] = {std::min({c[0], c[3], c[6]}) - reach, std::min({c[1], c[4], c[7]}),
                             std::min({c[2], c[5], c[8]}) - reach};
        const float hi[3] = {std::max({c[0], c[3], c[6]}) + reach, std::max({c[1], c[4], c[7]}),
                             std::max({c[2], c[5], c[8]}) + reach};
        bool apart = false;
        // Only x and z carry the margin. With radius 0.4 a triangle ending at x = -0.7 still
        // counts for a box starting at 0, one ending at -0.9 doesn't.
        for (int i = 0; i < 3; ++i)
            apart = apart || lo[i] > tile.boxmax[i] || hi[i] < tile.boxmin[i];
        if (apart)
            continue;
        // The area is judged on the corners in their original order, not the swapped one passed
        // here. The closing 1 lets merging spans whose tops lie within one cell height keep the
        // larger area id.
        rcRasterizeTriangle(&context, c, c + 6, c + 3, OracleArea(c), *solid, 1);
    }
    // This filter can make spans walkable again, so it runs before the ledge filter, whose
    // verdicts it would otherwise override.
    rcFilterLowHangingWalkableObstacles(&context, cfg.walkableClimb, *solid);
    rcFilterLedgeSpans(&context, cfg.walkableHeight, cfg.walkableClimb, *solid);
    rcFilterWalkableLowHeightSpans(&context, cfg.walkableHeight, *solid);
    RecastPointer<rcCompactHeightfield, rcFreeCompactHeightfield> compact(rcAllocCompactHeightfield());
    // Erosion comes before the regions, so that polygons keep the agent's radius away from walls;
    // the regions in turn need the distance field.
    if (!rcBuildCompactHeightfield(&context, cfg.walkableHeight, cfg.walkableClimb, *solid, *compact) ||
        !rcErodeWalkableArea(&context, cfg.walkableRadius, *compact) || !rcBuildDistanceField(&context, *compact) ||
        !rcBuildRegions(&context, *compact, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea))
        return {};
    RecastPointer<rcContourSet, rcFreeContourSet> contours(rcAllocContourSet());
    if (!rcBuildContours(&context, *compact, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours,
                         RC_CONTOUR_TESS_WALL_EDGES) ||
        contours->nconts == 0)
        return {};
    RecastPointer<rcPolyMesh, rcFreePolyMesh> polys(rcAllocPolyMesh());
    if (!rcBuildPolyMesh(&context, *contours, cfg.maxVertsPerPoly, *polys))
        return {};
    // Detour's query filter passes a polygon only when it shares a flag bit with the filter, so
    // flags of 0 would leave it unusable.
    for (int i = 0; i < polys->npolys; ++i)
        polys->flags[i] = polys->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
    RecastPointer<rcPolyMeshDetail, rcFreePolyMeshDetail> detail(rcAllocPolyMeshDetail());
    if (!rcBuildPolyMeshDetail(&context, *polys, *compact, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail))
        return {};
    dtNavMeshCreateParams params;
    // Fields not set below stay zero, which means no off-mesh connections.
    std::memset(&params, 0, sizeof(params));
    params.verts = polys->verts;
    params.vertCount = polys->nverts;
    params.polys = polys->polys;
    params.polyFlags = polys->flags;
    params.polyAreas = polys->areas;
    params.polyCount = polys->npolys;
    params.nvp = polys->nvp;
    params.detailMeshes = detail->meshes;
    params.detailVerts = detail->verts;
    params.detailVertsCount = detail->nverts;
    params.detailTris = detail->tris;
    params.detailTriCount = detail->ntris;
    // These three are in world units, unlike their namesakes in cfg, which count cells.
    params.walkableHeight = tile.agentheight;
    params.walkableRadius = tile.agentradius;
    params.walkableClimb = tile.agentclimb;
    params.tileX = tile.x;
    params.tileY = tile.z;
    // rcBuildContours takes the border off the vertices, so they are relative to the tile's own
    // corner, not to cfg.bmin.
    std::memcpy(params.bmin, tile.boxmin, sizeof(params.bmin));
    std::memcpy(params.bmax, tile.boxmax, sizeof(params.bmax));
    params.cs = cfg.cs;
    params.ch = cfg.ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (!dtCreateNavMeshData(&params, &data, &size))
        return {};
    // Detour allocated the data, so it is copied out and handed back through dtFree.
    std::vector<unsigned char> bytes(data, data + size);
    dtFree(data);
    return bytes;
}

} // namespace Tandrevel
