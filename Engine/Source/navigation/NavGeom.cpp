/*
 * Gives tile builds raw access to a surface's triangles in world space. IsReadable checks the
 * layout and indices beforehand; CountTriangles and GetTriangle then rely on that check and test
 * almost nothing themselves.
 */
#include "navigation/NavGeom.h"

#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"

#include <cstring>

namespace Tandrevel
{

bool NavGeom::IsReadable() const
{
    if (!surface || surface->GetRefCount() < 1 || surface->primitivetype != Surface::Triangles)
        return false;
    // Must come before CountTriangles, which divides by this size.
    if (surface->bytesperindice != 2 && surface->bytesperindice != 4)
        return false;
    const VertexArray* positions = surface->arrays[Surface::Positions];
    if (!positions || positions->type != VertexArray::Float || positions->components != 3)
        return false;
    const int64_t vertices = surface->CountVertices();
    // Indices left over after the last whole triangle are not checked, because GetTriangle is not
    // asked for them: 8 indices make 2 triangles, so 6 are tested.
    const int32_t indices = CountTriangles() * 3;
    for (int32_t i = 0; i < indices; ++i)
    {
        const int64_t vertex = surface->GetIndiceVertex(i);
        if (vertex < 0 || vertex >= vertices)
            return false;
    }
    return true;
}

int32_t NavGeom::CountTriangles() const
{
    if (!surface->indices)
        return 0;
    return surface->indices->data->size / surface->bytesperindice / 3;
}

void NavGeom::GetTriangle(int32_t triangle, float corners[3][3]) const
{
    const char* indices = surface->indices->data->buffer;
    const char* positions = surface->arrays[Surface::Positions]->data->buffer;
    for (int32_t corner = 0; corner < 3; ++corner)
    {
        // Computed in 64 bits, since three times a large triangle number, and the byte offset
        // after it, can pass the int32_t range.
        const int64_t at = int64_t(triangle) * 3 + corner;
        uint32_t vertex = 0;
        if (surface->bytesperindice == 2)
        {
            uint16_t narrow;
            std::memcpy(&narrow, indices + at * 2, 2);
            vertex = narrow;
        }
        else
            std::memcpy(&vertex, indices + at * 4, 4);
        float local[3];
        // Positions are read as three tightly packed floats, 12 bytes a vertex, the layout
        // IsReadable insists on.
        std::memcpy(local, positions + int64_t(vertex) * 12, 12);
        const Vec3 world = matrix * Vec3(local[0], local[1], local[2]);
        corners[corner][0] = world.x;
        corners[corner][1] = world.y;
        corners[corner][2] = world.z;
    }
}

} // namespace Tandrevel
