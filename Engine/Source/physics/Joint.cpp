/*
 * Makes joints, ties them to their entities and takes them apart again, while the subclass handles
 * the library constraint. The creators all go through Create, which checks everything, links the
 * joint into both entities' sets, builds the bodies and then the constraint. Detach undoes this in
 * reverse, constraint first. The entity pointers carry no references, so each link must be removed
 * from both sides together.
 */
#include "physics/Joint.h"

#include "physics/Body.h"
#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "scene/World.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

bool JointFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// An entity the joint can hang on: of the world, with a body.
bool Joinable(Entity* entity, World* world)
{
    // An entity whose reference count has reached zero is being destroyed and must not gain a new
    // joint.
    return entity && entity->world == world && entity->body && entity->GetRefCount() > 0;
}

} // namespace

Joint::Joint()
{
    classcode = JointClass;
    if (world)
    {
        worldjointentry = world->joints.PushFront(this);
        inworldjoints = true;
    }
}

// Calls Unlink and not Detach, because FreeConstraint is pure virtual here and the subclass that
// implements it is already destroyed.
Joint::~Joint() noexcept(false)
{
    // The subclass has freed its constraint already.
    Unlink();
}

std::string Joint::GetClassName()
{
    return "Joint";
}

Entity* Joint::Copy(bool, bool)
{
    return nullptr;
}

Entity* Joint::Instance(bool, bool)
{
    return nullptr;
}

Joint* Joint::Create(int32_t kind, const Vec3& pivot, const Vec3& pin, Entity* child, Entity* parent)
{
    PhysicsDriver* driver = PhysicsDriver::GetCurrent();
    if (!driver)
        return nullptr;
    // Everything the library constraint needs is checked before anything is linked.
    World* world = World::GetCurrent();
    // A null parent passes for every kind but FixedKind and ties the child to the world.
    const bool valid = world && world->simulation && Joinable(child, world) &&
                       (parent ? Joinable(parent, world) : kind != FixedKind) && child != parent &&
                       JointFinite(pivot) && JointFinite(pin);
    Joint* joint = valid ? driver->CreateJoint() : nullptr;
    if (!joint)
    {
        System::Print("Error: Joint error");
        return nullptr;
    }
    joint->pivot = pivot;
    joint->pin = pin.Normalize();
    joint->childentity = child;
    joint->parententity = parent;
    joint->kind = kind;
    // The joint sets are filled before the bodies are built, because a body looks there to decide
    // whether it needs a library body; the joint's Build in turn needs those bodies.
    child->joints.insert(joint);
    if (parent)
        parent->joints.insert(joint);
    // With a joint, each body keeps a library body whatever its mass.
    child->body->Build();
    if (parent)
        parent->body->Build();
    if (!joint->Build())
    {
        System::Print("Error: Joint error");
        // Detach takes the joint out of the sets and the world's list before Release gives up the
        // creator's reference.
        joint->Detach();
        joint->Release();
        return nullptr;
    }
    return joint;
}

Joint* Joint::Ball(float x, float y, float z, Entity* child, Entity* parent)
{
    return Create(BallKind, Vec3(x, y, z), Vec3(0, 0, 1), child, parent);
}

Joint* Joint::Fixed(float x, float y, float z, Entity* child, Entity* parent)
{
    return Create(FixedKind, Vec3(x, y, z), Vec3(0, 0, 1), child, parent);
}

Joint* Joint::Hinge(float x, float y, float z, float px, float py, float pz, Entity* child, Entity* parent)
{
    return Create(HingeKind, Vec3(x, y, z), Vec3(px, py, pz), child, parent);
}

Joint* Joint::Kinematic(float x, float y, float z, Entity* entity)
{
    return Create(KinematicKind, Vec3(x, y, z), Vec3(0, 0, 1), entity, nullptr);
}

Joint* Joint::Slider(float x, float y, float z, float px, float py, float pz, Entity* child, Entity* parent)
{
    return Create(SliderKind, Vec3(x, y, z), Vec3(px, py, pz), child, parent);
}

void Joint::Detach()
{
    FreeConstraint();
    Unlink();
}

void Joint::Unlink()
{
    // Clearing the pointers and the flag lets the destructor run this again after Detach without
    // erasing anything twice.
    if (childentity)
        childentity->joints.erase(this);
    if (parententity)
        parententity->joints.erase(this);
    childentity = parententity = nullptr;
    if (inworldjoints)
        world->joints.Erase(worldjointentry);
    inworldjoints = false;
}

Vec2 Joint::GetLimits()
{
    return Vec2(limits[0], limits[1]);
}

void Joint::SetTargetMatrix(const Mat4& mat, float blend)
{
    if (kind != KinematicKind || !childentity)
        return;
    bool finite = std::isfinite(blend);
    for (const Vec4& row : mat.rows)
        finite = finite && std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z) && std::isfinite(row.w);
    Mat4 target = mat;
    if (finite && blend != 1.0f)
    {
        target = GetTarget();
        target.SetRotation(target.GetQuaternion().Slerp(mat.GetQuaternion(), blend));
        // With a blend of 0.25, a target at x = 0 and mat at x = 8, the new x is 0 * 0.75 + 8 *
        // 0.25 = 2.
        const Vec3 moved = target.GetTranslation() * (1.0f - blend) + mat.GetTranslation() * blend;
        target.rows[3] = Vec4(moved.x, moved.y, moved.z, 1.0f);
    }
    target = target.Normalize();
    // Finite input can still overflow in the blend or the normalizing, so the result is checked
    // again before SetTarget.
    for (const Vec4& row : target.rows)
        finite = finite && std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z);
    if (!finite)
    {
        System::Print("Warning: Joint ignored a non-finite target matrix.");
        return;
    }
    SetTarget(target);
}

} // namespace Tandrevel
