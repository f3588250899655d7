// Parents and children, copies of an entity and its subtree, and hiding.
#include "scene/Entity.h"

#include "assets/Material.h"
#include "core/Debug.h"
#include "platform/GCSuspendScope.h"
#include "scene/LoadBudget.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace Tandrevel
{

namespace
{

// The child whose copy CopyKids is making on this thread, until that copy's own CopyKids takes
// it as its sign that a level above will update what it attaches.
thread_local Entity* copyingkid = nullptr;

// Marks the child for the length of its copy, and puts back the mark it found: a kind whose copy
// never reaches its own CopyKids (one that copies to nothing) leaves no mark for a later copy,
// and a copy that a script makes meanwhile leaves the mark to the copy it was made for.
class KidCopyMark
{
public:
    explicit KidCopyMark(Entity* child) : saved(copyingkid) { copyingkid = child; }
    ~KidCopyMark() { copyingkid = saved; }
    KidCopyMark(const KidCopyMark&) = delete;
    KidCopyMark& operator=(const KidCopyMark&) = delete;

private:
    Entity* saved;
};

} // namespace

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
    // What a world's destruction runs cannot take the world up through its entities.
    return world && !world->destroying ? world : nullptr;
}

void Entity::SetWorld(World* newworld)
{
    if (newworld != GetWorld())
        throw std::invalid_argument("Cannot change the world of an entity.");
}

void Entity::SetParent(Entity* newparent, bool global)
{
    Reparent(newparent, global, nullptr);
}

void Entity::Reparent(Entity* newparent, bool global, Entity* source, bool subtree)
{
    // An entity whose destruction has begun is listed under no parent and takes no child: either
    // list would name it once it is freed. Leaving its parent is what its destructor does.
    if (newparent && (destroying || newparent->destroying))
        return;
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
            parent->ForgetSubtreeHeights();
            parent = nullptr;
            if (global)
                UpdateFromMatrixDetached();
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
            parent->ForgetSubtreeHeights();
            if (global && source)
                UpdateFromMatrixAsCopy(source);
            else if (global)
                UpdateFromMatrix();
            else
                UpdateMatrix();
        }
        if (subtree)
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
    if (subtree)
        RefreshBoneOwners();
}

namespace
{

bool SameBits(const Mat4& a, const Mat4& b)
{
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            if (std::bit_cast<uint32_t>(a.rows[i][k]) != std::bit_cast<uint32_t>(b.rows[i][k]))
                return false;
    return true;
}

} // namespace

void Entity::GetLocalTransform(LocalTransform& local) const
{
    local.position = position;
    local.quaternion = quaternion;
    local.rotation = rotation;
    local.scale = scale;
}

void Entity::SetLocalTransform(const LocalTransform& local)
{
    position = local.position;
    quaternion = local.quaternion;
    rotation = local.rotation;
    scale = local.scale;
}

void Entity::UpdateFromMatrixAsCopy(Entity* source)
{
    // The local values are a function of the two matrices alone; the same bits give the same
    // values, and the copies of one source mostly meet the same two matrices.
    std::shared_ptr<CopyPlacement>& held = source->copyplacement;
    if (held && SameBits(held->matrix, mat) && SameBits(held->parentmatrix, parent->mat))
    {
        SetLocalTransform(held->attached);
        placedby = held;
        return;
    }
    UpdateFromMatrix();
    // Earlier copies keep the record they share.
    if (!held || held.use_count() > 1)
        held = std::make_shared<CopyPlacement>();
    held->matrix = mat;
    held->parentmatrix = parent->mat;
    GetLocalTransform(held->attached);
    held->detachedknown = false;
    placedby = held;
}

void Entity::UpdateFromMatrixDetached()
{
    // Without a parent the local values are a function of the matrix alone: a copy that leaves
    // with the matrix it was placed with (an instance released unmoved) takes them from the
    // record its source's copies share.
    CopyPlacement* held = placedby.get();
    if (!held || !SameBits(held->matrix, mat))
    {
        UpdateFromMatrix();
        return;
    }
    if (held->detachedknown)
    {
        SetLocalTransform(held->detached);
        return;
    }
    UpdateFromMatrix();
    GetLocalTransform(held->detached);
    held->detachedknown = true;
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
    if (subtreeheight == 0)
    {
        int32_t height = 0;
        for (Entity* child : kids)
            height = std::max(height, child->SubtreeHeight());
        subtreeheight = height + 1;
    }
    return subtreeheight;
}

void Entity::ForgetSubtreeHeights()
{
    for (Entity* e = this; e && e->subtreeheight != 0; e = e->parent)
        e->subtreeheight = 0;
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

int64_t Entity::BudgetBytes()
{
    int64_t bytes = LoadBudget::EntityBytes;
    for (const auto& [key, value] : keyvalues)
        bytes += LoadBudget::KeyValueBytes(key, value);
    for (const std::string& name : animationsequencenames)
        bytes += int64_t(sizeof(std::string) + name.size());
    if (component && component->base)
        bytes += component->base->instancebytes;
    return bytes + int64_t(animationsequences.size() * sizeof(AnimationKeys) +
                           animationlengths.size() * sizeof(int32_t) + bones.size() * sizeof(Bone*));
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
    GCSuspendScope suspend;
    // Held while the script code below runs, which may let the source's script go or raise.
    source->AddRef();
    const std::unique_ptr<Component, Object::Releaser> held(source);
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
}

void Entity::CopyKids(Entity* target, int32_t mode, bool callstart)
{
    // The copy of this entity is being made for a copy of its parent, which updates the whole
    // subtree once it attaches it: updating it at every level made a chain's copy take the square
    // of its height.
    const bool inner = copyingkid == this;
    if (inner)
        copyingkid = nullptr;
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
            Entity* copy = nullptr;
            {
                KidCopyMark mark(child);
                copy = mode == 1 ? child->Copy(true, callstart) : child->Instance(true, callstart);
            }
            if (!copy)
                return;
            copy->Reparent(target, true, child, false);
            if (!inner)
                copy->UpdateAttachedCopy();
            if (root)
                copy->SetSkeletonOwner(target);
        });
}

void Entity::UpdateAttachedCopy()
{
    // The owners first: a bone's move finds its owner when it has none.
    RefreshBoneOwners();
    UpdateChildren();
    UpdateChildrenOfMassive();
}

void Entity::UpdateChildrenOfMassive()
{
    ForEachChild(
        [](Entity* child)
        {
            if (child->GetMass() != 0)
                child->UpdateChildren();
            child->UpdateChildrenOfMassive();
        });
}

} // namespace Tandrevel
