#pragma once

#include "core/Object.h"

#include <cstdint>

namespace Tandrevel
{

class Face;

// The line two faces of a convex hull share. It holds no references: the hull owns its edges
// and faces and deletes them together.
class Edge : public Object
{
public:
    // Hull vertex indices, in the order the first face that owns the edge lists them.
    int32_t vertex0 = 0;
    int32_t vertex1 = 0;
    // The first face that listed the edge, and the second (null while only one shares it).
    Face* face0 = nullptr;
    Face* face1 = nullptr;

    std::string GetClassName() override;

    // A new edge with the same four fields.
    virtual Edge* Copy();
};

} // namespace Tandrevel
