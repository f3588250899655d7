#pragma once

#include "core/AABB.h"
#include "core/FloatBox.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Plane.h"
#include "core/Vec3.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Edge;
class Face;
class GraphicsDriver;
class Material;
class PickInfo;
class Surface;

// A convex solid: vertex positions, planar faces whose corners index them, the edges between
// the faces and the vertices' bounding box, all in the hull's own space. It answers point,
// segment, box, plane and hull tests; every frustum and pick box is one. A brush's hull also keeps
// its faces' surfaces in step when a vertex moves, merges the visible faces into one surface per
// material, and builds the editor's wireframe and face overlay surfaces. Every surface it makes
// is marked as a brush surface.
class ConvexHull : public Object
{
public:
    // The most a solid may hold: building one costs time and memory in these, and a file's claims
    // past them are refused before anything is made.
    static constexpr int32_t MaxVertices = 4096;
    static constexpr int32_t MaxFaces = 4096;
    static constexpr int32_t MaxCorners = 16384;
    static bool WithinLimits(int64_t vertices, int64_t faces, int64_t corners);

    // Makes every surface of the hull and its faces (not owned); the owner sets it before any
    // surface is built. Frustums and pick boxes have none.
    GraphicsDriver* driver = nullptr;
    AABB bounds;
    // Owned, in creation order; a face's index is its position here.
    std::vector<Face*> faces;
    // Owned; rebuilt by BuildEdges.
    std::vector<Edge*> edges;
    std::vector<Vec3> vertices;
    // Editor overlays (one reference each, null until BuildSurfaces, their materials made by
    // MakeOverlayMaterials): one vertex per hull vertex with lines along the edges of visible
    // faces; the visible faces' own surfaces one after another.
    Surface* wireframe = nullptr;
    Surface* faceoverlay = nullptr;
    // One per material, merging the visible faces of that material (one reference each).
    std::vector<Surface*> materialsurfaces;
    // Faces whose selection flag is set.
    int32_t selectedfaces = 0;

    // An empty hull.
    static ConvexHull* Create();
    // Centred on the origin, spanning half of each size to either side, faces outward. The round
    // solids return null for too few sides (3, and 4 for spheres) and for solids past the limits.
    static ConvexHull* CreateBox(float width, float height, float depth);
    // The top edge over the -x side, the slope falling toward +x.
    static ConvexHull* CreateWedge(float width, float height, float depth);
    // The base at -height/2, the apex at +height/2; sides in smoothing group 1.
    static ConvexHull* CreateCone(float width, float height, float depth, int32_t sides);
    static ConvexHull* CreateCylinder(float width, float height, float depth, int32_t sides);
    // Latitude and longitude: sides / 2 bands of sides faces each.
    static ConvexHull* CreateSphere(float width, float height, float depth, int32_t sides);

    ~ConvexHull() noexcept(false) override;
    std::string GetClassName() override;

    // The first face, in index order, that the segment enters through its front: the pick gets
    // that face, the crossing point and the face normal. Radius and closest are accepted and
    // ignored; with shadowCastersOnly, faces whose material casts no shadow let it pass.
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest,
                      bool shadowCastersOnly);
    // Releases the material surfaces; the faces forget their places in them.
    virtual void ClearSurfaces();
    // The visible faces' own surfaces merged per material, in order of first appearance.
    virtual void BuildVisibleSurfaces();
    // The index of the first material surface with that material, or -1.
    virtual int32_t FindSurface(Material* material);
    // A deep copy with one reference; it starts without material surfaces, and so does this hull
    // afterwards (the copied faces' materials clear them).
    virtual ConvexHull* Copy();
    // Moves every vertex and the bounds; planes stay until the next Update.
    virtual void Translate(float x, float y, float z);
    // Does nothing.
    virtual void Rotate(float x, float y, float z);
    // About the bounds' centre; the surfaces follow the vertices, the planes wait.
    virtual void Scale(float x, float y, float z);
    // Raises "Face index out of range." for an index outside the faces.
    virtual Face* GetFace(int32_t index);
    virtual int32_t CountVertices();
    // Returns the new vertex's index.
    virtual int32_t AddVertex(float x, float y, float z);
    virtual Face* AddFace();
    // The first edge between the two vertices, in either order, or null.
    virtual Edge* FindEdge(int32_t a, int32_t b);
    virtual void UpdateAABB();
    virtual void UpdatePlanes();
    // Edges when there are none, then planes, then bounds.
    virtual void Update();
    virtual int32_t CountFaces();
    // Overwrites the position and moves the wireframe's vertex; with updatesurfaces also the
    // vertex in every face's own, overlay and material surface. Normals, coordinates and planes
    // stay.
    virtual void SetVertexPosition(int32_t index, float x, float y, float z, bool updatesurfaces);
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
    // The faces' surfaces (built or refreshed with the owner's world matrix) and the editor
    // overlays. Asserts that a driver is set.
    virtual void BuildSurfaces(const Mat4& entitymatrix);
    // Gives each overlay that lacks one its own wireframe-shaded material. The owner calls it
    // before it first draws them: a hull that is never drawn (a brush merged into a map's models)
    // loads no shader.
    void MakeOverlayMaterials();
    virtual void UpdateTexCoords(const Mat4& entitymatrix);
    // Turns every face's plane outward.
    virtual void OrientFaces();
    // Each corner pair of each face in order, found through a map keyed by the vertex pair.
    virtual void BuildEdges();
    // Whether vertices lie both more than epsilon in front of the plane and more than epsilon
    // behind it.
    virtual bool IntersectsPlane(const Plane& plane, float epsilon);

private:
    // A new surface from the driver, marked as a brush surface.
    Surface* MakeSurface();
    // The overlay's own wireframe-shaded material, when it has none.
    void MakeOverlayMaterial(Surface* overlay);
    // The tail every creator ends with: planes, bounds, outward faces and edges.
    void Finish();
    void CheckVertexIndex(int32_t index) const;
    // The box tests' quick answers from the bounds and the box's sphere: 0 apart, 1 meeting, -1
    // not settled by them.
    int32_t QuickBoxTest(const FloatBox& box, const Vec3& center, float radius);
};

} // namespace Tandrevel
