#include "scene/OctreeNode.h"

#include "brushes/ConvexHull.h"
#include "core/Debug.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "platform/GCSuspendScope.h"
#include "scene/Entity.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

namespace Tandrevel
{

namespace
{

// The list node of a std::list<Entity*>: two links and the pointer.
constexpr size_t ListNodeBytes = 3 * sizeof(void*);

// A walk over a world's tree, from any node: deletion is suspended, and the world and the tree
// stay until the walk ends, whatever its callbacks do (a World::SetSize replaces the tree, a
// released world waits).
class TreeWalk
{
public:
    explicit TreeWalk(OctreeNode* node)
    {
        while (node->parent)
            node = node->parent;
        if (node->world && node->world->GetRefCount() > 0)
        {
            world = node->world;
            world->AddRef();
            world->BeginOctreeWalk();
        }
    }
    ~TreeWalk() noexcept(false)
    {
        if (!world)
            return;
        world->EndOctreeWalk();
        world->Release();
    }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

private:
    World* world = nullptr;
    GCSuspendScope suspend;
};

} // namespace

OctreeNode* OctreeNode::Create(const AABB& bounds, int32_t levels)
{
    OctreeNode* node = new OctreeNode;
    node->bounds = bounds;
    node->levels = levels;
    return node;
}

void OctreeNode::CellCorners(const AABB& parent, int32_t i, int32_t j, int32_t k, Vec3& min, Vec3& max)
{
    Vec3 half = parent.size * 0.5f;
    min = parent.min;
    if (i == 1)
        min.x += half.x;
    if (j == 1)
        min.y += half.y;
    if (k == 1)
        min.z += half.z;
    max = min + half;
}

AABB OctreeNode::ChildBounds(const AABB& parent, int32_t i, int32_t j, int32_t k)
{
    AABB box;
    CellCorners(parent, i, j, k, box.min, box.max);
    box.Update();
    return box;
}

OctreeNode::~OctreeNode() noexcept(false)
{
    WalkChildren();
    if (levels > 0)
        for (auto& plane : children)
            for (auto& row : plane)
                for (OctreeNode*& child : row)
                    if (OctreeNode* node = child)
                    {
                        child = nullptr;
                        delete node;
                    }
    if (parent)
        parent->children[index[0]][index[1]][index[2]] = nullptr;
    std::vector<OcclusionQuery*> queries;
    for (auto& cameraqueries : occlusionqueries)
        for (auto& entry : cameraqueries.second)
            queries.push_back(entry.second);
    for (OcclusionQuery* query : queries)
        delete query;
    occlusionqueries.clear();
    driver = nullptr;
    // Entities still listed forget the node (the world normally takes them out first).
    for (auto& list : entities)
        for (Entity* entity : list)
            if (entity->octreenode == this)
                entity->octreenode = nullptr;
    for (Entity* light : lights)
        if (light->lightnode == this)
        {
            light->inlightlist = false;
            light->lightnode = nullptr;
        }
}

bool OctreeNode::CountsAsLight(Entity* entity)
{
    return entity->classcode == PointLightClass || entity->classcode == SpotLightClass;
}

OctreeNode* OctreeNode::GetChild(int32_t i, int32_t j, int32_t k)
{
    OctreeNode*& child = children[i][j][k];
    if (!child)
    {
        child = Create(ChildBounds(bounds, i, j, k), levels - 1);
        child->index[0] = i;
        child->index[1] = j;
        child->index[2] = k;
        child->parent = this;
        child->driver = driver;
        child->ancestorlightcount = static_cast<int32_t>(lights.Size()) + ancestorlightcount;
    }
    return child;
}

template <class Test> OctreeNode* OctreeNode::ChildCell(Test test)
{
    Vec3 min, max;
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j)
            for (int32_t k = 0; k < 2; ++k)
            {
                CellCorners(bounds, i, j, k, min, max);
                if (test(min, max))
                    return GetChild(i, j, k);
            }
    return nullptr;
}

// Cells that no search settles in are never made: a scene of many small entities would
// otherwise hold mostly empty nodes, which every walk visits.
OctreeNode* OctreeNode::FindNode(const AABB& box)
{
    if (levels <= 0)
        return this;
    // AABB::Contains on the cell's corners.
    OctreeNode* child = ChildCell(
        [&](const Vec3& min, const Vec3& max)
        {
            return !(min.x > box.min.x || min.y > box.min.y || min.z > box.min.z || box.max.x > max.x ||
                     box.max.y > max.y || box.max.z > max.z);
        });
    return child ? child->FindNode(box) : this;
}

OctreeNode* OctreeNode::FindNodeContainingPoint(const Vec3& point)
{
    if (levels <= 0)
        return this;
    // AABB::IntersectsPoint on the cell's corners.
    OctreeNode* child = ChildCell(
        [&](const Vec3& min, const Vec3& max)
        {
            return !(point.x < min.x || point.y < min.y || point.z < min.z || point.x > max.x ||
                     point.y > max.y || point.z > max.z);
        });
    return child ? child->FindNodeContainingPoint(point) : this;
}

void OctreeNode::AdjustCounts(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t)
{
    for (OctreeNode* node = this; node; node = node->parent)
    {
        node->counters[0] += c0;
        node->counters[1] += c1;
        node->counters[2] += c2;
        node->counters[3] += c3;
        node->counters[4] += c4;
    }
}

void OctreeNode::AddAncestorLightCount(int32_t n)
{
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child)
                {
                    child->ancestorlightcount += n;
                    child->AddAncestorLightCount(n);
                }
}

void OctreeNode::AddEntity(Entity* entity)
{
    if (entity->refcount == 0)
        return;
    Debug::Assert(entity->parent == nullptr);
    Debug::Assert(entity->octreenode == nullptr);
    int32_t c[5] = {};
    c[entity->viewrange] = 1;
    if (CountsAsLight(entity))
    {
        c[4] = 1;
        // An entry an earlier node still holds is stale: the light is listed here now.
        if (entity->inlightlist)
            entity->lightnode->RemoveLight(entity, entity->lightentry);
        entity->lightentry = lights.PushFront(entity);
        entity->lightnode = this;
        entity->inlightlist = true;
        AddAncestorLightCount(1);
    }
    AdjustCounts(c[0], c[1], c[2], c[3], c[4], 0);
    entity->octreeentry = entities[entity->viewrange].PushFront(entity);
    entity->octreenode = this;
}

void OctreeNode::RemoveEntity(Entity* entity)
{
    Debug::Assert(entity->octreenode == this);
    // Exactly the counter changes of the addition are undone.
    int32_t c[5] = {};
    c[entity->viewrange] = -1;
    if (CountsAsLight(entity))
    {
        AddAncestorLightCount(-1);
        c[4] = -1;
    }
    AdjustCounts(c[0], c[1], c[2], c[3], c[4], 0);
    WalkList<Entity>& list = entities[entity->viewrange];
    size_t size = list.Size();
    list.Erase(entity->octreeentry);
    Debug::Assert(list.Size() < size);
    entity->octreenode = nullptr;
}

void OctreeNode::RemoveLight(Entity* light, WalkList<Entity>::iterator entry)
{
    if (!light->inlightlist || light->lightnode != this)
        return;
    lights.Erase(entry);
    light->inlightlist = false;
    light->lightnode = nullptr;
}

void OctreeNode::WalkChildren()
{
    if (levels <= 0)
        return;
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child)
                    child->WalkChildren();
}

void OctreeNode::ForEachEntityInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra)
{
    TreeWalk walk(this);
    EntitiesInAABB(box, callback, extra);
}

void OctreeNode::EntitiesInAABB(const AABB& box, void (*callback)(Entity*, void*), void* extra)
{
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child &&
                    (child->counters[0] | child->counters[1] | child->counters[2] | child->counters[3]) &&
                    child->bounds.IntersectsAABB(box, 0))
                    child->EntitiesInAABB(box, callback, extra);
    for (int32_t v = 0; v < 4; ++v)
        if (!entities[v].Empty())
            entities[v].ForEach(
                [&](Entity* entity)
                {
                    if (entity->recursiveaabbdirty)
                        entity->UpdateAABB(Entity::RecursiveAABB);
                    if (entity->recursiveaabb.IntersectsAABB(box, 0))
                        callback(entity, extra);
                });
}

void OctreeNode::ForEachLightInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra)
{
    TreeWalk walk(this);
    LightsInAABB(box, callback, extra);
}

void OctreeNode::LightsInAABB(const AABB& box, void (*callback)(Entity*, void*), void* extra)
{
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child && child->counters[4] != 0 && child->bounds.IntersectsAABB(box, 0))
                    child->LightsInAABB(box, callback, extra);
    lights.ForEach(
        [&](Entity* light)
        {
            if (light->recursiveaabb.IntersectsAABB(box, 0))
                callback(light, extra);
        });
}

void OctreeNode::ForEachNodeInAABBDo(const AABB& box, void (*callback)(OctreeNode*, const AABB&, void*),
                                     void* extra)
{
    TreeWalk walk(this);
    NodesInAABB(box, callback, extra);
}

void OctreeNode::NodesInAABB(const AABB& box, void (*callback)(OctreeNode*, const AABB&, void*), void* extra)
{
    callback(this, box, extra);
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child && child->bounds.IntersectsAABB(box, 0))
                    child->NodesInAABB(box, callback, extra);
}

void OctreeNode::ForEachVisibleEntityDo(Camera* camera, void (*callback)(Camera*, Entity*, void*),
                                        void* extra)
{
    if (!camera)
        return;
    TreeWalk walk(this);
    VisibleEntities(camera, callback, extra, false);
}

// Below a node whose grown box lies inside the view volume, every child's grown box and every box
// inside the node's own bounds lie inside it too, 2 units deep: their tests against the volume
// would pass and are skipped. An entity whose box is not inside the bounds (one in the root, or
// moved and not placed again yet) is tested.
void OctreeNode::VisibleEntities(Camera* camera, void (*callback)(Camera*, Entity*, void*), void* extra,
                                 bool inside)
{
    Camera* viewer = camera->GetViewer();
    ++camera->nodesvisited;
    World* world = camera->world;
    float d = bounds.DistanceToPoint(viewer->GetPosition(true));
    int32_t r = 0;
    if (viewer->projectionmode == Camera::Perspective)
    {
        r = 4;
        if (d < camera->range.y)
            r = 3;
        if (d < (world ? world->viewdistances[2] : 100.0f))
            r = 2;
        if (d < (world ? world->viewdistances[1] : 30.0f))
            r = 1;
        if (d < (world ? world->viewdistances[0] : 15.0f))
            r = 0;
    }
    if (counters[4] == 0 && r <= 3)
    {
        bool any = false;
        for (int32_t v = r; v <= 3; ++v)
            any = any || counters[v] > 0;
        if (!any)
            return;
    }
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
            {
                // A subtree that lists nothing reports nothing: it is not visited.
                if (!child || child->Empty())
                    continue;
                AABB grown = child->bounds;
                grown.min = grown.min - 2.0f;
                grown.max = grown.max + 2.0f;
                grown.Update();
                bool childinside = inside;
                if (!inside)
                {
                    if (!camera->frustum->IntersectsAABB(grown))
                        continue;
                    childinside =
                        camera->frustum->bounds.Contains(grown) && camera->frustum->ContainsAABB(grown);
                }
                if (camera->occlusionculling && camera->classcode == CameraClass)
                    if (OcclusionQuery* query = child->GetOcclusionQuery(camera))
                    {
                        query->Stamp(world ? world->framecount : 0);
                        if (grown.IntersectsPoint(camera->GetPosition(true), camera->range.x))
                            query->Reset();
                        else
                        {
                            int32_t state = query->GetState();
                            if (state == OcclusionQuery::Idle || state == OcclusionQuery::ResultReady)
                            {
                                query->box = grown;
                                camera->querylists[0].push_back(query);
                            }
                            if (query->GetResult() < 1)
                                continue;
                        }
                    }
                child->VisibleEntities(camera, callback, extra, childinside);
            }
    if (camera->debugoctree)
        camera->DrawBox(bounds, 0);
    for (int32_t v = 0; v < 5; ++v)
    {
        if ((v != 4 && v < r) || entities[v].Empty())
            continue;
        entities[v].ForEach(
            [&](Entity* entity)
            {
                Debug::Assert(entity->octreenode == this);
                Debug::Assert(!entity->deleted);
                if (entity->renderablecount <= 0 || entity->Hidden())
                    return;
                bool inview = false;
                if (inside)
                {
                    if (entity->recursiveaabbdirty)
                        entity->UpdateAABB(Entity::RecursiveAABB);
                    const AABB& box = entity->recursiveaabb;
                    inview = box.min.x >= bounds.min.x && box.min.y >= bounds.min.y &&
                             box.min.z >= bounds.min.z && box.max.x <= bounds.max.x &&
                             box.max.y <= bounds.max.y && box.max.z <= bounds.max.z;
                }
                if (!camera->CullsEntity(entity, inview))
                    callback(camera, entity, extra);
            });
    }
}

OcclusionQuery* OctreeNode::GetOcclusionQuery(Camera* camera)
{
    return OcclusionQuery::Get(occlusionqueries, driver, camera, nullptr, this);
}

bool OctreeNode::Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest,
                      int32_t filter)
{
    TreeWalk walk(this);
    return PickEntities(p0, p1, info, radius, closest, filter);
}

bool OctreeNode::PickEntities(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest,
                              int32_t filter)
{
    Vec3 end = p1;
    bool hit = false;
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child && !child->Empty() && child->bounds.IntersectsLine(p0, end, radius) &&
                    child->PickEntities(p0, end, info, radius, closest, filter))
                {
                    if (!closest)
                        return true;
                    hit = true;
                    end = info.position;
                    if (end == p0)
                        return true;
                }
    for (auto& list : entities)
    {
        WalkList<Entity>::Walk walk(list);
        while (Entity* entity = walk.Current())
        {
            if (entity->recursiveaabbdirty)
                entity->UpdateAABB(Entity::RecursiveAABB);
            if (entity->recursiveaabb.IntersectsLine(p0, end, radius) &&
                entity->Pick(p0, end, info, radius, closest, true, filter))
            {
                if (!closest)
                    return true;
                hit = true;
                end = info.position;
                if (end == p0)
                    return true;
            }
            walk.Advance();
        }
    }
    return hit;
}

void OctreeNode::Measure(size_t& nodes, size_t& bytes)
{
    ++nodes;
    bytes += sizeof(OctreeNode);
    for (auto& list : entities)
        bytes += list.Size() * ListNodeBytes;
    bytes += lights.Size() * ListNodeBytes;
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child)
                    child->Measure(nodes, bytes);
}

} // namespace Tandrevel
