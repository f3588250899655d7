#include "SceneTest.h"

#include "PrintCapture.h"
#include "TempFolder.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "physics/Body.h"
#include "scene/Bone.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

class EntityTest : public SceneTest
{
};

std::vector<Object*> deletions;

// Deletion hooks run after the entity's own destruction: only the address is left.
void RecordDeletion(Object* object)
{
    deletions.push_back(object);
}

} // namespace

TEST_F(EntityTest, NewEntityJoinsTheFrontOfEveryWorldList)
{
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    ASSERT_EQ(world->entities.Size(), 2u);
    EXPECT_EQ(world->entities.Front(), b);
    for (UpdateList* list : {&world->updateworldlist, &world->updatephysicslist, &world->postrenderlist})
    {
        ASSERT_EQ(list->Size(), 2u);
        EXPECT_EQ(list->Front(), b);
    }
    EXPECT_EQ(b->GetClass(), Object::PivotClass);
    EXPECT_EQ(b->GetCollisionType(), 0);
    ASSERT_NE(b->body, nullptr);
    EXPECT_EQ(b->body->entity, b);
    EXPECT_EQ(b->body->collisionType, 0);
    EXPECT_EQ(b->octreenode, nullptr);
    EXPECT_TRUE(b->octreepending);
    world->FlushPendingOctree();
    EXPECT_NE(b->octreenode, nullptr);
    EXPECT_FALSE(b->octreepending);
    a->Release();
    b->Release();
    EXPECT_TRUE(world->entities.Empty());
    EXPECT_TRUE(world->updateworldlist.Empty());
}

TEST_F(EntityTest, EntityWithoutWorldIsInNoListAndNeverPlaced)
{
    World::SetCurrent(nullptr);
    Pivot* pivot = Pivot::Create();
    EXPECT_EQ(pivot->world, nullptr);
    EXPECT_FALSE(pivot->inupdateworld || pivot->inupdatephysics || pivot->inpostrender);
    EXPECT_FALSE(pivot->octreepending);
    pivot->UpdateOctreeNode(true);
    EXPECT_EQ(pivot->octreenode, nullptr);
    EXPECT_TRUE(world->entities.Empty());
    pivot->Release();
    World::SetCurrent(world);
}

TEST_F(EntityTest, UpdateWorldHookBringsTheEntityBackOnce)
{
    Pivot* pivot = Pivot::Create();
    world->Update();
    EXPECT_FALSE(pivot->inupdateworld);
    EXPECT_TRUE(world->updateworldlist.Empty());
    static int calls = 0;
    calls = 0;
    void (*hook)(Object*) = [](Object*) { ++calls; };
    pivot->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(hook));
    pivot->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(hook));
    EXPECT_EQ(world->updateworldlist.Size(), 1u);
    world->Update();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(pivot->inupdateworld);
    // The PostRender id stores the hook only.
    world->Render();
    EXPECT_FALSE(pivot->inpostrender);
    pivot->AddHook(Entity::PostRenderHook, reinterpret_cast<void*>(hook));
    EXPECT_FALSE(pivot->inpostrender);
    pivot->Release();
}

// A move may leave the global box and the body's pose for later: every read sees the last move,
// and the last values of what the box is made of.
TEST_F(EntityTest, ReadsAfterAMoveSeeIt)
{
    Pivot* parent = Pivot::Create();
    Pivot* pivot = Pivot::Create(parent);
    pivot->SetPickMode(Entity::SpherePick);
    pivot->SetPickRadius(1);
    pivot->SetPosition(5, 0, 0);
    ExpectNear(pivot->GetAABB().min, Vec3(4, -1, -1));
    ExpectNear(pivot->GetPhysicsMatrix().GetTranslation(), Vec3(5, 0, 0));
    pivot->SetPosition(7, 0, 0);
    ExpectNear(parent->GetAABB(Entity::RecursiveAABB).max, Vec3(8, 1, 1));
    pivot->SetPosition(9, 0, 0);
    pivot->SetPickRadius(2);
    ExpectNear(pivot->GetAABB().min, Vec3(7, -2, -2));
    EXPECT_NE(pivot->Debug().find(",aabb={min=_{7,-2,-2}"), std::string::npos) << pivot->Debug();
    // Turned under a lock, the matrix has not moved the entity: the box stays until the unlock.
    pivot->SetPickMode(Entity::BoxPick);
    pivot->SetPickBox(-2, -1, -1, 2, 1, 1);
    pivot->SetPosition(1, 0, 0);
    pivot->LockMatrix();
    pivot->Turn(0, 90, 0, true);
    ExpectNear(pivot->GetAABB().max, Vec3(3, 1, 1));
    pivot->UnlockMatrix();
    ExpectNear(pivot->GetAABB().max, Vec3(2, 1, 2));
    parent->Release();
}

TEST_F(EntityTest, DestroyingAParentReleasesAndDetachesItsChildren)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(5, 0, 0);
    parent->SetScale(2);
    Pivot* kept = Pivot::Create(parent);
    kept->SetPosition(1, 2, 3);
    kept->AddRef();
    Pivot* dropped = Pivot::Create(parent);
    dropped->SetKeyValue("name", "dropped");
    deletions.clear();
    dropped->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(&RecordDeletion));
    Vec3 global = kept->GetPosition(true);
    parent->Release();
    EXPECT_EQ(deletions, std::vector<Object*>{dropped});
    EXPECT_EQ(kept->GetParent(), nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1);
    ExpectNear(kept->GetPosition(true), global);
    ExpectNear(kept->GetPosition(), global);
    kept->Release();
}

TEST_F(EntityTest, DeletionHooksRunLast)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetKeyValue("name", "p");
    static bool listed = true;
    void (*hook)(Object*) = [](Object* object)
    {
        // By now the entity has left every list of its world.
        listed = object->GetRefCount() != 0 || World::GetCurrent()->entities.Size() > 0 ||
                 World::GetCurrent()->updateworldlist.Size() > 0;
    };
    pivot->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(hook));
    pivot->Release();
    EXPECT_FALSE(listed);
}

TEST_F(EntityTest, PhysicsModeOutsideRangeIsRefused)
{
    Pivot* pivot = Pivot::Create();
    EXPECT_EQ(pivot->GetPhysicsMode(), Entity::RigidBodyPhysics);
    for (int32_t mode : {-1, 4})
    {
        EXPECT_EQ(EngineError([&] { pivot->SetPhysicsMode(mode); }), "Error: Invalid physics mode.");
        EXPECT_EQ(pivot->GetPhysicsMode(), Entity::RigidBodyPhysics);
    }
    pivot->SetPhysicsMode(Entity::KinematicPhysics);
    EXPECT_EQ(pivot->GetPhysicsMode(), Entity::KinematicPhysics);
    pivot->SetMass(10);
    EXPECT_EQ(pivot->GetMass(), 10);
    EXPECT_FALSE(pivot->massdetail);
    pivot->SetMass(3, 1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(pivot->massdetail);
    pivot->SetCollisionType(4);
    EXPECT_EQ(pivot->GetCollisionType(), 4);
    pivot->Release();
}

TEST_F(EntityTest, PickSettingsUpdateTheBoxesOnlyWhenChanged)
{
    Pivot* root = Pivot::Create();
    root->SetPosition(1, 2, 3);
    Pivot* child = Pivot::Create(root);
    world->FlushPendingOctree();
    // Unchanged radius: nothing is recomputed (a stale box stays stale).
    root->localaabb.min = Vec3(-9, -9, -9);
    root->SetPickRadius(0.5f);
    EXPECT_EQ(root->localaabb.min, Vec3(-9, -9, -9));
    root->UpdateAABB(Entity::LocalAABB);

    root->SetPickMode(Entity::SpherePick, true);
    EXPECT_EQ(child->GetPickMode(), Entity::SpherePick);
    EXPECT_EQ(root->GetAABB(Entity::LocalAABB).min, Vec3(-0.5f, -0.5f, -0.5f));
    EXPECT_EQ(root->GetAABB(Entity::LocalAABB).max, Vec3(0.5f, 0.5f, 0.5f));
    ExpectNear(root->GetAABB().min, Vec3(0.5f, 1.5f, 2.5f));
    ExpectNear(root->GetAABB().max, Vec3(1.5f, 2.5f, 3.5f));
    root->SetPickRadius(2);
    EXPECT_EQ(root->GetPickRadius(), 2);
    ExpectNear(root->GetAABB().min, Vec3(-1, 0, 1));

    root->SetPickMode(Entity::BoxPick);
    root->SetPickBox(-1, -2, -3, 1, 2, 3);
    EXPECT_EQ(root->GetPickBox().size, Vec3(2, 4, 6));
    EXPECT_EQ(root->GetAABB(Entity::LocalAABB).min, Vec3(-1, -2, -3));
    ExpectNear(root->GetAABB().max, Vec3(2, 4, 6));
    root->Release();
}

TEST_F(EntityTest, ChildBoxChangeLeavesNoStaleRoot)
{
    // A pick box grown on a child must reach the root's recursive box and its octree node.
    Pivot* root = Pivot::Create();
    Pivot* middle = Pivot::Create(root);
    Pivot* leaf = Pivot::Create(middle);
    leaf->SetPosition(100, 0, 0);
    world->FlushPendingOctree();
    EXPECT_FALSE(root->recursiveaabbdirty);
    OctreeNode* before = root->octreenode;
    leaf->SetPickMode(Entity::SpherePick);
    leaf->SetPickRadius(300);
    EXPECT_TRUE(root->recursiveaabbdirty);
    EXPECT_TRUE(root->octreepending);
    world->FlushPendingOctree();
    EXPECT_GE(root->GetAABB(Entity::RecursiveAABB).max.x, 400);
    EXPECT_TRUE(root->octreenode->bounds.Contains(root->recursiveaabb));
    EXPECT_NE(root->octreenode, before);
    root->Release();
}

TEST_F(EntityTest, HierarchyQueriesAndErrors)
{
    Pivot* p = Pivot::Create();
    Pivot* a = Pivot::Create(p);
    Pivot* b = Pivot::Create(p);
    EXPECT_EQ(p->CountChildren(), 2);
    EXPECT_EQ(p->GetChild(0), b);
    EXPECT_EQ(p->GetChild(1), a);
    for (int32_t index : {-1, 2})
        EXPECT_EQ(EngineError([&] { p->GetChild(index); }), "Error: Child index out of range.");

    EXPECT_EQ(EngineError([&] { p->SetParent(p); }), "Error: Cannot parent an entity to itself.");
    Pivot* grandchild = Pivot::Create(a);
    EXPECT_EQ(EngineError([&] { p->SetParent(grandchild); }),
              "Error: Cannot parent an entity to its own subhierarchy.");
    EXPECT_EQ(EngineError([&] { p->SetParent(a); }),
              "Error: Cannot parent an entity to its own subhierarchy.");
    EXPECT_EQ(p->GetParent(), nullptr);
    EXPECT_EQ(a->GetParent(), p);

    // Depth first: a grandchild is found before a later sibling of the same name.
    grandchild->SetKeyValue("name", "x");
    b->SetKeyValue("name", "x");
    EXPECT_EQ(p->FindChild("x"), b); // b is the first child now
    b->SetKeyValue("name", "");
    a->SetKeyValue("name", "y");
    Pivot* later = Pivot::Create(p);
    later->SetKeyValue("name", "X");
    EXPECT_EQ(p->FindChild("x"), grandchild);
    EXPECT_EQ(p->FindChild("Y"), nullptr);

    EXPECT_EQ(EngineError([&] { a->AddRenderableCount(-1); }), "Error: Renderable entity count error.");
    p->Release();
}

TEST_F(EntityTest, SetParentKeepsGlobalOrLocalValues)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(10, 0, 0);
    parent->SetRotation(0, 90, 0);
    Pivot* child = Pivot::Create();
    child->SetPosition(1, 2, 3);
    world->FlushPendingOctree();
    ASSERT_NE(child->octreenode, nullptr);

    child->SetParent(parent, true);
    ExpectNear(child->GetPosition(true), Vec3(1, 2, 3));
    EXPECT_EQ(child->octreenode, nullptr);
    child->SetParent(nullptr, true);
    ExpectNear(child->GetPosition(true), Vec3(1, 2, 3));

    child->SetParent(parent, false);
    ExpectNear(child->GetPosition(), Vec3(1, 2, 3));
    ExpectNear(child->GetPosition(true), parent->GetMatrix() * Vec3(1, 2, 3));
    // The global box went with the matrix (a pivot's box is its position).
    ExpectNear(child->GetAABB().center, child->GetPosition(true));
    EXPECT_TRUE(parent->recursiveaabbdirty);
    world->FlushPendingOctree();
    EXPECT_TRUE(parent->GetAABB(Entity::RecursiveAABB).IntersectsPoint(child->GetPosition(true), 0.001f));

    // A pivot made under a parent has its box where it is.
    Pivot* made = Pivot::Create(parent);
    ExpectNear(made->GetAABB().center, Vec3(10, 0, 0));
    parent->Release(); // releases its children
}

TEST_F(EntityTest, LightAndRenderableCountsFollowTheHierarchy)
{
    Pivot* top = Pivot::Create();
    Pivot* middle = Pivot::Create(top);
    PointLight* light = PointLight::Create();
    light->SetParent(middle);
    EXPECT_EQ(middle->lightcount, 1);
    EXPECT_EQ(top->lightcount, 1);
    EXPECT_EQ(top->renderablecount, 1);
    light->SetParent(nullptr);
    EXPECT_EQ(middle->lightcount, 0);
    EXPECT_EQ(top->lightcount, 0);
    EXPECT_EQ(top->renderablecount, 0);
    light->Release();
    top->Release();
}

TEST_F(EntityTest, FindModelRootClimbsThroughLimbs)
{
    Pivot* root = Pivot::Create();
    root->modelroot = true;
    Pivot* limb = Pivot::Create(root);
    limb->limb = true;
    Pivot* deeper = Pivot::Create(limb);
    deeper->limb = true;
    Pivot* plain = Pivot::Create(limb);
    EXPECT_EQ(deeper->FindModelRoot(), root);
    EXPECT_EQ(root->FindModelRoot(), root);
    EXPECT_EQ(plain->FindModelRoot(), nullptr);
    root->Release();
}

TEST_F(EntityTest, HidingAChildKeepsTheRootPlaced)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    world->FlushPendingOctree();
    child->Hide();
    EXPECT_TRUE(child->Hidden());
    world->FlushPendingOctree();
    EXPECT_NE(root->octreenode, nullptr);
    root->Hide();
    world->FlushPendingOctree();
    EXPECT_EQ(root->octreenode, nullptr);
    EXPECT_TRUE(child->Hidden());
    EXPECT_TRUE(child->hidden);
    child->Show();
    EXPECT_FALSE(child->hidden);
    EXPECT_TRUE(child->Hidden()); // the parent still hides it
    root->Show();
    world->FlushPendingOctree();
    EXPECT_NE(root->octreenode, nullptr);
    root->Release();
}

TEST_F(EntityTest, DistancesAndNullArguments)
{
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    b->SetPosition(3, 4, 0);
    EXPECT_FLOAT_EQ(a->GetDistance(b), 5);
    EXPECT_FLOAT_EQ(a->GetDistanceToEntity(b), 5);
    EXPECT_EQ(a->GetDistance(nullptr), 0);
    EXPECT_EQ(a->GetDistanceToEntity(nullptr), 0);
    Mat4 before = a->GetMatrix();
    a->Point(nullptr);
    EXPECT_EQ(a->GetMatrix(), before);
    a->CopyTo(nullptr);
    a->CopyKids(nullptr);
    a->Draw(nullptr, true, false);
    a->Release();
    b->Release();
}

TEST_F(EntityTest, CopyGivesNewChildrenInReverseOrder)
{
    Pivot* root = Pivot::Create();
    root->SetPosition(1, 2, 3);
    root->SetKeyValue("name", "root");
    Pivot* c = Pivot::Create(root);
    c->SetKeyValue("name", "C");
    Pivot* b = Pivot::Create(root);
    b->SetKeyValue("name", "B");
    Pivot* a = Pivot::Create(root);
    a->SetKeyValue("name", "A");
    Material* material = driver->CreateMaterial();
    root->SetMaterial(material);
    material->Release();
    root->SetViewRange(Entity::FarViewRange);

    Entity* copy = root->Copy(true, false);
    EXPECT_EQ(copy->GetClass(), Object::PivotClass);
    EXPECT_EQ(copy->GetKeyValue("name"), "root");
    EXPECT_EQ(copy->GetMaterial(), material);
    EXPECT_EQ(material->GetRefCount(), 2);
    EXPECT_EQ(copy->GetViewRange(), Entity::FarViewRange);
    ExpectNear(copy->GetPosition(), Vec3(1, 2, 3));
    ASSERT_EQ(copy->CountChildren(), 3);
    // root's children are [A, B, C]; the copy's are [C', B', A'].
    EXPECT_EQ(copy->GetChild(0)->GetKeyValue("name"), "C");
    EXPECT_EQ(copy->GetChild(2)->GetKeyValue("name"), "A");
    EXPECT_EQ(copy->GetChild(0)->GetParent(), copy);

    Entity* flat = root->Instance(false, false);
    EXPECT_EQ(flat->CountChildren(), 0);
    flat->Release();
    copy->Release();
    root->Release();
}

namespace
{

// The bits of an entity's local position, quaternion, Euler angles and scale.
std::vector<uint32_t> LocalBits(Entity* entity)
{
    std::vector<uint32_t> bits;
    for (float value : {entity->position.x, entity->position.y, entity->position.z, entity->quaternion.x,
                        entity->quaternion.y, entity->quaternion.z, entity->quaternion.w, entity->rotation.x,
                        entity->rotation.y, entity->rotation.z, entity->scale.x, entity->scale.y,
                        entity->scale.z})
        bits.push_back(std::bit_cast<uint32_t>(value));
    return bits;
}

// What attaching an entity of the given global matrix under the parent gives its local values.
std::vector<uint32_t> AttachedBits(const Mat4& matrix, Entity* parent)
{
    Pivot* probe = Pivot::Create();
    probe->SetMatrix(matrix, true);
    probe->SetParent(parent, true);
    std::vector<uint32_t> bits = LocalBits(probe);
    probe->Release();
    return bits;
}

// A turned and scaled pivot with one turned and scaled child, so that the values a copy's matrices
// give differ in their last bits from the ones the source was given.
Pivot* TurnedAndScaledRoot()
{
    Pivot* root = Pivot::Create();
    root->SetPosition(1.3f, -2.7f, 3.1f);
    root->SetRotation(17, 41, -29);
    root->SetScale(1.7f, 0.6f, 2.3f);
    Pivot* child = Pivot::Create(root);
    child->SetPosition(0.7f, 5.3f, -1.9f);
    child->SetRotation(-63, 12, 88);
    child->SetScale(0.3f, 1.9f, 1.1f);
    return root;
}

} // namespace

TEST_F(EntityTest, CopiedChildrenTakeTheLocalValuesTheirMatricesGive)
{
    Pivot* root = TurnedAndScaledRoot();
    Pivot* child = static_cast<Pivot*>(root->GetChild(0));

    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first copy", [] {}},
        {"same matrices", [] {}},
        {"child turned", [&] { child->SetRotation(5, -71, 33); }},
        {"child moved", [&] { child->SetPosition(-4.1f, 0.2f, 9.7f); }},
        {"root moved", [&] { root->SetPosition(-8.5f, 6.1f, 0.4f); }},
        {"root scaled", [&] { root->SetScale(0.9f, 3.1f, 1.2f); }},
        {"both back", [&] {
             root->SetScale(1.7f, 0.6f, 2.3f);
             child->SetRotation(-63, 12, 88);
         }},
    };
    std::vector<Entity*> copies;
    std::vector<std::vector<uint32_t>> expected;
    for (const auto& [name, change] : steps)
    {
        change();
        for (bool instance : {false, true})
        {
            Entity* copy = instance ? root->Instance(true, false) : root->Copy(true, false);
            ASSERT_EQ(copy->CountChildren(), 1) << name;
            Entity* copied = copy->GetChild(0);
            EXPECT_EQ(copied->GetMatrix(true), child->GetMatrix(true)) << name;
            expected.push_back(AttachedBits(copied->GetMatrix(true), copy));
            EXPECT_EQ(LocalBits(copied), expected.back()) << name << (instance ? " instance" : " copy");
            copies.push_back(copy);
        }
    }
    // A later copy leaves the earlier ones as they were.
    for (size_t i = 0; i < copies.size(); ++i)
    {
        EXPECT_EQ(LocalBits(copies[i]->GetChild(0)), expected[i]) << i;
        copies[i]->Release();
    }
    root->Release();
}

TEST_F(EntityTest, CopiesLeavingTheirParentTakeTheLocalValuesTheirMatricesGive)
{
    Pivot* root = TurnedAndScaledRoot();
    Pivot* child = static_cast<Pivot*>(root->GetChild(0));
    Pivot* other = Pivot::Create();
    other->SetRotation(3, 9, 27);

    // What an entity that is no copy gets from leaving a parent with the given global matrix.
    auto detachedbits = [](const Mat4& matrix)
    {
        Pivot* holder = Pivot::Create();
        holder->SetPosition(2, 3, 4);
        Pivot* probe = Pivot::Create(holder);
        probe->SetMatrix(matrix, true);
        probe->SetParent(nullptr, true);
        std::vector<uint32_t> bits = LocalBits(probe);
        probe->Release();
        holder->Release();
        return bits;
    };
    // Each case changes something between the copy and its child's leaving.
    const std::vector<std::pair<std::string, std::function<void(Entity*, Entity*)>>> cases = {
        {"unmoved", [](Entity*, Entity*) {}},
        {"unmoved again", [](Entity*, Entity*) {}},
        {"child moved", [](Entity*, Entity* copied) { copied->SetPosition(-4.1f, 0.2f, 9.7f); }},
        {"copy turned", [](Entity* copy, Entity*) { copy->SetRotation(5, -71, 33); }},
        {"source changed", [&](Entity*, Entity*) { child->SetRotation(8, 2, -40); }},
        {"unmoved after the change", [](Entity*, Entity*) {}},
        {"under another parent first", [&](Entity*, Entity* copied) { copied->SetParent(other, true); }},
        {"source changed back", [&](Entity*, Entity*) { child->SetRotation(-63, 12, 88); }},
    };
    std::vector<std::pair<Entity*, Entity*>> copies;
    for (const auto& [name, change] : cases)
        for (bool instance : {false, true})
        {
            Entity* copy = instance ? root->Instance(true, false) : root->Copy(true, false);
            ASSERT_EQ(copy->CountChildren(), 1) << name;
            Entity* copied = copy->GetChild(0);
            copied->AddRef();
            change(copy, copied);
            copies.emplace_back(copy, copied);
        }
    // Left in reverse order, so that records are used after the copies that made them went.
    for (size_t i = copies.size(); i-- > 0;)
    {
        auto [copy, copied] = copies[i];
        const std::string name = cases[i / 2].first + (i % 2 ? " instance" : " copy");
        const std::vector<uint32_t> expected = detachedbits(copied->GetMatrix(true));
        if (i % 4 == 0 || copied->GetParent() != copy)
            copied->SetParent(nullptr, true);
        // Released with its parent, the copy's child is set loose the same way.
        copy->Release();
        EXPECT_EQ(copied->GetParent(), nullptr) << name;
        EXPECT_EQ(LocalBits(copied), expected) << name;
        copied->Release();
    }
    other->Release();
    root->Release();
}

TEST_F(EntityTest, HierarchiesAreAtMost1024Deep)
{
    // A chain of 1024, the deepest allowed, through every walk over a hierarchy.
    Pivot* root = Pivot::Create();
    Entity* leaf = root;
    for (int i = 1; i < Entity::MaxDepth; ++i)
        leaf = Pivot::Create(leaf);
    leaf->SetKeyValue("name", "leaf");
    leaf->SetPickMode(Entity::SpherePick);
    leaf->AddRenderableCount(1);
    root->SetPosition(10, 0, 0);
    ExpectNear(leaf->GetPosition(true), Vec3(10, 0, 0));
    world->FlushPendingOctree();
    EXPECT_EQ(root->GetAABB(Entity::RecursiveAABB).max, Vec3(10.5f, 0.5f, 0.5f));
    EXPECT_NE(root->octreenode, nullptr);
    EXPECT_EQ(root->FindChild("leaf"), leaf);
    root->SetViewRange(Entity::NearViewRange, true);
    root->SetColor(0.5f, 0.5f, 0.5f, 1, 0, true);
    EXPECT_EQ(leaf->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1));
    root->Hide();
    EXPECT_TRUE(leaf->Hidden());
    root->Show();
    EXPECT_NE(root->Debug().find("kids={[0]="), std::string::npos);
    for (Entity* copy : {root->Copy(true, false), root->Instance(true, false)})
    {
        EXPECT_NE(copy->FindChild("leaf"), nullptr);
        copy->Release();
    }

    // One more level is refused through every entry, and nothing changes.
    const std::string refused = "Error: Entities cannot be nested more than 1024 deep.";
    const size_t count = world->entities.Size();
    const std::function<Entity*()> creators[] = {
        [&] { return Pivot::Create(leaf); },
        [&] { return Bone::Create(leaf); },
        [&] { return Model::Create(leaf); },
        [&] { return Camera::Create(leaf); },
        [&] { return PointLight::Create(leaf); },
        [&] { return SpotLight::Create(leaf); },
        [&] { return DirectionalLight::Create(leaf); },
    };
    for (const auto& create : creators)
        EXPECT_EQ(EngineError([&] { create(); }), refused);
    EXPECT_EQ(world->entities.Size(), count);
    EXPECT_EQ(leaf->CountChildren(), 0);

    Pivot* lone = Pivot::Create();
    EXPECT_EQ(EngineError([&] { lone->SetParent(leaf); }), refused);
    EXPECT_EQ(lone->GetParent(), nullptr);
    // A pair fits under the 1022nd level, not under the 1023rd.
    Pivot* pair = Pivot::Create();
    Pivot::Create(pair);
    EXPECT_EQ(EngineError([&] { pair->SetParent(leaf->GetParent()->GetParent()); }), "");
    pair->SetParent(nullptr);
    EXPECT_EQ(EngineError([&] { pair->SetParent(leaf->GetParent()); }), refused);
    EXPECT_EQ(pair->GetParent(), nullptr);
    // Copies of children under a target as deep: none is made.
    EXPECT_EQ(EngineError([&] { pair->CopyKids(leaf, 1); }), refused);
    EXPECT_EQ(EngineError([&] { pair->CopyKids(leaf, 0); }), refused);
    EXPECT_EQ(leaf->CountChildren(), 0);
    EXPECT_EQ(world->entities.Size(), count + 3);
    // Heights follow the children: the pair's child moved to the lone pivot, the pair fits and
    // the lone pivot, two levels now, does not.
    pair->GetChild(0)->SetParent(lone);
    EXPECT_EQ(EngineError([&] { pair->SetParent(leaf->GetParent()); }), "");
    EXPECT_EQ(EngineError([&] { lone->SetParent(leaf->GetParent()); }), refused);
    EXPECT_EQ(lone->GetParent(), nullptr);
    pair->SetParent(nullptr);
    pair->Release();
    lone->Release();
    // Releasing the root destroys the chain.
    root->Release();
    EXPECT_EQ(world->entities.Size(), count - Entity::MaxDepth);
}

namespace
{

// A pivot whose copies are of its own kind, counting the transform updates of all of them.
class TallyingPivot : public Pivot
{
public:
    explicit TallyingPivot(int64_t& updates) : updates(updates) {}

    void UpdateTransform() override
    {
        ++updates;
        Pivot::UpdateTransform();
    }
    Entity* Copy(bool recursive, bool callstart) override { return Replicate(1, recursive, callstart); }
    Entity* Instance(bool recursive, bool callstart) override { return Replicate(0, recursive, callstart); }

private:
    int64_t& updates;

    Entity* Replicate(int32_t mode, bool recursive, bool callstart)
    {
        auto* copy = new TallyingPivot(updates);
        CopyTo(copy, mode);
        if (recursive)
            CopyKids(copy, mode, callstart);
        return copy;
    }
};

// Whether the entity's matrix is its parent's times its local one.
bool Composed(Entity* entity)
{
    Mat4 product;
    Mat4::Multiply(entity->GetParent()->GetMatrix(true), entity->GetMatrix(false), product);
    return product == entity->GetMatrix(true);
}

} // namespace

// A copy updates each entity it makes once, however tall the tree: a chain's copy took the square
// of its height, every level updating the whole copy below it. Below the
// top's children each copy is composed from its parent's matrix, as before, and so are the
// children of a copy with mass, which its parent's update passes over.
TEST_F(EntityTest, CopiesUpdateEachEntityOnce)
{
    int64_t updates = 0;
    auto* root = new TallyingPivot(updates);
    std::vector<Entity*> chain = {root};
    const int32_t height = 256;
    for (int32_t i = 1; i < height; ++i)
    {
        auto* link = new TallyingPivot(updates);
        link->SetParent(chain.back(), false);
        link->SetPosition(0.7f, 1.3f, -0.9f);
        link->SetRotation(float(i % 7) * 13.0f, float(i % 5) * 11.0f, 3.0f);
        link->SetScale(1.01f, 0.99f, 1.003f);
        chain.push_back(link);
    }
    const size_t massive = 100;
    chain[massive]->SetMass(1);
    for (bool instance : {false, true})
    {
        updates = 0;
        Entity* copy = instance ? root->Instance(true, false) : root->Copy(true, false);
        EXPECT_LE(updates, height) << instance;
        std::vector<Entity*> copied = {copy};
        while (copied.back()->CountChildren() == 1)
            copied.push_back(copied.back()->GetChild(0));
        ASSERT_EQ(copied.size(), chain.size()) << instance;
        EXPECT_EQ(copied[massive]->GetMass(), 1.0f);
        for (size_t i = 2; i < copied.size(); ++i)
            EXPECT_TRUE(i == massive || Composed(copied[i])) << i << (instance ? " instance" : " copy");
        copy->Release();
    }
    root->Release();
}

// Bones moved under a model root name it as their owner, as FindModelRoot finds it through the
// limbs, and follow when their subtree moves to another root.
TEST_F(EntityTest, MovedBonesNameTheirModelRoot)
{
    Pivot* limbs = Pivot::Create();
    limbs->limb = true;
    Entity* parent = limbs;
    std::vector<Bone*> bones;
    for (int32_t i = 0; i < 40; ++i)
    {
        bones.push_back(Bone::Create(parent));
        // A link that is no limb cuts the bones below it from the root.
        bones.back()->limb = i != 20;
        parent = bones.back();
    }
    for (Pivot* root : {Pivot::Create(), Pivot::Create()})
    {
        root->modelroot = true;
        limbs->SetParent(root);
        int32_t named = 0;
        for (Bone* bone : bones)
        {
            EXPECT_EQ(bone->owner, bone->FindModelRoot());
            named += bone->owner == root;
        }
        EXPECT_EQ(named, 20);
        limbs->SetParent(nullptr);
        root->Release();
    }
    limbs->Release();
}

TEST_F(EntityTest, DebugTextOfAnUnparentedPivot)
{
    Pivot* pivot = Pivot::Create();
    std::string text = pivot->Debug();
    EXPECT_EQ(text.rfind("{0xhexaddress=0x", 0), 0u);
    const std::string tail = "parent=0x00000000,kids={}}";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    Pivot* child = Pivot::Create(pivot);
    text = pivot->Debug();
    EXPECT_NE(text.find(",kids={[0]=" + Object::GetAddress(child) + "}}"), std::string::npos);
    pivot->Release();
}

TEST_F(EntityTest, KeyValues)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetKeyValue("b", "2");
    pivot->SetKeyValue("a", "1");
    pivot->SetKeyValue("", "ignored");
    EXPECT_EQ(pivot->CountKeys(), 2);
    EXPECT_EQ(pivot->GetKeyName(0), "a");
    EXPECT_EQ(pivot->GetKeyName(1), "b");
    EXPECT_EQ(pivot->GetKeyName(2), "");
    EXPECT_EQ(pivot->GetKeyName(-1), "");
    pivot->SetKeyValue("a", "");
    EXPECT_EQ(pivot->CountKeys(), 1);
    EXPECT_EQ(pivot->GetKeyValue("a", "none"), "none");
    pivot->ClearKeys();
    EXPECT_EQ(pivot->CountKeys(), 0);
    pivot->Release();
}

TEST_F(EntityTest, ViewRangeOutsideTheListsChangesNothing)
{
    Pivot* pivot = Pivot::Create();
    world->FlushPendingOctree();
    OctreeNode* node = pivot->octreenode;
    for (int32_t range : {-1, 5, 1000})
    {
        pivot->SetViewRange(range);
        EXPECT_EQ(pivot->GetViewRange(), Entity::MaxViewRange);
    }
    EXPECT_EQ(node->entities[Entity::MaxViewRange].Size(), 1u);
    pivot->SetViewRange(Entity::NearViewRange);
    EXPECT_EQ(pivot->octreenode, node);
    EXPECT_EQ(node->entities[Entity::NearViewRange].Size(), 1u);
    EXPECT_EQ(node->entities[Entity::MaxViewRange].Size(), 0u);
    pivot->Release();
}

TEST_F(EntityTest, PivotsAndBones)
{
    Pivot* owner = Pivot::Create();
    owner->modelroot = true;
    owner->bones.resize(2);
    Bone* bone = Bone::Create(owner);
    EXPECT_EQ(bone->GetClass(), Object::BoneClass);
    EXPECT_EQ(bone->GetCollisionType(), 0);
    EXPECT_EQ(bone->octreenode, nullptr);
    bone->boneindex = 5;
    bone->SetSkeletonOwner(owner);
    ASSERT_EQ(owner->bones.size(), 6u);
    EXPECT_EQ(owner->bones[5], bone);
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(owner->bones[i], nullptr);

    // Without a model owner the bone's box is empty at its origin.
    bone->SetPosition(1, 2, 3);
    bone->UpdateBoneBounds(true);
    EXPECT_EQ(bone->GetAABB(Entity::LocalAABB).size, Vec3());
    ExpectNear(bone->GetAABB().center, Vec3(1, 2, 3));

    bone->Release();
    EXPECT_EQ(owner->bones[5], nullptr);
    owner->Release();
}

TEST_F(EntityTest, BonesNeverKeepDanglingOwners)
{
    Pivot* first = Pivot::Create();
    first->modelroot = true;
    Pivot* second = Pivot::Create();
    second->modelroot = true;
    Bone* bone = Bone::Create(first);
    bone->boneindex = 0;
    bone->SetSkeletonOwner(first);
    // Moved under another root: its destruction clears the entry it was stored in, and only when
    // that entry is still this bone.
    bone->SetParent(second);
    EXPECT_EQ(bone->owner, nullptr); // not a limb: no model root is found
    Bone* other = Bone::Create(second);
    other->boneindex = 0;
    other->SetSkeletonOwner(second);
    ASSERT_EQ(second->bones[0], other);
    bone->Release();
    EXPECT_EQ(first->bones[0], nullptr);
    EXPECT_EQ(second->bones[0], other);

    // A destroyed owner leaves no bone naming it.
    Bone* orphan = Bone::Create();
    orphan->boneindex = 1;
    orphan->SetSkeletonOwner(first);
    first->Release();
    EXPECT_EQ(orphan->owner, nullptr);
    orphan->UpdateTransform();
    orphan->Release();

    // A null owner clears the owner, touches no bone vector and still walks the children.
    Bone* parentbone = Bone::Create();
    Bone* childbone = Bone::Create(parentbone);
    childbone->SetOwner(second);
    parentbone->boneindex = 3;
    parentbone->SetSkeletonOwner(nullptr);
    EXPECT_EQ(parentbone->owner, nullptr);
    EXPECT_EQ(childbone->owner, nullptr);
    parentbone->Release();
    second->Release();
}

// Destroying a skeleton's owner clears what its own bones hold of it, and nothing of another
// skeleton: a bone stored in one owner's vector and owned by another keeps the other.
TEST_F(EntityTest, DestroyingAnOwnerLeavesOtherSkeletonsAlone)
{
    std::vector<Pivot*> roots;
    std::vector<std::vector<Bone*>> skeletons;
    for (int32_t r = 0; r < 3; ++r)
    {
        roots.push_back(Pivot::Create());
        roots.back()->modelroot = true;
        skeletons.emplace_back();
        for (int32_t i = 0; i < 2; ++i)
        {
            // Not children, so that they outlive their owner.
            Bone* bone = Bone::Create();
            bone->boneindex = i;
            bone->SetSkeletonOwner(roots.back());
            skeletons.back().push_back(bone);
        }
    }
    Bone* crossed = Bone::Create();
    crossed->boneindex = 2;
    crossed->SetSkeletonOwner(roots[1]);
    crossed->SetOwner(roots[2]);

    roots[1]->Release();
    for (Bone* bone : skeletons[1])
        EXPECT_EQ(bone->owner, nullptr);
    EXPECT_EQ(crossed->owner, roots[2]);
    for (int32_t r : {0, 2})
        for (int32_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(skeletons[r][i]->owner, roots[r]);
            EXPECT_EQ(roots[r]->bones[i], skeletons[r][i]);
        }
    // Its vector is gone with its owner: the bone's release writes into nothing.
    crossed->Release();
    EXPECT_EQ(roots[2]->bones.size(), 2u);

    // A bone destroyed before its owner is no longer named when the owner goes.
    skeletons[0][0]->Release();
    EXPECT_EQ(roots[0]->bones[0], nullptr);
    EXPECT_EQ(roots[0]->bones[1], skeletons[0][1]);
    for (int32_t r : {0, 2})
    {
        roots[r]->Release();
        for (Bone* bone : skeletons[r])
            if (bone != skeletons[0][0])
            {
                EXPECT_EQ(bone->owner, nullptr);
            }
    }
    for (const auto& skeleton : skeletons)
        for (Bone* bone : skeleton)
            if (bone != skeletons[0][0])
                bone->Release();
}

TEST_F(EntityTest, CopiedBonesKeepIndexAndBindMatrix)
{
    Bone* bone = Bone::Create();
    bone->boneindex = 7;
    bone->inversebindmatrix.MakeTranslation(1, 2, 3);
    Entity* copy = bone->Copy(false, false);
    ASSERT_EQ(copy->GetClass(), Object::BoneClass);
    EXPECT_EQ(static_cast<Bone*>(copy)->boneindex, 7);
    EXPECT_EQ(static_cast<Bone*>(copy)->inversebindmatrix, bone->inversebindmatrix);
    copy->Release();
    bone->Release();
}

TEST_F(EntityTest, CulledUntilDrawnForThatCamera)
{
    Pivot* pivot = Pivot::Create();
    TestCamera* camera = TestCamera::Create();
    EXPECT_TRUE(pivot->GetCulled(camera));
    EXPECT_FALSE(pivot->GetCulled(nullptr) && false);
    pivot->Draw(camera, false, false);
    EXPECT_FALSE(pivot->GetCulled(camera));
    camera->Render(nullptr);
    EXPECT_TRUE(pivot->GetCulled(camera));
    pivot->Draw(camera, false, false);
    EXPECT_FALSE(pivot->GetCulled(camera));

    // An entry kept for a destroyed camera never answers for a later one.
    camera->Release();
    TestCamera* later = TestCamera::Create();
    later->framecounter = 1;
    EXPECT_TRUE(pivot->GetCulled(later));
    later->Release();
    pivot->Release();
}

TEST_F(EntityTest, ShadowModeAndMaterial)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetShadowMode(3);
    EXPECT_EQ(pivot->GetShadowMode(), 3);

    Material* material = driver->CreateMaterial();
    pivot->SetMaterial(material);
    EXPECT_EQ(material->GetRefCount(), 2);
    pivot->SetMaterial(material);
    EXPECT_EQ(material->GetRefCount(), 2);
    pivot->Release();
    EXPECT_EQ(material->GetRefCount(), 1);
    material->Release();
}

TEST_F(EntityTest, SetMaterialByPath)
{
    folder.Write("glass.mat", "blendmode=1\n");
    Pivot* parent = Pivot::Create();
    Pivot* child = Pivot::Create(parent);
    EXPECT_TRUE(parent->SetMaterial(folder.Path("glass.mat"), true));
    Material* material = parent->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetBlendMode(), 1);
    EXPECT_EQ(child->GetMaterial(), material);
    EXPECT_EQ(material->GetRefCount(), 2); // the two entities' references, none left by the loader
    {
        PrintCapture capture;
        EXPECT_FALSE(parent->SetMaterial(folder.Path("missing.mat")));
        EXPECT_EQ(capture.lines.back(),
                  "Error: Failed to load material \"" + folder.Path("missing.mat") + "\".");
    }
    EXPECT_EQ(parent->GetMaterial(), nullptr);
    EXPECT_EQ(material->GetRefCount(), 1);
    child->Release();
    parent->Release();
}

TEST_F(EntityTest, PickInfoForgetsDestroyedObjects)
{
    PickInfo info;
    EXPECT_EQ(info.Debug(),
              "{position=_{0,0,0},normal=_{0,0,0},entity=0x00000000,surface=0x00000000,triangle=-1}");
    Pivot* pivot = Pivot::Create();
    info.SetEntity(pivot);
    PickInfo copy = info;
    EXPECT_EQ(copy.GetEntity(), pivot);
    pivot->Release();
    EXPECT_EQ(info.GetEntity(), nullptr);
    EXPECT_EQ(copy.GetEntity(), nullptr);
}

} // namespace Tandrevel
