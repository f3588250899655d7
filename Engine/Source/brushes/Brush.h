#pragma once

#include "scene/Entity.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class ConvexHull;
class Face;
struct NeighbourGeometry;
class Model;
class Plane;
class Surface;

// A convex solid placed in the world as an entity: level geometry of planar faces, as editors
// build it and maps store it. Its shape is one convex hull in the brush's own space; edits change
// the hull in place and end with Build, which rebuilds windings, surfaces, bounds, normals,
// texture coordinates, the physics shape and the octree place in that order. For drawing, the
// faces that share a material are merged into one render surface, on the first draw after a
// change.
class Brush : public Entity
{
public:
    // The brush's solid (one reference); null only until a creator assigns it.
    ConvexHull* hull = nullptr;
    // Degrees: faces of a common smoothing group further apart than this keep their own normals.
    float smoothingangle = 45.0f;
    // The brush's entry in its world's brush list, when it was made in a world.
    Position brushentry;
    bool inbrushlist = false;
    // One per material (one reference each), made by the first draw after a change.
    std::vector<Surface*> rendersurfaces;
    bool rendersurfacesbuilt = false;

    // An empty brush: the caller adds vertices and faces, then calls Build.
    static Brush* Create(Entity* parent = nullptr);
    // Ready-made solids, complete and collidable. The round ones return null for sides their hull
    // refuses (too few, or past the hull's limits), with nothing made.
    static Brush* Box(float width, float height, float depth, Entity* parent = nullptr);
    static Brush* Wedge(float width, float height, float depth, Entity* parent = nullptr);
    static Brush* Cone(float width, float height, float depth, int32_t sides, Entity* parent = nullptr);
    static Brush* Cylinder(float width, float height, float depth, int32_t sides, Entity* parent = nullptr);
    static Brush* Sphere(float width, float height, float depth, int32_t sides, Entity* parent = nullptr);

    Brush();
    ~Brush() noexcept(false) override;

    int32_t GetClass() override;
    std::string GetClassName() override;
    // A convex hull of every hull vertex, on a brush with a body; the arguments are ignored and
    // the answer is true.
    bool BuildShape(bool dynamic = false, bool recursive = true) override;
    // The hull's entry face, in world space; the children through the entity's pick. Non-finite
    // arguments pick nothing.
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
              bool recursive = false, int32_t collisiontype = 0) override;
    // The global box is the box of the transformed vertices.
    void UpdateAABB(int32_t flags) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // A copy copies the hull and builds its own surfaces from it: counted by its faces' corners.
    int64_t BudgetBytes() override;
    void UpdateTransform() override;
    void SetMaterial(Material* material, bool recursive = false) override;
    using Entity::SetMaterial;
    void Draw(Camera* camera, bool recursive, bool passflag) override;

    // Every face's coordinates anew; the face count.
    virtual int32_t UpdateTexCoords();
    // The target gets its own copy of the hull, then the entity's properties.
    virtual void CopyTo(Brush* target, int32_t mode);
    using Entity::CopyTo;
    virtual Face* GetFace(int32_t index);
    // Moves the origin to the centre of the global bounds; the geometry stays in place.
    virtual void CenterPivot();
    // Moves the vertices into world space and makes the matrix the identity.
    virtual void BakeTransform();
    // The vertex and its surfaces move; the navigation mesh is told. The rest waits for Build.
    virtual void SetVertexPosition(int32_t index, float x, float y, float z);
    virtual Vec3 GetVertexPosition(int32_t index);
    virtual int32_t AddVertex(const Vec3& position);
    virtual int32_t AddVertex(float x, float y, float z);
    // A new face with the brush's material.
    virtual Face* AddFace();
    virtual void Build();
    // Build without the shape step, for a caller that gives the brush its shape later (or merges
    // it away): the rest of Build in its order.
    void BuildWithoutShape();
    virtual int32_t CountFaces();
    // About the hull's centre; nothing else changes.
    virtual void Scale(float x, float y, float z);
    // In the brush's own space, about its origin; the local and global bounds follow.
    virtual void TranslateVertices(float x, float y, float z);
    // Does nothing.
    virtual void RotateVertices(float x, float y, float z);
    virtual void ScaleVertices(float x, float y, float z);
    // Corner normals: each corner sums the normals of the faces around it, in its own brush and
    // in touching brushes, that share a smoothing group and lie within the smoothing angle.
    virtual void UpdateNormals();
    virtual void BakeTextureRotation();
    // The base planes carried from one space into another.
    virtual void TransformTextureAxes(const Mat4& from, const Mat4& to);
    // Keeps the textures where they are while the brush moves by (x, y, z) (mode 0) or turns
    // about X, Y or Z (modes 1 to 3) around the pivot or the brush's own origin.
    virtual void LockTextures(float x, float y, float z, int32_t mode, bool pivotgiven, float pivotx, float pivoty,
                              float pivotz);
    // Overlap with a face of the other brush, or with the whole of it for null.
    virtual bool Intersects(Brush* other, Face* face);
    // Overlap with the model's triangle surfaces; the model is not changed.
    virtual bool IntersectsModel(Model* model);
    bool IntersectsPoint(const Vec3& point, float radius) override;
    // Cuts the brush by a world plane into the parts behind it and in front of it, written (and
    // built) into the given brushes; the plane comes back in this brush's space. False, with no
    // output touched, when both outputs are null or the plane does not cross the hull by more
    // than epsilon.
    virtual bool Slice(Plane* plane, Brush* behind, Brush* infront, float epsilon, Face* captemplate);
    // A face of target through the listed vertices, ordered by angle in the plane; false for
    // fewer than three distinct corners.
    virtual bool BuildCapFace(Plane* plane, const std::vector<int32_t>& vertices, Brush* target,
                              Face* captemplate);
    // The first vertex nearer than tolerance, or a new one.
    virtual int32_t FindOrAddVertex(const Vec3& position, float tolerance);
    virtual void ClearRenderSurfaces();
    // The render surface of the material, made when missing; the brush keeps the reference.
    virtual Surface* GetRenderSurface(Material* material);

private:
    // A creator's tail: driver, surfaces, normals when smoothed, bounds, octree place, parent and
    // shape.
    static Brush* Finish(ConvexHull* hull, bool smoothed, bool immediate, Entity* parent);
    void BuildRenderSurfaces();
    // Build's steps, the shape among them when asked.
    void Rebuild(bool shape);
    // The touching brushes' vertices, faces and normals, in this brush's space.
    void GatherNeighbours(NeighbourGeometry& around);
    // Builds the overlay surfaces when the hull lacks them, with the brush's matrix, and their
    // materials when they lack them.
    void EnsureWireframe();
};

} // namespace Tandrevel
