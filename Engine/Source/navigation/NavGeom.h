#pragma once

#include "core/Mat4.h"

#include <cstdint>

namespace Tandrevel
{

class Surface;

// One piece of geometry a navigation tile gathered: a triangle surface and the matrix that takes
// its vertices to world space. Copies share the surface without touching its count: the tile's
// geometry list holds exactly one reference per entry and releases it.
class NavGeom
{
public:
    Surface* surface = nullptr;
    Mat4 matrix;

    NavGeom() = default;
    NavGeom(Surface* surface, const Mat4& matrix) : surface(surface), matrix(matrix) {}

    // On the main thread, before a build: whether a worker may read the surface. It must be alive,
    // of triangles, and every index of a whole triangle must name one of its vertices.
    bool IsReadable() const;
    // The number of whole triangles.
    int32_t CountTriangles() const;
    // The three corners of a triangle in world space. Reads the surface's arrays directly and
    // raises nothing, so a worker thread may call it on a readable entry.
    void GetTriangle(int32_t triangle, float corners[3][3]) const;
};

} // namespace Tandrevel
