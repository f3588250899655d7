#include "scene/Bone.h"

#include "core/Math.h"

#include <unordered_set>

namespace Tandrevel
{

namespace
{

// Every bone alive, so that a destroyed owner can be forgotten by the bones that name it.
std::unordered_set<Bone*>& LiveBones()
{
    static std::unordered_set<Bone*> bones;
    return bones;
}

} // namespace

Bone* Bone::Create(Entity* parent)
{
    Bone* bone = new Bone;
    if (parent)
        bone->SetParent(parent, false);
    return bone;
}

Bone::Bone()
{
    boneindex = -1;
    owner = nullptr;
    SetCollisionType(0);
    classcode = BoneClass;
    shadowmode = 0;
    pickmode = 0;
    shadowflag = false;
    LiveBones().insert(this);
}

Bone::~Bone() noexcept(false)
{
    SetOwner(nullptr);
    Unregister();
    boneindex = -1;
    LiveBones().erase(this);
}

std::string Bone::GetClassName()
{
    return "Bone";
}

void Bone::SetOwner(Entity* entity)
{
    owner = entity;
    skeletonowner = entity;
    if (entity)
        entity->skeletonreferenced = true;
}

void Bone::ForgetOwner(Entity* entity)
{
    for (Bone* bone : LiveBones())
    {
        if (bone->owner == entity)
            bone->SetOwner(nullptr);
        if (bone->registeredwith == entity)
            bone->registeredwith = nullptr;
    }
}

void Bone::Unregister()
{
    if (!registeredwith)
        return;
    std::vector<Bone*>& vector = registeredwith->bones;
    for (Bone*& entry : vector)
        if (entry == this)
            entry = nullptr;
    registeredwith = nullptr;
}

void Bone::SetSkeletonOwner(Entity* entity)
{
    SetOwner(entity);
    if (entity && boneindex >= 0)
    {
        Unregister();
        if (entity->bones.size() < static_cast<size_t>(boneindex) + 1)
            entity->bones.resize(static_cast<size_t>(boneindex) + 1, nullptr);
        entity->bones[static_cast<size_t>(boneindex)] = this;
        registeredwith = entity;
    }
    Entity::SetSkeletonOwner(entity);
}

Entity* Bone::Duplicate(bool recursive, bool callstart, int32_t mode)
{
    Bone* copy = Create(nullptr);
    copy->boneindex = boneindex;
    copy->inversebindmatrix = inversebindmatrix;
    CopyTo(copy, mode);
    if (recursive)
        CopyKids(copy, mode, callstart);
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

Entity* Bone::Copy(bool recursive, bool callstart)
{
    return Duplicate(recursive, callstart, 1);
}

Entity* Bone::Instance(bool recursive, bool callstart)
{
    return Duplicate(recursive, callstart, 0);
}

void Bone::UpdateTransform()
{
    if (!owner)
        SetOwner(FindModelRoot());
    if (owner)
        owner->QueueShadowUpdate();
    Entity::UpdateTransform();
}

void Bone::UpdateBoneBounds(bool recursive)
{
    // The skin a bone moves belongs to a model; without one the box is empty at the origin.
    AABB box;
    box.min = Vec3();
    box.max = Vec3();
    box.Update();
    SetPickBox(box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
    localaabb = box;
    Entity::UpdateBoneBounds(recursive);
}

} // namespace Tandrevel
