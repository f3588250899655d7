/*
 * Sorts a world's root entities into a tree of box-shaped cells and answers box, view and pick
 * queries by passing over whole subtrees. FindNode chooses a cell and AddEntity lists the entity
 * there; AddEntity and RemoveEntity carry matching counter changes up to the root, where the
 * entity, light, view and pick walks read them to skip subtrees. Each ForEach query and Pick takes
 * one TreeWalk hold and then recurses through a private method, children before the node's own
 * lists, except the node query, which reports a node before its children. RemoveEntity needs the
 * entity's view range and class as they were at the addition.
 */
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

// The list node of a std::list<Entity*> (the light list): two links and the pointer.
constexpr size_t ListNodeBytes = 3 * sizeof(void*);

// A walk over a world's tree, from any node: deletion is suspended, and the world and the tree
// stay until the walk ends, whatever its callbacks do (a World::SetSize replaces the tree, a
// released world waits).
class TreeWalk
{
public:
    explicit TreeWalk(OctreeNode* node)
    {
        // Only the root keeps the world pointer, so a walk that starts at an inner node climbs
        // there first.
        while (node->parent)
            node = node->parent;
        // A world whose count is already zero is not held: the matching Release would bring the
        // count down to zero a second time.
        if (node->world && node->world->GetRefCount() > 0)
        {
            world = node->world;
            world->AddRef();
            world->BeginOctreeWalk();
        }
    }
    // Destructors are noexcept by default; without noexcept(false) an exception leaving
    // EndOctreeWalk or Release would terminate the program.
    ~TreeWalk() noexcept(false)
    {
        if (!world)
            return;
        // The walk ends while the reference is still held, since Release may give up the last one.
        world->EndOctreeWalk();
        world->Release();
    }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

private:
    World* world = nullptr;
    // A member is destroyed after the destructor's body, so the suspension still covers
    // EndOctreeWalk and Release.
    GCSuspendScope suspend;
};

} // namespace

// Makes a root: parent, driver and world stay null, and children later copy the driver the root
// has at that time.
OctreeNode* OctreeNode::Create(const AABB& bounds, int32_t levels)
{
    OctreeNode* node = new OctreeNode;
    node->bounds = FloatBox(bounds);
    node->levels = levels;
    return node;
}

// Each index picks the lower (0) or upper (1) half of its axis. A parent from 0 to 100 gives 0 to
// 50 for index 0 and 50 to 100 for index 1.
FloatBox OctreeNode::ChildBounds(const FloatBox& parent, int32_t i, int32_t j, int32_t k)
{
    const int32_t upper[3] = {i, j, k};
    FloatBox box;
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        float half = (parent.max[axis] - parent.min[axis]) * 0.5f;
        box.min[axis] = upper[axis] == 1 ? parent.min[axis] + half : parent.min[axis];
        box.max[axis] = box.min[axis] + half;
    }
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
                        // The slot is cleared before the delete, so the tree no longer leads to a
                        // child that is being destroyed.
                        child = nullptr;
                        delete node;
                    }
    // A node deleted on its own must not leave its parent with a dangling pointer. The root has no
    // parent and skips this.
    if (parent)
        parent->children[index[0]][index[1]][index[2]] = nullptr;
    // The queries are gathered first, so the map is not being iterated while their destructors
    // run.
    std::vector<OcclusionQuery*> queries;
    for (auto& cameraqueries : occlusionqueries)
        for (auto& entry : cameraqueries.second)
            queries.push_back(entry.second);
    for (OcclusionQuery* query : queries)
        delete query;
    occlusionqueries.clear();
    driver = nullptr;
    // Entities still listed forget the node (the world normally takes them out first).
    for (OctreeList& list : entities)
        list.ForEach(
            [this](Entity* entity)
            {
                // An entity that has since been listed in another node keeps that node's pointers.
                if (entity->octreenode == this)
                {
                    entity->octreenode = nullptr;
                    // The box copy lives in the list's array, which is freed with this node, so
                    // the entity must not keep its address.
                    entity->octreebox = nullptr;
                }
            });
    for (Entity* light : lights)
        if (light->lightnode == this)
        {
            // AddEntity calls RemoveLight through lightnode while inlightlist is set, so both are
            // reset before this node is gone.
            light->inlightlist = false;
            light->lightnode = nullptr;
        }
}

bool OctreeNode::CountsAsLight(Entity* entity)
{
    return entity->classcode == PointLightClass || entity->classcode == SpotLightClass;
}

// Does not check levels itself. FindNode and FindNodeContainingPoint ask for a child only where
// levels is above 0, and the destructor deletes children only there.
OctreeNode* OctreeNode::GetChild(int32_t i, int32_t j, int32_t k)
{
    OctreeNode*& child = children[i][j][k];
    if (!child)
    {
        child = new OctreeNode;
        child->bounds = ChildBounds(bounds, i, j, k);
        child->levels = levels - 1;
        // The position in the parent is kept so that the destructor can clear the parent's slot.
        child->index[0] = i;
        child->index[1] = j;
        child->index[2] = k;
        child->parent = this;
        child->driver = driver;
        // A new child starts with the sum that AddAncestorLightCount would have built up: with 2
        // lights listed here and 3 above, it starts at 5.
        child->ancestorlightcount = static_cast<int32_t>(lights.Size()) + ancestorlightcount;
    }
    return child;
}

template <class Test> OctreeNode* OctreeNode::ChildCell(Test test)
{
    // The cells' boxes are computed without making the cells. Neighbours share a face, so a point
    // on it can pass for both, and the lower index wins.
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j)
            for (int32_t k = 0; k < 2; ++k)
                if (test(ChildBounds(bounds, i, j, k)))
                    return GetChild(i, j, k);
    return nullptr;
}

// Cells that no search settles in are never made: a scene of many small entities would
// otherwise hold mostly empty nodes, which every walk visits.
OctreeNode* OctreeNode::FindNode(const AABB& box)
{
    if (levels <= 0)
        return this;
    // A box that crosses a middle plane fits no child and stays here: in a node from 0 to 100, a
    // box from 40 to 60 is in neither 0 to 50 nor 50 to 100. A box outside the tree likewise stays
    // at the node where the search began.
    OctreeNode* child = ChildCell([&](const FloatBox& cell) { return cell.Contains(box); });
    return child ? child->FindNode(box) : this;
}

OctreeNode* OctreeNode::FindNodeContainingPoint(const Vec3& point)
{
    if (levels <= 0)
        return this;
    // AABB::IntersectsPoint on the cell's corners.
    OctreeNode* child = ChildCell(
        [&](const FloatBox& cell)
        {
            return !(point.x < cell.min[0] || point.y < cell.min[1] || point.z < cell.min[2] ||
                     point.x > cell.max[0] || point.y > cell.max[1] || point.z > cell.max[2]);
        });
    return child ? child->FindNodeContainingPoint(point) : this;
}

// Adds the changes to this node and every ancestor, so a node's counters cover its whole subtree
// and a walk can reject it by reading one node. The sixth argument is ignored.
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

// Reaches every existing descendant but not this node, whose own lights are not its ancestors'.
// Children made later get their count in GetChild.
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
    // An entity without references is not listed, and its octreenode stays null.
    if (entity->refcount == 0)
        return;
    Debug::Assert(entity->parent == nullptr);
    Debug::Assert(entity->octreenode == nullptr);
    int32_t c[5] = {};
    // The view range indexes both this array and the lists, so it must be 0 to 4. A point light of
    // range 1 counts in 1 and in 4; one of range 4 counts once, because c[4] is set and not added
    // to.
    c[entity->viewrange] = 1;
    if (CountsAsLight(entity))
    {
        c[4] = 1;
        // An entry an earlier node still holds is stale: the light is listed here now.
        if (entity->inlightlist)
            entity->lightnode->RemoveLight(entity, entity->lightentry);
        // This follows RemoveLight, which needs the old lightentry and lightnode that are
        // overwritten here.
        entity->lightentry = lights.PushFront(entity);
        entity->lightnode = this;
        entity->inlightlist = true;
        AddAncestorLightCount(1);
    }
    AdjustCounts(c[0], c[1], c[2], c[3], c[4], 0);
    entities[entity->viewrange].PushFront(entity);
    entity->octreenode = this;
}

void OctreeNode::RemoveEntity(Entity* entity)
{
    Debug::Assert(entity->octreenode == this);
    // Exactly the counter changes of the addition are undone.
    int32_t c[5] = {};
    // Uses the entity's present view range and class. If either changed while it was listed, the
    // counters would drift and Erase would look in the wrong list, so a change needs a removal
    // before it and an addition after it.
    c[entity->viewrange] = -1;
    if (CountsAsLight(entity))
    {
        AddAncestorLightCount(-1);
        c[4] = -1;
    }
    AdjustCounts(c[0], c[1], c[2], c[3], c[4], 0);
    // Only the view range list is updated. The light list entry stays until RemoveLight is called,
    // as AddEntity does when the light is next listed.
    const bool listed = entities[entity->viewrange].Erase(entity);
    Debug::Assert(listed);
    entity->octreenode = nullptr;
}

void OctreeNode::RemoveLight(Entity* light, WalkList<Entity>::iterator entry)
{
    // The entry is an iterator into one node's list, so it is used only while the light is
    // recorded in this one. A second call for the same light does nothing.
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
    // Taken once for the whole walk; the recursion below goes through the private method and does
    // not take it again.
    TreeWalk walk(this);
    EntitiesInBox(FloatBox(box), callback, extra);
}

void OctreeNode::EntitiesInBox(const FloatBox& box, void (*callback)(Entity*, void*), void* extra)
{
    // Counter 4 is left out of the test, as list 4 is left out of the loop below: entities of view
    // range 4 are not reported. The starting node's own bounds are not tested, so its entities are
    // checked even where they reach outside it.
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child &&
                    (child->counters[0] | child->counters[1] | child->counters[2] | child->counters[3]) &&
                    child->bounds.Intersects(box))
                    child->EntitiesInBox(box, callback, extra);
    for (int32_t v = 0; v < 4; ++v)
        if (!entities[v].Empty())
            entities[v].ForEach(
                [&](Entity* entity)
                {
                    // The box is brought up to date before the test, or a moved entity would be
                    // judged by its old place.
                    if (entity->recursiveaabbdirty)
                        entity->UpdateAABB(Entity::RecursiveAABB);
                    if (entity->recursivebox.Intersects(box))
                        callback(entity, extra);
                });
}

void OctreeNode::ForEachLightInAABBDo(const AABB& box, void (*callback)(Entity*, void*), void* extra)
{
    TreeWalk walk(this);
    LightsInBox(FloatBox(box), callback, extra);
}

void OctreeNode::LightsInBox(const FloatBox& box, void (*callback)(Entity*, void*), void* extra)
{
    // Counter 4 also counts entities of view range 4, so a nonzero value does not prove that there
    // is a light below.
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child && child->counters[4] != 0 && child->bounds.Intersects(box))
                    child->LightsInBox(box, callback, extra);
    lights.ForEach(
        [&](Entity* light)
        {
            if (light->recursivebox.Intersects(box))
                callback(light, extra);
        });
}

void OctreeNode::ForEachNodeInAABBDo(const AABB& box, void (*callback)(OctreeNode*, const AABB&, void*),
                                     void* extra)
{
    TreeWalk walk(this);
    NodesInBox(FloatBox(box), box, callback, extra);
}

void OctreeNode::NodesInBox(const FloatBox& box, const AABB& query,
                            void (*callback)(OctreeNode*, const AABB&, void*), void* extra)
{
    // The starting node is reported without a test. Counters are not read, so nodes that list
    // nothing are reported too.
    callback(this, query, extra);
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child && child->bounds.Intersects(box))
                    child->NodesInBox(box, query, callback, extra);
}

void OctreeNode::ForEachVisibleEntityDo(Camera* camera, void (*callback)(Camera*, Entity*, void*),
                                        void* extra)
{
    if (!camera)
        return;
    TreeWalk walk(this);
    // Nothing has tested the starting node's box yet, so the walk begins with inside false.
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
    // r is the lowest view range still walked at this distance; later tests override earlier ones.
    // With the default distances, a perspective viewer 50 units away and a camera range.y of 1000,
    // r goes from 4 to 3 to 2, so lists 2, 3 and 4 are walked. Other projections keep r at 0 and
    // walk every list.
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
    // The counters cover the subtree, so this drops all of it: with r at 2 and counters 5, 3, 0,
    // 0, 0, only ranges too short for this distance are left.
    if (counters[4] == 0 && r <= 3)
    {
        bool any = false;
        for (int32_t v = r; v <= 3; ++v)
            any = any || counters[v] > 0;
        if (!any)
            return;
    }
    // What this visit reads next, the children's counters and bounds and the arrays of the lists
    // it walks, is fetched at once.
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child)
                {
                    __builtin_prefetch(child);
                    __builtin_prefetch(reinterpret_cast<const char*>(child) + 64);
                }
    // List 4 is walked at every distance, the others only from r up.
    for (int32_t v = 0; v < 5; ++v)
        if (v == 4 || v >= r)
            entities[v].FetchArray();
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
            {
                // A subtree that lists nothing reports nothing: it is not visited.
                if (!child || child->Empty())
                    continue;
                const FloatBox grown = child->bounds.Grown(2.0f);
                bool childinside = inside;
                if (!inside)
                {
                    ConvexHull* frustum = camera->frustum;
                    if (!frustum->IntersectsBox(grown))
                        continue;
                    // ContainsBox runs only when the view volume's own bounds already contain the
                    // grown box.
                    childinside = FloatBox(frustum->bounds).Contains(grown) && frustum->ContainsBox(grown);
                }
                if (camera->occlusionculling && camera->classcode == CameraClass)
                    if (OcclusionQuery* query = child->GetOcclusionQuery(camera))
                    {
                        query->Stamp(world ? world->framecount : 0);
                        const AABB grownbox = grown.ToAABB();
                        // With the camera in the grown box or within range.x of it, the node is
                        // visited whatever an earlier result said, and the record starts afresh.
                        if (grownbox.IntersectsPoint(camera->GetPosition(true), camera->range.x))
                            query->Reset();
                        else
                        {
                            int32_t state = query->GetState();
                            // A query in any other state is left alone, so its box does not change
                            // and it is not queued twice.
                            if (state == OcclusionQuery::Idle || state == OcclusionQuery::ResultReady)
                            {
                                query->box = grownbox;
                                camera->querylists[0].push_back(query);
                            }
                            // The new test is queued before this skip, so a hidden node goes on
                            // being tested and can come into view again.
                            if (query->GetResult() < 1)
                                continue;
                        }
                    }
                child->VisibleEntities(camera, callback, extra, childinside);
            }
    if (camera->debugoctree)
        camera->DrawBox(bounds.ToAABB(), 0);
    // The records' addresses are read from the arrays, whose fetch was started before the children
    // were visited.
    for (int32_t v = 0; v < 5; ++v)
        if (v == 4 || v >= r)
            entities[v].FetchRecords();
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
                    // A stale box could still seem to lie inside the bounds after the entity has
                    // left them, so it is updated before the comparison.
                    if (entity->recursiveaabbdirty)
                        entity->UpdateAABB(Entity::RecursiveAABB);
                    const FloatBox& box = entity->recursivebox;
                    // In a node from 0 to 50, an entity that has moved to 45 to 55 fails here, and
                    // CullsEntity is told that it is not known to be in view.
                    inview = box.min[0] >= bounds.min[0] && box.min[1] >= bounds.min[1] &&
                             box.min[2] >= bounds.min[2] && box.max[0] <= bounds.max[0] &&
                             box.max[1] <= bounds.max[1] && box.max[2] <= bounds.max[2];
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
    // With closest set, each hit pulls this end in to the hit position: on a segment from 0 to
    // 100, a hit at 40 leaves only 0 to 40 for the tests that follow, in children and lists alike.
    Vec3 end = p1;
    bool hit = false;
    // The children's counters and bounds, which the tests below read, are fetched at once.
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child)
                    __builtin_prefetch(child);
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
                    // A hit at the start point leaves nothing nearer to find.
                    if (end == p0)
                        return true;
                }
    // The boxes are tested in the lists' copies: only an entity whose box the segment meets is read.
    for (OctreeList& list : entities)
        if (list.FindInBox([&](const FloatBox& box) { return box.IntersectsLine(p0, end, radius); },
                           [&](Entity* entity)
                           {
                               if (!entity->Pick(p0, end, info, radius, closest, true, filter))
                                   return false;
                               hit = true;
                               // The box test above captures end by reference, so the list's next
                               // box is already tested against the shorter segment.
                               end = info.position;
                               // True stops FindInBox and the whole pick: on the first hit when
                               // any will do, or on a hit at the start point.
                               return !closest || end == p0;
                           }))
            return true;
    // Reached when no hit ended the search early; with closest set, info then holds the last hit
    // accepted.
    return hit;
}

// Adds to both totals without resetting them, so the caller gives them their starting values.
void OctreeNode::Measure(size_t& nodes, size_t& bytes)
{
    ++nodes;
    bytes += sizeof(OctreeNode);
    // The list objects are already part of sizeof(OctreeNode); Bytes adds only their separately
    // allocated arrays.
    for (const OctreeList& list : entities)
        bytes += list.Bytes();
    bytes += lights.Size() * ListNodeBytes;
    for (auto& plane : children)
        for (auto& row : plane)
            for (OctreeNode* child : row)
                if (child)
                    child->Measure(nodes, bytes);
}

} // namespace Tandrevel
