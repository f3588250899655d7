#include "scene/Bone.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Tandrevel
{

namespace
{

// The bones that name each entity, as their owner or as the entity whose bone vector holds them:
// a destroyed entity is forgotten by those bones alone, not by a walk over every bone alive.
std::unordered_map<const Entity*, std::unordered_set<Bone*>>& BonesNaming()
{
    static std::unordered_map<const Entity*, std::unordered_set<Bone*>> bones;
    return bones;
}

} // namespace

Bone* Bone::Create(Entity* parent)
{
    Entity::CheckNesting(parent, 1);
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
}

Bone::~Bone() noexcept(false)
{
    SetOwner(nullptr);
    Unregister();
    boneindex = -1;
}

std::string Bone::GetClassName()
{
    return "Bone";
}

void Bone::SetOwner(Entity* entity)
{
    Name(owner, entity);
    skeletonowner = entity;
    if (entity)
        entity->skeletonreferenced = true;
}

void Bone::Name(Entity*& field, Entity* entity)
{
    Entity* previous = std::exchange(field, entity);
    if (previous == entity)
        return;
    auto& naming = BonesNaming();
    if (entity)
        naming[entity].insert(this);
    if (!previous || previous == owner || previous == registeredwith)
        return;
    const auto found = naming.find(previous);
    if (found == naming.end())
        return;
    found->second.erase(this);
    if (found->second.empty())
        naming.erase(found);
}

void Bone::ForgetOwner(Entity* entity)
{
    auto& naming = BonesNaming();
    const auto found = naming.find(entity);
    if (found == naming.end())
        return;
    const std::unordered_set<Bone*> bones = std::move(found->second);
    naming.erase(found);
    for (Bone* bone : bones)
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
    Name(registeredwith, nullptr);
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
        Name(registeredwith, entity);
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
    // skeletonowner is owner, read where the move reads the rest of the bone.
    if (!skeletonowner)
        SetOwner(FindModelRoot());
    if (skeletonowner)
        skeletonowner->QueueShadowUpdate();
    Entity::UpdateTransform();
}

void Bone::UpdateBoneBounds(bool recursive)
{
    // The box of the skin the bone moves: the vertices it weighs at 0.5 or more, in its own
    // space; empty at its origin when there are none.
    AABB box;
    box.min = Vec3();
    box.max = Vec3();
    bool taken = false;
    if (owner && owner->classcode == ModelClass)
    {
        auto* model = static_cast<Model*>(owner);
        for (Surface* surface : model->surfaces)
        {
            if (!surface || !surface->arrays[Surface::BoneIndices] || !surface->arrays[Surface::BoneWeights])
                continue;
            for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
                for (int32_t slot = 0; slot < 4; ++slot)
                {
                    if (surface->GetVertexBoneIndice(v, slot) != boneindex ||
                        surface->GetVertexBoneWeight(v, slot) < 0.5f)
                        continue;
                    const Vec3 p = Transform::Point(surface->GetVertexPosition(v), owner, this);
                    box.min = taken ? Math::Min(box.min, p) : p;
                    box.max = taken ? Math::Max(box.max, p) : p;
                    taken = true;
                }
        }
    }
    box.Update();
    SetPickBox(box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
    // The global box a move left waiting is made from the local box the move saw.
    SyncMove();
    localaabb = box;
    Entity::UpdateBoneBounds(recursive);
}

} // namespace Tandrevel
