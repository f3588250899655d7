#pragma once

#include "core/AABB.h"
#include "core/FloatBox.h"
#include "core/WalkList.h"
#include "scene/OctreeList.h"

#include <map>

namespace Tandrevel
{

class Camera;
class Context;
class Entity;
class GraphicsDriver;
class OcclusionQuery;
class PickInfo;
class World;

// One node of a world's octree of root entities. Each root lives in the smallest node that holds
// its recursive box, in the list of its view range; point and spot lights are also kept in a
// light list. Counters on every node tell the walks which subtrees hold anything. Children are
// made when a search settles in them and never merged; the node owns its children and its queries.
class OctreeNode : public Object
{
public:
    // What the walks read of every node they pass, first, in the order they read it.
    // Counters 0 to 3: entities of that view range in the subtree; 4: entities of view range 4
    // and point and spot lights in the subtree.
    int32_t counters[5] = {};
    // Levels that may still be made below this node.
    int32_t levels = 0;
    FloatBox bounds;
    OctreeNode* children[2][2][2] = {};
    // List v holds the entities of view range v.
    OctreeList entities[5];
    GraphicsDriver* driver = nullptr;
    // The world whose tree this is, kept by the root: its walks hold it and the tree.
    World* world = nullptr;
    OctreeNode* parent = nullptr;
    WalkList<Entity> lights;
    int32_t index[3] = {};
    // One occlusion record per camera and context for this node's box.
    std::map<Camera*, std::map<Context*, OcclusionQuery*>> occlusionqueries;
    // Lights in the ancestors' light lists.
    int32_t ancestorlightcount = 0;

    static OctreeNode* Create(const AABB& bounds, int32_t levels);
    static FloatBox ChildBounds(const FloatBox& parent, int32_t i, int32_t j, int32_t k);

    ~OctreeNode() noexcept(false) override;

    virtual void AddAncestorLightCount(int32_t n);
    virtual void ForEachLightInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra);
    virtual void AddEntity(Entity* entity);
    virtual void RemoveEntity(Entity* entity);
    // The node's record for the camera in the drawing context, made on first use with the
    // node's box; null when the driver makes none.
    virtual OcclusionQuery* GetOcclusionQuery(Camera* camera);
    virtual void AdjustCounts(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t c5);
    virtual void ForEachEntityInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra);
    // The child at (i, j, k), made when it does not exist yet.
    virtual OctreeNode* GetChild(int32_t i, int32_t j, int32_t k);
    virtual void WalkChildren();
    virtual void ForEachNodeInAABBDo(const AABB& box, void (*callback)(OctreeNode*, const AABB&, void*),
                                     void* extra);
    virtual void ForEachVisibleEntityDo(Camera* camera, void (*callback)(Camera*, Entity*, void*),
                                        void* extra);
    virtual OctreeNode* FindNode(const AABB& box);
    virtual OctreeNode* FindNodeContainingPoint(const Vec3& point);
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest,
                      int32_t filter);

    // Takes a point or spot light out of this node's light list, when it is in it.
    void RemoveLight(Entity* light, WalkList<Entity>::iterator entry);

    // Nodes and memory in the subtree, this node included.
    void Measure(size_t& nodes, size_t& bytes);

private:
    // Whether the entity counts in counter 4 as a light (point and spot lights only).
    static bool CountsAsLight(Entity* entity);
    // The first child cell, in [i][j][k] order, whose box passes the test; the cell is made
    // only when it is the one chosen. Null when none passes.
    template <class Test> OctreeNode* ChildCell(Test test);
    // Whether the subtree lists nothing at all.
    bool Empty() const { return (counters[0] | counters[1] | counters[2] | counters[3] | counters[4]) == 0; }
    // The recursions of the walks, inside the walk's hold on the tree.
    void EntitiesInBox(const FloatBox& box, void (*callback)(Entity*, void*), void* extra);
    void LightsInBox(const FloatBox& box, void (*callback)(Entity*, void*), void* extra);
    void NodesInBox(const FloatBox& box, const AABB& query, void (*callback)(OctreeNode*, const AABB&, void*),
                    void* extra);
    // Inside: the node's box grown as the walk grows it lies inside the camera's view volume.
    void VisibleEntities(Camera* camera, void (*callback)(Camera*, Entity*, void*), void* extra, bool inside);
    bool PickEntities(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest,
                      int32_t filter);
};

} // namespace Tandrevel
