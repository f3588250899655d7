#pragma once

#include "physics/Collision.h"
#include "physics/UserMeshCollideDesc.h"
#include "scene/Driver.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Body;
class CharacterController;
class Entity;
class Joint;
class Material;
class Shape;
class Simulation;
class Surface;
class Vehicle;

// The factory of everything physical (simulations, shapes, bodies, controllers, joints,
// vehicles) and the keeper of the one response table of the program and of the collision
// records of the running step. A program-wide singleton made by the first GetCurrent.
class PhysicsDriver : public Driver
{
public:
    static constexpr int32_t MaxCollisionTypes = 100;
    static constexpr int32_t MaxThreads = 32;

    // Per-thread collision records: the valid records of list i are its first collisionCounts[i];
    // the lists keep their storage from step to step.
    std::array<std::vector<Collision>, MaxThreads> collisionLists;
    std::array<int32_t, MaxThreads> collisionCounts{};
    // Response of the pair (a, b) in row min(a, b), column max(a, b).
    std::array<std::array<int32_t, MaxCollisionTypes>, MaxCollisionTypes> responses{};
    // A sphere of size 1 for picks with a radius; owned.
    Shape* pickShape = nullptr;
    // The material of every shape's debug surfaces, made by the first that needs it; owned.
    Material* debugMaterial = nullptr;

    PhysicsDriver();
    // Clears the current-driver pointer when this is the current driver.
    ~PhysicsDriver() noexcept(false) override;

    // The current driver, made on first use. Adds no reference.
    static PhysicsDriver* GetCurrent();
    // Null is allowed: the next GetCurrent makes a new driver.
    static void SetCurrent(PhysicsDriver* driver);

    // Appends a record to the list of the thread; a body without an entity, or a thread index
    // outside 0 to 31, records nothing.
    virtual void AddCollision(Body* a, Body* b, const Vec3& position, const Vec3& normal, float speed,
                              int32_t thread);
    virtual void ClearCollisionResponses();
    // Types outside 0 to 99 have no cell: setting does nothing, reading answers 0.
    virtual void SetCollisionResponse(int32_t a, int32_t b, int32_t response);
    virtual int32_t GetCollisionResponse(int32_t a, int32_t b);

    virtual Simulation* CreateSimulation() = 0;
    virtual Shape* CreateShape() = 0;
    virtual Body* CreateBody() = 0;
    virtual Joint* CreateJoint() = 0;
    virtual Shape* CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width,
                             float height, float depth) = 0;
    virtual Shape* CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                  float height, float depth) = 0;
    virtual Shape* CreateCone(float x, float y, float z, float pitch, float yaw, float roll, float width,
                              float height, float depth) = 0;
    virtual Shape* CreateSphere(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                float height, float depth) = 0;
    virtual Shape* CreateConvexHullFromPoints(std::vector<float> points, Shape* shape) = 0;
    virtual Shape* CreateConvexHull(Surface* surface, Shape* shape) = 0;
    virtual Shape* CreatePolyMesh(Surface* surface, Shape* shape) = 0;
    virtual Shape* CreateConvexDecomposition(Surface* surface) = 0;
    // Grid points are spacing apart along X and zspacing apart along Z (0: spacing as well).
    virtual Shape* CreateHeightfield(int32_t resolution, uint16_t* heights, float spacing, float range,
                                     int32_t data, float zspacing = 0) = 0;
    virtual Shape* CreateCapsule(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                 float height, float depth) = 0;
    // A static mesh of the box whose triangles the owner's callbacks make on demand, as a shape
    // of kind 11 with one collision. Rays meet it only through the ray-hit callback. The
    // faces-in-box callback is taken for its place in the set; nothing asks it.
    virtual Shape* CreateUserMesh(const Vec3& min, const Vec3& max, void* userData,
                                  UserMeshCollideDesc::Collide collide, UserMeshCollideDesc::RayHit rayHit,
                                  UserMeshCollideDesc::AABBTest aabbTest,
                                  UserMeshCollideDesc::FacesInAABB facesInAABB) = 0;
    virtual CharacterController* CreateCharacterController(Entity* entity, float radius, float height,
                                                           float stepheight, float maxslope,
                                                           float crouchheight) = 0;
    virtual Vehicle* CreateVehicle(Entity* chassis) = 0;

private:
    static PhysicsDriver* current;
};

} // namespace Tandrevel
