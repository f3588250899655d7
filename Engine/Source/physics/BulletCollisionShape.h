#pragma once

#include "core/AABB.h"
#include "core/Mat4.h"
#include "core/Vec3.h"
#include "physics/UserMeshCollideDesc.h"

#include <cstdint>
#include <memory>
#include <vector>

class btCollisionShape;

namespace Tandrevel
{

// A handle to one piece of collision geometry placed in shape space. Copies share the geometry,
// which lives as long as any handle does, so a shape that is reset or reloaded never frees what
// bodies still collide with. Bullet shapes have no placement of their own: the offset beside the
// geometry carries it. The engine's own mass properties, polygons, casts and buoyancy live here,
// computed from the geometry as stated rather than from Bullet's approximations.
class BulletCollisionShape
{
public:
    enum class Kind : uint8_t
    {
        Empty,
        Box,
        Sphere,
        Cylinder,
        Cone,
        Capsule,
        Hull,
        Mesh,
        Heightfield,
        UserMesh
    };

    struct Geometry;

    // The most corners a hull may have. Shrinking a hull by the margin grows faster than its
    // corners (a sphere of 16,384 points shrinks in half a second, of 65,536 in 2.5), and so does
    // every support query of a body that holds it; game hulls have tens to hundreds.
    static constexpr int MaxHullCorners = 16384;
    // How far from the origin, along each axis, a hull's points may lie. A hull's volume and mass
    // sum products of three coordinates in single precision, which past about 3.8e12 overflow.
    static constexpr double MaxHullCoordinate = 1e12;

    // Geometry space to shape space: rotation rows of unit length and a translation.
    Mat4 offset;

    // An empty collision: collides with nothing, has no volume.
    BulletCollisionShape();

    // Full size of the box; the cylinder, cone and capsule lie along the library's X axis with
    // the capsule's height measured tip to tip.
    static BulletCollisionShape Box(const Vec3& size, const Mat4& offset);
    static BulletCollisionShape Sphere(float radius, const Mat4& offset);
    static BulletCollisionShape Cylinder(float radius, float height, const Mat4& offset);
    static BulletCollisionShape Cone(float radius, float height, const Mat4& offset);
    static BulletCollisionShape Capsule(float radius, float height, const Mat4& offset);
    // The hull of the points (x, y, z each); points closer than 0.01 count as one (PointMerge).
    // Points that enclose no volume give an empty collision, and ok false; so does a hull of more
    // than MaxHullCorners corners, with "Error: A convex hull of N corners has more than the 16384
    // a hull may have.", and one with a point farther than MaxHullCoordinate from the origin along
    // an axis, with "Error: A convex hull's point lies N from the origin along an axis, farther
    // than the 1e+12 a hull's points may lie.".
    static BulletCollisionShape Hull(const float* points, size_t count, bool& ok);
    // A static mesh of a triangle soup (nine floats per triangle); a hit reports the triangle's
    // index in the soup.
    static BulletCollisionShape Mesh(const std::vector<float>& triangles);
    // The same on the whole triangles of a shared soup, without copying them.
    static BulletCollisionShape Mesh(std::shared_ptr<const std::vector<float>> soup);
    // A new mesh of this one's triangles and the given ones after them; a hit on an added
    // triangle reports triangle 0. An empty collision for anything but a mesh.
    BulletCollisionShape WithTriangles(const std::vector<float>& triangles) const;
    // Samples of r x r heights, grid point (i, j) = sample j * r + i at (i * spacing,
    // sample * range / 65535, j * zspacing). The collision reads the samples in place.
    static BulletCollisionShape Heightfield(int32_t resolution, const uint16_t* samples, float spacing, float zspacing,
                                            float range);

    // A static mesh of the box whose triangles the owner's callbacks make on demand; rays never
    // meet it through the library, only through the ray-hit callback.
    static BulletCollisionShape UserMesh(const Vec3& min, const Vec3& max, void* userData,
                                         UserMeshCollideDesc::Collide collide,
                                         UserMeshCollideDesc::RayHit rayHit,
                                         UserMeshCollideDesc::AABBTest aabbTest);
    // A user mesh forgets its owner, in every handle that shares it: no faces from then on.
    void Detach() const;

    Kind GetKind() const;
    bool IsEmpty() const { return GetKind() == Kind::Empty; }
    // Box, sphere, cylinder, cone, capsule and hull: the shapes that can move and float.
    bool IsConvex() const;
    btCollisionShape* GetShape() const;
    // The same geometry, shared.
    BulletCollisionShape Instance() const { return *this; }

    // Bounds in shape space; an empty collision gives a zero box.
    AABB GetAABB() const;
    // Unit-mass inertia about the centre of mass, diagonal in shape axes, and the centre;
    // meshes, heightfields and empty collisions give zeros.
    void GetMassProperties(Vec3& centre, Vec3& inertia, float& volume) const;
    // The same for a set of collisions as one rigid whole: the centre of their convex volume and
    // the unit-mass inertia about it by the parallel-axis rule (each part diagonal in its axes).
    static void GetMassProperties(const std::vector<BulletCollisionShape>& parts, Vec3& centre, Vec3& inertia,
                                  float& volume);
    // The volume of a convex collision placed by the matrix (rotation rows of unit length) below
    // the water height, and the centre of that volume; 0 for the rest. whole is the volume of
    // the same polygons, so that the share under water is exact for the round shapes too.
    float GetSubmergedVolume(const Mat4& placement, float waterHeight, Vec3& centre, float& whole) const;
    // The closed surface of a convex collision as polygons in shape space (a fixed tessellation
    // for the round primitives: 16 segments around, 8 rings per half sphere).
    void GetPolygons(std::vector<std::vector<Vec3>>& polygons) const;

    // Ray from a to b in shape space: the hit fraction (below 1), the normal and the triangle. A
    // user mesh asks its ray-hit callback.
    bool RayCast(const Vec3& a, const Vec3& b, float& fraction, Vec3& normal, int32_t& triangle) const;
    // A convex Bullet shape placed by moverOffset, translated by a to b without turning, against
    // this one at rest; the fraction and normal of the first contact. False for a shape that
    // is not convex.
    bool ConvexCast(btCollisionShape* mover, const Mat4& moverOffset, const Vec3& a, const Vec3& b,
                    float& fraction, Vec3& normal) const;
    // The raw heightfield samples, or null.
    uint16_t* GetHeightSamples() const;

private:
    std::shared_ptr<Geometry> geometry;
};

} // namespace Tandrevel
