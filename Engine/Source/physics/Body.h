#pragma once

#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cstdint>
#include <list>

namespace Tandrevel
{

class Entity;
class PhysicsDriver;
class Shape;
class Simulation;
class World;

// The rigid body of an entity of a world: it keeps the entity's physics settings (mass, shape,
// scale, gravity, collision type, friction, continuous collision) and holds a library body only
// while the entity needs one (a mass, a shape or joints). Owned by its entity, which deletes it;
// not reference counted. Vectors are in global space; torques in a degree-based unit.
class Body
{
public:
    PhysicsDriver* driver = nullptr;
    // The world current at construction; null after Detach.
    World* world = nullptr;
    float mass = 0.0f;
    // The body's place in its world's list of bodies, valid while world is set.
    std::list<Body*>::iterator worldEntry;
    // The scale at which the shape's collisions are built.
    Vec3 scale = Vec3(1.0f);
    // The physics pose at the previous and the latest step, rotation rows of unit length.
    Mat4 previousMatrix;
    Mat4 currentMatrix;
    Quat previousRotation;
    Quat currentRotation;
    Simulation* simulation = nullptr;
    Entity* entity = nullptr;
    // One reference held.
    Shape* shape = nullptr;
    Mat4 shapeMatrix;
    // Accumulated since the last step.
    Vec3 force;
    Vec3 torque;
    bool gravityMode = true;
    int32_t collisionType = 0;
    bool sweptCollisionMode = false;
    // In body space, as last handed to the library.
    Vec3 centreOfMass;

    Body() = default;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    virtual ~Body();

    virtual void AddBuoyancyForce(float a, float b, float c, float d, float density, float viscosity) = 0;
    virtual void SetForce(const Vec3& force) = 0;
    virtual void SetTorque(const Vec3& torque) = 0;
    virtual void Build() = 0;
    virtual void SetFriction(float staticFriction, float kineticFriction) = 0;
    virtual Vec2 GetFriction() = 0;
    virtual Vec3 GetOmega() = 0;
    virtual void SetGravityMode(bool mode) = 0;
    virtual bool GetGravityMode();
    virtual void SetSweptCollisionMode(bool mode) = 0;
    virtual bool GetSweptCollisionMode() = 0;
    virtual void SetCollisionType(int32_t type) = 0;
    virtual void AddForce(const Vec3& force) = 0;
    virtual void AddTorque(const Vec3& torque) = 0;
    virtual bool IsAwake() = 0;
    virtual bool Active() = 0;
    virtual void Detach();
    virtual void SetShape(Shape* shape, const Mat4& matrix) = 0;
    virtual Vec3 GetVelocity() = 0;
    virtual void SetMass(float mass, float cx, float cy, float cz, float ix, float iy, float iz) = 0;
    virtual void SetMass(float mass) = 0;
    virtual void SetScale(const Vec3& scale) = 0;
    virtual void SetMatrix(const Mat4& matrix, const Quat& rotation) = 0;
    // Whether a move of the entity must reach the body at once: the simulation holds the body
    // and its steps and queries read the pose.
    virtual bool NeedsMatrixAtOnce() = 0;
    virtual void SetVelocity(float x, float y, float z) = 0;
    virtual void SetOmega(float x, float y, float z) = 0;
    virtual Vec3 GetPointVelocity(const Vec3& point) = 0;
};

} // namespace Tandrevel
