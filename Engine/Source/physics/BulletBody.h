#pragma once

#include "physics/Body.h"
#include "physics/BulletCollisionShape.h"

#include <list>
#include <memory>
#include <vector>

class btCompoundShape;
class btRigidBody;
class btTransform;

namespace Tandrevel
{

class BulletSimulation;

// The rigid body on Bullet. Bullet bodies turn about their origin, so the library body sits at the
// centre of mass: its transform is the entity's pose times a translation by the centre, and every
// pose read or written goes through ToBullet and FromBullet. A body whose collision holds a mesh
// or heightfield is static whatever its mass; a kinematic body has no mass for the library and
// moves only where it is placed, with the velocity the engine gave it.
class BulletBody : public Body
{
public:
    // Sleep after two seconds below these speeds (m/s and rad/s): Bullet's own defaults stop a
    // body gliding slowly.
    static constexpr float SleepLinearSpeed = 0.05f;
    static constexpr float SleepAngularSpeed = 0.05f;

    // The library body, owned, or null.
    btRigidBody* bulletBody = nullptr;
    // The sub-shapes the library body collides with, held so that their geometry stays alive.
    std::vector<BulletCollisionShape> collisionParts;
    // The compound holding the parts when they need one (an offset, a centre of mass off the
    // origin, several parts); null when the single part goes to the library as itself.
    std::unique_ptr<btCompoundShape> compound;
    BulletSimulation* bulletSimulation = nullptr;
    std::list<BulletBody*>::iterator movedBodiesEntry;
    bool inMovedList = false;
    // Copied after every step by the collision dispatch: the step, the sleep state, the velocity
    // and the angular velocity in degrees per second.
    int32_t lastStep = -1;
    bool sleeping = true;
    Vec3 velocity;
    Vec3 omega;
    float staticFriction = 0.9f;
    float kineticFriction = 0.5f;
    float elasticity = 0.4f;
    bool triggerMark = false;
    bool rebuildRequested = false;
    bool explicitMass = false;
    Vec3 explicitCentre;
    Vec3 explicitInertia;
    // Integrated by the library in the running step: moved, even if it falls asleep in it.
    bool integrated = false;
    // Whether the running step's pairs may touch the body: set before each step from its entity
    // (none, hidden, or a character, which finds its own collisions), so the pair filter reads no
    // entity.
    bool inContacts = false;
    // Whether the entity had a "Collision" function or hooks before the step: records of bodies
    // without either cost no entity read until some call has run.
    bool dispatches = false;
    // Placed by the engine since the last step: a kinematic body that moves wakes the characters
    // it meets.
    bool placed = false;

    BulletBody();
    ~BulletBody() override;

    void AddBuoyancyForce(float a, float b, float c, float d, float density, float viscosity) override;
    void SetForce(const Vec3& force) override;
    void SetTorque(const Vec3& torque) override;
    void Build() override;
    void SetFriction(float staticFriction, float kineticFriction) override;
    Vec2 GetFriction() override;
    Vec3 GetOmega() override;
    void SetGravityMode(bool mode) override;
    void SetSweptCollisionMode(bool mode) override;
    bool GetSweptCollisionMode() override;
    void SetCollisionType(int32_t type) override;
    void AddForce(const Vec3& force) override;
    void AddTorque(const Vec3& torque) override;
    bool IsAwake() override;
    bool Active() override;
    bool NeedsMatrixAtOnce() override;
    void SetShape(Shape* shape, const Mat4& matrix) override;
    Vec3 GetVelocity() override;
    void SetMass(float mass, float cx, float cy, float cz, float ix, float iy, float iz) override;
    void SetMass(float mass) override;
    void SetScale(const Vec3& scale) override;
    void SetMatrix(const Mat4& matrix, const Quat& rotation) override;
    void SetVelocity(float x, float y, float z) override;
    void SetOmega(float x, float y, float z) override;
    Vec3 GetPointVelocity(const Vec3& point) override;
    virtual void Wake();
    virtual bool NeedsBulletBody();
    virtual void OnTriggerDispatched();

    // Before each library step: hands the accumulated force and torque, gravity and buoyancy to
    // the library body and empties the accumulators.
    void ApplyForceAndTorque();
    // Wakes a sleeping body within a library step, after the forces were handed: it takes its
    // weight for the step as the bodies awake at the step's start did.
    void WakeWithinStep();
    // The entity's pose (rotation rows of unit length) as the library body's transform, and back.
    btTransform ToBullet(const Mat4& pose) const;
    Mat4 FromBullet(const btTransform& transform) const;
    // The library body's pose as the engine sees it.
    Mat4 GetBulletMatrix() const;
    // The entity's pose as the library body has it now, in the library's form (a body with a
    // library body only).
    btTransform GetBulletPose() const;
    bool IsKinematic() const;
    // Dynamic for the library: it has mass there and is integrated.
    bool IsDynamic() const;

private:
    // Set while the force callback runs: only then does buoyancy add a force.
    bool inForceCallback = false;

    void Rebuild();
    void MakeCollision();
    // Hands the library body its mass, inertia and centre of mass, from the explicit values or
    // from the collision's own, and re-adds it to the world as static or dynamic.
    void ApplyMass();
    // The mass the library gets: none for kinematic bodies, meshes, heightfields and masses that
    // are not a positive finite number.
    float LibraryMass() const;
    // The force of gravity on the body, where it takes it.
    Vec3 Weight() const;
    // The library body's pose for a pose of the entity (a terrain lies at its own placement).
    Mat4 StartMatrix(const Mat4& pose) const;
    void RemoveFromWorld();
    void AddToWorld();
    // The constraints on the library body are freed before it moves its centre or goes; their
    // joints are built again before the next step.
    void UnbuildJoints();
    void DestroyBulletBody();
};

} // namespace Tandrevel
