#pragma once

#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/WalkList.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace Tandrevel
{

class Agent;
class Entity;
class Shape;
class World;

// Moves an entity in character physics mode as an upright cylinder that turns about the vertical
// axis only: it keeps its own pose, which the entity follows by interpolation, and the input or
// destination that drives it. The driver's subclass makes the collision queries of each step.
// Owned by its entity.
class CharacterController : public Object
{
public:
    // The five cylinders, by index into shapes.
    enum ShapeIndex
    {
        BodyShape,
        CrouchedBodyShape,
        FullShape,
        CrouchedFullShape,
        FootShape,
        ShapeCount
    };

    // No reference held; null once the controller has let its entity go.
    Entity* entity = nullptr;
    // Yaw in degrees; 0 faces +z, forward is (sin angle, 0, cos angle).
    float angle = 0.0f;
    bool airborne = false;
    bool crouched = false;
    // x strafe speed, y pending jump speed, z move speed.
    Vec3 input;
    float maxAcceleration = 1.0f;
    float height = 0.0f;
    // Only the translations are used: the feet in global space now and at the last step's start.
    Mat4 matrix;
    Mat4 previousMatrix;
    Quat rotation;
    Quat previousRotation;
    // One reference each.
    std::array<Shape*, ShapeCount> shapes{};
    float radius = 0.0f;
    float maxSlope = 45.1f;
    float crouchHeight = 0.0f;
    // The world whose controller list holds this one, and the place there; null when none.
    World* world = nullptr;
    WalkList<CharacterController>::iterator worldEntry;
    float stepHeight = 0.51f;
    // Largest push-out of one contact per pass; 0 or less: no limit.
    float maxPenetrationStep = 0.05f;
    // The crowd agent on the world's navigation mesh, owned; null while asleep, outside a world
    // or without a mesh.
    Agent* agent = nullptr;
    // The agent accepted the last destination.
    bool navigating = false;
    // The entity followed, no reference held; its follower set names this controller.
    Entity* followTarget = nullptr;
    Vec3 destination;
    // When the follow target was last looked at (Time::GetCurrent, ms), with jitter.
    int32_t followTime = 0;
    bool asleep = false;
    // Set on a sleeping controller after a physics step: its entity is not interpolated.
    bool frozen = false;
    float maxDeceleration = 0.5f;
    bool detailed = false;

    CharacterController() = default;
    ~CharacterController() noexcept(false) override;

    std::string GetClassName() override;

    // A controller for the entity from the current driver (one reference), placed and turned as
    // the entity stands; null without a driver. The slope is not used: 45.1 holds until set.
    static CharacterController* Create(Entity* entity, float radius, float height, float stepheight,
                                       float maxslope, float crouchheight);

    virtual void Sleep();
    virtual void Wake();
    virtual void AddForce(const Vec3& force) = 0;
    // The velocity relative to the ground under the feet.
    virtual Vec3 GetVelocity() = 0;
    virtual void SetRotation(float pitch, float yaw, float roll, bool global);
    // Shows the entity between the last two steps by the fraction t of a step.
    virtual void InterpolateFromBody(float t);
    virtual void SetInput(float angle, float move, float strafe, float jump, bool crouch, float maxacceleration,
                          float maxdeceleration, bool detailed);
    virtual bool GetCrouched();
    virtual bool GetAirborne();
    virtual void Update();
    virtual void SetMatrix(const Mat4& mat);
    virtual bool GoToPoint(float x, float y, float z, float speed, float acceleration);
    virtual bool Follow(Entity* target, float speed, float acceleration);
    virtual void Stop();
    // The feet move there at once, without a streak between the old and the new place.
    virtual void SetPosition(float x, float y, float z);
    virtual void SetRadius(float radius);
    virtual float GetRadius();
    virtual void SetHeight(float height);
    virtual float GetCurrentHeight();
    virtual void SetCrouchHeight(float height);
    virtual float GetCrouchHeight();
    virtual void SetStepHeight(float height);
    virtual float GetStepHeight();
    virtual void SetMaxSlope(float slope);
    virtual float GetMaxSlope();
    // Deletes the agent, which leaves the crowd.
    virtual void ReleaseAgent();
    // Lets the entity go before it drops the controller: stops, leaves the world's list, deletes
    // the agent and clears the entity, so that nothing the entity owns is touched again. Called once more by
    // the destructor, when it does nothing.
    virtual void Detach();

    // The translation of the pose: the feet.
    Vec3 GetPosition() const { return matrix.GetTranslation(); }

protected:
    // An agent on the world's navigation mesh at the entity's place, when there is none.
    void MakeAgent();
    // Prints the warning for a value that is not finite; true when all are.
    static bool Finite(std::initializer_list<float> values, const char* what);

private:
    void LeaveFollowTarget();
};

} // namespace Tandrevel
