#include "SceneTest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <random>

namespace Tandrevel
{

namespace
{

// One entity as the plain model sees it: where it is, how big, and the state the walks read.
struct ModelEntity
{
    Pivot* entity = nullptr;
    Vec3 position; // global
    float radius = 0.0f;
    int32_t viewrange = Entity::MaxViewRange;
    bool hidden = false;
    int32_t hooks = 0;  // update hooks added, each called once per walk
    bool listed = true; // in the update walk's list
    int32_t parent = -1;
    std::vector<int32_t> kids;
};

std::vector<Entity*> hookcalls;

void RecordUpdate(Object* object)
{
    hookcalls.push_back(static_cast<Entity*>(object));
}

void RecordVisible(Camera*, Entity* entity, void* extra)
{
    static_cast<std::vector<Entity*>*>(extra)->push_back(entity);
}

// A seeded random scene changed every frame, checked after each frame against a model written
// without the octree: the visible set against culling every root in a plain loop, the update
// hooks against the list order the model keeps, and the octree's counters against counting.
class SceneModelTest : public SceneTest
{
protected:
    std::mt19937 random{20261213};
    std::vector<ModelEntity> model;
    static constexpr size_t Population = 10000;
    std::vector<int32_t> alive;    // indices of the living entities
    std::vector<size_t> slots;     // where each entity's index sits in alive
    std::list<int32_t> updatelist; // the update walk's list, newest first
    TestCamera* camera = nullptr;

    float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); }
    int32_t Pick(int32_t count) { return std::uniform_int_distribution<int32_t>(0, count - 1)(random); }
    Vec3 RandomPosition() { return Vec3(Uniform(-300, 300), Uniform(-60, 60), Uniform(-300, 300)); }

    void Create()
    {
        ModelEntity m;
        m.entity = Pivot::Create();
        m.position = RandomPosition();
        m.radius = Uniform(0.1f, 12.0f);
        m.viewrange = Pick(5);
        m.entity->SetPosition(m.position, true);
        m.entity->SetPickMode(Entity::SpherePick);
        m.entity->SetPickRadius(m.radius);
        m.entity->SetViewRange(m.viewrange);
        m.entity->AddRenderableCount(1);
        model.push_back(m);
        int32_t index = int32_t(model.size()) - 1;
        slots.push_back(alive.size());
        alive.push_back(index);
        updatelist.push_front(index);
    }

    bool InSubtree(int32_t index, int32_t root)
    {
        for (int32_t i = index; i >= 0; i = model[i].parent)
            if (i == root)
                return true;
        return false;
    }

    void Detach(int32_t index)
    {
        ModelEntity& m = model[index];
        if (m.parent < 0)
            return;
        auto& siblings = model[m.parent].kids;
        siblings.erase(std::find(siblings.begin(), siblings.end(), index));
        m.parent = -1;
    }

    void MoveSubtree(int32_t index, const Vec3& delta)
    {
        model[index].position = model[index].position + delta;
        for (int32_t child : model[index].kids)
            MoveSubtree(child, delta);
    }

    // The model's side of a death: a parent's destruction releases its children, so the whole
    // subtree goes with it.
    void Kill(int32_t index)
    {
        ModelEntity& m = model[size_t(index)];
        for (int32_t child : m.kids)
            Kill(child);
        m.kids.clear();
        m.entity = nullptr;
        if (m.listed)
            updatelist.remove(index);
        m.listed = false;
        size_t slot = slots[size_t(index)];
        alive[slot] = alive.back();
        slots[size_t(alive[slot])] = slot;
        alive.pop_back();
    }

    void Destroy(int32_t index)
    {
        Entity* entity = model[size_t(index)].entity;
        entity->SetParent(nullptr, true);
        Detach(index);
        Kill(index);
        entity->Release();
        while (alive.size() < Population)
            Create();
    }

    void Change()
    {
        int32_t index = alive[size_t(Pick(int32_t(alive.size())))];
        ModelEntity& m = model[index];
        switch (Pick(7))
        {
        case 0:
        {
            Vec3 target = RandomPosition();
            m.entity->SetPosition(target, true);
            MoveSubtree(index, target - m.position);
            break;
        }
        case 1:
        {
            int32_t parent = Pick(3) == 0 ? -1 : alive[size_t(Pick(int32_t(alive.size())))];
            if (parent >= 0 && InSubtree(parent, index))
                break;
            m.entity->SetParent(parent >= 0 ? model[parent].entity : nullptr, true);
            Detach(index);
            m.parent = parent;
            if (parent >= 0)
                model[parent].kids.push_back(index);
            break;
        }
        case 2:
            m.hidden = !m.hidden;
            if (m.hidden)
                m.entity->Hide();
            else
                m.entity->Show();
            break;
        case 3:
            Destroy(index);
            break;
        case 4:
            m.entity->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&RecordUpdate));
            ++m.hooks;
            if (!m.listed)
                updatelist.push_front(index);
            m.listed = true;
            break;
        case 5:
            m.viewrange = Pick(5);
            m.entity->SetViewRange(m.viewrange);
            break;
        default:
        {
            Vec3 delta(Uniform(-20, 20), Uniform(-5, 5), Uniform(-20, 20));
            m.entity->Move(delta);
            MoveSubtree(index, delta);
            break;
        }
        }
    }

    // The model's recursive box of an entity: its sphere's box around the engine's global
    // position, joined with its children's.
    void ModelBox(int32_t index, Vec3& min, Vec3& max)
    {
        const ModelEntity& m = model[index];
        Vec3 p = m.entity->GetPosition(true);
        min = Math::Min(min, p - m.radius);
        max = Math::Max(max, p + m.radius);
        for (int32_t child : m.kids)
            ModelBox(child, min, max);
    }

    static float Deviation(const Vec3& a, const Vec3& b)
    {
        return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    }

    // Every node's counters equal the entities listed in its subtree, each listed entity's box
    // fits its node (or it is in the root), and the totals per view range are what is shown.
    // Faults are counted, not asserted one by one: a frame checks some 30,000 facts.
    int32_t faults = 0;
    std::array<int32_t, 5> CheckNode(OctreeNode* node)
    {
        std::array<int32_t, 5> counts{};
        for (int32_t v = 0; v < 5; ++v)
        {
            counts[size_t(v)] += int32_t(node->entities[v].Size());
            node->entities[v].ForEach(
                [&](Entity* entity)
                {
                    faults += entity->octreenode != node || entity->viewrange != v ||
                              (node->parent && !node->bounds.Contains(entity->recursiveaabb));
                });
        }
        for (auto& plane : node->children)
            for (auto& row : plane)
                for (OctreeNode* child : row)
                    if (child)
                    {
                        std::array<int32_t, 5> sub = CheckNode(child);
                        for (size_t v = 0; v < 5; ++v)
                            counts[v] += sub[v];
                    }
        for (size_t v = 0; v < 5; ++v)
            faults += node->counters[v] != counts[v];
        return counts;
    }

    void CheckFrame(int32_t frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));

        // The update walk calls the hooked entities in list order; the others leave the list.
        hookcalls.clear();
        world->Update();
        std::vector<Entity*> expectedcalls;
        for (auto i = updatelist.begin(); i != updatelist.end();)
            if (model[*i].hooks > 0)
            {
                expectedcalls.insert(expectedcalls.end(), size_t(model[*i].hooks), model[*i].entity);
                ++i;
            }
            else
            {
                model[*i].listed = false;
                i = updatelist.erase(i);
            }
        ASSERT_EQ(hookcalls, expectedcalls);

        // Positions and boxes read right after the moves are the model's.
        float positions = 0.0f, boxes = 0.0f;
        std::array<int32_t, 5> shown{};
        std::vector<Entity*> expected;
        for (int32_t index : alive)
        {
            ModelEntity& m = model[index];
            positions = std::max(positions, Deviation(m.entity->GetPosition(true), m.position));
            if (m.parent >= 0)
                continue;
            Vec3 min(1e30f, 1e30f, 1e30f), max(-1e30f, -1e30f, -1e30f);
            ModelBox(index, min, max);
            AABB box = m.entity->GetAABB(Entity::RecursiveAABB);
            boxes = std::max({boxes, Deviation(box.min, min), Deviation(box.max, max)});
            if (m.hidden)
                continue;
            ++shown[size_t(m.viewrange)];
            if (!camera->CullsEntity(m.entity))
                expected.push_back(m.entity);
        }
        EXPECT_LT(positions, 1e-2f);
        EXPECT_LT(boxes, 1e-3f);

        std::vector<Entity*> visible;
        world->ForEachVisibleEntityDo(camera, &RecordVisible, &visible);
        std::sort(visible.begin(), visible.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(visible, expected);

        // The camera is a root in the octree too.
        ++shown[size_t(camera->viewrange)];
        faults = 0;
        EXPECT_EQ(CheckNode(world->octree), shown);
        EXPECT_EQ(faults, 0);
    }
};

} // namespace

TEST_F(SceneModelTest, RandomScenesAgreeWithThePlainModelEveryFrame)
{
    camera = TestCamera::Create();
    // The frames are walked without being drawn, so no query would ever be issued: the walk is
    // checked without occlusion, which has its own tests.
    camera->occlusionculling = false;
    while (alive.size() < Population)
        Create();
    for (int32_t frame = 0; frame < 200; ++frame)
    {
        for (int32_t i = 0; i < 60; ++i)
            Change();
        camera->SetPosition(Uniform(-100, 100), Uniform(-20, 20), Uniform(-100, 100));
        camera->SetRotation(Uniform(-30, 30), Uniform(0, 360), 0);
        CheckFrame(frame);
        if (HasFatalFailure())
            break;
    }
    // Releasing the roots releases their subtrees.
    for (const ModelEntity& m : model)
        if (m.entity && m.parent < 0)
            m.entity->Release();
    camera->Release();
}

} // namespace Tandrevel
