// Keyframe animation sequences and skeletons.
#include "scene/Entity.h"

#include "assets/Model.h"
#include "core/CacheLines.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/String.h"
#include "platform/GCSuspendScope.h"
#include "scene/Asset.h"
#include "scene/Bone.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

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

// Asks for each bone's record through its sequences, then for what the record names: the node
// that lists the bone among its parent's children and the entry of the sequence posed (inlined,
// as CacheLines::Fetch says why).
[[gnu::always_inline]] inline void FetchBones(const std::vector<Bone*>& bones, int32_t sequence)
{
    for (const Bone* bone : bones)
        if (bone)
        {
            CacheLines::Fetch(bone, &bone->animationsequences + 1);
            __builtin_prefetch(&bone->siblingentry);
        }
    // The records asked for above have been arriving meanwhile.
    for (const Bone* bone : bones)
        if (bone)
        {
            if (bone->parent)
                __builtin_prefetch(&*bone->siblingentry);
            if (sequence >= 0 && size_t(sequence) < bone->animationsequences.size())
                __builtin_prefetch(bone->animationsequences.data() + sequence);
        }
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

std::string Entity::GetAnimationSequenceName(int32_t index)
{
    if (index < 0 || size_t(index) >= animationsequencenames.size())
        return "";
    return animationsequencenames[size_t(index)];
}

void Entity::SetAnimationSequenceName(int32_t index, const std::string& name)
{
    if (index < 0)
        return;
    if (animationsequencenames.size() < size_t(index) + 1)
        animationsequencenames.resize(size_t(index) + 1);
    animationsequencenames[size_t(index)] = name;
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
    // A skeleton's bones lie apart from one another, each found through the list node of its
    // parent's list, itself allocated apart: a walk of the lists meets a miss at each step and
    // can start the next only when it ends. The bone vector names them all at once, so what posing
    // and the move after read of each (its record, its node, its keys) is asked for together
    // before the walk. Bones, which own no skeleton in a model, are passed over:
    // a bone's bone vector lies far from what posing it reads.
    if (recursive && classcode != BoneClass && !bones.empty())
        FetchBones(bones, sequence);
    // The children's records lie apart from this one: each is asked for now, and its keys once
    // this entity's pose is made, so that the walk below finds them arrived.
    if (recursive)
        for (const Entity* child : kids)
        {
            __builtin_prefetch(child);
            __builtin_prefetch(&child->lockcount);
            __builtin_prefetch(&child->animationsequences);
        }
    // Posing writes the local transform, never the matrix: what a bone's last move left waiting
    // (its global box and its body's pose, which keeps that move's rotation) is made from the
    // matrix alone and stays right. Other entities hand it over, as a lock does.
    if (classcode == BoneClass)
        ++lockcount;
    else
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
    if (recursive && sequence >= 0)
        for (const Entity* child : kids)
            if (size_t(sequence) < child->animationsequences.size())
                __builtin_prefetch(child->animationsequences.data() + sequence);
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

void Entity::SetSkeletonOwner(Entity* owner)
{
    if (modelroot)
        return;
    ForEachChild([owner](Entity* child) { child->SetSkeletonOwner(owner); });
}

void Entity::RefreshBoneOwners()
{
    SetBoneOwners(FindModelRoot());
}

void Entity::SetBoneOwners(Entity* root)
{
    // Not a bone any longer while its destructor runs.
    if (classcode == BoneClass)
        if (Bone* bone = dynamic_cast<Bone*>(this))
            bone->SetOwner(root);
    // Each child's model root as FindModelRoot climbs to it: itself, else through limbs only.
    for (Entity* child : kids)
        child->SetBoneOwners(child->modelroot ? child : child->limb ? root : nullptr);
}

void Entity::UpdateBoneBounds(bool recursive)
{
    if (recursive)
        ForEachChild([](Entity* child) { child->UpdateBoneBounds(true); });
}

} // namespace Tandrevel
