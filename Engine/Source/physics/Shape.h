#pragma once

#include "core/AABB.h"
#include "core/Vec3.h"
#include "scene/Asset.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class PickInfo;
class Surface;
class Stream;

// The collision geometry of an entity: a primitive, a set of convex hulls, a triangle mesh or a
// terrain heightfield. Made by the physics driver's creators or read from a ".phy" file (shared
// by path through the driver's asset map); bodies take their collisions from it at their scale.
class Shape : public Asset
{
public:
    // Kinds; files hold 1 to 6.
    static constexpr int32_t Empty = 0;
    static constexpr int32_t BoxKind = 1;
    static constexpr int32_t CylinderKind = 2;
    static constexpr int32_t ConeKind = 3;
    static constexpr int32_t SphereKind = 4;
    static constexpr int32_t ConvexHullKind = 5;
    static constexpr int32_t PolyMeshKind = 6;
    static constexpr int32_t HeightfieldKind = 9;
    static constexpr int32_t CapsuleKind = 10;
    static constexpr int32_t UserMeshKind = 11;
    // The cylinders of a character controller.
    static constexpr int32_t CharacterKind = -1;

    int32_t kind = Empty;
    // A primitive's offset, orientation (pitch, yaw, roll in degrees) and full size.
    Vec3 position;
    Vec3 rotation;
    Vec3 size;
    // Bounds of all sub-shapes in shape space.
    AABB aabb;
    // The shape drawn for debugging, built on demand and kept until Reset: filled triangles
    // (mode 0) and closed outlines of line segments (mode 1). Owned.
    Surface* debugSurfaces[2] = {};

    std::string GetClassName() override;

    // Reads the ".phy" file of the asset path; false leaves an empty shape.
    bool Reload(int32_t flags) override;
    void Reset() override;

    // The debug surface of the mode, owned by the shape (no reference for the caller); null for
    // another mode and for a heightfield, which the terrain draws itself.
    virtual Surface* BuildDebugModel(int32_t mode) = 0;
    virtual void Update() = 0;
    // A ray (radius exactly zero) or a sphere of the radius cast from p0 to p1 against the shape,
    // in shape space. With closest the nearest hit is written to the pick; without it, a sphere
    // hit returns true and leaves the pick alone.
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest) = 0;
    // The other shape moved from p0 to p1 without turning, against this one at rest.
    virtual bool Sweep(Shape* other, const Vec3& p0, const Vec3& p1, PickInfo& pick, bool closest) = 0;
    // A new surface (of the current graphics driver) of a triangle mesh's triangles whose bounds
    // meet the box, in shape space, positions only; null for other kinds or when none meet it.
    virtual Surface* GetTrianglesInAABB(const AABB& box) = 0;
    // A heightfield's own samples, edited in place; null for other kinds and for index 1.
    virtual uint16_t* GetHeightData(int32_t index) = 0;
    virtual bool Save(const std::string& path);
    // Writes the file to the stream and releases the stream. False, with an error line, for a
    // shape the format cannot hold (capsules, heightfields, user meshes, mixed sub-shapes).
    virtual bool Write(Stream* stream) = 0;

    static Shape* Box(float x = 0, float y = 0, float z = 0, float pitch = 0, float yaw = 0, float roll = 0,
                      float width = 1, float height = 1, float depth = 1);
    static Shape* Cylinder(float x = 0, float y = 0, float z = 0, float pitch = 0, float yaw = 0, float roll = 0,
                           float width = 1, float height = 1, float depth = 1);
    static Shape* Cone(float x = 0, float y = 0, float z = 0, float pitch = 0, float yaw = 0, float roll = 0,
                       float width = 1, float height = 1, float depth = 1);
    static Shape* Sphere(float x = 0, float y = 0, float z = 0, float pitch = 0, float yaw = 0, float roll = 0,
                         float width = 1, float height = 1, float depth = 1);
    static Shape* Capsule(float x = 0, float y = 0, float z = 0, float pitch = 0, float yaw = 0, float roll = 0,
                          float width = 1, float height = 1, float depth = 1);
    // Null for a null surface.
    static Shape* ConvexHull(Surface* surface);
    static Shape* PolyMesh(Surface* surface);
    static Shape* ConvexDecomposition(Surface* surface);
    // A ".phy" file, shared through the driver's asset map unless Unmanaged.
    static Shape* Load(const std::string& path, int32_t flags = 0, uint64_t fileid = 0);

protected:
    // Whether the file format can hold the shape as it is.
    virtual bool CanWrite() = 0;
    // Reads the records of an open file after its header; false when the file is corrupt.
    bool ReadRecords(Stream* stream);
};

} // namespace Tandrevel
