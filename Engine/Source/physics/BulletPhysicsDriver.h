#pragma once

#include "physics/PhysicsDriver.h"

#include <cstdint>
#include <string>
#include <vector>

class btMultiSphereShape;

namespace Tandrevel
{

class BulletShape;

// The physics driver on Bullet. Scripts know it as "NewtonDynamicsPhysicsDriver", the name its
// class answers, so that pushed drivers find their registered type.
class BulletPhysicsDriver : public PhysicsDriver
{
public:
    BulletPhysicsDriver();
    ~BulletPhysicsDriver() noexcept(false) override;

    std::string GetClassName() override;

    // A new driver (reference count 1) that is not made current.
    static BulletPhysicsDriver* Create();

    Simulation* CreateSimulation() override;
    Shape* CreateShape() override;
    Body* CreateBody() override;
    Joint* CreateJoint() override;
    Shape* CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                     float depth) override;
    Shape* CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                          float depth) override;
    Shape* CreateCone(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                      float depth) override;
    Shape* CreateSphere(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                        float depth) override;
    Shape* CreateConvexHullFromPoints(std::vector<float> points, Shape* shape) override;
    // One more hull of the surface's vertices (an empty collision when they enclose no volume).
    Shape* CreateConvexHull(Surface* surface, Shape* shape) override;
    // One more mesh of the surface's triangles; null for a surface without triangles or of
    // another primitive type.
    Shape* CreatePolyMesh(Surface* surface, Shape* shape) override;
    // Always null.
    Shape* CreateConvexDecomposition(Surface* surface) override;
    // Null for a resolution below 2 or above 32767 and for a spacing or range that is not finite.
    Shape* CreateHeightfield(int32_t resolution, uint16_t* heights, float spacing, float range, int32_t data,
                             float zspacing = 0) override;
    Shape* CreateCapsule(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                         float depth) override;
    Shape* CreateUserMesh(const Vec3& min, const Vec3& max, void* userData,
                          UserMeshCollideDesc::Collide collide, UserMeshCollideDesc::RayHit rayHit,
                          UserMeshCollideDesc::AABBTest aabbTest,
                          UserMeshCollideDesc::FacesInAABB facesInAABB) override;
    CharacterController* CreateCharacterController(Entity* entity, float radius, float height, float stepheight,
                                                   float maxslope, float crouchheight) override;
    Vehicle* CreateVehicle(Entity* chassis) override;

    // Make the shape the primitive as the creators do; true.
    virtual bool AddBox(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll, float width,
                        float height, float depth);
    virtual bool AddCylinder(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll,
                             float width, float height, float depth);
    virtual bool AddCone(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll, float width,
                         float height, float depth);
    virtual bool AddSphere(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll,
                           float width, float height, float depth);

    // The builders behind the surface creators, fed with points or a triangle soup (nine floats a
    // triangle): one more hull (an empty collision when the points enclose no volume), or one
    // more mesh of the triangles. Neither computes the bounds.
    void AppendConvexHull(BulletShape* shape, std::vector<float> points);
    void AppendPolyMesh(BulletShape* shape, std::vector<float> triangles);

    // The primitive from a record of a shape file: position, rotation and size.
    void SetPrimitiveOf(Shape* shape, int32_t kind, const Vec3& position, const Vec3& rotation, const Vec3& size);

    // The unit sphere that picks with a radius scale per axis; owned.
    btMultiSphereShape* GetPickSphere();

private:
    btMultiSphereShape* pickSphereCollision = nullptr;

    Shape* CreatePrimitive(int32_t kind, float x, float y, float z, float pitch, float yaw, float roll, float width,
                           float height, float depth);
    void SetPrimitive(Shape* shape, int32_t kind, float x, float y, float z, float pitch, float yaw, float roll,
                      float width, float height, float depth);
};

// The name scripts know the driver by: the binding generator cannot rename a class.
using NewtonDynamicsPhysicsDriver = BulletPhysicsDriver;

} // namespace Tandrevel
