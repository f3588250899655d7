#pragma once

#include "physics/BulletCollisionShape.h"
#include "physics/Shape.h"
#include "physics/TriangleSoup.h"

#include <map>
#include <vector>

namespace Tandrevel
{

class Entity;

// The shape on Bullet: one collision per sub-shape (one for a primitive, a mesh or a heightfield,
// one per hull), the source data of hulls and meshes to rebuild them at other scales and write
// them back, and the casts against the shape without any body or world.
class BulletShape : public Shape
{
public:
    struct ScaleOrder
    {
        bool operator()(const Vec3& a, const Vec3& b) const { return Vec3::Before(a, b); }
    };

    std::vector<BulletCollisionShape> collisions;
    // Triangles in the mesh of entry 0.
    int32_t triangleCount = 0;
    // A heightfield's grid points per side and their spacing along X and Z.
    int32_t heightfieldResolution = 0;
    float heightfieldSpacing = 1.0f;
    float heightfieldZSpacing = 1.0f;
    int32_t heightfieldData = 0;
    // Per entry of collisions, a hull's points (x, y, z) in shape space, unscaled; empty for the
    // entries that are not hulls.
    std::vector<std::vector<float>> hullPoints;
    // The mesh as a triangle soup, nine floats per triangle, unscaled; the mesh collisions are
    // built on it.
    TriangleSoup polyMeshTriangles;
    // Hulls and meshes rebuilt at a scale, by scale and sub-shape index.
    std::map<Vec3, std::map<int32_t, BulletCollisionShape>, ScaleOrder> scaledCollisions;

    ~BulletShape() noexcept(false) override;

    void Reset() override;
    // A new empty shape of the same kind and driver.
    Asset* Copy() override;
    Surface* BuildDebugModel(int32_t mode) override;
    void Update() override;
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest) override;
    bool Sweep(Shape* other, const Vec3& p0, const Vec3& p1, PickInfo& pick, bool closest) override;
    Surface* GetTrianglesInAABB(const AABB& box) override;
    uint16_t* GetHeightData(int32_t index) override;
    bool Write(Stream* stream) override;

    // One more hull of the surface's vertices moved from one space to the other, as the driver's
    // hull creator makes it.
    virtual void AddHullSurface(Surface* surface, const Mat4& from, const Mat4& to);
    // The surface's triangles, moved from one space to the other, added to the mesh of entry 0,
    // each reporting triangle 0 to picks, and to the source triangles, so that rescaled builds
    // and the file have them. Nothing without a mesh or for a surface of another primitive type.
    virtual void AddPolyMeshSurface(Surface* surface, const Mat4& from, const Mat4& to);
    // One hull per surface of every model in the entity's subtree, moved into the root's space
    // (null: the entity's own).
    virtual void AddHullEntity(Entity* entity, Entity* root = nullptr);
    // The triangles of every model in the entity's subtree, moved into the root's space (null: the
    // entity's own), added to the mesh of entry 0 as AddPolyMeshSurface adds them.
    virtual void AddPolyMeshEntity(Entity* entity, Entity* root = nullptr);
    // The surface's triangles as a soup (nine floats each), moved from one space to the other.
    static std::vector<float> TrianglesOf(Surface* surface, const Mat4& from, const Mat4& to);
    virtual void UpdateAABB();
    // The collision of a sub-shape at a scale, for a body: shared with the shape near scale 1,
    // rebuilt (primitives) or built once and kept (hulls, meshes) at other scales. Heightfields
    // keep their size.
    virtual BulletCollisionShape Build(const Vec3& scale, int32_t index);

    // A primitive of the given kind from the shape's position, rotation and size, at a scale.
    BulletCollisionShape BuildPrimitive(int32_t primitive, const Vec3& scale) const;

protected:
    bool CanWrite() override;

private:
    using AddSurface = void (BulletShape::*)(Surface*, const Mat4&, const Mat4&);
    // Hands every surface of the models in the subtree to add, from its model's space to the root's.
    void AddEntity(Entity* entity, Entity* root, AddSurface add);
    // The nearest contact of a cast by the Part's rule: the smallest depth along the cast.
    bool Cast(const std::vector<std::pair<btCollisionShape*, Mat4>>& movers, const Vec3& p0, const Vec3& p1,
              PickInfo& pick, bool closest);
};

} // namespace Tandrevel
