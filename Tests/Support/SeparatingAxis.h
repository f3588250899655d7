#pragma once

#include "brushes/ConvexHull.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "core/AABB.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace Tandrevel
{

// A convex solid as the exact separating-axis test needs it: its corners, face normals and edge
// directions.
struct ConvexSolid
{
    std::vector<Vec3> corners;
    std::vector<Vec3> normals;
    std::vector<Vec3> directions;

    static ConvexSolid Of(const AABB& box)
    {
        ConvexSolid solid;
        for (int i = 0; i < 8; ++i)
            solid.corners.emplace_back(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                       i & 4 ? box.max.z : box.min.z);
        solid.normals = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
        solid.directions = solid.normals;
        return solid;
    }

    static ConvexSolid Of(ConvexHull* hull)
    {
        ConvexSolid solid;
        solid.corners = hull->vertices;
        for (Face* face : hull->faces)
            solid.normals.push_back(face->plane.GetNormal());
        for (Edge* edge : hull->edges)
            solid.directions.push_back(hull->vertices[edge->vertex1] - hull->vertices[edge->vertex0]);
        return solid;
    }
};

// The largest gap between the two solids' projections over every separating axis: positive when
// they are apart, negative (the least overlap) when they intersect, near 0 when they touch.
inline float Separation(const ConvexSolid& a, const ConvexSolid& b)
{
    std::vector<Vec3> axes = a.normals;
    axes.insert(axes.end(), b.normals.begin(), b.normals.end());
    for (const Vec3& da : a.directions)
        for (const Vec3& db : b.directions)
            axes.push_back(da.Cross(db));
    float separation = -FLT_MAX;
    for (Vec3 axis : axes)
    {
        const float length = axis.Length();
        if (length < 1e-6f)
            continue;
        axis = axis / length;
        float amin = FLT_MAX, amax = -FLT_MAX, bmin = FLT_MAX, bmax = -FLT_MAX;
        for (const Vec3& p : a.corners)
        {
            amin = std::min(amin, axis.Dot(p));
            amax = std::max(amax, axis.Dot(p));
        }
        for (const Vec3& p : b.corners)
        {
            bmin = std::min(bmin, axis.Dot(p));
            bmax = std::max(bmax, axis.Dot(p));
        }
        separation = std::max(separation, std::max(bmin - amax, amin - bmax));
    }
    return separation;
}

} // namespace Tandrevel
