// The entity's bounding boxes, the body's pose after a move, and its place in the world's octree.
#include "scene/Entity.h"

#include "core/CacheLines.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "physics/Body.h"
#include "physics/Shape.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

// The relative rounding of a scale read back from a turned matrix: a few float steps.
constexpr float ScaleRounding = 1e-6f;

} // namespace

AABB Entity::GetAABB(int32_t mode)
{
    if (mode == LocalAABB)
        return localaabb;
    if (mode == RecursiveAABB)
    {
        if (recursiveaabbdirty)
            UpdateAABB(RecursiveAABB);
        return recursiveaabb;
    }
    SyncMove();
    return globalaabb;
}

// Most moves are of pivots, models and bones, whose boxes nobody may read before the next move: their
// global box is made at the read, and so is the pose of a body the simulation does not hold (one
// it holds follows at once, since the library's steps and queries read it). Under a lock the
// matrix may change without a move before the read, so a locked entity follows at once.
void Entity::MoveBody()
{
    if (!body)
        return;
    if (DefersMoves() && !bodyatonce)
    {
        bodydirty = true;
        if (classcode == BoneClass)
        {
            bodyrotation[0] = quaternion.x;
            bodyrotation[1] = quaternion.y;
            bodyrotation[2] = quaternion.z;
            bodyrotation[3] = quaternion.w;
        }
    }
    else
    {
        bodydirty = false;
        body->SetMatrix(mat, quaternion);
    }
    // The body takes a scale only when it changes (a NaN always does). The scale is read back from
    // the matrix, and a turning entity's reads differ in their last bits from move to move:
    // differences of that size are no change, or every turn would rebuild the body's collision.
    // Rows equal to those last read give the same scale, which the check found no change then.
    // They are compared in place, all nine at once: a move that keeps them copies nothing.
    bool same = bodyrowsvalid;
    for (int i = 0; i < 3; ++i)
        same &= (mat.rows[i].x == bodyrows[i * 3]) & (mat.rows[i].y == bodyrows[i * 3 + 1]) &
                (mat.rows[i].z == bodyrows[i * 3 + 2]);
    if (same)
        return;
    const Vec3 s = GetScale(true);
    const auto changed = [](float now, float held)
    { return !(std::fabs(now - held) <= std::fabs(held) * ScaleRounding); };
    if (changed(s.x, bodyscale[0]) || changed(s.y, bodyscale[1]) || changed(s.z, bodyscale[2]))
    {
        bodyscale[0] = s.x;
        bodyscale[1] = s.y;
        bodyscale[2] = s.z;
        body->SetScale(s);
    }
    // A scale of infinity or NaN is a change at every check.
    bodyrowsvalid = std::isfinite(bodyscale[0]) && std::isfinite(bodyscale[1]) && std::isfinite(bodyscale[2]);
    for (int i = 0; i < 3; ++i)
    {
        bodyrows[i * 3] = mat.rows[i].x;
        bodyrows[i * 3 + 1] = mat.rows[i].y;
        bodyrows[i * 3 + 2] = mat.rows[i].z;
    }
}

void Entity::MoveGlobalAABB()
{
    if (!DefersMoves())
    {
        UpdateAABB(GlobalAABB);
        return;
    }
    globalaabbdirty = true;
    InvalidateRecursiveAABB();
    if (navigationmode)
        MarkNavigationDirty();
}

void Entity::ApplyMove()
{
    if (globalaabbdirty)
    {
        globalaabbdirty = false;
        UpdateGlobalAABB();
    }
    if (bodydirty)
    {
        bodydirty = false;
        // A body the simulation took meanwhile was given the matrix then and follows every move.
        if (body && !bodyatonce)
        {
            if (classcode == BoneClass)
            {
                const Quat kept(bodyrotation[0], bodyrotation[1], bodyrotation[2], bodyrotation[3]);
                body->SetMatrix(mat, kept);
            }
            else
                body->SetMatrix(mat, quaternion);
        }
    }
}

void Entity::UpdateGlobalAABB()
{
    Vec3 p = mat.rows[3].xyz();
    if (localaabb.radius > 0)
        globalaabb = Transform::AABB(localaabb, this, nullptr);
    else
    {
        globalaabb.min = p;
        globalaabb.max = p;
        globalaabb.center = p;
        globalaabb.size = Vec3();
        globalaabb.radius = 0;
    }
    if (pickmode == SpherePick)
    {
        float r = pickradius;
        globalaabb.min = Math::Min(globalaabb.min, p - r);
        globalaabb.max = Math::Max(globalaabb.max, p + r);
        globalaabb.Update();
    }
    if (body)
    {
        if (body->shape)
        {
            AABB box = Transform::AABB(body->shape->aabb, this, nullptr);
            globalaabb.min = Math::Min(globalaabb.min, box.min);
            globalaabb.max = Math::Max(globalaabb.max, box.max);
        }
        globalaabb.Update();
    }
}

void Entity::UpdateAABB(int32_t flags)
{
    // The inputs of the global box change below: one left by a move is first made from the old.
    if ((flags & LocalAABB) && !(flags & GlobalAABB))
        SyncMove();
    if (flags & LocalAABB)
    {
        localaabb.min = Vec3();
        localaabb.max = Vec3();
        localaabb.center = Vec3();
        localaabb.size = Vec3();
        localaabb.radius = 0;
        if (pickmode == SpherePick)
        {
            float r = pickradius;
            localaabb.min = Vec3(-r, -r, -r);
            localaabb.max = Vec3(r, r, r);
            localaabb.size = Vec3(2 * r, 2 * r, 2 * r);
            localaabb.radius = r;
        }
        else if (pickmode == BoxPick || pickmode == CapsulePick)
            localaabb = pickbox;
    }
    if (flags & GlobalAABB)
    {
        // The ancestors' boxes hold this one, so they go stale with it and the root is queued.
        InvalidateRecursiveAABB();
        globalaabbdirty = false;
        UpdateGlobalAABB();
    }
    if ((flags & RecursiveAABB) && recursiveaabbdirty)
    {
        SyncMove();
        recursiveaabb = globalaabb;
        for (Entity* child : kids)
        {
            if (child->recursiveaabbdirty)
                child->UpdateAABB(RecursiveAABB);
            recursiveaabb.min = Math::Min(recursiveaabb.min, child->recursiveaabb.min);
            recursiveaabb.max = Math::Max(recursiveaabb.max, child->recursiveaabb.max);
        }
        recursiveaabb.Update();
        StoreRecursiveBox();
    }
    if (navigationmode)
        MarkNavigationDirty();
}

void Entity::StoreRecursiveBox()
{
    recursivebox = FloatBox(recursiveaabb);
    recursiveaabbdirty = false;
    if (octreebox)
    {
        octreebox->box = recursivebox;
        octreebox->stale = false;
    }
}

void Entity::InvalidateRecursiveAABB()
{
    if (!parent)
        UpdateOctreeNode(false);
    else if (!parent->recursiveaabbdirty)
        parent->InvalidateRecursiveAABB();
    // Once per box gone stale: later moves before the box is made again leave the copy alone.
    if (!recursiveaabbdirty && octreebox)
        octreebox->stale = true;
    recursiveaabbdirty = true;
}

void Entity::UpdateOctreeNode(bool immediate)
{
    if (parent)
    {
        RemoveFromOctree();
        return;
    }
    if (!immediate)
    {
        if (!octreepending && world)
            world->QueueOctree(this);
        return;
    }
    if (octreepending)
        world->UnqueueOctree(this);
    if (recursiveaabbdirty)
        UpdateAABB(RecursiveAABB);
    if (!world)
        return;
    if (Hidden())
    {
        if (octreenode)
            octreenode->RemoveEntity(this);
        octreenode = nullptr;
        return;
    }
    OctreeNode* target = nullptr;
    if (octreenode && (!octreenode->parent || octreenode->bounds.Contains(recursiveaabb)))
    {
        target = classcode == TerrainClass ? world->octree : octreenode->FindNode(recursiveaabb);
        if (target == octreenode)
            return;
    }
    if (!target)
        target = classcode == TerrainClass ? world->octree : world->octree->FindNode(recursiveaabb);
    if (octreenode)
        octreenode->RemoveEntity(this);
    target->AddEntity(this);
}

void Entity::FetchPlacement() const
{
    const char* record = reinterpret_cast<const char*>(this);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
    CacheLines::Fetch(&pendingindex, &octreebox + 1);
    CacheLines::Fetch(quaternion);
    CacheLines::Fetch(mat);
    CacheLines::Fetch(localaabb);
    CacheLines::Fetch(globalaabb);
    CacheLines::Fetch(recursiveaabb);
}

void Entity::FetchPlacementLinks() const
{
    if (octreenode)
    {
        const char* node = reinterpret_cast<const char*>(octreenode);
        __builtin_prefetch(node);
        __builtin_prefetch(node + 64);
        __builtin_prefetch(node + 128);
        __builtin_prefetch(&octreenode->parent);
    }
    if (octreebox)
        __builtin_prefetch(octreebox, 1);
    if (body)
    {
        __builtin_prefetch(body);
        CacheLines::Fetch(body->previousMatrix);
        CacheLines::Fetch(body->currentMatrix);
        CacheLines::Fetch(body->currentRotation);
        CacheLines::Fetch(body->previousRotation);
    }
}

void Entity::RemoveFromOctree()
{
    if (octreenode)
    {
        octreenode->RemoveEntity(this);
        octreenode = nullptr;
    }
}

void Entity::MarkNavigationDirty()
{
    if (!world)
        return;
    navigationdirty = true;
    if (!navigationlisted)
    {
        navigationlisted = true;
        navigationentry = world->navigationupdates.PushBack(this);
    }
}

bool Entity::IntersectsPoint(const Vec3& point, float radius)
{
    return recursiveaabb.IntersectsPoint(point, radius);
}

} // namespace Tandrevel
