/*
 * Holds the current driver, the table of responses between collision types, and the contact
 * records of a step. The driver is made on first demand, so asking for it can construct one.
 * Responses are symmetric and kept once per pair. Contacts go into one list per thread, so threads
 * that pass different indices do not write to the same list.
 */
#include "physics/PhysicsDriver.h"

#include "assets/Material.h"
#include "physics/Body.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/Shape.h"

namespace Tandrevel
{

namespace
{

bool ValidType(int32_t type)
{
    return type >= 0 && type < PhysicsDriver::MaxCollisionTypes;
}

} // namespace

PhysicsDriver* PhysicsDriver::current = nullptr;

PhysicsDriver::PhysicsDriver()
{
    // Pairs not named below stay at 0, which is Collision::None: Debris passes through Debris, and
    // Prop does not set off Trigger.
    ClearCollisionResponses();
    SetCollisionResponse(Collision::Scene, Collision::Character, Collision::Collide);
    SetCollisionResponse(Collision::Character, Collision::Character, Collision::Collide);
    SetCollisionResponse(Collision::Prop, Collision::Character, Collision::Collide);
    SetCollisionResponse(Collision::Debris, Collision::Scene, Collision::Collide);
    SetCollisionResponse(Collision::Debris, Collision::Prop, Collision::Collide);
    SetCollisionResponse(Collision::Scene, Collision::Prop, Collision::Collide);
    SetCollisionResponse(Collision::Prop, Collision::Prop, Collision::Collide);
    SetCollisionResponse(Collision::Character, Collision::Trigger, Collision::Trigger);
    SetCollisionResponse(Collision::Character, Collision::Fluid, Collision::Trigger);
    SetCollisionResponse(Collision::Projectile, Collision::Prop, Collision::Collide);
    SetCollisionResponse(Collision::Projectile, Collision::Scene, Collision::Collide);
    SetCollisionResponse(Collision::LineOfSight, Collision::Scene, Collision::Collide);
}

PhysicsDriver::~PhysicsDriver() noexcept(false)
{
    // A script may release the current driver; the next entity must not find it dangling.
    if (current == this)
        current = nullptr;
    delete pickShape;
    pickShape = nullptr;
    if (debugMaterial)
        debugMaterial->Release();
    debugMaterial = nullptr;
}

PhysicsDriver* PhysicsDriver::GetCurrent()
{
    if (!current)
        current = new BulletPhysicsDriver();
    return current;
}

void PhysicsDriver::SetCurrent(PhysicsDriver* driver)
{
    // Only the pointer changes: the previous driver is not released and the new one gains no
    // reference.
    current = driver;
}

void PhysicsDriver::AddCollision(Body* a, Body* b, const Vec3& position, const Vec3& normal, float speed,
                                 int32_t thread)
{
    if (thread < 0 || thread >= MaxThreads || !a || !b || !a->entity || !b->entity)
        return;
    // The list only grows and old records are overwritten: with a count of 3 and a size of 5, the
    // count becomes 4 and slot 3 is reused. The count, not the list's size, tells how many records
    // are valid.
    const int32_t n = ++collisionCounts[thread];
    std::vector<Collision>& list = collisionLists[thread];
    if (int32_t(list.size()) < n)
        list.resize(n);
    Collision& record = list[n - 1];
    record.bodyA = a;
    record.bodyB = b;
    record.position = position;
    record.normal = normal;
    record.speed = speed;
}

void PhysicsDriver::ClearCollisionResponses()
{
    for (auto& row : responses)
        row.fill(0);
}

void PhysicsDriver::SetCollisionResponse(int32_t a, int32_t b, int32_t response)
{
    if (!ValidType(a) || !ValidType(b))
        return;
    // The smaller type picks the row, so (Trigger, Character), which is (4, 3), lands in
    // responses[3][4]; GetCollisionResponse must use the same order.
    if (b < a)
        responses[b][a] = response;
    else
        responses[a][b] = response;
}

int32_t PhysicsDriver::GetCollisionResponse(int32_t a, int32_t b)
{
    if (!ValidType(a) || !ValidType(b))
        return 0;
    return b < a ? responses[b][a] : responses[a][b];
}

} // namespace Tandrevel
