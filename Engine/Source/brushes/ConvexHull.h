#pragma once

#include "core/AABB.h"
#include "core/FloatBox.h"
#include "core/Object.h"
#include "core/Plane.h"
#include "core/Vec3.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Edge;
class Face;
class PickInfo;

// A convex solid: vertex positions, planar faces whose corners index them, the edges between
// the faces and the vertices' bounding box, all in the hull's own space. It answers point,
// segment, box, plane and hull tests; every frustum and pick box is one.
class ConvexHull : public Object
{
public:
    AABB bounds;
    // Owned, in creation order; a face's index is its position here.
    std::vector<Face*> faces;
    // Owned; rebuilt by BuildEdges.
    std::vector<Edge*> edges;
    std::vector<Vec3> vertices;

    // An empty hull.
    static ConvexHull* Create();
    // Centred on the origin, spanning half of each size to either side, faces outward.
    static ConvexHull* CreateBox(float width, float height, float depth);

    ~ConvexHull() noexcept(false) override;
    std::string GetClassName() override;

    // The first face, in index order, that the segment enters through its front: the pick gets
    // that face, the crossing point and the face normal. Radius and closest are accepted and
    // ignored; with shadowCastersOnly, faces whose material casts no shadow let it pass.
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest,
                      bool shadowCastersOnly);
    // Moves every vertex and the bounds; planes stay until the next Update.
    virtual void Translate(float x, float y, float z);
    // Does nothing.
    virtual void Rotate(float x, float y, float z);
    // Raises "Face index out of range." for an index outside the faces.
    virtual Face* GetFace(int32_t index);
    virtual int32_t CountVertices();
    // Returns the new vertex's index; every face's corner map grows by one unused entry.
    virtual int32_t AddVertex(float x, float y, float z);
    virtual Face* AddFace();
    // The first edge between the two vertices, in either order, or null.
    virtual Edge* FindEdge(int32_t a, int32_t b);
    virtual void UpdateAABB();
    virtual void UpdatePlanes();
    // Edges when there are none, then planes, then bounds.
    virtual void Update();
    virtual int32_t CountFaces();
    // Inside means on the inner side of every face plane, or within radius in front of it.
    virtual bool ContainsPoint(float x, float y, float z, float radius);
    virtual bool ContainsPoint(const Vec3& point, float radius);
    virtual bool ContainsPoint(const Vec3& point);
    virtual bool IntersectsSegment(const Vec3& a, const Vec3& b);
    virtual bool IntersectsAABB(const AABB& box);
    // The same answers for plain boxes, for the culling loops.
    bool IntersectsBox(const FloatBox& box);
    // All eight corners inside.
    virtual bool ContainsAABB(const AABB& box);
    bool ContainsBox(const FloatBox& box);
    virtual bool IntersectsHull(ConvexHull* other);
    // These two only overwrite the stored position. Both raise "Vertex index out of range."
    // for an index outside the vertices, as GetVertexPosition does.
    virtual void SetVertexPosition(int32_t index, const Vec3& position);
    virtual void SetVertexPosition(int32_t index, float x, float y, float z);
    virtual Vec3 GetVertexPosition(int32_t index);
    // Turns every face's plane outward.
    virtual void OrientFaces();
    virtual void BuildEdges();
    // Whether vertices lie both more than epsilon in front of the plane and more than epsilon
    // behind it.
    virtual bool IntersectsPlane(const Plane& plane, float epsilon);

private:
    void CheckVertexIndex(int32_t index) const;
    // Whether the point lies at most tolerance in front of every face plane but skip's.
    bool OnFaces(const Vec3& point, const Face* skip, float tolerance) const;
    // The box tests' quick answers from the bounds and the box's sphere: 0 apart, 1 meeting, -1
    // not settled by them.
    int32_t QuickBoxTest(const FloatBox& box, const Vec3& center, float radius);
};

} // namespace Tandrevel
