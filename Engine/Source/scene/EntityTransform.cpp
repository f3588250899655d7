// The entity's local transform and global matrix: reads, setters, moves, turns and alignment.
#include "scene/Entity.h"

#include "core/CacheLines.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "physics/CharacterController.h"
#include "platform/System.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

namespace Tandrevel
{

const Mat4& Transform::Space(Entity* entity)
{
    static const Mat4 world;
    return entity ? entity->mat : world;
}

namespace
{

bool AllFinite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// Doubles beyond the float range would turn into infinities (or worse) on the way in.
bool AllFinite(const dVec3& v)
{
    const double largest = std::numeric_limits<float>::max();
    return std::fabs(v.x) <= largest && std::fabs(v.y) <= largest && std::fabs(v.z) <= largest;
}

bool AllFinite(const Mat4& m)
{
    return std::all_of(std::begin(m.rows), std::end(m.rows),
                       [](const Vec4& row) {
                           return AllFinite({row.x, row.y, row.z, row.w});
                       });
}

// A value that is not finite would reach the octree (a box of NaN is in no cell and in every walk),
// the physics broadphase and every matrix made from this one: the call leaves the entity where it
// was and says so in one line.
bool RefusesTransform(Entity* entity, const char* call, bool finite)
{
    if (finite)
        return false;
    const std::string name = entity->GetKeyValue("name");
    System::Print("Warning: " + std::string(call) + " of " + entity->GetClassName() + " " +
                  (name.empty() ? Object::GetAddress(entity) : "\"" + name + "\"") +
                  " was given a value that is not finite; the entity stays where it was.");
    return true;
}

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

// A move reads and writes the entity's record from its first line through its matrix, in steps
// too far apart for the processor to overlap their misses: asking for every line at the start
// fetches them together (inlined, as CacheLines::Fetch says why).
[[gnu::always_inline]] inline void FetchMove(const Entity* entity)
{
    CacheLines::Fetch(entity, &entity->mat + 1);
    // The octree list's copy of a current box, which the move marks stale, far from the record.
    if (!entity->recursiveaabbdirty && entity->octreebox)
        __builtin_prefetch(entity->octreebox, 1);
}

} // namespace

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
    FetchMove(this);
    if (RefusesTransform(this, "SetPosition", AllFinite({x, y, z})))
        return;
    if (global)
        position = Transform::Point(x, y, z, nullptr, parent);
    else
        position = Vec3(x, y, z);
    if (lockcount == 0)
        UpdateTransform();
    // Under a lock the matrix is stale: the controller takes the place the entity will have.
    if (charactercontroller)
        PlaceCharacter((lockcount != 0 ? ComposedMatrix() : mat).GetTranslation());
}

void Entity::SetPosition(const Vec3& p, bool global)
{
    SetPosition(p.x, p.y, p.z, global);
}

void Entity::SetPosition(const dVec3& p, bool global)
{
    if (RefusesTransform(this, "SetPosition", AllFinite(p)))
        return;
    SetPosition(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), global);
}

void Entity::SetRotation(float pitch, float yaw, float roll, bool global)
{
    if (RefusesTransform(this, "SetRotation", AllFinite({pitch, yaw, roll})))
        return;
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
    if (RefusesTransform(this, "SetRotation", AllFinite({q.x, q.y, q.z, q.w})))
        return;
    // A world-space rotation is carried into the parent's space; the scale stays.
    quaternion = global ? Transform::Rotation(q, nullptr, parent) : q;
    rotation = Vec3(quaternion);
    if (lockcount == 0)
        UpdateTransform();
}

void Entity::SetQuaternion(const Quat& q, bool global)
{
    if (RefusesTransform(this, "SetQuaternion", AllFinite({q.x, q.y, q.z, q.w})))
        return;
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
    if (RefusesTransform(this, "SetScale", AllFinite({x, y, z})))
        return;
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
    if (RefusesTransform(this, "SetMatrix", AllFinite(m)))
        return;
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
    if (charactercontroller)
        PlaceCharacter(mat.GetTranslation());
    UpdateSoundSources();
    if (hooks)
        CallHooks(UpdateMatrixHook);
}

void Entity::Move(float x, float y, float z, bool global)
{
    if ((x == 0 && y == 0 && z == 0) || RefusesTransform(this, "Move", AllFinite({x, y, z})))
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
    if (charactercontroller)
        PlaceCharacter(mat.GetTranslation());
}

void Entity::Move(const Vec3& v, bool global)
{
    Move(v.x, v.y, v.z, global);
}

void Entity::Translate(float x, float y, float z, bool global)
{
    if ((x == 0 && y == 0 && z == 0) || RefusesTransform(this, "Translate", AllFinite({x, y, z})))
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
    if ((pitch == 0 && yaw == 0 && roll == 0) ||
        RefusesTransform(this, "Turn", AllFinite({pitch, yaw, roll})))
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
    // A pivot's, model's or bone's MoveGlobalAABB has just invalidated the boxes that hold its own
    // and queued the root, which a second time would only find done.
    if (!DefersMoves())
    {
        InvalidateRecursiveAABB();
        if (!parent)
            UpdateOctreeNode(false);
        if (navigationmode)
            MarkNavigationDirty();
    }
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

void Entity::PlaceCharacter(const Vec3& p)
{
    charactercontroller->SetPosition(p.x, p.y, p.z);
    // A place the controller refused leaves the character, and so the entity, where it stood.
    const Vec3 kept = charactercontroller->GetPosition();
    if (kept != p)
        SetPosition(kept, true);
}

} // namespace Tandrevel
