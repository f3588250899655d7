// The entity's body: mass, collision, physics mode, forces, velocities and the interpolated pose.
#include "scene/Entity.h"

#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Vehicle.h"
#include "physics/Shape.h"

#include <cmath>

namespace Tandrevel
{

// Clears massdetail, so CopyTo hands a copy the mass alone. The centre of mass and inertia from an
// earlier detailed call stay in their fields but are no longer passed on.
void Entity::SetMass(float m)
{
    mass = m;
    massdetail = false;
    if (body)
        body->SetMass(m);
}

// Sets massdetail, the flag by which CopyTo picks this overload and repeats the centre of mass and
// inertia on the copy. The values are kept even while there is no body.
void Entity::SetMass(float m, float cx, float cy, float cz, float ix, float iy, float iz)
{
    mass = m;
    centerofmass = Vec3(cx, cy, cz);
    inertia = Vec3(ix, iy, iz);
    massdetail = true;
    if (body)
        body->SetMass(m, cx, cy, cz, ix, iy, iz);
}

float Entity::GetMass()
{
    return mass;
}

void Entity::SetCollisionType(int32_t type)
{
    collisiontype = type;
    if (body)
        body->SetCollisionType(type);
}

int32_t Entity::GetCollisionType()
{
    return collisiontype;
}

// Valid modes run from 0 to KinematicPhysics. Mode 0 only drops the character controller, the
// rigid and kinematic modes also bring the body up to date, and what remains in the range gets a
// new controller.
void Entity::SetPhysicsMode(int32_t mode)
{
    // Without this return, asking twice for character mode would overwrite charactercontroller
    // with a second one, and the first would be neither detached nor released.
    if (mode == physicsmode)
        return;
    if (mode < 0 || mode > KinematicPhysics)
        Debug::Error("Invalid physics mode.");
    physicsmode = mode;
    if (mode == 0)
        DropCharacterController();
    else if (mode == RigidBodyPhysics || mode == KinematicPhysics)
    {
        if (body)
        {
            // A shape given while the entity was held out of the simulation reaches the body now.
            if (body->shape != shape)
            {
                body->SetShape(shape, Mat4());
                UpdateAABB(GlobalAABB);
            }
            // Character mode sets the body's mass to 0 while the mass field keeps its value, so
            // leaving that mode has to give the body its mass again.
            body->SetMass(mass);
        }
        DropCharacterController();
    }
    else
    {
        // Only the body loses its mass; GetMass still reports the stored one, which a later switch
        // to a rigid or kinematic mode restores.
        if (body)
            body->SetMass(0);
        charactercontroller = CharacterController::Create(this, 0.4f, 1.8f, 0.51f, 45.0f, 1.2f);
    }
}

// Detach runs while the field still holds its reference, so the controller cannot be freed before
// it has let go. Having no controller is normal here, as when going from mode 0 to a rigid body.
void Entity::DropCharacterController()
{
    if (charactercontroller)
        charactercontroller->Detach();
    ReleaseField(charactercontroller);
}

int32_t Entity::GetPhysicsMode()
{
    return physicsmode;
}

void Entity::SetNavigationMode(bool mode, bool recursive)
{
    if (mode != navigationmode)
    {
        navigationmode = mode;
        MarkNavigationDirty();
    }
    // The descent does not depend on whether this entity changed: a child may differ from a parent
    // that already has the mode. Navigation is marked dirty only for the entities whose mode
    // really changes.
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetNavigationMode(mode, true); });
}

bool Entity::GetNavigationMode()
{
    return navigationmode;
}

void Entity::SetInput(float angle, float move, float strafe, float jump, bool crouch, float maxacceleration,
                      float maxdeceleration, bool detailed)
{
    if (physicsmode == CharacterPhysics && charactercontroller)
        charactercontroller->SetInput(angle, move, strafe, jump, crouch, maxacceleration, maxdeceleration, detailed);
}

// Returns false outside character mode. While navigating to (5, 0, 0), a request for (5.05, 0, 0)
// is 0.05 away, under the 0.1 limit, so it returns true and the current path goes on with the
// speed and acceleration it was given. Once navigating is false, the same point is planned again.
bool Entity::GoToPoint(float x, float y, float z, float speed, float acceleration)
{
    if (physicsmode != CharacterPhysics || !charactercontroller)
        return false;
    // The same destination again plans nothing.
    if (charactercontroller->navigating && (Vec3(x, y, z) - charactercontroller->destination).Length() < 0.1f)
        return true;
    return charactercontroller->GoToPoint(x, y, z, speed, acceleration);
}

bool Entity::GoToPoint(const Vec3& point, float speed, float acceleration)
{
    return GoToPoint(point.x, point.y, point.z, speed, acceleration);
}

bool Entity::Follow(Entity* target, float speed, float acceleration)
{
    if (physicsmode != CharacterPhysics || !charactercontroller)
        return false;
    if (target == charactercontroller->followTarget)
        return true;
    // A NaN or infinite acceleration leaves the controller's own limit as it was. A repeated
    // target has returned by now, so it does not change the limit either.
    if (std::isfinite(acceleration))
        charactercontroller->maxAcceleration = acceleration;
    return charactercontroller->Follow(target, speed, acceleration);
}

void Entity::Stop()
{
    if (physicsmode == CharacterPhysics && charactercontroller)
        charactercontroller->Stop();
}

bool Entity::GetAirborne()
{
    return physicsmode == CharacterPhysics && charactercontroller && charactercontroller->GetAirborne();
}

bool Entity::GetCrouched()
{
    return physicsmode == CharacterPhysics && charactercontroller && charactercontroller->GetCrouched();
}

void Entity::SetCharacterControllerAngle(float angle)
{
    charactercontrollerangle = angle;
}

float Entity::GetCharacterControllerAngle()
{
    return charactercontrollerangle;
}

void Entity::SetShape(Shape* s)
{
    SetShape(s, Mat4());
}

void Entity::SetShape(Shape* s, const Mat4& offset)
{
    if (s == shape)
        return;
    // The entity owns one reference to its shape. The new one is taken before the old one is let
    // go, in case the old shape held the last reference to the new.
    if (s)
        s->AddRef();
    ReleaseField(shape);
    shape = s;
    // In the other modes only the field changes, and SetPhysicsMode passes the shape to the body
    // when it enters a rigid or kinematic mode.
    if (body && (physicsmode == RigidBodyPhysics || physicsmode == KinematicPhysics))
    {
        body->SetShape(s, offset);
        // The global box holds the body's shape: box queries and the navigation build see it now.
        UpdateAABB(GlobalAABB);
    }
}

void Entity::ClearShape()
{
    SetShape(nullptr);
}

Shape* Entity::GetShape()
{
    return shape;
}

// The setting lives in the body alone: without one the call is dropped, not remembered, and the
// getter returns false. Gravity mode works the same way, and friction is likewise dropped.
void Entity::SetSweptCollisionMode(bool mode)
{
    if (body)
        body->SetSweptCollisionMode(mode);
}

bool Entity::GetSweptCollisionMode()
{
    return body && body->GetSweptCollisionMode();
}

void Entity::SetGravityMode(bool mode)
{
    if (body)
        body->SetGravityMode(mode);
}

bool Entity::GetGravityMode()
{
    return body && body->GetGravityMode();
}

void Entity::SetFriction(float staticfriction, float kineticfriction)
{
    if (body)
        body->SetFriction(staticfriction, kineticfriction);
}

// A null space stands for the world in Transform calls, so a local force is turned into world
// space first. A character's force goes to its controller, a rigid or kinematic one's to the body,
// and in mode 0 it is dropped even if a body exists.
void Entity::AddForce(const Vec3& force, bool global)
{
    const Vec3 f = global ? force : Transform::Vector(force, this, nullptr);
    if (physicsmode == CharacterPhysics && charactercontroller)
        charactercontroller->AddForce(f);
    else if (body && (physicsmode == RigidBodyPhysics || physicsmode == KinematicPhysics))
        body->AddForce(f);
}

void Entity::AddForce(float x, float y, float z, bool global)
{
    AddForce(Vec3(x, y, z), global);
}

// Unlike AddForce this does not look at the physics mode; having a body is enough.
void Entity::AddTorque(const Vec3& torque, bool global)
{
    if (body)
        body->AddTorque(global ? torque : Transform::Vector(torque, this, nullptr));
}

void Entity::AddTorque(float x, float y, float z, bool global)
{
    AddTorque(Vec3(x, y, z), global);
}

void Entity::AddPointForce(const Vec3& localforce, const Vec3& localpoint, bool global)
{
    if (!body)
        return;
    const Vec3 force = global ? localforce : Transform::Vector(localforce, this, nullptr);
    const Vec3 point = global ? localpoint : Transform::Point(localpoint, this, nullptr);
    // The centre is taken from the body's own pose, because InterpolatePhysics leaves the entity's
    // matrix at a blend of two steps.
    const Vec3 centre = GetPhysicsMatrix() * body->centreOfMass;
    // The lever arm crossed with the force: a point 1 to the right of the centre, (1, 0, 0),
    // pushed by (0, 10, 0) gives (0, 0, 10), which goes on to AddTorque in degrees as about 573.
    const Vec3 torque = (point - centre).Cross(force);
    // Both vectors are already in world space, so they are passed as global; otherwise they would
    // be transformed a second time.
    AddForce(force, true);
    AddTorque(Vec3(Math::Degrees(torque.x), Math::Degrees(torque.y), Math::Degrees(torque.z)), true);
}

void Entity::AddPointForce(float fx, float fy, float fz, float px, float py, float pz, bool global)
{
    AddPointForce(Vec3(fx, fy, fz), Vec3(px, py, pz), global);
}

void Entity::AddBuoyancyForce(float a, float b, float c, float d, float density, float viscosity)
{
    if (body)
        body->AddBuoyancyForce(a, b, c, d, density, viscosity);
}

namespace
{

// A body's velocity (angular false) or angular velocity, given in the entity's space or the
// world's: a velocity turns and scales with the entity as a vector, an angular velocity as a
// rotation.
void SetBodyMotion(Entity* entity, const Vec3& value, bool global, bool angular)
{
    Body* body = entity->body;
    if (!body)
        return;
    const Vec3 v = global    ? value
                   : angular ? Transform::Rotation(value, entity, nullptr)
                             : Transform::Vector(value, entity, nullptr);
    if (angular)
        body->SetOmega(v.x, v.y, v.z);
    else
        body->SetVelocity(v.x, v.y, v.z);
}

// The reverse of SetBodyMotion: the two spaces change places, so the body's world value comes back
// in the entity's space. Without a body the result is zero.
Vec3 GetBodyMotion(Entity* entity, bool global, bool angular)
{
    Body* body = entity->body;
    if (!body)
        return Vec3();
    const Vec3 v = angular ? body->GetOmega() : body->GetVelocity();
    return global    ? v
           : angular ? Transform::Rotation(v, nullptr, entity)
                     : Transform::Vector(v, nullptr, entity);
}

} // namespace

void Entity::SetVelocity(const Vec3& velocity, bool global)
{
    SetBodyMotion(this, velocity, global, false);
}

void Entity::SetOmega(const Vec3& omega, bool global)
{
    SetBodyMotion(this, omega, global, true);
}

void Entity::SetVelocity(float x, float y, float z, bool global)
{
    SetVelocity(Vec3(x, y, z), global);
}

void Entity::SetOmega(float x, float y, float z, bool global)
{
    SetOmega(Vec3(x, y, z), global);
}

// The source depends on the mode: the body for rigid and kinematic, the controller for a
// character. In mode 0 the result is zero, whatever the body holds.
Vec3 Entity::GetVelocity(bool global)
{
    if (physicsmode == RigidBodyPhysics || physicsmode == KinematicPhysics)
        return GetBodyMotion(this, global, false);
    // A character's velocity is its controller's, relative to the ground; without one it has none.
    if (physicsmode != CharacterPhysics || !charactercontroller)
        return Vec3();
    const Vec3 v = charactercontroller->GetVelocity();
    return global ? v : Transform::Vector(v, nullptr, this);
}

Vec3 Entity::GetOmega(bool global)
{
    return GetBodyMotion(this, global, true);
}

Vec3 Entity::GetPointVelocity(const Vec3& point)
{
    return body ? body->GetPointVelocity(point) : Vec3();
}

Vec3 Entity::GetPointVelocity(float x, float y, float z)
{
    return GetPointVelocity(Vec3(x, y, z));
}

// Replaces the body's velocity. With a gap of 0.5, strength 1 gives 30 a second, or 0.5 in one
// step, and strength 0.5 gives 15, half the gap. Nothing here stops the body on arrival, so
// holding a position takes repeated calls.
void Entity::PhysicsSetPosition(float x, float y, float z, float strength)
{
    if (!body)
        return;
    // 60 steps a second: strength 1 closes the gap in one step.
    const Vec3 v = (Vec3(x, y, z) - GetPhysicsMatrix().GetTranslation()) * (60.0f * strength);
    body->SetVelocity(v.x, v.y, v.z);
}

void Entity::PhysicsSetRotation(const Quat& rotation, float strength)
{
    if (!body)
        return;
    // Strength goes in as its reciprocal in place of a time step: 4 passes 0.25. The factor of 60
    // used for positions has no part here.
    const Vec3 omega = rotation.GetAngularVelocity(body->currentRotation, 1.0 / double(strength));
    body->SetOmega(omega.x, omega.y, omega.z);
}

void Entity::PhysicsSetRotation(float pitch, float yaw, float roll, float strength)
{
    PhysicsSetRotation(Quat(Vec3(pitch, yaw, roll)), strength);
}

Mat4 Entity::GetPhysicsMatrix()
{
    SyncMove();
    return body ? body->currentMatrix : GetMatrix(true);
}

bool Entity::Active()
{
    return body && body->Active();
}

// A t of 0 shows the previous step's pose and 1 the current one: with x going from 2 to 4, t =
// 0.25 gives 4 * 0.25 + 2 * 0.75 = 2.5. Vehicles and characters blend through their own objects,
// and a frozen controller is left alone.
void Entity::InterpolatePhysics(double t)
{
    if (vehicle)
        vehicle->Interpolate(float(t));
    if (physicsmode == CharacterPhysics && charactercontroller && !charactercontroller->frozen)
        charactercontroller->InterpolateFromBody(float(t));
    if (!body || (physicsmode != RigidBodyPhysics && physicsmode != KinematicPhysics))
        return;
    // The blended pose is set with the body detached: the body must not take it later.
    SyncMove();
    const float f = float(t);
    const Vec3 position =
        body->currentMatrix.GetTranslation() * f + body->previousMatrix.GetTranslation() * (1.0f - f);
    const Quat rotation = body->previousRotation.Slerp(body->currentRotation, f);
    // The local scale is put back after SetMatrix, so that blending frame after frame cannot make
    // it drift. The matrix itself needs the global scale, since it is set as a global one.
    const Vec3 kept = scale;
    Mat4 m;
    m.MakeTransform(position, rotation, GetScale(true));
    // Detached, the body does not follow the blended pose.
    Body* detached = body;
    body = nullptr;
    SetMatrix(m, true);
    // The body is parked in a local variable only: a return added before this line would leave the
    // entity without it.
    body = detached;
    quaternion = rotation;
    scale = kept;
}

// Here q0 stands where PhysicsSetRotation puts the target rotation and q1 where it puts the
// current one, so the order of the arguments matters.
Vec3 Entity::CalcAverageOmega(const Quat& q0, const Quat& q1, double step)
{
    return q0.GetAngularVelocity(q1, step);
}

} // namespace Tandrevel
