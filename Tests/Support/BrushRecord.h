#pragma once

#include "SceneWriter.h"

#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Object.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// A map's brush record of the hull placed at (x, y, z): its vertices, and its faces in the hull's
// order with their corners and smoothing groups, the material path on every face. The hull is
// released.
inline SceneWriter::Record BrushRecord(int32_t id, ConvexHull* hull, float x, float y, float z,
                                       const std::string& material = "")
{
    SceneWriter::Record record;
    record.classcode = Object::BrushClass;
    record.id = id;
    record.position = {x, y, z};
    record.matrix[12] = x;
    record.matrix[13] = y;
    record.matrix[14] = z;
    for (const Vec3& v : hull->vertices)
        record.vertices.push_back({v.x, v.y, v.z});
    for (Face* face : hull->faces)
    {
        SceneWriter::Face written;
        written.indices = face->corners;
        written.smoothing = face->smoothinggroups;
        written.material = material;
        record.faces.push_back(written);
    }
    hull->Release();
    return record;
}

} // namespace Tandrevel
