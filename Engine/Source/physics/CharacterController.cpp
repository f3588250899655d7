/*
 * Turns input or a destination into the state a physics step reads, and shows the stepped pose on
 * the entity. Direct control comes through SetInput; GoToPoint and Follow hand the route to a
 * crowd agent, which Update keeps near the character and re-plans toward a moving target. Sleeping
 * gives the agent up and waking makes a new one, so the pointer must be tested before each use.
 * Detach must run while the follow target is still alive, because it takes the controller out of
 * that entity's follower set.
 */
#include "physics/CharacterController.h"

#include "core/Math.h"
#include "navigation/Agent.h"
#include "navigation/NavMesh.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <cmath>

namespace Tandrevel
{

CharacterController::~CharacterController() noexcept(false)
{
    // Runs this class's Detach even if a subclass overrides it, since the subclass part is already
    // gone.
    Detach();
    for (Shape*& shape : shapes)
        ReleaseField(shape);
}

std::string CharacterController::GetClassName()
{
    return "CharacterController";
}

CharacterController* CharacterController::Create(Entity* entity, float radius, float height, float stepheight,
                                                 float maxslope, float crouchheight)
{
    PhysicsDriver* driver = PhysicsDriver::GetCurrent();
    if (!driver)
        return nullptr;
    CharacterController* controller =
        driver->CreateCharacterController(entity, radius, height, stepheight, maxslope, crouchheight);
    if (!controller)
        return nullptr;
    controller->entity = entity;
    entity->UpdateOctreeNode(false);
    entity->SetCollisionType(Collision::Character);
    const Mat4 m = entity->GetMatrix(true);
    // An entity facing +x has rows[2] = (1, 0, 0): ATan2(0, 1) is 0, plus 90 gives yaw 90. One
    // facing +z gives -90 + 90 = 0. The entity's offset comes off here because InterpolateFromBody
    // turns it back on.
    controller->angle = Math::ATan2(-m.rows[2].z, m.rows[2].x) + 90.0f - entity->charactercontrollerangle;
    controller->rotation = controller->previousRotation = Quat(Vec3(0, controller->angle, 0));
    const Vec3 p = m.GetTranslation();
    controller->SetPosition(p.x, p.y, p.z);
    return controller;
}

bool CharacterController::Finite(std::initializer_list<float> values, const char* what)
{
    for (float v : values)
        if (!std::isfinite(v))
        {
            System::Print(std::string("Warning: Character controller ignored a non-finite ") + what + ".");
            return false;
        }
    return true;
}

void CharacterController::Detach()
{
    if (!entity)
        return;
    // Stop still uses the agent, so it comes before ReleaseAgent; the cleared entity makes a
    // second call return at once.
    Stop();
    if (world)
        world->charactercontrollers.Erase(worldEntry);
    world = nullptr;
    ReleaseAgent();
    entity = nullptr;
}

void CharacterController::MakeAgent()
{
    if (agent || !entity || !entity->world || !entity->world->navmesh)
        return;
    agent = new Agent(entity->world->navmesh, entity->GetPosition(true));
}

void CharacterController::ReleaseAgent()
{
    delete agent;
    agent = nullptr;
}

void CharacterController::Sleep()
{
    asleep = true;
    ReleaseAgent();
}

// The new agent gets only the mesh and the entity's place, so a route held before sleeping needs a
// new GoToPoint.
void CharacterController::Wake()
{
    asleep = false;
    MakeAgent();
}

void CharacterController::SetRotation(float, float yaw, float, bool global)
{
    angle = yaw;
    if (!entity)
        return;
    // The entity takes the turn without its own transform update: the controller places it.
    const int32_t saved = entity->lockcount;
    entity->lockcount = 1;
    entity->SetRotation(0, yaw, 0, global);
    entity->lockcount = saved;
    if (saved == 0)
        entity->UpdateChildren();
}

void CharacterController::InterpolateFromBody(float t)
{
    if (!entity)
        return;
    // At t = 0.25, with x going from 2 to 6, this gives 6 * 0.25 + 2 * 0.75 = 3.
    const Vec3 position = matrix.GetTranslation() * t + previousMatrix.GetTranslation() * (1.0f - t);
    const Quat turned = Quat(Vec3(previousRotation.Slerp(rotation, t)));
    Mat4 m;
    m.MakeTransform(position, turned, entity->GetScale(true));
    // Detached, neither the controller nor the body takes the blended pose back.
    Body* body = entity->body;
    entity->body = nullptr;
    entity->charactercontroller = nullptr;
    entity->SetMatrix(m, true);
    // The offset belongs to the shown pose only, so this turn too must come before the controller
    // and body are put back.
    if (entity->charactercontrollerangle != 0)
        entity->Turn(0, entity->charactercontrollerangle, 0, false);
    entity->charactercontroller = this;
    entity->body = body;
}

void CharacterController::SetInput(float newangle, float move, float strafe, float jump, bool crouch,
                                   float maxacceleration, float maxdeceleration, bool newdetailed)
{
    if (!Finite({newangle, move, strafe, jump, maxacceleration, maxdeceleration}, "input"))
        return;
    const float offset = entity ? entity->charactercontrollerangle : 0.0f;
    // Tiny changes do not wake a sleeper: with no offset and an angle of 90, a new angle of 90.04
    // leaves it asleep and 90.1 wakes it. A pending jump is not looked at, only the one passed in.
    if (asleep && (std::fabs(move) > 0.01f || std::fabs(strafe) > 0.01f || std::fabs(jump) > 0.01f ||
                   std::fabs(angle - (newangle + offset)) > 0.05f))
        Wake();
    detailed = newdetailed;
    maxAcceleration = maxacceleration;
    maxDeceleration = maxdeceleration;
    angle = newangle + offset;
    // A jump waits for the step that uses it, whatever later calls pass.
    input = Vec3(strafe, std::max(input.y, jump), move);
    crouched = crouch;
}

bool CharacterController::GetCrouched()
{
    return crouched;
}

bool CharacterController::GetAirborne()
{
    return airborne;
}

void CharacterController::Update()
{
    if ((!navigating && !followTarget) || !entity)
        return;
    // The crowd may have carried the agent off where the character could not follow.
    const Vec3 here = entity->GetPosition(true);
    if (agent && (agent->position - here).Length() > 1.5f)
    {
        agent->SetPosition(here.x, here.y, here.z);
        asleep = false;
    }
    if (!followTarget)
        return;
    asleep = false;
    const int32_t now = Time::GetCurrent();
    // The jitter moves the next look to between 750 and 1250 ms away: at now = 5000 with +200,
    // followTime is 5200 and the next look comes after 6200.
    if (now - followTime <= 1000)
        return;
    // Followers re-plan at slightly different times, not all in the same step.
    followTime = now + int32_t(Math::Random(-250.0f, 250.0f));
    const Vec3 p = followTarget->GetPosition(true);
    if ((p - destination).Length() > 1.5f)
    {
        // Asks the agent directly, because the controller's own GoToPoint would drop the follow
        // target. The destination is stored even when the agent refuses, so the next try waits
        // until the target is over 1.5 units from it.
        navigating = agent && agent->GoToPoint(p.x, p.y, p.z);
        destination = p;
    }
}

void CharacterController::SetMatrix(const Mat4& mat)
{
    if (entity)
        entity->SetMatrix(mat, true);
}

bool CharacterController::GoToPoint(float x, float y, float z, float speed, float acceleration)
{
    if (!Finite({x, y, z, speed, acceleration}, "destination"))
        return false;
    Wake();
    // Without an agent (no world, no navigation mesh) no destination is accepted, and the
    // controller rests as for a refused one.
    navigating = false;
    if (agent)
    {
        agent->SetMotion(speed, acceleration, Agent::AvoidObstacles);
        navigating = agent->GoToPoint(x, y, z);
    }
    destination = Vec3(x, y, z);
    LeaveFollowTarget();
    // A refused destination also gives up the agent, and any earlier follow target has been left
    // by now.
    if (!navigating)
        Sleep();
    return navigating;
}

bool CharacterController::Follow(Entity* target, float speed, float acceleration)
{
    if (!Finite({speed, acceleration}, "speed"))
        return false;
    if (!target)
    {
        Stop();
        return false;
    }
    // Already following this target: the old speed and acceleration stay, and false does not mean
    // that following ended.
    if (target == followTarget)
        return false;
    LeaveFollowTarget();
    maxAcceleration = acceleration;
    const Vec3 p = target->GetPosition(true);
    // GoToPoint leaves any follow target, so the new one may be recorded only after it has
    // succeeded.
    if (!GoToPoint(p.x, p.y, p.z, speed, acceleration))
        return false;
    followTarget = target;
    target->followers.insert(this);
    return true;
}

void CharacterController::LeaveFollowTarget()
{
    if (followTarget)
        followTarget->followers.erase(this);
    followTarget = nullptr;
}

void CharacterController::Stop()
{
    LeaveFollowTarget();
    navigating = false;
    if (agent)
        agent->Stop();
}

// With x = 1e20 the coordinate is finite but x * x is 1e40, past the float limit of about 3.4e38,
// so the call is refused and the old pose stays.
void CharacterController::SetPosition(float x, float y, float z)
{
    // A place so far out that its distance from the origin overflows is as unusable: every length
    // the step measures from it would be infinite.
    if (!Finite({x, y, z, x * x + y * y + z * z}, "position"))
        return;
    matrix.rows[3] = Vec4(x, y, z, 1.0f);
    previousMatrix.rows[3] = matrix.rows[3];
    if (agent)
        agent->SetPosition(x, y, z);
}

// Like the other size setters below, this stores the number only and does not touch the shapes.
void CharacterController::SetRadius(float r)
{
    radius = r;
}

float CharacterController::GetRadius()
{
    return radius;
}

void CharacterController::SetHeight(float h)
{
    height = h;
}

float CharacterController::GetCurrentHeight()
{
    return crouched ? crouchHeight : height;
}

void CharacterController::SetCrouchHeight(float h)
{
    crouchHeight = h;
}

float CharacterController::GetCrouchHeight()
{
    return crouchHeight;
}

void CharacterController::SetStepHeight(float h)
{
    stepHeight = h;
}

float CharacterController::GetStepHeight()
{
    return stepHeight;
}

void CharacterController::SetMaxSlope(float slope)
{
    maxSlope = slope;
}

float CharacterController::GetMaxSlope()
{
    return maxSlope;
}

} // namespace Tandrevel
