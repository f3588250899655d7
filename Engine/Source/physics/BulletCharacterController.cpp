/*
 * Moves upright cylinder characters through a Bullet world by resolving contacts itself instead of
 * letting the library integrate them. Update turns input, agent or fall into a velocity, advances
 * the position, then alternates Collide, which pushes the character out of what GatherNearby
 * found, with CheckGround, which sweeps the foot cylinder down to find a floor. Pushes build up in
 * pushMin and pushMax and are spent after each other body, while sweep hits go through static
 * storage that the next sweep overwrites. Collisions between characters call scripts in the middle
 * of a step, so a false result from Collide means the controller no longer drives its entity and
 * the step must end there.
 */
#include "physics/BulletCharacterController.h"

#include "core/Debug.h"
#include "core/Math.h"
#include "core/Plane.h"
#include "core/Transform.h"
#include "navigation/Agent.h"
#include "physics/BulletBody.h"
#include "physics/BulletConvert.h"
#include "physics/BulletJoint.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "physics/BulletSimulation.h"
#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/NarrowPhaseCollision/btManifoldPoint.h>
#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

// Shared by all controllers: a sweep's hits hold only until the next Sweep call, so sweeps must
// not nest or run on several threads at once.
std::array<BulletCharacterController::SweepHit, 100> BulletCharacterController::sweepHits;
int32_t BulletCharacterController::sweepHitCount = 0;
Vec3 BulletCharacterController::sweepFrom;
Vec3 BulletCharacterController::sweepTo;

namespace
{

// Update moves by this step and turns distances back into velocities with the literal 60, as do
// the contact forces; the two must change together.
constexpr float CharacterStep = 1.0f / 60.0f;

// A contact's slope in degrees: 0 for a floor, 90 for a wall.
float SlopeOf(const Vec3& normal)
{
    // The clamp keeps a normal rounded to slightly over unit length from giving a NaN. A normal.y
    // of 0.5 gives 60 degrees, and an underside with -1 gives 180, so it never passes for a floor.
    return 90.0f - Math::ASin(std::clamp(normal.y, -1.0f, 1.0f));
}

float HorizontalLength(const Vec3& v)
{
    return std::sqrt(v.x * v.x + v.z * v.z);
}

BulletBody* CharacterBodyOf(const btCollisionObject* object)
{
    // Bodies and character objects alike carry a BulletBody as user pointer. For a character it is
    // the entity's body, whose own bulletBody is a different object.
    return object ? static_cast<BulletBody*>(object->getUserPointer()) : nullptr;
}

// The cylinder's pose with its feet at p: upright, as its offset stands it.
btTransform FeetTransform(const BulletCollisionShape& collision, const Vec3& p)
{
    // The offset already holds the centre's height above the feet, so p is simply added: a
    // cylinder 1.8 tall with its feet at y 2 has its origin at 2.9.
    btTransform transform = BulletConvert::ToTransform(collision.offset);
    transform.setOrigin(transform.getOrigin() + BulletConvert::ToVector(p));
    return transform;
}

struct SweepCallback : btCollisionWorld::ConvexResultCallback
{
    BulletCharacterController* controller;
    explicit SweepCallback(BulletCharacterController* controller) : controller(controller) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        // This replaces the library's test of groups and masks, so SweepPrefilter alone decides
        // what the foot can hit.
        return controller->SweepPrefilter(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    }
    // Every hit along the path is kept: the closest fraction stays where it is.
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        btVector3 normal = result.m_hitNormalLocal;
        if (!normalInWorldSpace)
            normal = result.m_hitCollisionObject->getWorldTransform().getBasis() * normal;
        // The hit body's basis has turned a local normal into world space by now, as the slope
        // test in PickBestHit measures against the world's up.
        return controller->SweepFilter(result.m_hitCollisionObject, BulletConvert::ToVec3(normal),
                                       result.m_hitFraction);
    }
};

// The first contacts with distance below 0, turned to point from the other body toward the
// character; and whether any point touched (distance 0 or less).
struct ContactCallback : btCollisionWorld::ContactResultCallback
{
    const btCollisionObject* character;
    BulletCharacterController::Contact* contacts;
    int32_t capacity;
    int32_t count = 0;
    bool touching = false;
    ContactCallback(const btCollisionObject* character, BulletCharacterController::Contact* contacts,
                    int32_t capacity)
        : character(character), contacts(contacts), capacity(capacity)
    {
    }
    // Points that only touch set the flag but fill no contact. With a capacity of 0 the array is
    // never written, so a caller that wants just the flag may pass null for it.
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int, int,
                             const btCollisionObjectWrapper*, int, int) override
    {
        const float distance = point.getDistance();
        if (distance <= 0)
            touching = true;
        if (!(distance < 0) || count >= capacity)
            return 0;
        // The library may swap the pair (concave shapes): the normal on B points toward A.
        const bool first = wrap0->getCollisionObject() == character;
        BulletCharacterController::Contact& contact = contacts[count++];
        // The point is taken on the other body's surface, not on the character's: a foot sunk into
        // a floor gets the floor's height, which CollideBody then uses to place the feet.
        contact.point = BulletConvert::ToVec3(first ? point.getPositionWorldOnB() : point.getPositionWorldOnA());
        contact.normal = BulletConvert::ToVec3(first ? point.m_normalWorldOnB : -point.m_normalWorldOnB);
        // Penetration is a negative distance in Bullet; depth is kept positive.
        contact.depth = -distance;
        return 0;
    }
};

struct GatherCallback : btBroadphaseAabbCallback
{
    std::vector<Entity*>& nearby;
    explicit GatherCallback(std::vector<Entity*>& nearby) : nearby(nearby) {}
    bool process(const btBroadphaseProxy* proxy) override
    {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        // Bodies come through their own library body only: the characters' objects share
        // their entity's body.
        BulletBody* body = CharacterBodyOf(object);
        if (body && body->bulletBody == object && body->entity && !body->entity->Hidden() &&
            body->entity->physicsmode == Entity::RigidBodyPhysics)
            nearby.push_back(body->entity);
        // True lets the search go on to the remaining proxies.
        return true;
    }
};

} // namespace

BulletCharacterController::BulletCharacterController(BulletPhysicsDriver* driver, Entity* owner, float r, float h,
                                                     float step, float crouch)
{
    entity = owner;
    world = owner->world;
    if (world)
        worldEntry = world->charactercontrollers.PushFront(this);
    // Each row is indexed by ShapeIndex. With r 0.3, h 1.8 and step 0.5 the first cylinder is 1.3
    // tall around 1.15, so it spans 0.5 to 1.8 and clears low steps; the last covers 0 to 0.5 with
    // radius 0.27, narrower so that walls beside the body do not catch the foot.
    MakeAgent();
    // Radius, height and the centre above the feet of each cylinder.
    const float sizes[ShapeCount][3] = {{r, h - step, step + (h - step) * 0.5f},
                                        {r, crouch, crouch * 0.5f},
                                        {r, h, h * 0.5f},
                                        {r, crouch, crouch * 0.5f},
                                        {r * 0.9f, step, step * 0.5f}};
    for (int32_t i = 0; i < ShapeCount; ++i)
    {
        Shape* shape = driver->CreateShape();
        driver->SetPrimitiveOf(shape, Shape::CylinderKind, Vec3(0, sizes[i][2], 0), Vec3(),
                               Vec3(sizes[i][0] * 2.0f, sizes[i][1], sizes[i][0] * 2.0f));
        shape->kind = Shape::CharacterKind;
        shapes[size_t(i)] = shape;
        collisions[size_t(i)] = static_cast<BulletShape*>(shape)->collisions.at(0);
    }
    // Without a Bullet simulation or a body on the owner, object stays null and the character has
    // no presence in the library world; later methods test for both.
    bulletSimulation = world ? dynamic_cast<BulletSimulation*>(world->simulation) : nullptr;
    if (bulletSimulation && owner->body)
    {
        // Zero mass makes the object static for the library, which then never moves it:
        // PlaceObject has to carry it along after each step.
        btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, collisions[FullShape].GetShape());
        object = std::make_unique<btRigidBody>(info);
        object->setUserPointer(owner->body);
        object->setWorldTransform(FeetTransform(collisions[FullShape], Vec3()));
        // Static objects and kinematic ones share a group that never pairs with itself; the
        // character's pairs with both, or a platform that starts moving never wakes it.
        bulletSimulation->bulletWorld->addRigidBody(object.get(), btBroadphaseProxy::CharacterFilter,
                                                    btBroadphaseProxy::AllFilter);
        owner->SetShape(shapes[FullShape]);
    }
    // The probe is never added to the world. Contacts lends it a shape and a pose for each query,
    // so testing the body or the foot leaves the real object untouched.
    probe = std::make_unique<btCollisionObject>();
    radius = r;
    height = h;
    crouchHeight = crouch;
    stepHeight = step;
}

// Detach may throw, and a destructor is noexcept by default, which would end the program instead
// of passing the exception on.
BulletCharacterController::~BulletCharacterController() noexcept(false)
{
    Detach();
}

void BulletCharacterController::Detach()
{
    // LeaveSimulation reads the entity and its joints, so it runs before the base class detaches.
    // A second call finds object already null and removes nothing.
    LeaveSimulation();
    nearby.clear();
    CharacterController::Detach();
}

void BulletCharacterController::LeaveSimulation()
{
    // Joints hung on the object let go of it first, and hang on the entity's body from the next
    // step.
    if (object && entity)
        for (Joint* joint : entity->joints)
            static_cast<BulletJoint*>(joint)->Unbuild();
    // The world keeps a plain pointer to the object, so it has to be taken out before reset frees
    // it.
    if (object && bulletSimulation)
        bulletSimulation->bulletWorld->removeRigidBody(object.get());
    object.reset();
    bulletSimulation = nullptr;
}

BulletBody* BulletCharacterController::OwnBody() const
{
    return entity ? static_cast<BulletBody*>(entity->body) : nullptr;
}

// Whether this controller still drives its entity. Asked after each script call, since a script
// may release either of them, swap the controller or change the physics mode.
bool BulletCharacterController::Held()
{
    return entity && GetRefCount() > 0 && entity->GetRefCount() > 0 && entity->charactercontroller == this &&
           entity->physicsmode == Entity::CharacterPhysics;
}

// ---------------------------------------------------------------------------------------------
// Operations

void BulletCharacterController::AddForce(const Vec3& force)
{
    // The force acts at once, without a time factor: 60 on a mass of 10 adds 6 to the velocity. An
    // entity without mass ignores it, and a zero force does not wake the character.
    if (!entity || !Finite({force.x, force.y, force.z}, "force"))
        return;
    const float mass = entity->GetMass();
    if (mass > 0 && (force.x != 0 || force.y != 0 || force.z != 0))
    {
        // A finite force on a tiny mass can still overflow: the character keeps its place at rest,
        // as a step whose result is not finite does, so no caller ever reads an infinite velocity.
        const Vec3 next = velocity + force / mass;
        if (!BulletConvert::IsFinite(next))
        {
            IgnoreNonFiniteStep();
            velocity = Vec3();
            return;
        }
        velocity = next;
        Wake();
    }
}

void BulletCharacterController::IgnoreNonFiniteStep()
{
    // Printed the first time only, so that a bad value repeated in every step does not flood the
    // log.
    if (!warnedStep)
        System::Print("Warning: Character controller ignored a non-finite step.");
    warnedStep = true;
}

Vec3 BulletCharacterController::GetVelocity()
{
    // The velocity relative to the ground: a character standing still on a platform that moves at
    // 2 reads 0 here, and 2 from GetRawVelocity.
    return velocity - groundVelocity;
}

Vec3 BulletCharacterController::GetRawVelocity(bool local)
{
    return local && entity ? Transform::Vector(velocity, nullptr, entity) : velocity;
}

// ---------------------------------------------------------------------------------------------
// The step

void BulletCharacterController::Update()
{
    // Cleared for each step; CollideBody sets it again while a trigger is overlapped.
    touchedTrigger = false;
    CharacterController::Update();
    if (asleep || !entity)
        return;
    // CheckGround measures its step limit from this pose, so its repeated passes within one step
    // cannot add up to a climb higher than stepHeight.
    previousMatrix = matrix;
    previousRotation = rotation;
    Vec3 position = GetPosition();

    // The desired velocity: the one reaching the agent in a step, the input along the heading,
    // or, falling, mostly the velocity kept.
    const Vec3 wanted(Math::Cos(-angle) * input.x + Math::Sin(angle) * input.z, 0,
                      Math::Sin(-angle) * input.x + Math::Cos(angle) * input.z);
    // In the air 95 percent of the horizontal velocity is kept: 4 with no input becomes a wish for
    // 3.8, so a jump can be steered only slowly. On the ground an input.z of 2 at a heading of 90
    // gives 2 along x.
    Vec3 desired = airborne ? Vec3(velocity.x * 0.95f + wanted.x * 0.05f, 0, velocity.z * 0.95f + wanted.z * 0.05f)
                            : wanted;
    // The speed that covers the gap in one step: an agent 0.05 ahead asks for 3.
    if (navigating && agent)
        desired = Vec3((agent->position.x - position.x) * 60.0f, 0, (agent->position.z - position.z) * 60.0f);
    // A jump needs no ground.
    if (input.y > 0)
        velocity.y += input.y;
    // Velocities are in world space, so the ground's motion is part of the wish. After leaving the
    // ground it counts for one more step and is then dropped; what remains is carried by the
    // velocity itself.
    desired = desired + groundVelocity;
    if (airborne)
        groundVelocity = Vec3();

    // A character without mass never moves, and keeps its jump for later.
    if (!(entity->GetMass() > 0))
    {
        HoldAgent();
        frozen = false;
        return;
    }

    Vec3 diff = desired - velocity;
    diff.y = 0;
    // The limits are changes per step, not per second. Air control gets a quarter of the
    // acceleration, but a character faster than it wants to be takes the full deceleration even in
    // the air.
    float change = maxAcceleration * (airborne ? 0.25f : 1.0f);
    if (HorizontalLength(velocity) > HorizontalLength(desired))
        change = maxDeceleration;
    // The minimum stops the change exactly at the desired velocity instead of shooting past it.
    velocity = velocity + diff.Normalize() * std::min(change, diff.Length());
    const float wantedSpeed = HorizontalLength(desired);
    if (wantedSpeed > 0)
    {
        // The horizontal velocity turns at once; its size moves on toward the wanted speed.
        const float speed = Math::Inc(wantedSpeed, HorizontalLength(velocity), maxAcceleration);
        velocity.x = desired.x / wantedSpeed * speed;
        velocity.z = desired.z / wantedSpeed * speed;
    }
    // A navigating character turns toward where it goes, a little each step.
    if (navigating && velocity.Length() > 0.01f)
        angle = Math::IncAngle(Math::ATan2(velocity.x, velocity.z), angle, 5.0f);

    if (entity->GetGravityMode() && entity->world)
        velocity = velocity + entity->world->GetGravity() * CharacterStep;

    // On the ground the horizontal velocity tilts along it: a downhill walk keeps to the slope.
    if (!airborne && groundNormal.Length() > 0)
    {
        const Vec3 n = groundNormal;
        Mat4 tilt;
        // The normal here is the one the previous step found, so this has to run before airborne
        // is set below. Only a downward tilt is kept: 4 along a 30 degree descent becomes about
        // 3.46 forward and 2 down, while climbing is left to the foot contact and the ground
        // sweep.
        tilt.MakeRotation(Math::ASin(std::clamp(n.z, -1.0f, 1.0f)), 0, -Math::ASin(std::clamp(n.x, -1.0f, 1.0f)));
        const Vec3 v = Transform::Vector(Vec3(velocity.x, 0, velocity.z), tilt, Mat4());
        velocity = Vec3(v.x, velocity.y + std::min(v.y, 0.0f), v.z);
    }

    // Each step has to prove its ground anew: only CheckGround or a foot contact in CollideBody
    // clears this.
    airborne = true;
    const Vec3 start = position;
    // Gathered once, before the move, and used by all passes.
    GatherNearby();
    matrix.rows[3] = Vec4(position + velocity * CharacterStep, 1.0f);
    // Pushing out of one body can press the character into another, so the passes repeat until one
    // moves nothing, ten at the most. A navigating character gets a single pass.
    for (int32_t pass = 0; pass < (navigating ? 1 : 10); ++pass)
    {
        const Vec3 before = GetPosition();
        // A script took the character away from this controller, so nothing after this may touch
        // the entity.
        if (!Collide())
            return;
        // Skipped while rising. A jump at 5 lifts the feet about 0.08 in its first step, still
        // within the sweep's reach of 0.1 below them; the character would count as grounded and
        // the clamp below would cancel the jump.
        if (velocity.y <= 0)
            CheckGround();
        if (GetPosition() == before)
            break;
    }
    position = GetPosition();
    // Taken from the distance really covered, so a walker stopped by a wall ends with no speed
    // into it. Being lifted 0.1 by a step would read as 6 upward, which is why a grounded
    // character loses its upward part.
    velocity = (position - start) * 60.0f;
    if (!airborne)
        velocity.y = std::min(velocity.y, 0.0f);
    // Huge inputs may leave nothing finite: the character stays where it was.
    if (!BulletConvert::IsFinite(position) || !BulletConvert::IsFinite(velocity))
    {
        IgnoreNonFiniteStep();
        matrix.rows[3] = Vec4(start, 1.0f);
        velocity = Vec3();
    }
    PlaceObject();

    // An overlapped trigger keeps the character awake, because the overlap is recorded only by a
    // running step.
    if (!followTarget && !navigating && groundVelocity.Length() < 0.01f && velocity.Length() < 0.01f &&
        input.x == 0 && input.y == 0 && input.z == 0 && !airborne && !touchedTrigger)
        Sleep();
    nearby.clear();
    // A jump is spent by one step; the horizontal input stays until it is changed.
    input.y = 0;
    HoldAgent();
    rotation = Quat(Vec3(0, angle, 0));
    frozen = false;
}

void BulletCharacterController::HoldAgent()
{
    // The crowd's other agents steer around a character that goes its own way.
    if (agent && !navigating && !followTarget)
    {
        const Vec3 p = GetPosition();
        agent->GoToPoint(p.x, p.y, p.z);
    }
}

void BulletCharacterController::PlaceObject()
{
    if (!object || !bulletSimulation)
        return;
    object->setWorldTransform(FeetTransform(collisions[FullShape], GetPosition()));
    // The object was moved by hand, so its broadphase box is refreshed here for later queries to
    // find it in its new place.
    bulletSimulation->bulletWorld->updateSingleAabb(object.get());
}

// ---------------------------------------------------------------------------------------------
// The ground

bool BulletCharacterController::CheckGround()
{
    Vec3 position = GetPosition();
    PickInfo pick;
    // The foot starts a step's height up, so it can land on ledges, and ends 0.1 below the feet,
    // so that small drops and slopes do not count as falling.
    if (!Sweep(Vec3(position.x, position.y + stepHeight, position.z),
               Vec3(position.x, position.y - 0.1f, position.z), pick))
        return false;
    airborne = false;
    // The pick's normal points down, into the ground; the slope following wants it up.
    const Vec3 n = pick.normal;
    groundNormal = n * -1.0f;
    // Ground slightly below the feet makes the character grounded but does not pull it down;
    // gravity closes the gap.
    if (pick.position.y < position.y)
        return false;
    Entity* ground = pick.GetEntity();
    groundVelocity = ground->GetPointVelocity(pick.position);
    // The rise is limited to one step over the pose at the step's start: from 1.0 with a
    // stepHeight of 0.5, a hit at 1.7 lifts the feet only to 1.5.
    position.y = std::min(pick.position.y, previousMatrix.rows[3].y + stepHeight);
    matrix.rows[3].y = position.y;
    // The character's weight on dynamic scenery; props take none here.
    if (ground->GetCollisionType() == Collision::Scene && ground->GetMass() > 0)
    {
        // The velocity is zero or negative here and n points down, so the force presses downward:
        // mass 10 at -2 gives 20.
        const float force = entity->GetMass() * velocity.y;
        ground->AddPointForce(n * -force, Vec3(position.x, pick.position.y, position.z), true);
    }
    const float speed = std::fabs(groundVelocity.y - velocity.y) * std::max(0.0f, n.y);
    if (PhysicsDriver* driver = OwnBody()->driver)
        driver->AddCollision(ground->body, OwnBody(), pick.position, n, speed, 0);
    return true;
}

bool BulletCharacterController::Sweep(const Vec3& from, const Vec3& to, PickInfo& pick)
{
    sweepHitCount = 0;
    sweepFrom = from;
    sweepTo = to;
    if (!bulletSimulation)
        return false;
    const BulletCollisionShape& foot = collisions[FootShape];
    SweepCallback callback(this);
    bulletSimulation->bulletWorld->convexSweepTest(static_cast<const btConvexShape*>(foot.GetShape()),
                                                   FeetTransform(foot, from), FeetTransform(foot, to), callback);
    return PickBestHit(from, to, pick);
}

bool BulletCharacterController::SweepPrefilter(const btCollisionObject* other)
{
    BulletBody* body = CharacterBodyOf(other);
    // The character's own library object carries its own body, so this test keeps the foot from
    // landing on itself.
    if (!body || body == OwnBody() || !body->entity || body->entity->Hidden())
        return false;
    Debug::Assert(entity != nullptr && OwnBody()->driver != nullptr, "Assert failed.");
    // Only what the character collides with is stood on: never triggers.
    return OwnBody()->driver->GetCollisionResponse(entity->GetCollisionType(), body->entity->GetCollisionType()) ==
           Collision::Collide;
}

float BulletCharacterController::SweepFilter(const btCollisionObject* other, const Vec3& normal, float t)
{
    // Once the storage is full, further hits are dropped.
    if (sweepHitCount >= MaxSweepHits)
        return -1.0f;
    SweepHit& hit = sweepHits[size_t(sweepHitCount++)];
    // Where the feet were at the hit, not the touched point. Sweeping from 0.5 down to -0.1, a
    // fraction of 0.5 gives a height of 0.2.
    hit.position = sweepFrom * (1.0f - t) + sweepTo * t;
    hit.normal = normal;
    hit.object = other;
    return 1.0f;
}

bool BulletCharacterController::PickBestHit(const Vec3& from, const Vec3& to, PickInfo& pick)
{
    const SweepHit* best = nullptr;
    for (int32_t i = 0; i < sweepHitCount; ++i)
    {
        const SweepHit& hit = sweepHits[size_t(i)];
        BulletBody* body = CharacterBodyOf(hit.object);
        // Written as negated comparisons so that a NaN height or normal fails too. Walls,
        // undersides and slopes above maxSlope are passed over, and of the rest the highest wins,
        // the first one on a tie.
        if (!body || !(from.y >= hit.position.y && hit.position.y >= to.y) || !(hit.normal.y > 0) ||
            SlopeOf(hit.normal) > maxSlope)
            continue;
        if (!best || hit.position.y > best->position.y)
            best = &hit;
    }
    if (!best)
        return false;
    pick.SetEntity(CharacterBodyOf(best->object)->entity);
    pick.position = best->position;
    pick.normal = best->normal * -1.0f;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Collision resolution

void BulletCharacterController::GatherNearby()
{
    nearby.clear();
    const Vec3 p = GetPosition();
    // The list may name entities that a script releases later in the step, so Collide looks at the
    // reference count before using each one.
    const Vec3 here = entity->GetPosition(true);
    if (world)
        for (CharacterController* other : world->charactercontrollers)
        {
            Entity* e = other->entity;
            if (e && e != entity && e->GetRefCount() > 0 && !e->Hidden() &&
                e->physicsmode == Entity::CharacterPhysics && (e->GetPosition(true) - here).Length() < 2.0f * height)
                nearby.push_back(e);
        }
    if (!bulletSimulation)
        return;
    GatherCallback callback(nearby);
    // The box reaches 1 beyond the cylinder on each side because the character moves after this;
    // that covers a step at speeds up to 60.
    bulletSimulation->bulletWorld->getBroadphase()->aabbTest(
        btVector3(p.x - radius - 1, p.y - 1, p.z - radius - 1),
        btVector3(p.x + radius + 1, p.y + height + 1, p.z + radius + 1), callback);
}

// Tests one cylinder at the character's current position against one body. Fills at most capacity
// contacts, returns their number, and sets touching even for a contact without depth.
int32_t BulletCharacterController::Contacts(ShapeIndex shape, BulletBody* other, Contact* contacts,
                                            int32_t capacity, bool& touching)
{
    const BulletCollisionShape& collision = collisions[size_t(shape)];
    probe->setCollisionShape(collision.GetShape());
    probe->setWorldTransform(FeetTransform(collision, GetPosition()));
    ContactCallback callback(probe.get(), contacts, capacity);
    bulletSimulation->bulletWorld->contactPairTest(probe.get(), other->bulletBody, callback);
    touching = callback.touching;
    return callback.count;
}

void BulletCharacterController::Push(const Vec3& push)
{
    // Keeps the extremes per axis instead of a sum, so several contacts with the same wall do not
    // multiply: pushes of 0.1 and 0.3 along x give 0.3, and a further -0.2 brings the total to
    // 0.1.
    pushMin = Vec3(std::min(pushMin.x, push.x), std::min(pushMin.y, push.y), std::min(pushMin.z, push.z));
    pushMax = Vec3(std::max(pushMax.x, push.x), std::max(pushMax.y, push.y), std::max(pushMax.z, push.z));
}

bool BulletCharacterController::Collide()
{
    const Vec3 p = GetPosition();
    const Vec3 centre(p.x, p.y + height * 0.5f, p.z);
    const float mass = entity->GetMass();
    // Landing on ground overwrites velocity.y while the loop runs; impact speeds are measured
    // against the velocity from before.
    const Vec3 startVelocity = velocity;
    // Goes by index and reads the size each time, since a script can detach the controller, which
    // empties the list.
    for (size_t i = 0; i < nearby.size(); ++i)
    {
        Entity* other = nearby[i];
        // A script called meanwhile may have released it.
        if (other->GetRefCount() == 0)
            continue;
        const bool held = other->physicsmode == Entity::RigidBodyPhysics
                              ? CollideBody(other, mass, startVelocity, centre)
                              : other->physicsmode != Entity::CharacterPhysics || CollideCharacter(other);
        if (!held)
            return false;
    }
    return true;
}

bool BulletCharacterController::CollideBody(Entity* other, float mass, const Vec3& startVelocity,
                                            const Vec3& centre)
{
    auto* body = static_cast<BulletBody*>(other->body);
    if (!body || !body->bulletBody || !bulletSimulation)
        return true;
    BulletBody* own = OwnBody();
    const float otherMass = other->GetMass();
    const int32_t response = own->driver->GetCollisionResponse(body->collisionType, own->collisionType);
    if (response == Collision::None)
        return true;
    const ShapeIndex bodyShape = crouched ? CrouchedBodyShape : BodyShape;
    if (response == Collision::Trigger)
    {
        // A trigger records the overlap and never pushes.
        bool touching = false;
        Contacts(bodyShape, body, nullptr, 0, touching);
        if (touching)
        {
            own->driver->AddCollision(own, body, Vec3(), Vec3(), 0, 0);
            touchedTrigger = true;
        }
        return true;
    }
    const bool terrain = other->GetClass() == Object::TerrainClass;
    std::array<Contact, MaxContacts> contacts;
    // The upper body is tested first, then the foot, which alone puts the character on the ground.
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        bool touching = false;
        const int32_t count =
            Contacts(pass == 0 ? bodyShape : FootShape, body, contacts.data(), MaxContacts, touching);
        for (int32_t k = 0; k < count; ++k)
        {
            const Vec3 point = contacts[size_t(k)].point;
            Vec3 normal = contacts[size_t(k)].normal;
            float depth = contacts[size_t(k)].depth;
            if (depth == 0)
                continue;
            // A maxPenetrationStep of 0 means no limit; otherwise a deep overlap is resolved over
            // several passes or steps.
            if (maxPenetrationStep > 0)
                depth = std::min(depth, maxPenetrationStep);
            // A contact behind the character's centre pushes it through, not out.
            if (Plane(point, normal.Normalize()).DistanceToPoint(centre) < 0)
                continue;
            // The depth times 60 is the speed that would have caused it, and half of the
            // character's momentum at that speed goes to the body: 0.02 deep with a mass of 10
            // gives 6. This comes before the slope tests, so contacts skipped below still push the
            // body.
            if (response == Collision::Collide && otherMass > 0)
                other->AddPointForce(normal * (-depth * 60.0f * mass * 0.5f), point, true);
            const float slope = SlopeOf(normal);
            const float feet = GetPosition().y;
            // Walkable surfaces touching the upper body are left to the foot; steep sides at
            // foot level neither push nor stop it.
            if (pass == 0 && normal.y > 0 && point.y > feet + stepHeight && slope < maxSlope)
                continue;
            if (pass == 1 && !terrain && point.y <= feet + stepHeight && slope > maxSlope)
                continue;
            // Walkable terrain pushes straight up, so standing on a hillside does not drift the
            // character sideways. The slope was measured before the normal is replaced, and later
            // tests still use it.
            if (terrain && slope < maxSlope)
            {
                depth *= normal.y;
                normal = Vec3(0, 1, 0);
            }
            // Too steep to stand on: it pushes only sideways, and the character slides along.
            if ((pass == 0 || terrain) && normal.y >= 0.001f && slope > maxSlope)
            {
                normal.y = 0;
                depth *= normal.Length();
                normal = normal.Normalize();
            }
            bool handled = false;
            if (pass == 1 && normal.y >= 0.001f && slope < maxSlope)
            {
                // Ground under the foot: the feet go onto it, at its vertical speed.
                airborne = false;
                groundNormal = normal;
                normal = Vec3(0, 1, 0);
                velocity.y = other->GetPointVelocity(point).y;
                matrix.rows[3].y = point.y;
                handled = true;
            }
            if (normal.x == 0 && normal.y == 0 && normal.z == 0)
                continue;
            normal = normal * depth;
            // Scenery without mass cannot yield, so the character takes the whole push; with a
            // body that has mass it takes half. Feet already set on the ground are not pushed
            // again.
            if (response == Collision::Collide && !handled)
                Push(normal * (otherMass == 0 ? 1.0f : 0.5f));
            const Vec3 relative = other->GetPointVelocity(point) - startVelocity;
            // Only closing speed counts: walking at 3 straight into a still wall gives 3, moving
            // away gives 0.
            const float speed = relative.Length() * std::max(0.0f, normal.Normalize().Dot(relative.Normalize()));
            own->driver->AddCollision(own, body, point, normal.Normalize(), speed, 0);
        }
    }
    // Pushes from both cylinders are applied together, so the foot was tested at the place the
    // body was. The next entity is then tested from the corrected position.
    matrix.rows[3] = Vec4(GetPosition() + pushMin + pushMax, 1.0f);
    pushMin = pushMax = Vec3();
    return true;
}

bool BulletCharacterController::CollideCharacter(Entity* other)
{
    auto* them = static_cast<BulletCharacterController*>(other->charactercontroller);
    if (!them)
        return true;
    const Vec3 p = GetPosition();
    const Vec3 q = them->GetPosition();
    // Two upright cylinders: they must overlap in height before the horizontal distance matters.
    if (q.y > p.y + GetCurrentHeight() || p.y > q.y + them->GetCurrentHeight())
        return true;
    const Vec3 d(p.x - q.x, 0, p.z - q.z);
    if (d.Length() > 2.0f * radius)
        return true;
    // Radii of 0.3 each at a distance of 0.5 overlap by 0.1.
    float overlap = radius + them->radius - d.Length();
    if (overlap <= 0)
        return true;
    them->Wake();
    const int32_t response =
        OwnBody()->driver->GetCollisionResponse(entity->GetCollisionType(), other->GetCollisionType());
    if (response == Collision::None)
        return true;
    // Touches between characters reach their scripts at once. A script may release either
    // entity, or switch modes: each call is followed by a look at what is left, and neither
    // entity reaches a script once released.
    static const std::string function = "Collision";
    const auto call = [](Entity* target, Entity* with, const Vec3& point, const Vec3& normal)
    {
        // Looked up again for each call, because the call before it may have released either
        // entity.
        if (target->GetRefCount() > 0 && with->GetRefCount() > 0 && target->hascollision && target->component)
            target->CallScriptFunction(function, with, point, normal, 0);
    };
    if (response == Collision::Trigger)
    {
        call(other, entity, Vec3(), Vec3());
        if (!Held())
            return false;
        call(entity, other, Vec3(), Vec3());
        return Held();
    }
    if (maxPenetrationStep > 0)
        overlap = std::min(overlap, maxPenetrationStep);
    const Vec3 push = d.Normalize() * overlap;
    // A navigating character keeps to its agent's path.
    if (!navigating)
        Push(Vec3(push.x, 0, push.z));
    // The other character is driven the opposite way: an overlap of 0.1 gives a force of 6. It
    // goes out before the scripts run, while both entities are still known to exist.
    other->AddForce(push * -60.0f, true);
    const Vec3 point = entity->GetPosition(true) + push;
    call(other, entity, point, push);
    if (!Held())
        return false;
    call(entity, other, point, push);
    if (!Held())
        return false;
    matrix.rows[3] = Vec4(GetPosition() + pushMin + pushMax, 1.0f);
    pushMin = pushMax = Vec3();
    return true;
}

} // namespace Tandrevel
