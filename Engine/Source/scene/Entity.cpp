// The life of an entity: making and release, hooks, its world's update lists and the render flag.
#include "scene/Entity.h"

#include "core/Debug.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Joint.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Vehicle.h"
#include "platform/EngineWork.h"
#include "scene/Bone.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/DeferredError.h"
#include "sound/Source.h"

namespace Tandrevel
{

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
    // Script code runs in several steps below, the destructions of what the entity lets go. An
    // error raised there waits until the entity has left every list: cut short, the destruction
    // would leave it listed, and freed.
    DeferredError errors;
    // Deleted outright rather than ended by its count, the entity begins its destruction here,
    // where its class's own part is gone already.
    if (!destroying)
        BeginDestruction(errors);
    ReleaseField(mesh);
    ReleaseField(shape);
    if (vehicle)
        vehicle->Detach();
    ReleaseField(vehicle);
    drawncameras.clear();
    if (shadowqueued)
    {
        world->shadowupdates.Erase(shadowentry);
        shadowqueued = false;
    }
    shadowflag = false;
    if (world)
        world->ForgetNavigation(this);
    if (inlightlist)
        lightnode->RemoveLight(this, lightentry);
    if (octreenode)
        octreenode->RemoveEntity(this);
    Entity::UnlinkShadowCasters();
    Entity::SetShadowMode(0, false);
    DropCharacterController();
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
    // The characters following this entity stop where they are.
    const std::set<CharacterController*> following = std::move(followers);
    followers.clear();
    for (CharacterController* follower : following)
    {
        follower->followTarget = nullptr;
        follower->Stop();
    }
    // Each joint on the entity ends with it: cut loose from both entities and the world, it gives
    // back every reference at once, or ends with the deletion it already waits for.
    while (!joints.empty())
        errors.Run(
            [this]
            {
                while (!joints.empty())
                {
                    Joint* joint = *joints.begin();
                    joint->Detach();
                    for (int32_t n = joint->GetRefCount(); n > 0; --n)
                        joint->Release();
                }
            });
    navigationupdates.clear();
    ReleaseField(component);
    ReleaseField(vehicle);
    delete body;
    body = nullptr;
    Entity::SetMaterial(nullptr, false);
    Entity::RemoveFromOctree();
    // Children keep their global transforms and lose the reference their parent held.
    while (!kids.Empty())
        errors.Run(
            [this]
            {
                while (!kids.Empty())
                {
                    Entity* child = kids.Front();
                    child->SetParent(nullptr, true);
                    child->Release();
                }
            });
    Entity::SetParent(nullptr, false);
    Entity::RemoveFromOctree();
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
    errors.Raise();
}

std::string Entity::GetClassName()
{
    return "Entity";
}

void Entity::AddHook(int32_t id, void* function)
{
    if (world && !destroying)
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

void Entity::BeginDestruction(DeferredError& errors)
{
    // Nothing lists the entity again from here on.
    destroying = true;
    // The scripts go first, while the entity is whole; then the world forgets it at once.
    EndAttachedScripts(errors);
    EndScript(errors);
    if (world)
        world->entities.Erase(worldentry);
}

void Entity::EndAttachedScripts(DeferredError&) {}

void Entity::Destroy()
{
    // What the entity's scripts release (its world, its camera's) waits at least until the entity
    // is gone (see EngineWork): a world that destroys its entities one by one is still whole
    // meanwhile, and so is what a parent's destruction, which lets go of this child, goes on with.
    EngineWork work;
    // Each destructor destroys its class's part of the entity: a script called from the last
    // one would be handed an entity of a class it no longer is.
    DeferredError errors;
    BeginDestruction(errors);
    try
    {
        delete this;
    }
    catch (...)
    {
        // The script's error came first.
        errors.Raise();
        throw;
    }
    errors.Run([&work] { work.Leave(); });
    errors.Raise();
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

} // namespace Tandrevel
