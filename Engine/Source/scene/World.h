#pragma once

#include "core/AABB.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "core/WalkList.h"
#include "scene/UpdateList.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Tandrevel
{

class Body;
class Camera;
class CharacterController;
class Entity;
class GraphicsDriver;
class Joint;
class Material;
class NavMesh;
class OctreeNode;
class PickInfo;
class Simulation;
class Terrain;
class Texture;
class Vehicle;

// One scene: every entity made while it is current, the lists the per-frame walks visit, the
// octree of root entities, the navigation mesh, the physics simulation and the scene settings.
class World : public Object
{
public:
    // Statistics counters, reset by each Render.
    enum Statistic
    {
        Polygons,
        Batches,
        ShadowPolygons,
        LightsDrawn,
        ShadowsRendered,
        BSPNodes,
        BrushesDrawn,
        VegetationDrawn,
        VegetationCulled,
        StatisticCount
    };

    static World* current;
    // Every existing world, newest first.
    static WalkList<World> worlds;

    GraphicsDriver* driver = nullptr;
    Vec4 ambientlight = Vec4(0.25f, 0.25f, 0.25f, 1.0f);
    int32_t framecount = 0;
    Simulation* simulation = nullptr;
    // The bodies of the world's entities, newest first; each body keeps its own place.
    std::list<Body*> bodies;
    OctreeNode* octree = nullptr;
    AABB bounds;
    WalkList<Entity> entities;
    UpdateList updateworldlist;
    UpdateList updatephysicslist;
    UpdateList postrenderlist;
    WalkList<Entity> models;
    WalkList<Entity> cameras;
    WalkList<Entity> lights;
    WalkList<Entity> emitters;
    WalkList<Entity> attractors;
    WalkList<Entity> brushes;
    // Roots waiting for their octree placement, the newest last. One placed or destroyed
    // meanwhile leaves its slot empty; the last slot never is, so the list is empty exactly when
    // no root waits. Queueing a move costs no allocation.
    std::vector<Entity*> pendingoctree;
    WalkList<Entity> shadowupdates;
    WalkList<Entity> navigationupdates;
    // The controllers of the world's characters, newest first; each keeps its own place.
    WalkList<CharacterController> charactercontrollers;
    // The world's joints and vehicles, newest first; each keeps its own place.
    WalkList<Joint> joints;
    WalkList<Vehicle> vehicles;
    float viewdistances[3] = {15.0f, 30.0f, 100.0f};
    NavMesh* navmesh = nullptr;
    Vec3 gravity = Vec3(0.0f, -25.0f, 0.0f);
    int32_t statistics[StatisticCount] = {};
    // Whole milliseconds the last Update and the last Render took.
    int32_t updatetime = 0;
    int32_t rendertime = 0;
    Terrain* terrain = nullptr;
    WalkList<World>::iterator worldentry;
    int32_t lightquality = 1;
    float size = 1024.0f;
    float tessellationquality = 0.0f;
    std::vector<std::string> posteffects;
    std::vector<uint64_t> posteffectitems;
    std::string skybox;
    uint64_t skyboxitem = 0;
    bool watermode = false;
    // Set while the world's update or render runs: a script of that walk that updates or renders
    // the world again would run the same walk inside itself, deeper and deeper.
    bool walking = false;
    // Set as the destructor begins. The script code that the destruction runs (its entities'
    // Delete, its cameras' effects' Detach) cannot take the world up again: it is not made current,
    // so no entity joins it, its entities answer no world, and its script values are cut.
    bool destroying = false;
    float waterheight = 0.0f;
    Object* terraincache = nullptr;
    Material* watermaterial = nullptr;
    Material* underwatermaterial = nullptr;
    Vec4 watercolor = Vec4(0.0f, 0.25f, 0.25f, 1.0f);
    Texture* watertextures[64] = {};
    int32_t shaderquality = 1;
    int32_t terrainquality = 1;

    // A new world, made current (one reference, owned by the caller).
    static World* Create();
    static World* GetCurrent();
    // A world whose destruction has begun is never made current again: the call changes nothing.
    static void SetCurrent(World* world);

    ~World() noexcept(false) override;
    std::string GetClassName() override;
    std::string Debug() override;

    virtual void UpdateShadowList();
    virtual void ClearNavMesh();
    // Builds every tile of the navigation mesh on the calling thread, contour edges at most
    // maxedgelength cells long; at the first tile that fails the mesh is cleared and the result
    // is false.
    virtual bool BuildNavMesh(float maxedgelength = 12.0f, float maxedgeerror = 1.3f);
    // Queues the navigation tiles the box touches for rebuilding.
    virtual void InvalidateNavMesh(const AABB& box);
    // Queues the tiles under every entity whose footprint changed (where the mesh took it in last,
    // and where it lies now while its navigation mode is on), then takes one incremental step of
    // the mesh (NavMesh::UpdateTiles, whose false it returns). The program calls it; Update does not.
    virtual bool UpdateNavMesh();
    // True when no tile the mesh's incremental step started is still building.
    virtual bool NavMeshIdle();
    // The mesh now holds the entity as it is: it leaves the navigation-update list, its flag is
    // cleared and its box recorded. Full builds take every listed entity in, stored tiles a map's.
    void TakeInNavigation(Entity* entity);
    void TakeInNavigation();
    // A destroyed entity leaves the list, and the tiles it last covered are queued.
    void ForgetNavigation(Entity* entity);
    virtual void SetGravity(float x, float y, float z);
    virtual Vec3 GetGravity();
    virtual void FlushPendingOctree();
    virtual int32_t CountEntities(int32_t classcode = 0);
    virtual Entity* GetEntity(int32_t index = 0, int32_t classcode = 0);
    virtual void Update();
    virtual void Render();
    virtual void SetAmbientLight(float r, float g, float b, float a);
    virtual void SetAmbientLight(float r, float g, float b);
    virtual void SetAmbientLight(float v);
    virtual Vec4 GetAmbientLight();
    virtual void ForEachVisibleEntityDo(Camera* camera, void (*callback)(Camera*, Entity*, void*),
                                        void* extra);
    // The first hit along the segment, or the nearest with closest.
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                      int32_t collisiontype = 0);
    virtual bool Pick(float x0, float y0, float z0, float x1, float y1, float z1, PickInfo& pick,
                      float radius = 0.0f, bool closest = false, int32_t collisiontype = 0);
    virtual void ForEachEntityInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra);
    // The script forms: the named global Lua function is called with (entity, extra), or
    // (camera, entity, extra) with the camera's occlusion culling off for the walk; a name that is
    // no function calls nothing. Nothing the callbacks release is deleted before the walk ends.
    virtual void ForEachEntityInAABBDo(const AABB& box, const std::string& function, Object* extra);
    virtual void ForEachVisibleEntityDo(Camera* camera, const std::string& function, Object* extra);
    // Sets the field of the world's script value to a new empty table.
    virtual void CreateScriptTable(const std::string& name);
    virtual void Clear(bool flag = true);
    virtual Entity* FindEntity(const std::string& name);
    virtual void SetLightQuality(int32_t quality);
    virtual int32_t GetLightQuality();
    // A changed quality deletes every camera's terrain cache, rebuilt in the new size at its
    // next frame; every call releases the shared clipmap level.
    virtual void SetTerrainQuality(int32_t quality);
    virtual void SetSize(float size);
    virtual float GetSize();
    virtual void SetTessellationQuality(float quality);
    virtual float GetTessellationQuality();
    // On loads the 64 water normal maps and the two water materials that are missing; off releases
    // them and every camera's water resources and takes the material off its water surface.
    virtual void SetWaterMode(bool mode);
    virtual bool GetWaterMode();
    virtual void SetWaterHeight(float height);
    virtual float GetWaterHeight();
    virtual void SetWaterColor(float r, float g, float b, float a);
    virtual Vec4 GetWaterColor();
    virtual void SetPhysicsDetail(int32_t level);
    virtual int32_t GetMaxPhysicsThreads();
    virtual int32_t GetPhysicsThreadCount();
    virtual void SetPhysicsThreadCount(int32_t count);
    virtual bool SerializePhysics(const std::string& path);

    // The lists of entities whose script function and hooks of one name run every frame or step.
    enum Walks
    {
        UpdateWorldWalk,
        PostRenderWalk,
        UpdatePhysicsWalk
    };
    // Calls the script function and the hooks of every entity of the list; an entity with
    // neither leaves the list, one released meanwhile is skipped.
    void RunWalk(Walks walk, const std::string& function, Object* extra, int32_t hook);

    // Puts a root in the pending-octree list, and takes it out; the entity's pending flag follows.
    void QueueOctree(Entity* entity);
    void UnqueueOctree(Entity* entity);

    // The octree's depth below the root.
    int32_t GetOctreeLevels();

    // Octree walks in progress hold the world and its octree: an octree that SetSize replaces
    // meanwhile is deleted when the last walk ends. Returns the octree to walk.
    OctreeNode* BeginOctreeWalk();
    void EndOctreeWalk();

private:
    // Releases both water materials and the water normal maps.
    void ReleaseWater();
    // Takes the entities of the world that wait for deletion out of waiting (see
    // System::TakePendingReleases) and returns them, for the world to end before itself.
    std::vector<Object*> TakeWaitingEntities();
    World();
    int32_t octreewalks = 0;
    std::vector<OctreeNode*> retiredoctrees;
    // The bounds for a size: -size/2 to size/2, the bottom lowered by a further 10.
    void ComputeBounds();
};

} // namespace Tandrevel
