#include "SceneTest.h"

#include "terrain/Terrain.h"

#include <array>
#include <functional>

namespace Tandrevel
{

namespace
{

class OctreeTest : public SceneTest
{
protected:
    // A root pivot at a position, placed at once.
    Pivot* Placed(const Vec3& position, int32_t range = Entity::MaxViewRange)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetPosition(position);
        pivot->SetViewRange(range);
        pivot->renderablecount = 1;
        world->FlushPendingOctree();
        return pivot;
    }

    static std::array<int32_t, 5> Counters(OctreeNode* node)
    {
        return {node->counters[0], node->counters[1], node->counters[2], node->counters[3],
                node->counters[4]};
    }
};

std::vector<Entity*> found;

void Collect(Entity* entity, void*)
{
    found.push_back(entity);
}

void CollectVisible(Camera*, Entity* entity, void*)
{
    found.push_back(entity);
}

} // namespace

TEST_F(OctreeTest, LeafCellsAreEightUnitsAndStraddlersStayAbove)
{
    Pivot* small = Placed(Vec3(3, 3, 3));
    OctreeNode* leaf = small->octreenode;
    EXPECT_EQ(leaf->levels, 0);
    EXPECT_FLOAT_EQ(leaf->bounds.ToAABB().size.x, 8);
    EXPECT_FLOAT_EQ(leaf->bounds.ToAABB().size.z, 8);
    EXPECT_TRUE(leaf->bounds.Contains(small->GetAABB(Entity::RecursiveAABB)));

    // Straddling the boundary between the root's halves, however small it is.
    Pivot* straddler = Pivot::Create();
    straddler->SetPickMode(Entity::SpherePick);
    straddler->SetPickRadius(0.01f);
    world->FlushPendingOctree();
    EXPECT_EQ(straddler->octreenode, world->octree);

    AABB outside(2000, 0, 0, 2001, 1, 1);
    EXPECT_EQ(world->octree->FindNode(outside), world->octree);
    small->Release();
    straddler->Release();
}

TEST_F(OctreeTest, NodesFollowTheirRootBox)
{
    Pivot* pivot = Placed(Vec3(100, 0, 100));
    pivot->SetPickMode(Entity::SpherePick);
    pivot->SetPickRadius(60);
    world->FlushPendingOctree();
    OctreeNode* big = pivot->octreenode;
    EXPECT_TRUE(big->bounds.Contains(pivot->recursiveaabb));
    EXPECT_GT(big->bounds.ToAABB().size.x, 120);
    // Shrunk: it moves down into a child of its node.
    pivot->SetPickRadius(1);
    world->FlushPendingOctree();
    EXPECT_EQ(pivot->octreenode->levels, 0);
    // Grown past its node: found again from the root.
    pivot->SetPickRadius(300);
    world->FlushPendingOctree();
    EXPECT_TRUE(pivot->octreenode->bounds.Contains(pivot->recursiveaabb));

    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    world->FlushPendingOctree();
    EXPECT_EQ(terrain->octreenode, world->octree);
    terrain->SetPosition(3, 3, 3);
    world->FlushPendingOctree();
    EXPECT_EQ(terrain->octreenode, world->octree);
    terrain->Release();
    pivot->Release();
}

namespace
{

void CountNode(OctreeNode*, const AABB&, void* extra)
{
    ++*static_cast<int*>(extra);
}

} // namespace

TEST_F(OctreeTest, OnlyCellsOnThePathToAnEntityAreMade)
{
    int nodes = 0;
    world->octree->ForEachNodeInAABBDo(world->bounds, &CountNode, &nodes);
    EXPECT_EQ(nodes, 1);
    Pivot* pivot = Placed(Vec3(3, 3, 3));
    nodes = 0;
    world->octree->ForEachNodeInAABBDo(world->bounds, &CountNode, &nodes);
    EXPECT_EQ(nodes, 8); // the root and one cell on each of the 7 levels below it
    // A search that settles nowhere below makes nothing.
    EXPECT_EQ(world->octree->FindNode(AABB(-1, -1, -1, 1, 1, 1)), world->octree);
    nodes = 0;
    world->octree->ForEachNodeInAABBDo(world->bounds, &CountNode, &nodes);
    EXPECT_EQ(nodes, 8);
    // The visible walk enters only cells that list something.
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(3, 3, -10);
    camera->SetOcclusionCullingMode(false);
    world->FlushPendingOctree();
    found.clear();
    camera->nodesvisited = 0;
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{pivot});
    EXPECT_LE(camera->nodesvisited, 16);
    camera->Release();
    pivot->Release();
}

TEST_F(OctreeTest, PendingRootsArePlacedNewestFirst)
{
    std::vector<Pivot*> pivots;
    for (int i = 0; i < 4; ++i)
    {
        pivots.push_back(Pivot::Create());
        pivots.back()->SetPosition(1, 1, 1);
    }
    // Placed at once while queued, destroyed while queued, and queued again after placement.
    pivots[1]->UpdateOctreeNode(true);
    EXPECT_FALSE(pivots[1]->octreepending);
    pivots[2]->Release();
    pivots.erase(pivots.begin() + 2);
    pivots[1]->SetPosition(1, 1, 2);
    EXPECT_TRUE(pivots[1]->octreepending);
    world->FlushPendingOctree();
    EXPECT_TRUE(world->pendingoctree.empty());
    for (Pivot* pivot : pivots)
        EXPECT_FALSE(pivot->octreepending);
    // Each placement goes to the front of its node's list: the last one placed is walked first.
    found.clear();
    world->ForEachEntityInAABBDo(AABB(0, 0, 0, 4, 4, 4), &Collect, nullptr);
    EXPECT_EQ(found, (std::vector<Entity*>{pivots[0], pivots[2], pivots[1]}));
    // Destroying every queued root empties the list.
    for (Pivot* pivot : pivots)
        pivot->SetPosition(2, 2, 2);
    for (Pivot* pivot : pivots)
        pivot->Release();
    EXPECT_TRUE(world->pendingoctree.empty());
}

TEST_F(OctreeTest, MovingChildrenQueuesTheRootOnce)
{
    Pivot* root = Placed(Vec3());
    Pivot* a = Pivot::Create(root);
    Pivot* b = Pivot::Create(root);
    world->FlushPendingOctree();
    a->SetPosition(1, 0, 0);
    b->SetPosition(2, 0, 0);
    EXPECT_TRUE(a->recursiveaabbdirty && root->recursiveaabbdirty);
    EXPECT_EQ(world->pendingoctree.size(), 1u);
    EXPECT_EQ(root->GetAABB(Entity::RecursiveAABB).max.x, 2);
    EXPECT_FALSE(root->recursiveaabbdirty);
    EXPECT_EQ(root->GetAABB(3).max.x, 0); // any other mode is the global box
    root->Release();
}

TEST_F(OctreeTest, CounterTables)
{
    const Vec3 where(3, 3, 3);
    OctreeNode* root = world->octree;
    // Lights: a point light counts in counter 4 and the light list; a directional light does
    // not, and removing it takes nothing away.
    PointLight* point = PointLight::Create();
    point->SetPosition(where);
    world->FlushPendingOctree();
    OctreeNode* node = point->octreenode;
    EXPECT_EQ(Counters(node), (std::array<int32_t, 5>{0, 0, 0, 1, 1}));
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{0, 0, 0, 1, 1}));
    EXPECT_EQ(node->lights.Size(), 1u);

    DirectionalLight* directional = DirectionalLight::Create();
    directional->SetPosition(where);
    world->FlushPendingOctree();
    EXPECT_EQ(Counters(node), (std::array<int32_t, 5>{0, 0, 0, 2, 1}));
    directional->Release();
    EXPECT_EQ(Counters(node), (std::array<int32_t, 5>{0, 0, 0, 1, 1}));
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{0, 0, 0, 1, 1}));

    // The light walk still finds the point light.
    found.clear();
    world->octree->ForEachLightInAABBDo(AABB(0, 0, 0, 5, 5, 5), &Collect, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{point});

    Pivot* pivot = Placed(where);
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{0, 0, 0, 2, 1}));
    pivot->SetViewRange(Entity::NearViewRange);
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{1, 0, 0, 1, 1}));
    pivot->SetViewRange(Entity::InfiniteViewRange);
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{0, 0, 0, 1, 2}));
    pivot->SetViewRange(Entity::MaxViewRange);
    pivot->Release();
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{0, 0, 0, 1, 1}));

    point->Release();
    EXPECT_EQ(Counters(root), (std::array<int32_t, 5>{0, 0, 0, 0, 0}));
    EXPECT_EQ(node->lights.Size(), 0u);
}

TEST_F(OctreeTest, AncestorLightCounts)
{
    SpotLight* light = SpotLight::Create();
    light->SetRange(100);
    world->FlushPendingOctree();
    OctreeNode* node = light->octreenode;
    ASSERT_GT(node->levels, 0);
    OctreeNode* child = node->GetChild(0, 0, 0);
    EXPECT_EQ(child->ancestorlightcount, 1); // made while the light was listed
    OctreeNode* existing = node->GetChild(1, 1, 1);
    light->SetPosition(300, 300, 300);
    world->FlushPendingOctree();
    EXPECT_EQ(child->ancestorlightcount, 0);
    EXPECT_EQ(existing->ancestorlightcount, 0);
    EXPECT_EQ(node->lights.Size(), 0u);
    light->Hide();
    world->FlushPendingOctree();
    EXPECT_FALSE(light->inlightlist);
    light->Release();
}

TEST_F(OctreeTest, BoxQueriesSkipTheInfiniteRange)
{
    Pivot* near = Placed(Vec3(1, 1, 1));
    Pivot* infinite = Placed(Vec3(1, 1, 1), Entity::InfiniteViewRange);
    Pivot* far = Placed(Vec3(300, 0, 0));
    found.clear();
    world->ForEachEntityInAABBDo(AABB(0, 0, 0, 2, 2, 2), &Collect, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{near});

    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0, 0, -500);
    camera->projectionmode = Camera::Orthographic;
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found.size(), 3u);
    camera->Release();
    near->Release();
    infinite->Release();
    far->Release();
}

TEST_F(OctreeTest, PerspectiveViewRanges)
{
    // 20 units behind the first entity, looking at it.
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(20, 0, -20);
    Pivot* close = Placed(Vec3(20, 0, 0), Entity::NearViewRange);
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_TRUE(found.empty());
    close->SetViewRange(Entity::MediumViewRange);
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{close});

    // A subtree of near and medium entities beyond the far view distance is not entered.
    Pivot* distant = Placed(Vec3(400, 0, 400), Entity::MediumViewRange);
    OctreeNode* node = distant->octreenode;
    camera->nodesvisited = 0;
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{close});
    int32_t visits = camera->nodesvisited;
    distant->SetViewRange(Entity::MaxViewRange);
    camera->nodesvisited = 0;
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_GT(camera->nodesvisited, visits);
    EXPECT_EQ(distant->octreenode, node);

    // Hidden, culled and non-renderable entities are not reported.
    close->SetPosition(20, 0, -40);
    distant->renderablecount = 0;
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_TRUE(found.empty());
    world->ForEachVisibleEntityDo(nullptr, &CollectVisible, nullptr);
    distant->renderablecount = 1;
    camera->Release();
    close->Release();
    distant->Release();
}

TEST_F(OctreeTest, OcclusionQueriesOfTheVisibleWalk)
{
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(200, 200, -300);
    Pivot* target = Placed(Vec3(200, 200, 200));
    OctreeNode* child = world->octree->children[1][1][1];
    ASSERT_NE(child, nullptr);
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{target});
    // The test driver has no context: its records are keyed under none and join no context list.
    auto* query = static_cast<TestOcclusionQuery*>(child->occlusionqueries[camera][nullptr]);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->node, child);
    EXPECT_EQ(query->context, nullptr);
    EXPECT_FALSE(query->incontextlist);
    // Idle: queued to run with the grown box.
    ASSERT_FALSE(camera->querylists[0].empty());
    EXPECT_NE(std::find(camera->querylists[0].begin(), camera->querylists[0].end(), query),
              camera->querylists[0].end());
    EXPECT_EQ(query->box.min, child->bounds.ToAABB().min - 2.0f);

    // A result below 1 hides the child's subtree; a running query is not queued again.
    camera->querylists[0].clear();
    query->SetState(3);
    query->SetResult(0);
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(camera->querylists[0].empty());
    camera->querylists[0].clear();
    query->SetState(1);
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(std::find(camera->querylists[0].begin(), camera->querylists[0].end(), query),
              camera->querylists[0].end());

    // A camera inside the grown box resets the query and sees the child.
    camera->SetPosition(200, 200, 199);
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(query->resets, 1);
    EXPECT_EQ(query->GetResult(), 1000);
    EXPECT_EQ(found, std::vector<Entity*>{target});

    // Without occlusion culling no query is used.
    camera->SetOcclusionCullingMode(false);
    query->SetResult(0);
    camera->SetPosition(200, 200, -300);
    found.clear();
    world->ForEachVisibleEntityDo(camera, &CollectVisible, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{target});

    // A destroyed camera takes its node queries with it; a new camera gets its own.
    size_t made = camera->occlusionqueries.Size();
    camera->Release();
    EXPECT_EQ(child->occlusionqueries.count(camera), 0u);
    EXPECT_GT(made, 0u);
    TestCamera* next = TestCamera::Create();
    next->SetPosition(200, 200, -300);
    found.clear();
    world->ForEachVisibleEntityDo(next, &CollectVisible, nullptr);
    EXPECT_EQ(found, std::vector<Entity*>{target});
    EXPECT_EQ(child->occlusionqueries[next][nullptr]->camera, next);
    next->Release();
    target->Release();
}

TEST_F(OctreeTest, PicksFindTheNearerOrTheFirstHit)
{
    TestPickEntity* nearer = TestPickEntity::Create();
    nearer->SetPosition(10, 0, 0);
    TestPickEntity* farther = TestPickEntity::Create();
    farther->SetPosition(-300, 0, 0);
    TestPickEntity* farthest = TestPickEntity::Create();
    farthest->SetPosition(-400, 0, 0);
    world->FlushPendingOctree();
    PickInfo info;
    EXPECT_TRUE(world->octree->Pick(Vec3(-500, 0, 0), Vec3(500, 0, 0), info, 0, true, 0));
    EXPECT_EQ(info.GetEntity(), farthest);
    info = PickInfo();
    EXPECT_TRUE(world->octree->Pick(Vec3(500, 0, 0), Vec3(-500, 0, 0), info, 0, true, 0));
    EXPECT_EQ(info.GetEntity(), nearer);
    info = PickInfo();
    EXPECT_TRUE(world->octree->Pick(Vec3(-500, 0, 0), Vec3(500, 0, 0), info, 0, false, 0));
    EXPECT_NE(info.GetEntity(), nullptr);
    info = PickInfo();
    EXPECT_FALSE(world->octree->Pick(Vec3(-500, 50, 0), Vec3(500, 50, 0), info, 0, true, 0));
    // A plain entity answers no hit.
    Pivot* plain = Placed(Vec3(0, 100, 0), Entity::InfiniteViewRange);
    EXPECT_FALSE(world->octree->Pick(Vec3(-500, 100, 0), Vec3(500, 100, 0), info, 0, true, 0));
    plain->Release();
    nearer->Release();
    farther->Release();
    farthest->Release();
}

// Every way a root's box or its place in a node's list changes keeps the copy of the box that the
// picks test beside the list current: each root is picked at its new place, not its old one.
TEST_F(OctreeTest, PicksTestTheCurrentBoxOfEveryRoot)
{
    const Vec3 start(1, 1, 1), far(100, 1, 1);
    // The middle of the entity's cell, where it stays in the same list.
    auto middle = [](Entity* entity)
    {
        const FloatBox& cell = entity->octreenode->bounds;
        return Vec3((cell.min[0] + cell.max[0]) / 2, (cell.min[1] + cell.max[1]) / 2,
                    (cell.min[2] + cell.max[2]) / 2);
    };
    // The entity that a pick along x through the point finds first; a node pick does not place
    // the pending roots first.
    auto picked = [&](const Vec3& point, bool flush) -> Entity*
    {
        PickInfo info;
        const Vec3 p0 = point - Vec3(20, 0, 0), p1 = point + Vec3(20, 0, 0);
        const bool hit =
            flush ? world->Pick(p0, p1, info, 0, true) : world->octree->Pick(p0, p1, info, 0, true, 0);
        return hit ? info.GetEntity() : nullptr;
    };
    std::vector<Entity*> made;
    struct Case
    {
        const char* name;
        // Changes the root at start, listed and up to date; returns where the entity is now.
        std::function<Vec3(TestPickEntity*)> change;
        bool flush;
    };
    const Vec3 elsewhere(5, 5, 5);
    const Case cases[] = {
        {"moved within its cell",
         [&](TestPickEntity* entity)
         {
             OctreeNode* node = entity->octreenode;
             const Vec3 moved = middle(entity);
             entity->SetPosition(moved);
             world->FlushPendingOctree();
             EXPECT_EQ(entity->octreenode, node);
             return moved;
         },
         true},
        {"moved to another cell",
         [&](TestPickEntity* entity)
         {
             entity->SetPosition(far);
             return far;
         },
         true},
        {"moved, not placed again yet",
         [&](TestPickEntity* entity)
         {
             const Vec3 moved = middle(entity);
             entity->SetPosition(moved);
             return moved;
         },
         false},
        {"hidden, moved and shown",
         [&](TestPickEntity* entity)
         {
             entity->Hide();
             world->FlushPendingOctree();
             entity->SetPosition(elsewhere);
             entity->Show();
             return elsewhere;
         },
         true},
        {"moved, then given another view range",
         [&](TestPickEntity* entity)
         {
             entity->SetPosition(elsewhere);
             entity->SetViewRange(Entity::NearViewRange);
             return elsewhere;
         },
         true},
        {"its child moved away",
         [&](TestPickEntity* entity)
         {
             // The root's box now reaches the child, which the pick finds through the root.
             Pivot* root = Pivot::Create();
             root->SetPosition(start);
             made.push_back(root);
             world->FlushPendingOctree();
             entity->SetParent(root);
             world->FlushPendingOctree();
             entity->SetPosition(far, true);
             return far;
         },
         true},
        {"taken from its parent and moved",
         [&](TestPickEntity* entity)
         {
             Pivot* root = Pivot::Create();
             root->SetPosition(start);
             made.push_back(root);
             entity->SetParent(root);
             world->FlushPendingOctree();
             entity->SetParent(nullptr);
             entity->SetPosition(elsewhere);
             return elsewhere;
         },
         true},
        {"moved, then the tree remade",
         [&](TestPickEntity* entity)
         {
             entity->SetPosition(elsewhere);
             world->SetSize(512);
             return elsewhere;
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestPickEntity* entity = TestPickEntity::Create();
        entity->SetPosition(start);
        world->FlushPendingOctree();
        ASSERT_EQ(picked(start, true), entity);
        const Vec3 place = c.change(entity);
        EXPECT_EQ(picked(place, c.flush), entity);
        EXPECT_EQ(picked(start, c.flush), nullptr);
        entity->Release();
        for (Entity* other : made)
            other->Release();
        made.clear();
    }

    // Closing up a list's empty slots carries each box along with its entity.
    std::vector<TestPickEntity*> row{TestPickEntity::Create()};
    row[0]->SetPosition(start);
    world->FlushPendingOctree();
    OctreeNode* node = row[0]->octreenode;
    // Twelve in a row across the cell.
    const FloatBox cell = node->bounds;
    const Vec3 mid = middle(row[0]);
    for (int i = 0; i < 12; ++i)
    {
        if (i > 0)
            row.push_back(TestPickEntity::Create());
        row.back()->SetPosition(mid.x, mid.y,
                                cell.min[2] + (cell.max[2] - cell.min[2]) * (float(i) + 0.5f) / 12);
    }
    world->FlushPendingOctree();
    for (TestPickEntity* entity : row)
        ASSERT_EQ(entity->octreenode, node);
    // Eight of the twelve slots emptied: the list closes up, the last one staying listed.
    for (size_t i = 0; i < row.size(); ++i)
        if (i % 3 != 2)
            row[i]->Hide();
    world->FlushPendingOctree();
    for (size_t i = 2; i < row.size(); i += 3)
    {
        EXPECT_EQ(row[i]->octreenode, node);
        EXPECT_EQ(picked(row[i]->GetPosition(true), true), row[i]) << i;
        EXPECT_EQ(picked(row[i - 1]->GetPosition(true), true), nullptr) << i;
    }
    // Their list grew and closed up under them: each moved survivor marks its own copy stale,
    // so a pick that places nothing first finds it where it went and not where it was.
    for (size_t i = 2; i < row.size(); i += 3)
    {
        const Vec3 was = row[i]->GetPosition(true), now = row[i - 1]->GetPosition(true);
        row[i]->SetPosition(now, true);
        EXPECT_EQ(picked(now, false), row[i]) << i;
        EXPECT_EQ(picked(was, false), nullptr) << i;
    }
    for (TestPickEntity* entity : row)
        entity->Release();
}

namespace
{

World* resized = nullptr;

void HideAndResize(Entity* entity, void*)
{
    found.push_back(entity);
    entity->Hide();
    if (found.size() == 1)
        resized->SetSize(512);
}

Entity* victim = nullptr;

// Takes an entity the walk has not reached yet out of the node being walked.
void RemoveVictim(Entity* entity, void*)
{
    found.push_back(entity);
    if (Entity* removed = victim)
    {
        victim = nullptr;
        removed->Hide();
    }
}

} // namespace

TEST_F(OctreeTest, BoxQueryCallbacksMayChangeWhatIsWalked)
{
    std::vector<Pivot*> pivots;
    for (int i = 0; i < 4; ++i)
        pivots.push_back(Placed(Vec3(1, 1, 1)));
    found.clear();
    resized = world;
    world->ForEachEntityInAABBDo(AABB(0, 0, 0, 2, 2, 2), &HideAndResize, nullptr);
    EXPECT_EQ(found.size(), 1u); // the others left the old tree with the resize
    EXPECT_EQ(world->GetOctreeLevels(), 9);
    for (Pivot* pivot : pivots)
        pivot->Show();

    // A callback that takes out an entity the walk has not reached yet.
    world->FlushPendingOctree();
    found.clear();
    world->ForEachEntityInAABBDo(AABB(0, 0, 0, 2, 2, 2), &Collect, nullptr);
    ASSERT_EQ(found.size(), 4u);
    victim = found.back();
    Entity* hidden = victim;
    pivots.erase(std::find(pivots.begin(), pivots.end(), victim));
    found.clear();
    world->ForEachEntityInAABBDo(AABB(0, 0, 0, 2, 2, 2), &RemoveVictim, nullptr);
    EXPECT_EQ(found.size(), 3u);
    for (Entity* entity : found)
        EXPECT_NE(std::find(pivots.begin(), pivots.end(), entity), pivots.end());
    for (Pivot* pivot : pivots)
        pivot->Release();
    hidden->Release();
}

namespace
{

// What every callback of the walks below does on its visit.
std::function<void()> onvisit;

void VisitEntity(Entity*, void*)
{
    onvisit();
}

void VisitVisible(Camera*, Entity*, void*)
{
    onvisit();
}

void VisitNode(OctreeNode*, const AABB&, void*)
{
    onvisit();
}

class VisitedPickEntity : public TestPickEntity
{
public:
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest, bool recursive,
              int32_t filter) override
    {
        onvisit();
        return TestPickEntity::Pick(p0, p1, info, radius, closest, recursive, filter);
    }
};

} // namespace

TEST_F(OctreeTest, EveryWalkSurvivesAResizeFromItsCallback)
{
    std::vector<Entity*> entities;
    for (int i = 0; i < 4; ++i)
    {
        VisitedPickEntity* entity = new VisitedPickEntity;
        entity->SetPosition(1, 1, 1 + i);
        entity->renderablecount = 1;
        entities.push_back(entity);
    }
    for (int i = 0; i < 2; ++i)
    {
        PointLight* light = PointLight::Create();
        light->SetPosition(1, 1, 1 + i);
        entities.push_back(light);
    }
    Camera* camera = Camera::Create();
    camera->SetOcclusionCullingMode(false);
    camera->SetPosition(1, 1, -20);
    const AABB box(-4, -4, -4, 8, 8, 8);
    const Vec3 p0(1, 1, -10), p1(1, 1, 10);
    struct Case
    {
        const char* name;
        std::function<void()> walk;
    };
    const Case cases[] = {
        {"world box query", [&] { world->ForEachEntityInAABBDo(box, &VisitEntity, nullptr); }},
        {"node box query", [&] { world->octree->ForEachEntityInAABBDo(box, &VisitEntity, nullptr); }},
        {"node walk", [&] { world->octree->ForEachNodeInAABBDo(box, &VisitNode, nullptr); }},
        {"light walk", [&] { world->octree->ForEachLightInAABBDo(box, &VisitEntity, nullptr); }},
        {"world visible walk", [&] { world->ForEachVisibleEntityDo(camera, &VisitVisible, nullptr); }},
        {"node visible walk", [&] { world->octree->ForEachVisibleEntityDo(camera, &VisitVisible, nullptr); }},
        {"world pick",
         [&]
         {
             PickInfo info;
             world->Pick(p0, p1, info, 0, true);
         }},
        {"node pick",
         [&]
         {
             PickInfo info;
             world->octree->Pick(p0, p1, info, 0, true, 0);
         }},
    };
    float size = 1024;
    for (const Case& c : cases)
    {
        world->FlushPendingOctree();
        int visits = 0;
        size = size == 1024 ? 512 : 1024;
        // Each visit replaces the tree being walked; the walk goes on over the old one.
        onvisit = [&]
        {
            ++visits;
            world->SetSize(visits % 2 ? size : size * 2);
        };
        c.walk();
        EXPECT_GT(visits, 0) << c.name;
        onvisit = nullptr;
        world->SetSize(size);
        EXPECT_EQ(world->GetOctreeLevels(), size == 512 ? 9 : 10) << c.name;
        // The new tree holds every root again.
        for (Entity* entity : entities)
            EXPECT_NE(entity->octreenode, nullptr) << c.name;
    }
    camera->Release();
    for (Entity* entity : entities)
        entity->Release();
}

namespace
{

std::function<void(Entity*)> onentity;

void CollectAndChange(Entity* entity, void*)
{
    found.push_back(entity);
    if (onentity)
        onentity(entity);
}

} // namespace

// A node's list keeps its entities in slots: taking entities out, closing up the empty slots and
// relisting keep the walks' newest-first order, and a walk's callback may destroy, relist and add
// entities in the list it walks.
TEST_F(OctreeTest, ListsKeepTheirOrderThroughChangesDuringWalks)
{
    std::vector<Pivot*> pivots;
    for (int i = 0; i < 12; ++i)
        pivots.push_back(Placed(Vec3(1, 1, 1)));
    OctreeNode* node = pivots[0]->octreenode;
    auto walk = [&]
    {
        found.clear();
        world->ForEachEntityInAABBDo(AABB(0, 0, 0, 2, 2, 2), &CollectAndChange, nullptr);
        return found;
    };
    for (int i = 0; i < 12; i += 2)
        pivots[size_t(i)]->Hide();
    world->FlushPendingOctree();
    EXPECT_EQ(walk(),
              (std::vector<Entity*>{pivots[11], pivots[9], pivots[7], pivots[5], pivots[3], pivots[1]}));
    EXPECT_EQ(node->entities[Entity::MaxViewRange].Size(), 6u);

    // On the first visit: the last entity ahead is hidden and taken out, the next one relisted and
    // a hidden one shown and placed. None of the three is visited. (A release during a walk waits
    // for its end.)
    Pivot* removed = pivots[1];
    onentity = [&](Entity* entity)
    {
        if (entity != pivots[11])
            return;
        removed->Hide();
        removed->UpdateOctreeNode(true);
        pivots[9]->SetViewRange(Entity::NearViewRange);
        pivots[9]->SetViewRange(Entity::MaxViewRange);
        pivots[0]->Show();
        pivots[0]->UpdateOctreeNode(true);
    };
    EXPECT_EQ(walk(), (std::vector<Entity*>{pivots[11], pivots[7], pivots[5], pivots[3]}));
    onentity = nullptr;
    removed->Release();
    pivots.erase(pivots.begin() + 1);
    EXPECT_EQ(walk(),
              (std::vector<Entity*>{pivots[0], pivots[8], pivots[10], pivots[6], pivots[4], pivots[2]}));
    EXPECT_EQ(node->entities[Entity::MaxViewRange].Size(), 6u);
    // Each entity still answers for its own slot: taking them out one by one empties the list.
    for (Pivot* pivot : pivots)
        pivot->Release();
    EXPECT_EQ(node->entities[Entity::MaxViewRange].Size(), 0u);
    EXPECT_TRUE(walk().empty());
}

} // namespace Tandrevel
