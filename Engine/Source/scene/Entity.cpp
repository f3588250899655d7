#include "scene/Entity.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "core/HookSnapshot.h"
#include "core/Math.h"
#include "core/String.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "graphics/OcclusionQuery.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Vehicle.h"
#include "platform/GCSuspendScope.h"
#include "platform/Stream.h"
#include "scene/Asset.h"
#include "scene/Bone.h"
#include "scene/OctreeNode.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"
#include "scripting/Interpreter.h"
#include "sound/SoundDriver.h"
#include "sound/Source.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace Tandrevel
{

bool Entity::lightpass = false;

const Mat4& Transform::Space(Entity* entity)
{
    static const Mat4 world;
    return entity ? entity->mat : world;
}

namespace
{

// Entity streams make pivots through Object::CreateFromStream. The creator is registered here,
// beside the reader of child records, so that a program that makes no pivot of its own still
// links it: a static library leaves out a file nothing refers to, and its registration with it.
[[maybe_unused]] const bool pivotstreamable =
    (Object::RegisterStreamCreator(Object::PivotClass, []() -> Object* { return Pivot::Create(); }), true);

// The relative rounding of a scale read back from a turned matrix: a few float steps.
constexpr float ScaleRounding = 1e-6f;

// Swaps the rows of an aligned matrix so that axis 0 or 1 takes the place of axis 2; applying it
// twice restores the rows.
void SwapAxes(Mat4& m, int32_t axis)
{
    Vec4 r0 = m.rows[0];
    Vec4 r1 = m.rows[1];
    Vec4 r2 = m.rows[2];
    if (axis == 0)
    {
        m.rows[2] = r0;
        m.rows[0] = r2;
        m.rows[1] = Vec4(-r1.x, -r1.y, -r1.z, -r1.w);
    }
    else if (axis == 1)
    {
        m.rows[2] = r1;
        m.rows[1] = r2;
        m.rows[0] = Vec4(-r0.x, -r0.y, -r0.z, -r0.w);
    }
}

} // namespace

template <class Function> void Entity::ForEachChild(Function&& function)
{
    if (kids.Empty())
        return;
    GCSuspendScope suspend;
    kids.ForEach(function);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

Entity::Entity()
{
    constructiondriver = GraphicsDriver::GetCurrent();
    world = World::GetCurrent();
    if (world)
        worldentry = world->entities.PushFront(this);
    graphicsdriver = GraphicsDriver::GetCurrent();
    physicsdriver = PhysicsDriver::GetCurrent();
    if (world)
    {
        if (physicsdriver)
        {
            body = physicsdriver->CreateBody();
            if (body)
            {
                body->entity = this;
                body->SetCollisionType(collisiontype);
            }
        }
        world->updateworldlist.PushFront(this);
        inupdateworld = true;
        world->updatephysicslist.PushFront(this);
        inupdatephysics = true;
        world->postrenderlist.PushFront(this);
        inpostrender = true;
    }
    UpdateOctreeNode(false);
    LifecycleHook(1);
}

Entity::~Entity() noexcept(false)
{
    ReleaseField(mesh);
    ReleaseField(shape);
    ReleaseField(vehicle);
    drawncameras.clear();
    if (shadowqueued)
    {
        world->shadowupdates.Erase(shadowentry);
        shadowqueued = false;
    }
    shadowflag = false;
    if (inlightlist)
        lightnode->RemoveLight(this, lightentry);
    if (octreenode)
        octreenode->RemoveEntity(this);
    Entity::UnlinkShadowCasters();
    Entity::SetShadowMode(0, false);
    ReleaseField(charactercontroller);
    while (!soundsources.Empty())
    {
        Source* source = soundsources.Front();
        for (int32_t n = RemoveSoundSource(source); n > 0; --n)
            source->Release();
    }
    LifecycleHook(0);
    if (world)
    {
        if (inupdateworld)
            world->updateworldlist.Erase(this);
        if (inupdatephysics)
            world->updatephysicslist.Erase(this);
        if (inpostrender)
            world->postrenderlist.Erase(this);
        inupdateworld = inupdatephysics = inpostrender = false;
    }
    animationsequences.clear();
    animationlengths.clear();
    Entity::SetScript("", true, 0);
    navigationupdates.clear();
    ReleaseField(component);
    ReleaseField(vehicle);
    delete body;
    body = nullptr;
    Entity::SetMaterial(nullptr, false);
    Entity::RemoveFromOctree();
    // Children keep their global transforms and lose the reference their parent held.
    while (!kids.Empty())
    {
        Entity* child = kids.Front();
        child->SetParent(nullptr, true);
        child->Release();
    }
    Entity::SetParent(nullptr, false);
    Entity::RemoveFromOctree();
    if (world)
        world->entities.Erase(worldentry);
    if (octreepending)
        world->UnqueueOctree(this);
    Entity::RemoveFromOctree();
    world = nullptr;
    std::vector<OcclusionQuery*> queries;
    for (auto& cameraqueries : occlusionqueries)
        for (auto& entry : cameraqueries.second)
            queries.push_back(entry.second);
    for (OcclusionQuery* query : queries)
        delete query;
    occlusionqueries.clear();
    // Bones that name this entity as their owner forget it.
    if (skeletonreferenced)
        Bone::ForgetOwner(this);
}

std::string Entity::GetClassName()
{
    return "Entity";
}

void Entity::AddHook(int32_t id, void* function)
{
    if (world)
    {
        if (id == UpdateWorldHook && !inupdateworld)
        {
            world->updateworldlist.PushFront(this);
            inupdateworld = true;
        }
        else if (id == UpdatePhysicsHook && !inupdatephysics)
        {
            world->updatephysicslist.PushFront(this);
            inupdatephysics = true;
        }
    }
    Object::AddHook(id, function);
    RefreshUpdateLists();
}

void Entity::RemoveHook(int32_t id, void* function)
{
    Object::RemoveHook(id, function);
    RefreshUpdateLists();
}

int32_t Entity::Release()
{
    // Released while deletion is suspended, the entity waits in the lists: the walks must read it
    // to pass it over.
    if (refcount == 1)
        RefreshUpdateLists(true);
    return Object::Release();
}

void Entity::RefreshUpdateLists(bool released)
{
    if (!world)
        return;
    if (inupdateworld)
        world->updateworldlist.Refresh(this, released);
    if (inupdatephysics)
        world->updatephysicslist.Refresh(this, released);
    if (inpostrender)
        world->postrenderlist.Refresh(this, released);
}

std::string Entity::Debug()
{
    SyncMove();
    std::string text = "{0xhexaddress=" + GetAddress(this) + ",position=" + position.Debug() +
                       ",rotation=" + rotation.Debug() + ",scale=" + scale.Debug() + ",mat=" + mat.Debug() +
                       ",localaabb=" + localaabb.Debug() + ",aabb=" + globalaabb.Debug() +
                       ",recursiveaabb=" + recursiveaabb.Debug() + ",color={0=" + color[0].Debug() +
                       ",1=" + color[1].Debug() + ",2=" + color[2].Debug() +
                       "},parent=" + GetAddress(parent) + ",kids={";
    int32_t i = 0;
    for (Entity* child : kids)
    {
        // Appended piece by piece: a chain of temporaries here trips a false overlap warning
        // in optimised builds.
        if (i > 0)
            text += ",";
        text += "[";
        text += std::to_string(i);
        text += "]=";
        text += GetAddress(child);
        ++i;
    }
    return text + "}}";
}

void Entity::LifecycleHook(int32_t) {}

Object* Entity::GetMesh()
{
    return mesh;
}

void Entity::BuildMesh() {}

void Entity::ClearShadowRegistered()
{
    shadowregistered = false;
}

void Entity::SetRenderFlag(bool flag)
{
    if (renderflags[0] != flag)
        renderflags[0] = flag;
}

bool Entity::GetRenderFlag()
{
    return renderflags[0];
}

// ---------------------------------------------------------------------------------------------
// Transforms

Vec3 Entity::GetPosition(bool global)
{
    return global ? mat.rows[3].xyz() : position;
}

Vec3 Entity::GetRotation(bool global)
{
    return global ? mat.GetRotation() : rotation;
}

Vec3 Entity::GetScale(bool global)
{
    return global ? mat.GetScale() : scale;
}

Quat Entity::GetQuaternion(bool global)
{
    return global ? mat.GetQuaternion() : quaternion;
}

Mat4 Entity::GetMatrix(bool global)
{
    if (global)
        return mat;
    Mat4 local;
    local.MakeTransform(position, quaternion, scale);
    return local;
}

Mat4 Entity::GetDrawMatrix()
{
    return mat;
}

Mat4 Entity::ComposedMatrix()
{
    Mat4 local;
    local.MakeTransform(position, quaternion, scale);
    if (!parent)
        return local;
    Mat4 product;
    Mat4::Multiply(parent->mat, local, product);
    return product;
}

void Entity::SetPosition(float x, float y, float z, bool global)
{
    if (global)
        position = Transform::Point(x, y, z, nullptr, parent);
    else
        position = Vec3(x, y, z);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::SetPosition(const Vec3& p, bool global)
{
    SetPosition(p.x, p.y, p.z, global);
}

void Entity::SetPosition(const dVec3& p, bool global)
{
    SetPosition(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), global);
}

void Entity::SetRotation(float pitch, float yaw, float roll, bool global)
{
    if (global)
        rotation = Transform::Rotation(static_cast<float>(Math::Mod(pitch, 360)),
                                       static_cast<float>(Math::Mod(yaw, 360)),
                                       static_cast<float>(Math::Mod(roll, 360)), nullptr, parent);
    else
        rotation = Vec3(pitch, yaw, roll);
    quaternion = Quat(rotation);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::SetRotation(const Vec3& r, bool global)
{
    SetRotation(r.x, r.y, r.z, global);
}

void Entity::SetRotation(const Quat& q, bool global)
{
    // A world-space rotation is carried into the parent's space; the scale stays.
    quaternion = global ? Transform::Rotation(q, nullptr, parent) : q;
    rotation = Vec3(quaternion);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::SetQuaternion(const Quat& q, bool global)
{
    if (global)
    {
        // Under a lock the matrix is stale: start from what the current local values give.
        Mat4 m = lockcount != 0 ? ComposedMatrix() : mat;
        m.SetRotation(q);
        SetMatrix(m, true);
        return;
    }
    quaternion = q;
    rotation = Vec3(q);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::SetScale(float x, float y, float z)
{
    scale = Vec3(x, y, z);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::SetScale(const Vec3& s)
{
    SetScale(s.x, s.y, s.z);
}

void Entity::SetScale(float s)
{
    SetScale(s, s, s);
}

void Entity::SetMatrix(const Mat4& m, bool global)
{
    int32_t saved = lockcount;
    mat = m;
    if (global)
        UpdateFromMatrix();
    else
    {
        position = m.GetTranslation();
        quaternion = m.GetQuaternion();
        rotation = Vec3(quaternion);
        scale = m.GetScale();
        UpdateMatrix();
    }
    lockcount = 1;
    UnlinkShadowCasters();
    QueueShadowUpdate();
    UpdateChildren();
    lockcount = saved;
    MoveGlobalAABB();
    InvalidateRecursiveAABB();
    if (!parent)
        UpdateOctreeNode(false);
    MoveBody();
    if (navigationmode)
        MarkNavigationDirty();
    UpdateSoundSources();
    if (hooks)
        CallHooks(UpdateMatrixHook);
}

void Entity::Move(float x, float y, float z, bool global)
{
    if (x == 0 && y == 0 && z == 0)
        return;
    // Under a lock the matrix is stale: start from what the current local values give.
    if (lockcount != 0)
        mat = ComposedMatrix();
    if (global)
    {
        Vec3 v(x, y, z);
        float length = v.Length();
        Vec3 n = Transform::Normal(v.Normalize(), this, nullptr);
        mat.rows[3].x += n.x * length;
        mat.rows[3].y += n.y * length;
        mat.rows[3].z += n.z * length;
        position = Transform::Point(mat.rows[3].xyz(), nullptr, parent);
    }
    else
        position += Transform::Vector(x, y, z, this, parent);
    UpdateTransform();
}

void Entity::Move(const Vec3& v, bool global)
{
    Move(v.x, v.y, v.z, global);
}

void Entity::Translate(float x, float y, float z, bool global)
{
    if (x == 0 && y == 0 && z == 0)
        return;
    Vec3 p = GetPosition(global);
    SetPosition(
        dVec3(static_cast<double>(p.x) + x, static_cast<double>(p.y) + y, static_cast<double>(p.z) + z),
        global);
}

void Entity::Translate(const Vec3& v, bool global)
{
    Translate(v.x, v.y, v.z, global);
}

void Entity::Turn(float pitch, float yaw, float roll, bool global)
{
    if (pitch == 0 && yaw == 0 && roll == 0)
        return;
    if (lockcount != 0)
        mat = ComposedMatrix();
    if (global)
    {
        Vec3 s = mat.GetScale();
        Mat4 r;
        r.MakeRotation(Quat(Vec3(pitch, yaw, roll)));
        Mat4 m = r * mat.Normalize();
        quaternion = m.GetQuaternion();
        if (parent)
            quaternion = Transform::Rotation(quaternion, nullptr, parent);
        rotation = Vec3(quaternion);
        for (int i = 0; i < 3; ++i)
        {
            m.rows[i].x *= s[i];
            m.rows[i].y *= s[i];
            m.rows[i].z *= s[i];
        }
        mat = m;
    }
    else
    {
        Quat t(Vec3(pitch, yaw, roll));
        quaternion = t.Multiply(mat.GetQuaternion()).Normalize();
        if (parent)
            quaternion = Transform::Rotation(quaternion, nullptr, parent);
        rotation = Vec3(quaternion);
    }
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::Turn(const Vec3& r, bool global)
{
    Turn(r.x, r.y, r.z, global);
}

void Entity::Point(Entity* target, int32_t axis, float rate, float roll)
{
    if (!target)
        return;
    Vec3 d = (target->GetPosition(true) - GetPosition(true)).Normalize();
    AlignToVector(d, axis, rate, roll);
}

void Entity::AlignToVector(float x, float y, float z, int32_t axis, float rate, float roll)
{
    float pitch = -Math::ATan2(y, std::sqrt(x * x + z * z));
    float yaw = Math::ATan2(x, z);
    mat = (lockcount != 0 ? ComposedMatrix() : mat).Normalize();
    if (rate != 1)
    {
        SwapAxes(mat, axis);
        Quat q = mat.GetQuaternion().Slerp(Quat(Vec3(pitch, yaw, roll)), rate);
        quaternion = q;
        SetRotation(Vec3(q), true);
    }
    else
        SetRotation(pitch, yaw, roll, true);
    if (axis != 0 && axis != 1)
        return;
    // The turn of axis 2 becomes the turn of the chosen axis; under a lock from the matrix the
    // new local values give, left for the unlock to apply.
    Mat4 m = lockcount != 0 ? ComposedMatrix() : mat;
    SwapAxes(m, axis);
    if (lockcount == 0)
        mat = m;
    quaternion = Transform::Rotation(m.GetQuaternion(), nullptr, parent);
    rotation = Vec3(quaternion);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::AlignToVector(const Vec3& v, int32_t axis, float rate, float roll)
{
    AlignToVector(v.x, v.y, v.z, axis, rate, roll);
}

void Entity::LockMatrix()
{
    // Under the lock the matrix changes without a move: what waits is taken from it now.
    SyncMove();
    ++lockcount;
}

void Entity::UnlockMatrix()
{
    --lockcount;
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::UpdateMatrix()
{
    // A root's matrix is its local one, made in place.
    if (!parent)
        mat.MakeTransform(position, quaternion, scale);
    else
        mat = ComposedMatrix();
}

void Entity::UpdateChildren()
{
    ForEachChild(
        [](Entity* child)
        {
            if (child->GetMass() == 0)
                child->UpdateTransform();
        });
}

void Entity::UpdateTransform()
{
    int32_t saved = lockcount;
    UpdateMatrix();
    lockcount = 0;
    UpdateChildren();
    lockcount = saved;
    QueueShadowUpdate();
    MoveBody();
    MoveGlobalAABB();
    InvalidateRecursiveAABB();
    if (!parent)
        UpdateOctreeNode(false);
    if (navigationmode)
        MarkNavigationDirty();
    UpdateSoundSources();
    if (hooks)
        CallHooks(UpdateMatrixHook);
}

void Entity::UpdateFromMatrix()
{
    position = Transform::Point(mat.rows[3].xyz(), nullptr, parent);
    quaternion = Transform::Rotation(mat.GetQuaternion(), nullptr, parent);
    rotation = Vec3(quaternion);
    scale = mat.GetScale();
    if (parent)
        scale = scale / parent->GetScale(true);
}

void Entity::PropagateScale()
{
    Vec3 s = GetScale(true);
    ForEachChild(
        [&s](Entity* child)
        {
            child->PropagateScale();
            child->SetPosition(child->position * s, false);
        });
    if (parent)
    {
        Vec3 ps = parent->GetScale(true);
        for (AnimationKeys& sequence : animationsequences)
        {
            if (sequence.empty())
                continue;
            std::vector<float>& keys = sequence.Edit();
            for (size_t k = 0; k + 6 < keys.size(); k += 7)
            {
                keys[k] *= ps.x;
                keys[k + 1] *= ps.y;
                keys[k + 2] *= ps.z;
            }
        }
    }
    SetScale(1, 1, 1);
}

// ---------------------------------------------------------------------------------------------
// Bounding boxes and octree placement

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

// Most moves are of pivots and models, whose boxes nobody may read before the next move: their
// global box is made at the read, and so is the pose of a body the simulation does not hold (one
// it holds follows at once, since the library's steps and queries read it). Under a lock the
// matrix may change without a move before the read, so a locked entity follows at once.
void Entity::MoveBody()
{
    if (!body)
        return;
    if (DefersMoves() && !bodyatonce)
        bodydirty = true;
    else
    {
        bodydirty = false;
        body->SetMatrix(mat, quaternion);
    }
    // The body takes a scale only when it changes (a NaN always does). The scale is read back from
    // the matrix, and a turning entity's reads differ in their last bits from move to move:
    // differences of that size are no change, or every turn would rebuild the body's collision.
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
            body->SetMatrix(mat, quaternion);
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
        recursivebox = FloatBox(recursiveaabb);
        recursiveaabbdirty = false;
    }
    if (navigationmode)
        MarkNavigationDirty();
}

void Entity::InvalidateRecursiveAABB()
{
    if (!parent)
        UpdateOctreeNode(false);
    else if (!parent->recursiveaabbdirty)
        parent->InvalidateRecursiveAABB();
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

namespace
{

template <class T> void FetchLines(const T& field)
{
    const char* bytes = reinterpret_cast<const char*>(&field);
    for (size_t offset = 0; offset < sizeof(T); offset += 64)
        __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + sizeof(T) - 1);
}

} // namespace

void Entity::FetchPlacement() const
{
    const char* record = reinterpret_cast<const char*>(this);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
    FetchLines(quaternion);
    FetchLines(mat);
    FetchLines(localaabb);
    FetchLines(globalaabb);
    FetchLines(recursiveaabb);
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
    if (body)
    {
        __builtin_prefetch(body);
        FetchLines(body->previousMatrix);
        FetchLines(body->currentMatrix);
        FetchLines(body->currentRotation);
        FetchLines(body->previousRotation);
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
    if (world)
        navigationdirty = true;
}

bool Entity::IntersectsPoint(const Vec3& point, float radius)
{
    return recursiveaabb.IntersectsPoint(point, radius);
}

// ---------------------------------------------------------------------------------------------
// Hierarchy, copying and visibility

Entity* Entity::GetParent()
{
    return parent;
}

void Entity::SetParentLocally(Entity* newparent)
{
    SetParent(newparent, false);
}

World* Entity::GetWorld()
{
    return world;
}

void Entity::SetWorld(World* newworld)
{
    if (newworld != world)
        throw std::invalid_argument("Cannot change the world of an entity.");
}

void Entity::SetParent(Entity* newparent, bool global)
{
    if (newparent == this)
        Debug::Error("Cannot parent an entity to itself.");
    if (newparent)
        for (Entity* e = newparent->parent; e; e = e->parent)
            if (e == this)
                Debug::Error("Cannot parent an entity to its own subhierarchy.");
    if (newparent != parent)
    {
        CheckNesting(newparent, SubtreeHeight());
        if (parent)
        {
            if (lightcount > 0)
                parent->AddLightCount(-lightcount);
            parent->AddRenderableCount(-renderablecount);
            parent->InvalidateRecursiveAABB();
            parent->kids.Erase(siblingentry);
            parent = nullptr;
            if (global)
                UpdateFromMatrix();
            else
                UpdateMatrix();
        }
        parent = newparent;
        if (parent)
        {
            RemoveFromOctree();
            if (lightcount > 0)
                parent->AddLightCount(lightcount);
            parent->AddRenderableCount(renderablecount);
            parent->InvalidateRecursiveAABB();
            siblingentry = parent->kids.PushFront(this);
            if (global)
                UpdateFromMatrix();
            else
                UpdateMatrix();
        }
        UpdateChildren();
        if (!global)
        {
            // The global matrix moved: the body, the global box and the boxes that hold it follow.
            MoveBody();
            MoveGlobalAABB();
            InvalidateRecursiveAABB();
            UpdateSoundSources();
        }
        UpdateOctreeNode(false);
    }
    RefreshBoneOwners();
}

int32_t Entity::GetDepth()
{
    int32_t depth = 0;
    for (Entity* e = this; e; e = e->parent)
        ++depth;
    return depth;
}

int32_t Entity::SubtreeHeight()
{
    int32_t height = 0;
    for (Entity* child : kids)
        height = std::max(height, child->SubtreeHeight());
    return height + 1;
}

void Entity::CheckNesting(Entity* parent, int32_t height)
{
    if (parent && parent->GetDepth() + height > MaxDepth)
        Debug::Error("Entities cannot be nested more than 1024 deep.");
}

int32_t Entity::CountChildren()
{
    return static_cast<int32_t>(kids.Size());
}

Entity* Entity::GetChild(int32_t index)
{
    if (index < 0 || index >= CountChildren())
    {
        Debug::Error("Child index out of range.");
        return nullptr;
    }
    for (Entity* child : kids)
        if (index-- == 0)
            return child;
    return nullptr;
}

Entity* Entity::FindChild(const std::string& name)
{
    for (Entity* child : kids)
    {
        if (child->GetKeyValue("name", "") == name)
            return child;
        if (Entity* found = child->FindChild(name))
            return found;
    }
    return nullptr;
}

Entity* Entity::FindModelRoot()
{
    for (Entity* e = this; e; e = e->parent)
    {
        if (e->modelroot)
            return e;
        if (!e->limb)
            return nullptr;
    }
    return nullptr;
}

void Entity::AddLightCount(int32_t n)
{
    for (Entity* e = this; e; e = e->parent)
        e->lightcount += n;
}

void Entity::AddRenderableCount(int32_t n)
{
    if (n == 0)
        return;
    renderablecount += n;
    if (parent)
        parent->AddRenderableCount(n);
    if (renderablecount < 0)
        Debug::Error("Renderable entity count error.");
}

void Entity::Hide()
{
    if (hidden)
        return;
    hidden = true;
    UnlinkShadowCasters();
    RemoveFromOctree();
}

void Entity::Show()
{
    if (!hidden)
        return;
    QueueShadowUpdate();
    hidden = false;
    UpdateOctreeNode(false);
}

bool Entity::Hidden()
{
    for (Entity* e = this; e; e = e->parent)
        if (e->hidden)
            return true;
    return false;
}

float Entity::GetDistanceToEntity(Entity* other)
{
    if (!other)
        return 0;
    return GetPosition(true).DistanceToPoint(other->GetPosition(true));
}

float Entity::GetDistance(Entity* other)
{
    return GetDistanceToEntity(other);
}

void Entity::CopyTo(Entity* target, int32_t)
{
    if (!target || target == this)
        return;
    target->prefabinstance = prefabinstance;
    target->navigationmode = navigationmode;
    if (material)
        material->AddRef();
    if (target->material)
        target->material->Release();
    target->material = material;
    target->SetShadowMode(shadowmode, false);
    target->SetShape(GetShape());
    target->bones.resize(bones.size(), nullptr);
    target->animationsequences = animationsequences;
    target->animationsequencenames = animationsequencenames;
    target->animationlengths = animationlengths;
    target->animationmatrices[0] = animationmatrices[0];
    target->SetViewRange(viewrange, false);
    target->SetCollisionType(collisiontype);
    target->position = position;
    target->rotation = rotation;
    target->scale = scale;
    SyncMove();
    target->SyncMove();
    target->quaternion = quaternion;
    target->mat = mat;
    for (int i = 0; i < 3; ++i)
    {
        target->color[i] = color[i];
        target->intensity[i] = intensity[i];
    }
    target->keyvalues = keyvalues;
    target->hidden = hidden;
    target->localaabb = localaabb;
    target->globalaabb = globalaabb;
    target->shadowflag = shadowflag;
    target->renderflags[1] = renderflags[1];
    target->limb = limb;
    target->modelroot = modelroot;
    target->pickmode = pickmode;
    target->pickradius = pickradius;
    target->pickbox = pickbox;
    if (massdetail)
        target->SetMass(mass, centerofmass.x, centerofmass.y, centerofmass.z, inertia.x, inertia.y,
                        inertia.z);
    else
        target->SetMass(mass);
    Debug::Assert(target->mass == mass);
    target->SetPhysicsMode(physicsmode);
    target->charactercontrollerangle = charactercontrollerangle;
    if (!component || !component->base)
        return;
    // The copy takes the same script, without its Start, and the values of its properties.
    Component* source = component;
    source->AddRef();
    GCSuspendScope suspend;
    target->SetScript(source->base->GetPath(), false, source->base->workshopitem);
    Component* copy = target->component;
    if (copy)
        for (const auto& [name, type] : source->base->properties)
        {
            if (type == "float" || type == "int" || type == "choice")
                copy->SetValue(name, GetFloat(name));
            else if (type == "string" || type == "choiceedit" || type == "path")
                copy->SetValue(name, GetString(name));
            else if (type == "bool")
                copy->SetValue(name, GetBool(name));
            else if (type == "vec2" || type == "vec3" || type == "vec4" || type == "entity" ||
                     type == "color")
                copy->SetValue(name, GetObject(name), false);
        }
    source->Release();
}

void Entity::CopyKids(Entity* target, int32_t mode, bool callstart)
{
    if (!target)
        return;
    if (!kids.Empty())
        CheckNesting(target, SubtreeHeight() - 1);
    // A child's Start may release the copy: it stays until the copies are all placed.
    GCSuspendScope suspend;
    bool root = modelroot;
    kids.ForEach(
        [&](Entity* child)
        {
            Entity* copy = mode == 1 ? child->Copy(true, callstart) : child->Instance(true, callstart);
            if (!copy)
                return;
            copy->SetParent(target, true);
            if (root)
                copy->SetSkeletonOwner(target);
        });
}

// ---------------------------------------------------------------------------------------------
// Stream form

namespace
{

// The levels of records being read: a hostile stream could nest records until the stack ends.
int32_t streamdepth = 0;
constexpr const char* InvalidEntityStream = "Invalid entity stream.";

// The class codes that a stream reader makes.
bool Streams(Entity* entity)
{
    const int32_t code = entity->GetClass();
    return code == Object::PivotClass || code == Object::ModelClass || code == Object::CameraClass;
}

} // namespace

bool Entity::StreamCountFits(Stream* stream, int32_t count, int64_t bytes)
{
    return count >= 0 && int64_t(count) * bytes <= int64_t(stream->GetSize()) - stream->GetPos();
}

bool Entity::ReadStreamTransform(Stream* stream, Mat4& matrix, AABB& box)
{
    if (int64_t(stream->GetSize()) - stream->GetPos() < 22 * 4)
        return false;
    float values[22];
    for (float& value : values)
    {
        value = stream->ReadFloat();
        if (!std::isfinite(value))
            return false;
    }
    matrix = Mat4(values);
    box = AABB(Vec3(values[16], values[17], values[18]), Vec3(values[19], values[20], values[21]));
    return true;
}

void Entity::Serialize(Stream* stream)
{
    Mat4 local;
    local.MakeTransform(position, quaternion, scale);
    local.Serialize(stream);
    localaabb.Serialize(stream);
}

void Entity::Deserialize(Stream* stream)
{
    Mat4 m;
    AABB box;
    if (!ReadStreamTransform(stream, m, box))
        Debug::Error(InvalidEntityStream);
    SetMatrix(m, true);
    localaabb = box;
    UpdateAABB(GlobalAABB);
}

void Entity::SerializeChildren(Stream* stream)
{
    // Only the classes a reader makes are written: a light or a bone would be a class code that
    // makes the whole stream unreadable.
    int32_t count = 0;
    for (Entity* child : kids)
        count += Streams(child) ? 1 : 0;
    stream->WriteInt(count);
    for (int32_t i = 0; i < CountChildren(); ++i)
    {
        Entity* child = GetChild(i);
        if (!Streams(child))
            continue;
        stream->WriteInt(child->GetClass());
        child->Serialize(stream);
    }
}

void Entity::DeserializeChildren(Stream* stream)
{
    const int32_t count = stream->ReadInt();
    if (!StreamCountFits(stream, count, StreamRecordBytes))
        Debug::Error(InvalidEntityStream);
    if (count > 0 && streamdepth + 1 >= MaxDepth)
        Debug::Error("Entities cannot be nested more than 1024 deep.");
    struct Level
    {
        Level() { ++streamdepth; }
        ~Level() { --streamdepth; }
    } level;
    // Every child reads itself unparented; they join in reverse, since children are listed most
    // recent first, so that child i is the i-th record again. Those read so far go with an error.
    std::vector<std::unique_ptr<Entity, Releaser>> children;
    for (int32_t i = 0; i < count; ++i)
        children.emplace_back(static_cast<Entity*>(Object::CreateFromStream(stream)));
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        child->release()->SetParent(this, false);
}

// ---------------------------------------------------------------------------------------------
// Scripts and key values

bool Entity::PushScriptTable()
{
    if (!Interpreter::IsPushed(this))
        return false;
    Push(false);
    Interpreter::GetField("script");
    return Interpreter::IsTable(-1);
}

bool Entity::SetScript(const std::string& path, bool start, uint64_t id)
{
    if (!component && path.empty())
        return true;
    // The script's Delete or Start may release the entity: it stays until this is done.
    GCSuspendScope suspend;
    if (component)
    {
        if (!CallScriptFunction("Delete") && !CallScriptFunction("Release"))
            CallScriptFunction("Detach");
        if (Interpreter::IsPushed(this))
        {
            int n = Interpreter::GetStackSize();
            Push(false);
            Interpreter::PushNull();
            Interpreter::SetField("script", -2);
            Interpreter::SetStackSize(n);
        }
        Component* old = component;
        component = nullptr;
        RefreshUpdateLists();
        if (old->entity == this)
            old->entity = nullptr;
        old->Release();
    }
    if (path.empty())
        return true;
    Component* loaded = Component::Load(path, 0, id);
    if (!loaded)
        return false;
    component = loaded;
    loaded->entity = this;
    RefreshUpdateLists();
    hasdraw = hasdraweach = hascollision = false;

    int n = Interpreter::GetStackSize();
    Interpreter::GetGlobal("componenttable");
    Interpreter::PushObject(loaded);
    Interpreter::GetTable(-2);
    if (!Interpreter::IsTable(-1))
    {
        Interpreter::SetStackSize(n);
        Debug::Error("Err");
    }
    Interpreter::PushObject(this);
    Interpreter::SetField("entity", -2);
    Interpreter::SetStackSize(n);
    Interpreter::PushObject(this);
    Interpreter::GetGlobal("componenttable");
    Interpreter::PushObject(loaded);
    Interpreter::GetTable(-2);
    if (!Interpreter::IsTable(-1))
    {
        Interpreter::SetStackSize(n);
        Debug::Error("Err");
    }
    Interpreter::SetField("script", -3);
    Interpreter::SetStackSize(n);

    if (!drawable && (HasScriptFunction("Draw") || HasScriptFunction("DrawEach")))
    {
        drawable = true;
        AddRenderableCount(1);
    }
    if (world)
    {
        if (!inupdateworld)
        {
            world->updateworldlist.PushFront(this);
            inupdateworld = true;
        }
        if (!inupdatephysics)
        {
            world->updatephysicslist.PushFront(this);
            inupdatephysics = true;
        }
    }
    if (start)
        CallScriptFunction("Start");
    hasdraw = HasScriptFunction("Draw");
    hasdraweach = HasScriptFunction("DrawEach");
    hascollision = HasScriptFunction("Collision");
    return true;
}

Component* Entity::GetComponent(const std::string&)
{
    return component;
}

bool Entity::HasScriptFunction(const std::string& name)
{
    if (!component)
        return false;
    int n = Interpreter::GetStackSize();
    bool found = false;
    if (PushScriptTable())
    {
        Interpreter::GetField(name);
        found = Interpreter::IsFunction(-1);
    }
    Interpreter::SetStackSize(n);
    return found;
}

bool Entity::PushScriptCall(const std::string& name, int n, int& handler)
{
    Interpreter::GetGlobal("LuaErrorHandler");
    handler = Interpreter::GetStackSize();
    if (!PushScriptTable())
    {
        Interpreter::SetStackSize(n);
        return false;
    }
    Interpreter::GetField(name);
    if (!Interpreter::IsFunction(-1))
    {
        Interpreter::SetStackSize(n);
        return false;
    }
    Interpreter::PushValue(-2);
    return true;
}

bool Entity::CallScriptFunction(const std::string& name, Object* extra)
{
    if (!component)
        return false;
    int n = Interpreter::GetStackSize();
    int handler = 0;
    if (!PushScriptCall(name, n, handler))
        return false;
    int arguments = 1;
    if (extra)
    {
        Interpreter::PushObject(extra);
        ++arguments;
    }
    bool ran = Interpreter::Invoke(arguments, 0, handler - Interpreter::GetStackSize() - 1);
    Interpreter::SetStackSize(n);
    return ran;
}

bool Entity::CallScriptFunction(const std::string& name, Entity* other, const Vec3& position,
                                const Vec3& normal, float speed)
{
    if (!component)
        return false;
    int n = Interpreter::GetStackSize();
    int handler = 0;
    if (!PushScriptCall(name, n, handler))
        return false;
    Interpreter::PushObject(other);
    Interpreter::PushVec3(position);
    Interpreter::PushVec3(normal);
    Interpreter::PushFloat(speed);
    bool ran = Interpreter::Invoke(5, 0, handler - Interpreter::GetStackSize() - 1);
    Interpreter::SetStackSize(n);
    return ran;
}

template <class Pusher> void Entity::SetScriptField(const std::string& name, Pusher push)
{
    // Asked first, so that an entity never pushed leaves the Lua state unstarted.
    if (!Interpreter::IsPushed(this))
        return;
    int n = Interpreter::GetStackSize();
    if (PushScriptTable())
    {
        push();
        Interpreter::SetField(name, -2);
    }
    Interpreter::SetStackSize(n);
}

template <class T> T Entity::GetScriptField(const std::string& name, bool (*is)(int), T (*read)(int))
{
    T value{};
    if (!Interpreter::IsPushed(this))
        return value;
    int n = Interpreter::GetStackSize();
    if (PushScriptTable())
    {
        Interpreter::GetField(name);
        if (is(-1))
            value = read(-1);
    }
    Interpreter::SetStackSize(n);
    return value;
}

void Entity::SetString(const std::string& name, const std::string& value)
{
    SetScriptField(name, [&] { Interpreter::PushString(value); });
}

void Entity::SetFloat(const std::string& name, float value)
{
    SetScriptField(name, [&] { Interpreter::PushFloat(value); });
}

void Entity::SetObject(const std::string& name, Object* value)
{
    SetScriptField(name, [&] { Interpreter::PushObject(value); });
}

std::string Entity::GetString(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsString, Interpreter::ToString);
}

float Entity::GetFloat(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsNumber, Interpreter::ToNumber);
}

bool Entity::GetBool(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsBool, Interpreter::ToBool);
}

Object* Entity::GetObject(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsObject, Interpreter::ToObject);
}

void Entity::OnCollision(Entity*, const Vec3&, const Vec3&, float) {}

void Entity::SetKeyValue(const std::string& key, const std::string& value)
{
    if (key.empty())
        return;
    if (value.empty())
        keyvalues.erase(key);
    else
        keyvalues[key] = value;
}

std::string Entity::GetKeyValue(const std::string& key, const std::string& defaultvalue)
{
    auto it = keyvalues.find(key);
    return it == keyvalues.end() ? defaultvalue : it->second;
}

int32_t Entity::CountKeys()
{
    return static_cast<int32_t>(keyvalues.size());
}

std::string Entity::GetKeyName(int32_t index)
{
    if (index < 0 || index >= CountKeys())
        return "";
    auto it = keyvalues.begin();
    std::advance(it, index);
    return it->first;
}

void Entity::ClearKeys()
{
    keyvalues.clear();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void Entity::Draw(Camera* camera, bool recursive, bool passflag)
{
    if (!camera)
        return;
    GCSuspendScope suspend;
    bool pass = camera->islight;
    if (pass)
        lightpass = true;
    if (world && lastdrawnframe != world->framecount)
    {
        lastdrawnframe = world->framecount;
        if (hasdraw)
            CallScriptFunction("Draw");
        if (hooks)
            CallHooks(DrawHook);
    }
    if (hasdraweach)
        CallScriptFunction("DrawEach", camera);
    RecordDraw(camera);
    if (hooks)
    {
        HookSnapshot functions(this, DrawEachHook);
        for (size_t i = 0; i < functions.Size(); ++i)
            reinterpret_cast<void (*)(Entity*, Camera*)>(functions[i])(this, camera);
    }
    if (pass)
        lightpass = false;
    // A vegetation layer's shape has polygons only per query; the layer draws its own view.
    if (camera->debugphysics && !camera->islight && body && shape && classcode != VegetationLayerClass &&
        (physicsmode == RigidBodyPhysics || physicsmode == KinematicPhysics))
        DrawPhysicsShape(camera);
    if (recursive)
        DrawChildren(camera, passflag);
}

void Entity::DrawPhysicsShape(Camera* camera)
{
    Surface* model = shape->BuildDebugModel(1);
    Batch* batch = model ? model->batches[0] : nullptr;
    if (!batch)
        return;
    // Orange while the body is awake, blue once it rests.
    const Vec4 colour = body->IsAwake() ? Vec4(1.0f, 0.5f, 0.0f, 0.0f) : Vec4(0.5f, 0.5f, 1.0f, 1.0f);
    // A terrain's shape stands where its body does, wherever the entity is.
    const Mat4 matrix = classcode == TerrainClass ? static_cast<Terrain*>(this)->GetCornerMatrix() : mat;
    batch->Add(camera, matrix, colour, this);
}

void Entity::DrawChildren(Camera* camera, bool passflag)
{
    if (!camera)
        return;
    ForEachChild(
        [&](Entity* child)
        {
            if (child->Hidden() || child->renderablecount == 0 || camera->CullsEntity(child))
                return;
            child->Draw(camera, true, passflag);
        });
}

void Entity::RenderChildren(Camera* camera, bool recursive)
{
    if (!camera || !recursive)
        return;
    ForEachChild(
        [&](Entity* child)
        {
            if (child->Hidden() || child->renderablecount == 0 || camera->CullsEntity(child))
                return;
            child->RenderChildren(camera, recursive);
        });
}

// ---------------------------------------------------------------------------------------------
// Physics settings

void Entity::SetMass(float m)
{
    mass = m;
    massdetail = false;
    if (body)
        body->SetMass(m);
}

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

void Entity::SetPhysicsMode(int32_t mode)
{
    if (mode == physicsmode)
        return;
    if (mode < 0 || mode > KinematicPhysics)
        Debug::Error("Invalid physics mode.");
    physicsmode = mode;
    if (mode == 0)
        ReleaseField(charactercontroller);
    else if (mode == RigidBodyPhysics || mode == KinematicPhysics)
    {
        if (body)
        {
            // A shape given while the entity was held out of the simulation reaches the body now.
            if (body->shape != shape)
                body->SetShape(shape, Mat4());
            body->SetMass(mass);
        }
        ReleaseField(charactercontroller);
    }
    else if (body)
        body->SetMass(0);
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
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetNavigationMode(mode, true); });
}

bool Entity::GetNavigationMode()
{
    return navigationmode;
}

void Entity::SetInput(float, float, float, float, bool, float, float, bool) {}

bool Entity::GoToPoint(float, float, float, float, float)
{
    return false;
}

bool Entity::GoToPoint(const Vec3& point, float speed, float acceleration)
{
    return GoToPoint(point.x, point.y, point.z, speed, acceleration);
}

bool Entity::Follow(Entity*, float, float)
{
    return false;
}

void Entity::Stop() {}

bool Entity::GetAirborne()
{
    return false;
}

bool Entity::GetCrouched()
{
    return false;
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
    if (s)
        s->AddRef();
    ReleaseField(shape);
    shape = s;
    if (body && (physicsmode == RigidBodyPhysics || physicsmode == KinematicPhysics))
        body->SetShape(s, offset);
}

Shape* Entity::GetShape()
{
    return shape;
}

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

void Entity::AddForce(const Vec3& force, bool global)
{
    // Characters take forces through their controller, which comes with character movement.
    if (!body || (physicsmode != RigidBodyPhysics && physicsmode != KinematicPhysics))
        return;
    body->AddForce(global ? force : Transform::Vector(force, this, nullptr));
}

void Entity::AddForce(float x, float y, float z, bool global)
{
    AddForce(Vec3(x, y, z), global);
}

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
    const Vec3 centre = GetPhysicsMatrix() * body->centreOfMass;
    const Vec3 torque = (point - centre).Cross(force);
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

Vec3 Entity::GetVelocity(bool global)
{
    // A character's velocity is its controller's; without one it has none.
    if (physicsmode != RigidBodyPhysics && physicsmode != KinematicPhysics)
        return Vec3();
    return GetBodyMotion(this, global, false);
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

void Entity::InterpolatePhysics(double t)
{
    if (!body || (physicsmode != RigidBodyPhysics && physicsmode != KinematicPhysics))
        return;
    // The blended pose is set with the body detached: the body must not take it later.
    SyncMove();
    const float f = float(t);
    const Vec3 position =
        body->currentMatrix.GetTranslation() * f + body->previousMatrix.GetTranslation() * (1.0f - f);
    const Quat rotation = body->previousRotation.Slerp(body->currentRotation, f);
    const Vec3 kept = scale;
    Mat4 m;
    m.MakeTransform(position, rotation, GetScale(true));
    // Detached, the body does not follow the blended pose.
    Body* detached = body;
    body = nullptr;
    SetMatrix(m, true);
    body = detached;
    quaternion = rotation;
    scale = kept;
}

Vec3 Entity::CalcAverageOmega(const Quat& q0, const Quat& q1, double step)
{
    return q0.GetAngularVelocity(q1, step);
}

// ---------------------------------------------------------------------------------------------
// Shapes and merged geometry from the subtree

namespace
{

bool NamedCollision(Entity* entity)
{
    return String::Lower(entity->GetKeyValue("name").substr(0, 9)) == "collision";
}

// A positions-only copy of the surface's vertices and triangles, moved from one entity's space
// into another's.
Surface* MovedCopy(Surface* surface, Entity* source, Entity* destination)
{
    Surface* copy = Surface::Create();
    for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
        copy->AddVertex(Transform::Point(surface->GetVertexPosition(v), source, destination));
    for (int32_t t = 0, n = surface->CountTriangles(); t < n; ++t)
        copy->AddTriangle(surface->GetTriangleVertex(t, 0), surface->GetTriangleVertex(t, 1),
                          surface->GetTriangleVertex(t, 2));
    return copy;
}

} // namespace

bool Entity::BuildShape(bool dynamic, bool recursive)
{
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    if (!physics)
        return false;
    std::vector<Surface*> surfaces;
    if (!dynamic)
        surfaces.push_back(Surface::Create());
    CollectShapeGeometry(surfaces, this, dynamic, recursive);
    Shape* made = nullptr;
    if (dynamic)
    {
        for (Surface* surface : surfaces)
            if (surface->CountVertices() > 3)
                made = physics->CreateConvexHull(surface, made);
        if (made)
            made->Update();
    }
    else if (surfaces[0]->CountTriangles() > 0)
        made = Shape::PolyMesh(surfaces[0]);
    for (Surface* surface : surfaces)
        surface->Release();
    if (!made)
        return false;
    SetShape(made);
    made->Release();
    return true;
}

void Entity::CollectShapeGeometry(std::vector<Surface*>& surfaces, Entity* root, bool separate,
                                  bool recursive)
{
    if (GetClass() == ModelClass)
        for (Surface* surface : static_cast<Model*>(this)->surfaces)
        {
            if (separate)
                surfaces.push_back(Surface::Create());
            if (!surfaces.empty())
                surface->Add(surfaces.back(), mat, root->mat, true);
        }
    if (recursive)
        ForEachChild([&](Entity* child) { child->CollectShapeGeometry(surfaces, root, separate, true); });
}

bool Entity::BuildShapeFromCollisionMeshes(Shape* target, Entity* root, bool convex)
{
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    if (!physics)
        return false;
    Shape* made = target ? nullptr : physics->CreateShape();
    if (made)
        target = made;
    if (!root)
        root = this;
    bool built = false;
    if (GetClass() == ModelClass && NamedCollision(this))
    {
        for (Surface* surface : static_cast<Model*>(this)->surfaces)
        {
            if (surface->CountVertices() <= 3)
                continue;
            if (convex)
            {
                std::vector<float> points;
                for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
                {
                    Vec3 p = Transform::Point(surface->GetVertexPosition(v), this, root);
                    points.insert(points.end(), {p.x, p.y, p.z});
                }
                built = physics->CreateConvexHullFromPoints(points, target) || built;
            }
            else
            {
                Surface* mesh = MovedCopy(surface, this, root);
                built = physics->CreatePolyMesh(mesh, target) || built;
                mesh->Release();
            }
        }
        // Collision meshes are never drawn.
        Hide();
    }
    ForEachChild([&](Entity* child)
                 { built = child->BuildShapeFromCollisionMeshes(target, root, convex) || built; });
    if (made)
    {
        if (built)
        {
            made->Update();
            SetShape(made);
        }
        made->Release();
    }
    return built;
}

bool Entity::BuildShapeFromCollapsedChildren()
{
    SetShape(nullptr);
    Surface* mesh = nullptr;
    ForEachChild(
        [&](Entity* child)
        {
            if (!child->collapse || child->GetClass() != ModelClass)
                return;
            if (!mesh)
                mesh = Surface::Create();
            for (Surface* surface : static_cast<Model*>(child)->surfaces)
                if (surface->primitivetype == Surface::Triangles)
                    surface->Add(mesh, child->GetMatrix(false));
        });
    Shape* made = nullptr;
    if (mesh)
    {
        if (mesh->CountTriangles() > 0)
            made = Shape::PolyMesh(mesh);
        mesh->Release();
    }
    if (!made)
        return false;
    SetShape(made);
    made->Release();
    return true;
}

void Entity::CollectGeometry(Model* target)
{
    for (int32_t i = 0; i < CountChildren(); ++i)
    {
        Entity* child = GetChild(i);
        if (!NamedCollision(child))
            child->CollectGeometry(target);
    }
}

void Entity::SetGeometryShape(int32_t kind)
{
    if (kind == 0)
        SetShape(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Keyframe animation

namespace
{

Vec3 KeyPosition(const AnimationKeys& keys, size_t frame)
{
    return Vec3(keys[frame * 7], keys[frame * 7 + 1], keys[frame * 7 + 2]);
}

Quat KeyRotation(const AnimationKeys& keys, size_t frame)
{
    return Quat(keys[frame * 7 + 3], keys[frame * 7 + 4], keys[frame * 7 + 5], keys[frame * 7 + 6]);
}

} // namespace

int32_t Entity::CountAnimations()
{
    return static_cast<int32_t>(animationsequences.size());
}

int32_t Entity::LoadAnimation(const std::string& path)
{
    Model* model = Model::Load(path, Asset::Unmanaged);
    if (!model)
        return -1;
    size_t c0 = animationsequences.size();
    CopyAnimations(model);
    model->Release();
    // The added sequences move this entity only through its children's keys; older sequences
    // keep theirs, and a first load keeps everything.
    if (c0 >= 1)
        for (size_t i = c0; i < animationsequences.size(); ++i)
            animationsequences[i].clear();
    return CountAnimations() - 1;
}

void Entity::CopyAnimations(Entity* source)
{
    if (!source)
        return;
    size_t a = animationsequences.size();
    size_t count = source->animationsequences.size();
    // Every vector is sized before the copy: the source may be this entity, and indices stay
    // valid where references would not.
    source->animationsequencenames.resize(count);
    source->animationlengths.resize(count, 0);
    animationsequences.resize(a + count);
    animationsequencenames.resize(a + count);
    animationlengths.resize(a + count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        animationsequences[a + i] = source->animationsequences[i];
        animationsequencenames[a + i] = source->animationsequencenames[i];
        animationlengths[a + i] = source->animationlengths[i];
    }
    // The child lists are taken first: a source inside this hierarchy is walked as it stood.
    std::vector<Entity*> mine(kids.begin(), kids.end());
    std::vector<Entity*> theirs(source->kids.begin(), source->kids.end());
    GCSuspendScope suspend;
    for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
        mine[i]->CopyAnimations(theirs[i]);
}

int32_t Entity::ExtractAnimationSequence(int32_t sequence, int32_t start, int32_t length)
{
    if (sequence < 0 || sequence >= CountAnimations())
        return -1;
    std::vector<float> cut;
    if (start >= 0)
    {
        const AnimationKeys& keys = animationsequences[sequence];
        // In 64 bits: start + length may pass the largest int.
        int64_t end = std::min<int64_t>(int64_t(start) + length, int64_t(keys.CountFrames()));
        for (int64_t i = start; i < end; ++i)
            cut.insert(cut.end(), keys.data() + i * 7, keys.data() + i * 7 + 7);
    }
    animationsequences.emplace_back(std::move(cut));
    animationlengths.resize(animationsequences.size(), 0);
    animationlengths.back() = length;
    ForEachChild([&](Entity* child) { child->ExtractAnimationSequence(sequence, start, length); });
    return CountAnimations() - 1;
}

void Entity::RemoveAnimationSequence(int32_t sequence)
{
    Debug::Assert(sequence >= 0);
    size_t index = static_cast<size_t>(sequence);
    if (index < animationsequences.size())
    {
        animationsequences.erase(animationsequences.begin() + sequence);
        if (index < animationlengths.size())
            animationlengths.erase(animationlengths.begin() + sequence);
    }
    if (index < animationsequencenames.size())
        animationsequencenames.erase(animationsequencenames.begin() + sequence);
    ForEachChild([sequence](Entity* child) { child->RemoveAnimationSequence(sequence); });
}

int32_t Entity::FindAnimationSequence(const std::string& name)
{
    std::string lower = String::Lower(name);
    for (size_t i = 0; i < animationsequencenames.size(); ++i)
        if (String::Lower(animationsequencenames[i]) == lower)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t Entity::SequenceIndex(const std::string& name)
{
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return FindAnimationSequence(name);
    // Digits only name an index; one past the largest int names nothing.
    int64_t index = 0;
    for (char c : name)
    {
        index = index * 10 + (c - '0');
        if (index > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(index);
}

int32_t Entity::GetAnimationLength(int32_t sequence, bool recorded)
{
    if (sequence < 0 || sequence >= CountAnimations())
        return 0;
    if (!recorded)
        return static_cast<int32_t>(animationsequences[sequence].CountFrames());
    return size_t(sequence) < animationlengths.size() ? animationlengths[sequence] : 0;
}

int32_t Entity::GetAnimationLength(const std::string& name, bool recorded)
{
    return GetAnimationLength(SequenceIndex(name), recorded);
}

Mat4 Entity::GetAnimationFrame(int32_t frame, int32_t sequence)
{
    Mat4 m;
    if (sequence < 0 || sequence >= CountAnimations() || frame < 0 ||
        size_t(frame) >= animationsequences[sequence].CountFrames())
        return m;
    const AnimationKeys& keys = animationsequences[sequence];
    m.MakeTransform(KeyPosition(keys, frame), KeyRotation(keys, frame), Vec3(1, 1, 1));
    return m;
}

void Entity::SetAnimationFrame(double frame, float blend, int32_t sequence, bool recursive)
{
    // Not a frame at all: nothing in the subtree moves or updates.
    if (!std::isfinite(frame))
        return;
    LockMatrix();
    size_t n = sequence >= 0 && sequence < CountAnimations() ? animationsequences[sequence].CountFrames() : 0;
    if (n > 0 && blend > 0)
    {
        const AnimationKeys& keys = animationsequences[sequence];
        double f = Math::Mod(frame, double(n));
        // A tiny negative frame rounds onto n itself, which is frame 0 again.
        if (!(f < double(n)))
            f = 0;
        size_t i0 = static_cast<size_t>(std::floor(f));
        size_t i1 = static_cast<size_t>(std::ceil(f));
        float t = static_cast<float>(f - double(i0));
        if (i1 > n - 1)
            i1 = 0;
        Vec3 p = KeyPosition(keys, i0) * (1 - t) + KeyPosition(keys, i1) * t;
        Quat q = KeyRotation(keys, i0).Slerp(KeyRotation(keys, i1), t);
        if (blend < 1)
        {
            p = position * (1 - blend) + p * blend;
            q = quaternion.Slerp(q, blend);
        }
        position = p;
        quaternion = q;
        rotation = Vec3(q);
    }
    // The children move under a lock of one, so only this entity's unlock updates the subtree.
    if (recursive)
        ForEachChild(
            [&](Entity* child)
            {
                int32_t saved = child->lockcount;
                child->lockcount = 1;
                child->SetAnimationFrame(frame, blend, sequence, recursive);
                child->lockcount = saved;
            });
    UnlockMatrix();
}

void Entity::SetAnimationFrame(double frame, float blend, const std::string& name, bool recursive)
{
    int32_t sequence = SequenceIndex(name);
    if (sequence >= 0)
        SetAnimationFrame(frame, blend, sequence, recursive);
}

Bone* Entity::GetBone(int32_t index)
{
    return index >= 0 && size_t(index) < bones.size() ? bones[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Skeletons

void Entity::SetSkeletonOwner(Entity* owner)
{
    if (modelroot)
        return;
    ForEachChild([owner](Entity* child) { child->SetSkeletonOwner(owner); });
}

void Entity::RefreshBoneOwners()
{
    // Not a bone any longer while its destructor runs.
    if (classcode == BoneClass)
        if (Bone* bone = dynamic_cast<Bone*>(this))
            bone->SetOwner(FindModelRoot());
    for (Entity* child : kids)
        child->RefreshBoneOwners();
}

// ---------------------------------------------------------------------------------------------
// Render settings, shadows, occlusion and sound

namespace
{

void CheckColorMode(int32_t mode)
{
    if (mode < 0 || mode > 2)
        Debug::Error("Color index out of range.");
}

} // namespace

void Entity::SetColor(float r, float g, float b, float a, int32_t mode, bool recursive)
{
    SetColor(Vec4(r, g, b, a), mode, recursive);
}

void Entity::SetColor(const Vec4& value, int32_t mode, bool recursive)
{
    CheckColorMode(mode);
    color[mode] = value;
    if (recursive)
        ForEachChild([&value, mode](Entity* child) { child->SetColor(value, mode, true); });
}

void Entity::SetColor(float r, float g, float b)
{
    color[0] = Vec4(r, g, b, color[0].w);
}

Vec4 Entity::GetColor(int32_t mode)
{
    CheckColorMode(mode);
    return color[mode];
}

void Entity::SetIntensity(float value, int32_t mode, bool recursive)
{
    CheckColorMode(mode);
    intensity[mode] = value;
    if (recursive)
        ForEachChild([value, mode](Entity* child) { child->SetIntensity(value, mode, true); });
}

float Entity::GetIntensity(int32_t mode)
{
    CheckColorMode(mode);
    return intensity[mode];
}

void Entity::SetViewRange(int32_t range, bool recursive)
{
    if (range < NearViewRange || range > InfiniteViewRange)
        return;
    OctreeNode* node = octreenode;
    if (node)
        node->RemoveEntity(this);
    viewrange = range;
    if (node)
        node->AddEntity(this);
    if (recursive)
        ForEachChild([range](Entity* child) { child->SetViewRange(range, true); });
}

int32_t Entity::GetViewRange()
{
    return viewrange;
}

void Entity::SetOcclusionCullingMode(bool mode, bool recursive)
{
    occlusionculling = mode;
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetOcclusionCullingMode(mode, true); });
}

bool Entity::GetOcclusionCullingMode()
{
    return occlusionculling;
}

OcclusionQuery* Entity::GetOcclusionQuery(Camera* camera)
{
    return OcclusionQuery::Get(occlusionqueries, graphicsdriver, camera, this, nullptr);
}

bool Entity::GetCulled(Camera* camera)
{
    if (!camera)
        return world && lastdrawnframe != world->framecount;
    for (const DrawnCamera& entry : drawncameras)
        if (entry.camera == camera)
            return entry.serial != camera->serial || entry.frame != camera->framecounter;
    return true;
}

void Entity::RecordDraw(Camera* camera)
{
    for (DrawnCamera& entry : drawncameras)
        if (entry.camera == camera)
        {
            entry.serial = camera->serial;
            entry.frame = camera->framecounter;
            return;
        }
    drawncameras.push_back({camera, camera->serial, camera->framecounter});
}

bool Entity::TestOcclusion(Camera* camera, bool assumed)
{
    if (!occlusionculling)
        return assumed;
    if (recursiveaabbdirty)
        UpdateAABB(RecursiveAABB);
    // A camera inside the box is never occluded.
    const bool inside = IntersectsPoint(camera->GetPosition(true), camera->range.x * 1.01f);
    if (inside)
        return false;
    OcclusionQuery* query = GetOcclusionQuery(camera);
    if (!query)
        return assumed;
    // An entity made without a world has no frame to stamp.
    if (!camera->islight && world)
        query->Stamp(world->framecount);
    const int32_t state = query->GetState();
    if (state != OcclusionQuery::Idle && state != OcclusionQuery::ResultReady)
        return assumed;
    camera->querylists[occlusiongroup == 1 ? 1 : 0].push_back(query);
    query->box = recursiveaabb;
    if (state == OcclusionQuery::ResultReady)
        return query->GetResult() < 1;
    return assumed;
}

void Entity::SetShadowMode(int32_t mode, bool recursive)
{
    if (mode != shadowmode)
    {
        UnlinkShadowCasters();
        shadowmode = mode;
        QueueShadowUpdate();
    }
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetShadowMode(mode, true); });
}

int32_t Entity::GetShadowMode()
{
    return shadowmode;
}

void Entity::SetMaterial(Material* m, bool recursive)
{
    if (m)
        m->AddRef();
    ReleaseField(material);
    material = m;
    if (recursive)
        ForEachChild([m](Entity* child) { child->SetMaterial(m, true); });
}

bool Entity::SetMaterial(const std::string& path, bool recursive)
{
    Material* loaded = Material::Load(path);
    SetMaterial(loaded, recursive);
    if (!loaded)
        return false;
    loaded->Release();
    return true;
}

Material* Entity::GetMaterial()
{
    return material;
}

void Entity::QueueShadowUpdate()
{
    if (lightpass || shadowqueued || !world || !shadowflag)
        return;
    UnlinkShadowCasters();
    if (shadowmode > 0)
    {
        shadowqueued = true;
        shadowentry = world->shadowupdates.PushFront(this);
    }
}

void Entity::UnlinkShadowCasters()
{
    // The destructor unlinks too: what must not happen is a caster whose destruction finished.
    Debug::Assert(!deleted);
    for (auto& link : shadowlinks)
    {
        Light* light = static_cast<Light*>(link.first);
        Debug::Assert(!light->deleted);
        std::map<Entity*, bool>& casters =
            link.second == Light::Dynamic ? light->dynamiccasters : light->staticcasters;
        Debug::Assert(casters.erase(this) == 1);
        light->InvalidateShadows(link.second);
    }
    shadowlinks.clear();
}

void Entity::RegisterShadowCaster()
{
    UnlinkShadowCasters();
    if (classcode == DirectionalLightClass || classcode == SpotLightClass || classcode == PointLightClass)
        Debug::Error("");
    SyncMove();
    // A hidden entity, or one under a hidden parent, casts no shadow until it is shown again.
    if (shadowmode != 0 && world && !Hidden())
        world->ForEachEntityInAABBDo(
            globalaabb,
            [](Entity* found, void* caster) { RegisterWithLights(found, static_cast<Entity*>(caster)); },
            this);
    shadowregistered = true;
}

void Entity::RegisterWithLights(Entity* found, Entity* caster)
{
    if (found->classcode != PointLightClass && found->classcode != SpotLightClass)
        return;
    Light* light = static_cast<Light*>(found);
    caster->SyncMove();
    if (!light->globalaabb.IntersectsAABB(caster->globalaabb))
        return;
    if (light->LinkCaster(caster))
        light->InvalidateShadows(caster->shadowmode);
}

void Entity::EmitSound(Sound* sound, float range, float volume, float pitch, bool loop)
{
    Debug::Assert(sound != nullptr);
    // Checked before the source exists, so a refused value leaves none behind.
    Source::CheckLevel(range);
    Source::CheckLevel(volume);
    Source::CheckLevel(pitch);
    // Without sound the source could never end, and the list would only grow.
    if (!SoundDriver::GetCurrent())
        return;
    std::unique_ptr<Source, Releaser> source(Source::Create());
    Vec3 at = GetPosition(true);
    if (Source::Finite(at))
        source->SetPosition(at);
    source->SetVolume(volume);
    source->SetPitch(pitch);
    source->SetLoopMode(loop);
    source->SetRange(range);
    source->SetSound(sound);
    source->entity = this;
    soundsources.PushBack(source.get());
    source.release()->Play();
}

void Entity::AddSoundSource(Source* source)
{
    Debug::Assert(source != nullptr);
    Vec3 at = GetPosition(true);
    if (Source::Finite(at))
        source->SetPosition(at);
    source->entity = this;
    source->Play();
    soundsources.PushBack(source);
    source->AddRef();
}

void Entity::UpdateSoundSources()
{
    if (soundsources.Empty())
        return;
    Vec3 at = mat.rows[3].xyz();
    bool finite = Source::Finite(at);
    // Releasing a source runs deletion hooks, which may release any source: none is freed until
    // the walk ends, and one already released is passed over.
    GCSuspendScope suspend;
    WalkList<Source>::Walk walk(soundsources);
    for (; Source* source = walk.Current(); walk.Advance())
    {
        if (source->refcount == 0)
            continue;
        if (finite)
            source->SetPosition(at);
        if (source->GetState() != Source::Stopped)
            continue;
        soundsources.Erase(walk.Position());
        if (source->entity == this)
            source->entity = nullptr;
        source->Release();
    }
}

int32_t Entity::RemoveSoundSource(Source* source)
{
    int32_t count = 0;
    for (auto entry = soundsources.begin(); entry != soundsources.end();)
    {
        auto next = std::next(entry);
        if (*entry == source)
        {
            soundsources.Erase(entry);
            ++count;
        }
        entry = next;
    }
    if (source->entity == this)
        source->entity = nullptr;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Picking

namespace
{

// The closed-form shape tests work in doubles, so that a short step against a large box keeps
// its precision.
struct Point3
{
    double v[3] = {};

    Point3() = default;
    Point3(double x, double y, double z) : v{x, y, z} {}
    explicit Point3(const Vec3& p) : v{p.x, p.y, p.z} {}
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
    Point3 operator+(const Point3& b) const { return {v[0] + b[0], v[1] + b[1], v[2] + b[2]}; }
    Point3 operator-(const Point3& b) const { return {v[0] - b[0], v[1] - b[1], v[2] - b[2]}; }
    Point3 operator*(double f) const { return {v[0] * f, v[1] * f, v[2] * f}; }
    double Dot(const Point3& b) const { return v[0] * b[0] + v[1] * b[1] + v[2] * b[2]; }
};

// Where a point starting at m (relative to the centre) and moving by d first meets the sphere of
// radius r: the fraction t in [0, 1]. A start strictly inside, a grazing touch and a path that
// leaves never hit. With one component of m and d zeroed it answers for a cylinder.
bool SphereEntry(const Point3& m, const Point3& d, double r, double& t)
{
    const double b = m.Dot(d);
    const double c = m.Dot(m) - r * r;
    if (c < 0 || b >= 0)
        return false;
    const double disc = b * b - d.Dot(d) * c;
    if (disc <= 0)
        return false;
    // The nearer root in the form that loses no precision to cancellation.
    const double s = c / (-b + std::sqrt(disc));
    if (s > 1)
        return false;
    t = s;
    return true;
}

// A sphere of radius r sweeping p to p + d against the box edge that runs along axis k through
// the corner c, from -h[k] to h[k]: the edge's cylinder and its two end spheres.
bool EdgeEntry(const Point3& p, const Point3& d, int k, const Point3& c, const Point3& h, double r, double& t)
{
    bool hit = false;
    double s = 0;
    Point3 m = p - c, dk = d;
    m[k] = 0;
    dk[k] = 0;
    if (SphereEntry(m, dk, r, s) && std::fabs(p[k] + d[k] * s) <= h[k])
    {
        hit = true;
        t = s;
    }
    for (double side : {-1.0, 1.0})
    {
        Point3 end = c;
        end[k] = side * h[k];
        if (SphereEntry(p - end, d, r, s) && (!hit || s < t))
        {
            hit = true;
            t = s;
        }
    }
    return hit;
}

// A sphere of radius r sweeping p to p + d against the box of half extents h around the origin
// (a ray when r is 0): the fraction of first contact and the contact normal. A start strictly
// inside the box grown by r (rounded at edges and corners) never hits.
bool BoxEntry(const Point3& p, const Point3& d, const Point3& h, double r, double& t, Point3& normal)
{
    if (d.Dot(d) == 0)
        return false;
    double inside = 0;
    bool strictly = true;
    for (int i = 0; i < 3; ++i)
    {
        const double out = std::fabs(p[i]) - h[i];
        if (out >= 0)
            strictly = false;
        if (out > 0)
            inside += out * out;
    }
    if (r > 0 ? inside < r * r : strictly)
        return false;
    // The slab test against the box grown by r on every side finds the entry and its face.
    double t0 = 0, t1 = 1;
    int axis = -1;
    for (int i = 0; i < 3; ++i)
    {
        const double lo = -h[i] - r, hi = h[i] + r;
        if (d[i] == 0)
        {
            if (p[i] < lo || p[i] > hi)
                return false;
            continue;
        }
        double ta = (lo - p[i]) / d[i], tb = (hi - p[i]) / d[i];
        if (ta > tb)
            std::swap(ta, tb);
        if (ta > t0)
        {
            t0 = ta;
            axis = i;
        }
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    const Point3 q = p + d * t0;
    // The axes on which the entry lies beyond the box: one is a face, two an edge, three a corner,
    // whose rounding is tested exactly.
    bool beyond[3] = {};
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (i == axis || std::fabs(q[i]) > h[i])
        {
            beyond[i] = true;
            ++count;
        }
    if (r > 0 && count >= 2)
    {
        Point3 corner;
        for (int i = 0; i < 3; ++i)
            corner[i] = q[i] < 0 ? -h[i] : h[i];
        bool hit = false;
        for (int k = 0; k < 3; ++k)
        {
            // An edge runs along each axis the entry is not beyond; at a corner, along every axis.
            double s = 0;
            if ((count == 3 || !beyond[k]) && EdgeEntry(p, d, k, corner, h, r, s) && (!hit || s < t0))
            {
                hit = true;
                t0 = s;
            }
        }
        if (!hit)
            return false;
    }
    t = t0;
    const Point3 c = p + d * t;
    normal = Point3();
    if (r > 0)
        for (int i = 0; i < 3; ++i)
            normal[i] = c[i] - std::clamp(c[i], -h[i], h[i]);
    if (normal.Dot(normal) == 0)
    {
        // A ray, or a start on the surface: the face the point lies furthest out of.
        int face = axis;
        if (face < 0)
            for (int i = 0; i < 3; ++i)
                if (face < 0 || std::fabs(c[i]) - h[i] > std::fabs(c[face]) - h[face])
                    face = i;
        normal[face] = c[face] < 0 ? -1 : 1;
    }
    return true;
}

// Every hit names all it knows; the surface, face and triangle belong to polygon picks.
void WriteShapeHit(PickInfo& info, Entity* entity, const Vec3& position, const Vec3& normal)
{
    info.SetEntity(entity);
    info.SetSurface(nullptr);
    info.SetFace(nullptr);
    info.triangle = -1;
    info.position = position;
    info.normal = normal;
}

} // namespace

bool Entity::PickArgumentsValid(const Vec3& p0, const Vec3& p1, float radius)
{
    // Non-finite values would reach the physics trees and float-to-int conversions.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p0[i]) || !std::isfinite(p1[i]))
            return false;
    return std::isfinite(radius) && radius >= 0;
}

bool Entity::Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest, bool recursive,
                  int32_t collisiontype)
{
    if (!PickArgumentsValid(p0, p1, radius))
        return false;
    Vec3 end = p1;
    bool found = false;
    const bool self =
        collisiontype == 0 ||
        (collisiontype > 0 && physicsdriver &&
         physicsdriver->GetCollisionResponse(this->collisiontype, collisiontype) == Collision::Collide);
    if (self && PickShape(p0, end, info, radius))
    {
        if (!closest)
            return true;
        found = true;
        end = info.position;
    }
    if (!recursive)
        return found;
    for (Entity* child : kids)
    {
        if (child->hidden)
            continue;
        if (child->recursiveaabbdirty)
            child->UpdateAABB(RecursiveAABB);
        if (!child->recursiveaabb.IntersectsLine(p0, end, radius) ||
            !child->Pick(p0, end, info, radius, closest, true, collisiontype))
            continue;
        if (!closest)
            return true;
        found = true;
        end = info.position;
        if (end == p0)
            return true;
    }
    return found;
}

bool Entity::PickShape(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius)
{
    const Point3 a(p0), d = Point3(p1) - a;
    double t = 0;
    if (pickmode == SpherePick)
    {
        // The sphere of pick radius + radius around the global position; one of no size is never hit.
        const double r = static_cast<double>(pickradius) + radius;
        const Point3 centre(mat.rows[3].xyz());
        if (!(r > 0) || !SphereEntry(a - centre, d, r, t))
            return false;
        const Point3 at = a + d * t;
        const Point3 n = (at - centre) * (1 / r);
        WriteShapeHit(info, this, Vec3(float(at[0]), float(at[1]), float(at[2])),
                      Vec3(float(n[0]), float(n[1]), float(n[2])).Normalize());
        return true;
    }
    if ((pickmode != BoxPick && pickmode != CapsulePick) || !(pickbox.size.x > 0))
        return false;
    // The pick box placed by the global matrix: its centre, unit axes and half extents in world
    // space, where the sweep's sphere stays round.
    Point3 axes[3], h;
    Point3 centre(mat.rows[3].xyz());
    for (int i = 0; i < 3; ++i)
    {
        const Point3 row(mat.rows[i].xyz());
        const double length = std::sqrt(row.Dot(row));
        if (!(length > 0))
            return false;
        axes[i] = row * (1 / length);
        h[i] = length * pickbox.size[i] * 0.5;
        centre = centre + row * pickbox.center[i];
    }
    const Point3 rel = a - centre;
    const Point3 local(rel.Dot(axes[0]), rel.Dot(axes[1]), rel.Dot(axes[2]));
    const Point3 step(d.Dot(axes[0]), d.Dot(axes[1]), d.Dot(axes[2]));
    Point3 n;
    if (!BoxEntry(local, step, h, radius, t, n))
        return false;
    const Point3 at = a + d * t;
    const Point3 wn = axes[0] * n[0] + axes[1] * n[1] + axes[2] * n[2];
    WriteShapeHit(info, this, Vec3(float(at[0]), float(at[1]), float(at[2])),
                  Vec3(float(wn[0]), float(wn[1]), float(wn[2])).Normalize());
    return true;
}

void Entity::SetPickMode(int32_t mode, bool recursive)
{
    if (mode != pickmode)
    {
        pickmode = mode;
        UpdateAABB(LocalAABB);
        UpdateAABB(GlobalAABB);
    }
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetPickMode(mode, true); });
}

int32_t Entity::GetPickMode()
{
    return pickmode;
}

void Entity::SetPickRadius(float radius)
{
    if (radius == pickradius)
        return;
    pickradius = radius;
    UpdateAABB(LocalAABB);
    UpdateAABB(GlobalAABB);
}

float Entity::GetPickRadius()
{
    return pickradius;
}

void Entity::SetPickBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    if (pickbox.min == Vec3(x0, y0, z0) && pickbox.max == Vec3(x1, y1, z1))
        return;
    pickbox.min = Vec3(x0, y0, z0);
    pickbox.max = Vec3(x1, y1, z1);
    pickbox.Update();
    UpdateAABB(LocalAABB);
    UpdateAABB(GlobalAABB);
}

AABB Entity::GetPickBox()
{
    return pickbox;
}

void Entity::UpdateBoneBounds(bool recursive)
{
    if (recursive)
        ForEachChild([](Entity* child) { child->UpdateBoneBounds(true); });
}

} // namespace Tandrevel
