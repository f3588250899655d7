#include "scene/World.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/HookSnapshot.h"
#include "core/Math.h"
#include "core/String.h"
#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/Emitter.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "graphics/VR.h"
#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"
#include "physics/PhysicsDriver.h"
#include "physics/Simulation.h"
#include "platform/EngineWork.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/Entity.h"
#include "scene/LuaHookContainer.h"
#include "scene/OctreeNode.h"
#include "scene/PickInfo.h"
#include "scripting/DeferredError.h"
#include "scripting/Interpreter.h"
#include "scripting/LuaStackScope.h"
#include "sound/SoundDriver.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <climits>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace Tandrevel
{

World* World::current = nullptr;
WalkList<World> World::worlds;

namespace
{

// The largest size. The navigation mesh sizes its tiles from size / 8 cells, an int32 count before
// it is held to the largest tile; the octree then has 34 levels.
constexpr float LargestSize = 17179868160.0f;
static_assert(double(LargestSize) / 8 <= INT32_MAX && (double(LargestSize) + 1024) / 8 > INT32_MAX,
              "the largest float size whose tiles' cell count fits an int32");

// Holds a world alive for the length of a walk that may run scripts, which can release it.
class WorldHold
{
public:
    explicit WorldHold(World* world) : world(world->GetRefCount() > 0 ? world : nullptr)
    {
        if (this->world)
            this->world->AddRef();
    }
    ~WorldHold() noexcept(false)
    {
        if (world)
            world->Release();
    }
    WorldHold(const WorldHold&) = delete;
    WorldHold& operator=(const WorldHold&) = delete;

private:
    World* world;
};

// Marks a world's update or render for its length; inside one already, it marks the call as nested,
// which does nothing but warn.
class WorldWalkScope
{
public:
    explicit WorldWalkScope(bool& walking) : walking(walking), nested(walking)
    {
        if (nested)
            System::Print("Warning: A world cannot update or render from inside its own update or render.");
        walking = true;
    }
    ~WorldWalkScope() { walking = nested; }
    WorldWalkScope(const WorldWalkScope&) = delete;
    WorldWalkScope& operator=(const WorldWalkScope&) = delete;

    bool Nested() const { return nested; }

private:
    bool& walking;
    bool nested;
};

// Writes the whole milliseconds from its making to its end into the counter it was given.
class Stopwatch
{
public:
    explicit Stopwatch(int32_t& milliseconds) : milliseconds(milliseconds), start(Time::Millisecs()) {}
    ~Stopwatch() { milliseconds = int32_t(uint32_t(Time::Millisecs()) - uint32_t(start)); }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    int32_t& milliseconds;
    int32_t start;
};

} // namespace

World::World()
    : updateworldlist(Entity::UpdateWorldHook, &Entity::updateworldentry),
      updatephysicslist(Entity::UpdatePhysicsHook, &Entity::updatephysicsentry),
      postrenderlist(Entity::PostRenderHook, &Entity::postrenderentry)
{
}

World* World::Create()
{
    World* world = new World;
    world->ComputeBounds();
    world->worldentry = worlds.PushFront(world);
    world->octree = OctreeNode::Create(world->bounds, 7);
    world->navmesh =
        NavMesh::Create(world, world->size, world->size, world->size, 0, 0, 0, 0.4f, 1.8f, 0.501f);
    world->driver = GraphicsDriver::GetCurrent();
    if (world->driver && world->driver->GetVendor() == 3)
    {
        world->shaderquality = 0;
        world->terrainquality = 0;
        world->SetLightQuality(0);
    }
    if (PhysicsDriver* physics = PhysicsDriver::GetCurrent())
    {
        world->simulation = physics->CreateSimulation();
        if (world->simulation)
            world->simulation->world = world;
    }
    SetCurrent(world);
    world->octree->driver = world->driver;
    world->octree->world = world;
    return world;
}

World* World::GetCurrent()
{
    return current;
}

void World::SetCurrent(World* world)
{
    if (world && world->destroying)
        return;
    current = world;
}

World::~World() noexcept(false)
{
    // Before anything that can run script code: entities made afterwards must not join the world,
    // and no script value reaches it.
    destroying = true;
    if (current == this)
        current = nullptr;
    Interpreter::ForgetObject(this);
    auto release = [](auto*& field)
    {
        if (auto* object = field)
        {
            field = nullptr;
            object->Release();
        }
    };
    ReleaseWater();
    release(terraincache);
    worlds.Erase(worldentry);
    // The destruction goes on past an error that the script code it runs raises (see Clear), which
    // is raised once the world is gone.
    DeferredError errors;
    errors.Run([this] { Clear(true); });
    // A script that the clearing ran (an entity's Delete) may have left deletion suspended, which
    // would hold back what points to the world: the entities waiting (and those their destruction
    // lets go), the simulation and the navigation mesh end now, before the world. No walk of the
    // world is under way: it would hold the world.
    auto end = [&errors](const std::vector<Object*>& waiting)
    {
        for (Object* object : waiting)
            errors.Run([object] { object->Destroy(); });
    };
    for (std::vector<Object*> waiting = TakeWaitingEntities(); !waiting.empty();
         waiting = TakeWaitingEntities())
        end(waiting);
    for (Object* owned : {static_cast<Object*>(simulation), static_cast<Object*>(navmesh)})
        if (owned)
        {
            errors.Run([owned] { owned->Release(); });
            end(System::TakePendingReleases({owned}));
        }
    simulation = nullptr;
    navmesh = nullptr;
    delete octree;
    octree = nullptr;
    for (OctreeNode* old : retiredoctrees)
        delete old;
    retiredoctrees.clear();
    errors.Raise();
}

std::string World::GetClassName()
{
    return "World";
}

std::string World::Debug()
{
    return "{ambientlight=" + ambientlight.Debug() + "}";
}

void World::ComputeBounds()
{
    bounds.min = Vec3(-size / 2, -size / 2, -size / 2);
    bounds.max = Vec3(size / 2, size / 2, size / 2);
    bounds.min.y -= 10;
    bounds.Update();
}

OctreeNode* World::BeginOctreeWalk()
{
    ++octreewalks;
    return octree;
}

void World::EndOctreeWalk()
{
    if (--octreewalks > 0)
        return;
    std::vector<OctreeNode*> old;
    old.swap(retiredoctrees);
    for (OctreeNode* node : old)
        delete node;
}

int32_t World::GetOctreeLevels()
{
    return octree ? octree->levels : 0;
}

// ---------------------------------------------------------------------------------------------
// Clearing and resizing

void World::Clear(bool)
{
    // What the entities' scripts release waits at least until the clearing is over, while the
    // world is still whole (see EngineWork); inside other work it waits for that work, and the
    // world's destruction ends the entities of its own among it first.
    EngineWork clearing;
    WorldHold hold(this);
    ClearNavMesh();
    // Each step runs whatever the one before raised (an engine error in a removal function, or in
    // what it releases), so that every entity is let go; the first error is raised at the end.
    DeferredError errors;
    if (Terrain* old = terrain)
    {
        terrain = nullptr;
        errors.Run([old] { old->Release(); });
    }
    errors.Run(
        [this, &errors]
        {
            GCSuspendScope suspend;
            entities.ForEach([&errors](Entity* entity)
                             { errors.Run([entity] { entity->SetScript("", true, 0); }); });
        });
    errors.Run(
        [this, &errors]
        {
            GCSuspendScope suspend;
            entities.ForEach(
                [&errors](Entity* entity)
                {
                    errors.Run(
                        [entity]
                        {
                            for (int32_t n = entity->GetRefCount(); n > 0; --n)
                                entity->Release();
                        });
                });
            // Entities that waited for deletion already (released while it was suspended, or
            // waiting in a collection under way that now destroys the world) end with the others,
            // before the world can: their destruction leaves its lists.
            for (Object* entity : TakeWaitingEntities())
                System::AddPendingRelease(entity);
        });
    if (driver)
        driver->Finish();
    errors.Run([&clearing] { clearing.Leave(); });
    errors.Raise();
}

std::vector<Object*> World::TakeWaitingEntities()
{
    std::unordered_set<const Object*> waiting;
    entities.ForEach(
        [&waiting](Entity* entity)
        {
            if (entity->GetRefCount() == 0 && !entity->destroying)
                waiting.insert(entity);
        });
    return waiting.empty() ? std::vector<Object*>() : System::TakePendingReleases(waiting);
}

void World::SetSize(float newsize)
{
    // A size that is not a positive finite number would give the octree and the navigation
    // mesh nonsense bounds.
    if (!(newsize > 0) || !std::isfinite(newsize) || newsize == size)
        return;
    if (newsize > LargestSize)
    {
        System::Print("Error: World size " + String(double(newsize)) + " is above the largest, " +
                      String(double(LargestSize)) + "; the size stays " + String(double(size)) + ".");
        return;
    }
    WorldHold hold(this);
    size = newsize;
    ComputeBounds();
    entities.ForEach(
        [](Entity* entity)
        {
            if (!entity->parent)
                entity->RemoveFromOctree();
            else if (entity->octreenode)
                entity->octreenode->RemoveEntity(entity);
        });
    if (navmesh)
        navmesh->Release();
    navmesh = nullptr;
    // A walk in progress goes on over the old tree, which is deleted when the last walk ends.
    if (octreewalks > 0)
        retiredoctrees.push_back(octree);
    else
        delete octree;
    int32_t levels = static_cast<int32_t>(Math::Log2(Math::Round(size)));
    octree = OctreeNode::Create(bounds, levels);
    octree->driver = driver;
    octree->world = this;
    navmesh = NavMesh::Create(this, size, size, size, 0, 0, 0, 0.4f, 1.8f, 0.501f);
    entities.ForEach(
        [](Entity* entity)
        {
            if (!entity->parent)
                entity->UpdateOctreeNode(false);
        });
    FlushPendingOctree();
}

float World::GetSize()
{
    return size;
}

void World::FlushPendingOctree()
{
    // Placing an entity reads lines scattered over its record: those of the entities a few
    // places on are fetched meanwhile.
    constexpr size_t Ahead = 4;
    while (!pendingoctree.empty())
    {
        const size_t count = pendingoctree.size();
        if (count > 2 * Ahead)
            if (const Entity* later = pendingoctree[count - 1 - 2 * Ahead])
                later->FetchPlacement();
        if (count > Ahead)
            if (const Entity* next = pendingoctree[count - 1 - Ahead])
                next->FetchPlacementLinks();
        Entity* entity = pendingoctree.back();
        UnqueueOctree(entity);
        entity->UpdateOctreeNode(true);
    }
}

void World::QueueOctree(Entity* entity)
{
    entity->pendingindex = pendingoctree.size();
    pendingoctree.push_back(entity);
    entity->octreepending = true;
}

void World::UnqueueOctree(Entity* entity)
{
    pendingoctree[entity->pendingindex] = nullptr;
    while (!pendingoctree.empty() && !pendingoctree.back())
        pendingoctree.pop_back();
    entity->octreepending = false;
}

void World::UpdateShadowList()
{
    while (!shadowupdates.Empty())
    {
        Entity* entity = shadowupdates.Front();
        shadowupdates.Erase(entity->shadowentry);
        entity->shadowqueued = false;
        entity->RegisterShadowCaster();
    }
}

// ---------------------------------------------------------------------------------------------
// The per-frame walks

void World::RunWalk(Walks which, const std::string& function, Object* extra, int32_t hook)
{
    UpdateList& list = which == PostRenderWalk    ? postrenderlist
                       : which == UpdateWorldWalk ? updateworldlist
                                                  : updatephysicslist;
    GCSuspendScope suspend;
    UpdateList::Walk walk(list);
    while (Entity* entity = walk.Current())
    {
        // The common entity, hooked once and without a script, is called without reading it.
        if (void* function = walk.Function())
        {
            reinterpret_cast<void (*)(Object*)>(function)(entity);
            walk.Advance();
            continue;
        }
        if (entity->refcount == 0)
        {
            walk.Advance();
            continue;
        }
        // Most entities have no script: they are not asked for the function.
        bool handled = entity->component && entity->CallScriptFunction(function, extra);
        // The script may have taken the entity out of the list or destroyed it: the walk has
        // then moved on already, and the entity is not called again.
        bool listed = walk.Current() == entity;
        if (listed && entity->hooks)
        {
            HookSnapshot functions(entity, hook);
            for (size_t i = 0; i < functions.Size() && listed; ++i)
            {
                reinterpret_cast<void (*)(Object*)>(functions[i])(entity);
                handled = true;
                listed = walk.Current() == entity;
            }
        }
        if (!listed || handled)
        {
            walk.Advance();
            continue;
        }
        (which == PostRenderWalk    ? entity->inpostrender
         : which == UpdateWorldWalk ? entity->inupdateworld
                                    : entity->inupdatephysics) = false;
        list.Erase(entity);
        walk.Advance();
    }
}

void World::Update()
{
    // Held first: the scope ends before the world can.
    WorldHold hold(this);
    WorldWalkScope scope(walking);
    if (scope.Nested())
        return;
    Stopwatch stopwatch(updatetime);
    {
        // An emitter that releases itself is destroyed once the walk is over.
        GCSuspendScope suspend;
        WalkList<Entity>::Walk walk(emitters);
        while (Entity* emitter = walk.Current())
        {
            static_cast<Emitter*>(emitter)->Update();
            walk.Advance();
        }
    }
    if (simulation)
    {
        GCSuspendScope suspend;
        simulation->Update();
    }
    RunWalk(UpdateWorldWalk, "UpdateWorld", nullptr, Entity::UpdateWorldHook);
    if (SoundDriver* sound = SoundDriver::GetCurrent())
        sound->Update();
}

void World::Render()
{
    WorldHold hold(this);
    WorldWalkScope scope(walking);
    if (scope.Nested())
        return;
    Stopwatch stopwatch(rendertime);
    // Every frame may stream a texture's levels from the coarsest pending one on.
    Texture::streamgate = -1;
    UpdateShadowList();
    {
        GCSuspendScope suspend;
        ++framecount;
        for (int32_t& counter : statistics)
            counter = 0;
        FlushPendingOctree();
        Context* context = Context::GetCurrent();
        bool display = context && context->display && context->window &&
                       (context->window->style & Window::VRDisplay) != 0;
        if (display)
            VR::BeginFrame();
        for (int32_t pass = 0; pass < 2; ++pass)
            cameras.ForEach(
                [&](Entity* entity)
                {
                    Camera* camera = static_cast<Camera*>(entity);
                    Debug::Assert(!camera->deleted);
                    if ((camera->GetRenderTarget() != nullptr) != (pass == 1))
                        return;
                    if (camera->Hidden() || camera->GetProjectionMode() == 0 || camera->islight)
                        return;
                    if (display)
                        VR::Render(camera);
                    else
                        camera->Render(nullptr);
                });
        if (driver)
            driver->SetShader(nullptr);
        RunWalk(PostRenderWalk, "PostRender", context, Entity::PostRenderHook);
    }
    Texture::UpdateManagedTextures();
    Texture::streamgate = -1;
}

// ---------------------------------------------------------------------------------------------
// Queries and settings

void World::ClearNavMesh()
{
    if (navmesh)
        navmesh->Clear();
}

bool World::BuildNavMesh(float maxedgelength, float maxedgeerror)
{
    if (!navmesh)
        return false;
    ClearNavMesh();
    const int32_t side = navmesh->GetTilesPerSide();
    for (int32_t x = 0; x < side; ++x)
        for (int32_t z = 0; z < side; ++z)
            if (!navmesh->BuildTile(x, z, maxedgelength, maxedgeerror))
            {
                ClearNavMesh();
                return false;
            }
    TakeInNavigation();
    return true;
}

void World::InvalidateNavMesh(const AABB& box)
{
    if (navmesh)
        navmesh->InvalidateTiles(box);
}

bool World::UpdateNavMesh()
{
    // Placing the roots that wait for the octree brings their boxes up to date, which marks them:
    // done first, so that the tile builds' box queries below mark nothing again.
    FlushPendingOctree();
    while (!navigationupdates.Empty())
    {
        Entity* entity = navigationupdates.Front();
        // Nothing registers a notification; the vector empties as the mesh takes the entity in.
        entity->navigationupdates.clear();
        if (entity->navigationboxed)
            InvalidateNavMesh(entity->navigationbox);
        if (entity->GetNavigationMode())
            InvalidateNavMesh(entity->GetAABB(Entity::GlobalAABB));
        TakeInNavigation(entity);
    }
    return navmesh ? navmesh->UpdateTiles() : false;
}

bool World::NavMeshIdle()
{
    if (!navmesh)
        return true;
    for (NavTile* tile : navmesh->building)
        if (tile->thread && tile->thread->GetState() != 0)
            return false;
    return true;
}

void World::TakeInNavigation(Entity* entity)
{
    // Reading the box first: bringing a moved entity's box up to date marks it again.
    entity->navigationboxed = entity->GetNavigationMode();
    if (entity->navigationboxed)
        entity->navigationbox = entity->GetAABB(Entity::GlobalAABB);
    entity->navigationdirty = false;
    if (entity->navigationlisted)
    {
        navigationupdates.Erase(entity->navigationentry);
        entity->navigationlisted = false;
    }
}

void World::TakeInNavigation()
{
    while (!navigationupdates.Empty())
        TakeInNavigation(navigationupdates.Front());
}

void World::ForgetNavigation(Entity* entity)
{
    if (entity->navigationlisted)
    {
        navigationupdates.Erase(entity->navigationentry);
        entity->navigationlisted = false;
    }
    if (entity->navigationboxed && navmesh)
        navmesh->InvalidateTiles(entity->navigationbox);
    entity->navigationboxed = false;
}

void World::SetGravity(float x, float y, float z)
{
    gravity = Vec3(x, y, z);
}

Vec3 World::GetGravity()
{
    return gravity;
}

int32_t World::CountEntities(int32_t classcode)
{
    if (classcode == 0)
        return static_cast<int32_t>(entities.Size());
    // What GetEntity reaches for that class.
    if (classcode == TerrainClass)
        return terrain ? 1 : 0;
    if (classcode == ModelClass)
        return static_cast<int32_t>(models.Size());
    if (classcode == EmitterClass)
        return static_cast<int32_t>(emitters.Size());
    if (classcode == CameraClass)
        return static_cast<int32_t>(cameras.Size());
    if (classcode == BrushClass)
        return static_cast<int32_t>(brushes.Size());
    if (classcode == ListenerClass)
    {
        int32_t count = 0;
        for (Entity* entity : entities)
            count += entity->GetClass() == ListenerClass ? 1 : 0;
        return count;
    }
    return 0;
}

Entity* World::GetEntity(int32_t index, int32_t classcode)
{
    if (index < 0)
        return nullptr;
    WalkList<Entity>* list = nullptr;
    switch (classcode)
    {
    case 0:
        list = &entities;
        break;
    case TerrainClass:
        return index == 0 ? terrain : nullptr;
    case ModelClass:
        list = &models;
        break;
    case EmitterClass:
        list = &emitters;
        break;
    case CameraClass:
        list = &cameras;
        break;
    case BrushClass:
        list = &brushes;
        break;
    case ListenerClass:
        // Listeners have no list of their own: they are found in the entity list's order.
        for (Entity* entity : entities)
            if (entity->GetClass() == ListenerClass && index-- == 0)
                return entity;
        return nullptr;
    default:
        return nullptr;
    }
    if (static_cast<size_t>(index) >= list->Size())
        return nullptr;
    for (Entity* entity : *list)
        if (index-- == 0)
            return entity;
    return nullptr;
}

Entity* World::FindEntity(const std::string& name)
{
    for (Entity* entity : entities)
        if (entity->GetKeyValue("name", "") == name)
            return entity;
    return nullptr;
}

bool World::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest,
                 int32_t collisiontype)
{
    if (!Entity::PickArgumentsValid(p0, p1, radius))
        return false;
    WorldHold hold(this);
    FlushPendingOctree();
    bool hit = octree->Pick(p0, p1, pick, radius, closest, collisiontype);
    // The terrain last, up to the nearest hit so far.
    if (terrain && (!hit || closest) &&
        terrain->Pick(p0, hit ? pick.position : p1, pick, radius, closest, false, collisiontype))
        hit = true;
    return hit;
}

bool World::Pick(float x0, float y0, float z0, float x1, float y1, float z1, PickInfo& pick, float radius,
                 bool closest, int32_t collisiontype)
{
    return Pick(Vec3(x0, y0, z0), Vec3(x1, y1, z1), pick, radius, closest, collisiontype);
}

void World::ForEachEntityInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra)
{
    WorldHold hold(this);
    FlushPendingOctree();
    octree->ForEachEntityInAABBDo(box, callback, extra);
}

void World::ForEachVisibleEntityDo(Camera* camera, void (*callback)(Camera*, Entity*, void*), void* extra)
{
    if (!camera)
        return;
    WorldHold hold(this);
    FlushPendingOctree();
    octree->ForEachVisibleEntityDo(camera, callback, extra);
}

void World::ForEachEntityInAABBDo(const AABB& box, const std::string& function, Object* extra)
{
    GCSuspendScope suspend;
    std::unique_ptr<LuaHookContainer, Object::Releaser> container(LuaHookContainer::Create(function, extra));
    LuaStackScope stack(container->PushHandler());
    stack.Run([&] { ForEachEntityInAABBDo(box, LuaHookContainer::CallEntity, container.get()); });
}

void World::ForEachVisibleEntityDo(Camera* camera, const std::string& function, Object* extra)
{
    if (!camera)
        return;
    // The camera stays, released or not, until its culling mode is back.
    GCSuspendScope suspend;
    std::unique_ptr<LuaHookContainer, Object::Releaser> container(LuaHookContainer::Create(function, extra));
    LuaStackScope stack(container->PushHandler());
    const bool culling = camera->occlusionculling;
    camera->occlusionculling = false;
    struct Restore
    {
        Camera* camera;
        bool culling;
        ~Restore() { camera->occlusionculling = culling; }
    } restore{camera, culling};
    stack.Run([&] { ForEachVisibleEntityDo(camera, LuaHookContainer::CallCamera, container.get()); });
}

void World::CreateScriptTable(const std::string& name)
{
    int n = Interpreter::GetStackSize();
    Interpreter::PushObject(this);
    Interpreter::NewTable();
    Interpreter::SetField(name, -2);
    Interpreter::SetStackSize(n);
}

void World::SetAmbientLight(float r, float g, float b, float a)
{
    ambientlight = Vec4(r, g, b, a);
}

void World::SetAmbientLight(float r, float g, float b)
{
    ambientlight.x = r;
    ambientlight.y = g;
    ambientlight.z = b;
}

void World::SetAmbientLight(float v)
{
    SetAmbientLight(v, v, v);
}

Vec4 World::GetAmbientLight()
{
    return ambientlight;
}

void World::SetTerrainQuality(int32_t quality)
{
    if (quality != terrainquality)
    {
        terrainquality = quality;
        for (Entity* entity : cameras)
        {
            auto* camera = static_cast<Camera*>(entity);
            delete camera->terraincache;
            camera->terraincache = nullptr;
        }
    }
    if (Object* shared = terraincache)
    {
        terraincache = nullptr;
        shared->Release();
    }
}

void World::SetLightQuality(int32_t quality)
{
    if (quality < 0 || quality > 2 || quality == lightquality)
        return;
    lightquality = quality;
    for (Entity* light : lights)
        if (light->shadowmode != 0)
            static_cast<Light*>(light)->RedrawShadows();
}

int32_t World::GetLightQuality()
{
    return lightquality;
}

void World::SetTessellationQuality(float quality)
{
    tessellationquality = quality;
}

float World::GetTessellationQuality()
{
    return tessellationquality;
}

void World::SetWaterMode(bool mode)
{
    if (mode == watermode)
        return;
    watermode = mode;
    if (mode)
    {
        // A frame that failed to load stays empty and is tried again at the next switch-on.
        for (int32_t i = 0; i < 64; ++i)
            if (!watertextures[i])
                watertextures[i] = Texture::Load("Materials/Effects/Water/water1_" + std::to_string(i) + ".tex", 0);
        // Below shader quality 1 the water reads no scene image and blends over the scene.
        const bool high = shaderquality >= 1;
        auto make = [high](Material*& material, const char* path, const char* lowpath)
        {
            if (material)
                return;
            material = Material::Create();
            if (!material)
                return;
            material->SetShader(high ? path : lowpath);
            material->SetBlendMode(high ? 0 : 1);
            // The engine's own drawing: editor render modes keep its shader.
            material->alwaysuseshader = true;
            // The surface is seen from both sides: from below it turns its back to the camera,
            // and the plane's winding shows its back from above as well under the frame's.
            material->SetBackFaceCullMode(false);
        };
        make(watermaterial, "Shaders/Water/water.shader", "Shaders/Water/water_low.shader");
        make(underwatermaterial, "Shaders/Water/underwater.shader", "Shaders/Water/underwater_low.shader");
        return;
    }
    ReleaseWater();
    GCSuspendScope suspend;
    for (Entity* entity : cameras)
    {
        auto* camera = static_cast<Camera*>(entity);
        if (camera->watersurface)
            camera->watersurface->SetMaterial(nullptr);
        camera->ReleaseWater();
    }
}

void World::ReleaseWater()
{
    // Inside a walk (a script's draw, say) the references go when it ends: switched on again
    // meanwhile, the water finds its maps alive in the asset cache, not waiting there at 0.
    System::ReleaseFieldWhenResumed(watermaterial);
    System::ReleaseFieldWhenResumed(underwatermaterial);
    for (Texture*& texture : watertextures)
        System::ReleaseFieldWhenResumed(texture);
}

bool World::GetWaterMode()
{
    return watermode;
}

void World::SetPhysicsDetail(int32_t level)
{
    if (simulation)
        simulation->SetPhysicsDetail(level);
}

int32_t World::GetMaxPhysicsThreads()
{
    return simulation ? simulation->GetMaxThreads() : 0;
}

int32_t World::GetPhysicsThreadCount()
{
    return simulation ? simulation->GetThreadCount() : 0;
}

void World::SetPhysicsThreadCount(int32_t count)
{
    if (simulation)
        simulation->SetThreadCount(count);
}

bool World::SerializePhysics(const std::string& path)
{
    if ((Interpreter::invoking && SandboxMode) || !simulation)
        return false;
    return simulation->SerializePhysics(path);
}

void World::SetWaterHeight(float height)
{
    waterheight = height;
}

float World::GetWaterHeight()
{
    return waterheight;
}

void World::SetWaterColor(float r, float g, float b, float a)
{
    watercolor = Vec4(r, g, b, a);
}

Vec4 World::GetWaterColor()
{
    return watercolor;
}

} // namespace Tandrevel
