#pragma once

#include "core/Object.h"
#include "core/Plane.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class ConvexHull;
class Material;

// One planar, convex polygon of a convex hull: its corners index the hull's vertices.
class Face : public Object
{
public:
    // The owner; a face never exists without it.
    ConvexHull* hull = nullptr;
    // Outward once the hull has oriented its faces.
    Plane plane;
    // The hull vertex of each corner, in winding order.
    std::vector<int32_t> corners;
    // One entry per hull vertex: the corner that uses it, or -1.
    std::vector<int32_t> cornermap;

    std::string GetClassName() override;

    virtual Material* GetMaterial();
    // Makes the vertex the next corner; returns the corner count. Raises "Vertex index out of
    // range." for an index that is not one of the hull's vertices.
    virtual int32_t AddVertex(int32_t vertex);
    virtual int32_t CountVertices();
    // The hull vertex of a corner.
    virtual int32_t GetVertex(int32_t corner);
    // The corner that uses the hull vertex, or -1.
    virtual int32_t FindVertex(int32_t vertex);
    // Through the first three corners; fewer give the zero plane.
    virtual void UpdatePlane();
    // Inverts the face when a hull vertex that is not one of its corners lies in front of it.
    virtual void Orient();
    // Reverses the winding and flips the plane.
    virtual void Invert();
    // The face's position in its hull's face list, or -1.
    virtual int32_t GetIndex();

private:
    // Brush faces carry materials; until they do, a face has none, so no pick skips it.
    Material* material = nullptr;
};

} // namespace Tandrevel
