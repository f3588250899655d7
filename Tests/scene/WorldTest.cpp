#include "SceneTest.h"

#include "TempFolder.h"
#include "TexWriter.h"

#include "assets/Texture.h"
#include "core/String.h"
#include "navigation/NavMesh.h"
#include "physics/Simulation.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "sound/Listener.h"

#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

class WorldTest : public SceneTest
{
};

std::vector<Object*> visited;

void Visit(Object* object)
{
    visited.push_back(object);
}

Entity* doomed = nullptr;

// Releases the doomed entity and asks for collection in the middle of the walk.
void DestroyDoomed(Object* object)
{
    visited.push_back(object);
    if (Entity* entity = doomed)
    {
        doomed = nullptr;
        entity->Release();
        System::CollectGarbage();
    }
}

Entity* unhooked = nullptr;

// Takes the visit hook off the unhooked entity, and gives itself a second one.
void Unhook(Object* object)
{
    visited.push_back(object);
    if (Entity* entity = unhooked)
    {
        unhooked = nullptr;
        entity->RemoveHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
        object->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    }
}

} // namespace

TEST_F(WorldTest, NewWorldSettings)
{
    EXPECT_EQ(World::GetCurrent(), world);
    EXPECT_EQ(world->GetSize(), 1024);
    EXPECT_EQ(world->bounds.min, Vec3(-512, -522, -512));
    EXPECT_EQ(world->bounds.max, Vec3(512, 512, 512));
    EXPECT_EQ(world->GetGravity(), Vec3(0, -25, 0));
    EXPECT_EQ(world->GetAmbientLight(), Vec4(0.25f, 0.25f, 0.25f, 1));
    EXPECT_EQ(world->Debug(), "{ambientlight=_{0.25,0.25,0.25,1}}");
    EXPECT_EQ(world->viewdistances[0], 15);
    EXPECT_EQ(world->viewdistances[1], 30);
    EXPECT_EQ(world->viewdistances[2], 100);
    EXPECT_EQ(world->GetLightQuality(), 1);
    EXPECT_EQ(world->GetOctreeLevels(), 7);
    EXPECT_EQ(world->octree->driver, driver);
    ASSERT_NE(world->simulation, nullptr);
    EXPECT_EQ(world->simulation->world, world);
    ASSERT_NE(world->navmesh, nullptr);
    EXPECT_EQ(world->navmesh->bounds.size.x, 1024);
    EXPECT_EQ(world->navmesh->GetTilesPerSide(), 64);
    EXPECT_EQ(World::worlds.Front(), world);

    driver->vendor = 3;
    World* intel = World::Create();
    EXPECT_EQ(intel->GetLightQuality(), 0);
    EXPECT_EQ(intel->shaderquality, 0);
    EXPECT_EQ(intel->terrainquality, 0);
    EXPECT_EQ(World::GetCurrent(), intel);
    // Destroying the current world leaves none current.
    intel->Release();
    EXPECT_EQ(World::GetCurrent(), nullptr);
    World::SetCurrent(world);
}

TEST_F(WorldTest, Settings)
{
    world->SetAmbientLight(0.5f);
    EXPECT_EQ(world->GetAmbientLight(), Vec4(0.5f, 0.5f, 0.5f, 1));
    world->SetAmbientLight(1, 2, 3);
    EXPECT_EQ(world->GetAmbientLight(), Vec4(1, 2, 3, 1));
    world->SetAmbientLight(1, 2, 3, 4);
    EXPECT_EQ(world->GetAmbientLight(), Vec4(1, 2, 3, 4));
    world->SetGravity(0, -9.8f, 0);
    EXPECT_EQ(world->GetGravity(), Vec3(0, -9.8f, 0));
    world->SetTessellationQuality(2.5f);
    EXPECT_EQ(world->GetTessellationQuality(), 2.5f);
    world->SetWaterHeight(3);
    EXPECT_EQ(world->GetWaterHeight(), 3);
    world->SetWaterColor(1, 0, 0, 1);
    EXPECT_EQ(world->GetWaterColor(), Vec4(1, 0, 0, 1));
    EXPECT_FALSE(world->GetWaterMode());
    for (int32_t quality : {3, -1})
    {
        world->SetLightQuality(quality);
        EXPECT_EQ(world->GetLightQuality(), 1);
    }
    world->SetLightQuality(2);
    EXPECT_EQ(world->GetLightQuality(), 2);
    world->ClearNavMesh();
}

TEST_F(WorldTest, EntitiesByIndexClassAndName)
{
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    a->SetKeyValue("name", "a");
    TestCamera* camera = TestCamera::Create();
    EXPECT_EQ(world->CountEntities(), 3);
    EXPECT_EQ(world->GetEntity(0), camera);
    EXPECT_EQ(world->GetEntity(2), a);
    EXPECT_EQ(world->GetEntity(-1, 0), nullptr);
    EXPECT_EQ(world->GetEntity(3, 0), nullptr);
    EXPECT_EQ(world->GetEntity(0, Object::TerrainClass), nullptr);
    EXPECT_EQ(world->GetEntity(1, Object::TerrainClass), nullptr);
    EXPECT_EQ(world->GetEntity(0, Object::ListenerClass), nullptr);
    EXPECT_EQ(world->GetEntity(0, Object::CameraClass), camera);
    EXPECT_EQ(world->CountEntities(Object::CameraClass), 1);
    EXPECT_EQ(world->CountEntities(Object::ListenerClass), 0);
    EXPECT_EQ(world->FindEntity("a"), a);
    EXPECT_EQ(world->FindEntity("A"), nullptr);
    EXPECT_EQ(world->FindEntity(""), camera); // the first entity without a name
    a->Release();
    b->Release();
    camera->Release();
}

// Listeners have no list of their own; they are found by class in the entity list's order.
TEST_F(WorldTest, ListenersByIndexAndCount)
{
    Listener* first = new Listener(nullptr);
    Pivot* pivot = Pivot::Create();
    Listener* second = new Listener(nullptr);
    EXPECT_EQ(world->CountEntities(Object::ListenerClass), 2);
    EXPECT_EQ(world->GetEntity(0, Object::ListenerClass), second);
    EXPECT_EQ(world->GetEntity(1, Object::ListenerClass), first);
    EXPECT_EQ(world->GetEntity(2, Object::ListenerClass), nullptr);
    EXPECT_EQ(world->GetEntity(-1, Object::ListenerClass), nullptr);
    second->Release();
    EXPECT_EQ(world->GetEntity(0, Object::ListenerClass), first);
    EXPECT_EQ(world->CountEntities(Object::ListenerClass), 1);
    first->Release();
    pivot->Release();
}

TEST_F(WorldTest, ResizingRebuildsTheOctreeAndNavigationMesh)
{
    Pivot* root = Pivot::Create();
    root->SetPosition(10, 10, 10);
    Pivot* child = Pivot::Create(root);
    world->FlushPendingOctree();
    OctreeNode* octree = world->octree;
    world->SetSize(1024);
    EXPECT_EQ(world->octree, octree);
    for (float size :
         {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        world->SetSize(size);
        EXPECT_EQ(world->GetSize(), 1024);
        EXPECT_EQ(world->octree, octree);
    }
    // The largest size is the largest float whose navigation tiles' cell count (an eighth of it)
    // fits an int32; a larger one is refused with one line, and the world keeps its size and tree.
    const float largest = 17179868160.0f;
    for (float size : {std::nextafter(largest, INFINITY), 3.4e22f, std::numeric_limits<float>::max()})
    {
        lines.lines.clear();
        world->SetSize(size);
        EXPECT_EQ(lines.lines,
                  std::vector<std::string>{"Error: World size " + String(double(size)) +
                                           " is above the largest, 1.71799e+10; the size stays 1024."});
        EXPECT_EQ(world->GetSize(), 1024);
        EXPECT_EQ(world->octree, octree);
    }
    world->SetSize(largest);
    EXPECT_EQ(world->GetSize(), largest);
    EXPECT_EQ(world->GetOctreeLevels(), 34);
    // The navigation mesh keeps to the largest tile Recast builds soundly.
    EXPECT_EQ(world->navmesh->tilesize, 1024);
    EXPECT_EQ(world->navmesh->bounds.size.x, 8192);
    world->SetSize(512);
    EXPECT_EQ(world->GetOctreeLevels(), 9);
    EXPECT_EQ(world->navmesh->bounds.size.x, 512);
    EXPECT_EQ(world->bounds.min, Vec3(-256, -266, -256));
    ASSERT_NE(root->octreenode, nullptr);
    EXPECT_EQ(child->octreenode, nullptr);
    EXPECT_EQ(root->octreenode->levels, 0);
    world->SetSize(1024);
    EXPECT_EQ(world->GetOctreeLevels(), 10);
    EXPECT_NE(root->octreenode, nullptr);
    root->Release();
}

TEST_F(WorldTest, UpdateWalksAndDropsEntities)
{
    Pivot* quiet = Pivot::Create();
    Pivot* hooked = Pivot::Create();
    hooked->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    visited.clear();
    world->Update();
    EXPECT_EQ(visited, std::vector<Object*>{hooked});
    EXPECT_FALSE(quiet->inupdateworld);
    EXPECT_TRUE(hooked->inupdateworld);
    EXPECT_EQ(world->updateworldlist.Size(), 1u);

    // A hook that destroys an entity the walk has not reached: it is not called for it.
    Pivot* victim = Pivot::Create();
    victim->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    Pivot* killer = Pivot::Create();
    killer->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&DestroyDoomed));
    doomed = victim;
    visited.clear();
    world->Update();
    EXPECT_EQ(visited, (std::vector<Object*>{killer, hooked}));
    quiet->Release();
    hooked->Release();
    killer->Release();
}

// The walk calls a singly hooked entity without reading it: every change of its hooks, made
// before or during a walk, must reach the list.
TEST_F(WorldTest, UpdateFollowsHookChanges)
{
    Pivot* later = Pivot::Create();
    later->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    Pivot* changer = Pivot::Create();
    changer->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Unhook));
    unhooked = later;
    visited.clear();
    world->Update();
    EXPECT_EQ(visited, std::vector<Object*>{changer});
    EXPECT_FALSE(later->inupdateworld);
    visited.clear();
    world->Update();
    EXPECT_EQ(visited, (std::vector<Object*>{changer, changer}));
    changer->RemoveHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Unhook));
    changer->RemoveHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    visited.clear();
    world->Update();
    EXPECT_TRUE(visited.empty());
    EXPECT_TRUE(world->updateworldlist.Empty());

    // Many leave and join between walks: the list keeps the newest first.
    std::vector<Pivot*> pivots;
    for (int i = 0; i < 200; ++i)
    {
        pivots.push_back(Pivot::Create());
        pivots.back()->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    }
    world->Update();
    for (int i = 0; i < 200; ++i)
        if (i % 4 != 0)
            pivots[size_t(i)]->RemoveHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    world->Update();
    for (int i = 0; i < 200; i += 4)
        pivots[size_t(i)]->RemoveHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    for (int i = 0; i < 200; i += 2)
        pivots[size_t(i)]->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&Visit));
    std::vector<Object*> expected;
    // Those hooked again while still listed keep their place behind the ones that joined anew.
    for (int i = 198; i > 0; i -= 4)
        expected.push_back(pivots[size_t(i)]);
    for (int i = 196; i >= 0; i -= 4)
        expected.push_back(pivots[size_t(i)]);
    visited.clear();
    world->Update();
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(world->updateworldlist.Size(), 100u);
    for (Pivot* pivot : pivots)
        pivot->Release();
    later->Release();
    changer->Release();
}

TEST_F(WorldTest, RenderDrawsCamerasInTwoPasses)
{
    std::vector<TestCamera*> renders;
    Texture* target = Texture::Create(8, 8);
    TestCamera* targeted = TestCamera::Create();
    ASSERT_TRUE(targeted->SetRenderTarget(target));
    TestCamera* plain = TestCamera::Create();
    TestCamera* hidden = TestCamera::Create();
    hidden->Hide();
    TestCamera* off = TestCamera::Create();
    off->projectionmode = 0;
    // A light's own camera is never rendered by the world.
    TestCamera* light = TestCamera::Create();
    light->islight = true;
    TestCamera* first = TestCamera::Create();
    ASSERT_TRUE(first->SetRenderTarget(target));
    for (TestCamera* camera : {targeted, plain, hidden, off, light, first})
        camera->renders = &renders;
    world->statistics[World::Polygons] = 5;
    world->statistics[World::VegetationCulled] = 7;
    world->Render();
    EXPECT_EQ(renders, (std::vector<TestCamera*>{plain, first, targeted}));
    EXPECT_EQ(world->framecount, 1);
    for (int32_t counter : world->statistics)
        EXPECT_EQ(counter, 0);
    EXPECT_EQ(driver->shaders, std::vector<Shader*>{nullptr});
    world->Render();
    EXPECT_EQ(world->framecount, 2);
    for (TestCamera* camera : {targeted, plain, hidden, off, light, first})
        camera->Release();
    target->Release();
}

// A camera that binds one texture twice in each frame it renders, as the camera current.
class BindingCamera : public TestCamera
{
public:
    Texture* texture = nullptr;

    void Render(Entity* entity) override
    {
        TestCamera::Render(entity);
        Camera::current = this;
        texture->Bind(0);
        texture->Bind(1);
        Camera::current = nullptr;
    }
};

TEST_F(WorldTest, RenderStreamsOneLevelAFrameAndManagesTextures)
{
    std::vector<uint8_t> bytes =
        TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 8, 8, {std::vector<uint8_t>(8 * 8 * 4, 9)}, true)
            .Bytes();
    folder.Write("t.tex", std::string(bytes.begin(), bytes.end()));
    Texture::SetLoadingMode(Texture::Managed);
    Texture* texture = Texture::Load(folder.Path("t.tex"));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pendinglevel, 2); // the coarsest of 4 levels is in
    auto* camera = new BindingCamera;
    camera->texture = texture;
    // The gate opens at the start of each frame and closes behind it: one level per frame, the
    // last one (level 0) included.
    Texture::streamgate = 100;
    for (int32_t pending : {1, 0, -1})
    {
        world->Render();
        EXPECT_EQ(texture->pendinglevel, pending);
        EXPECT_EQ(Texture::streamgate, -1);
        EXPECT_EQ(texture->lastframe, world->framecount);
    }
    // Once a frame the detail of textures unused for more than 3 s goes.
    camera->Hide();
    texture->lastused = Time::GetCurrent() - 3001;
    world->Render();
    EXPECT_EQ(texture->pendinglevel, 2);
    // Binding outside a camera's render (2D drawing after the world's render) stamps the current
    // world's frame: the texture is in use in it.
    texture->lastframe = 0;
    texture->Bind(0);
    EXPECT_EQ(texture->lastframe, world->framecount);
    camera->Release();
    texture->Release();
    Texture::SetLoadingMode(Texture::Instant);
    Texture::streamgate = -1;
}

TEST_F(WorldTest, PostRenderIsNeverRejoined)
{
    Pivot* pivot = Pivot::Create();
    world->Render();
    EXPECT_FALSE(pivot->inpostrender);
    pivot->AddHook(Entity::PostRenderHook, reinterpret_cast<void*>(&Visit));
    visited.clear();
    world->Render();
    EXPECT_TRUE(visited.empty());

    Pivot* fresh = Pivot::Create();
    fresh->AddHook(Entity::PostRenderHook, reinterpret_cast<void*>(&Visit));
    world->Render();
    EXPECT_EQ(visited, std::vector<Object*>{fresh});
    EXPECT_TRUE(fresh->inpostrender);
    pivot->Release();
    fresh->Release();
}

TEST_F(WorldTest, ClearDeletesEveryEntityAndLeavesTheWorldUsable)
{
    Pivot* held = Pivot::Create();
    held->AddRef();
    held->AddRef();
    Pivot::Create(held);
    TestCamera::Create();
    world->Clear();
    EXPECT_TRUE(world->entities.Empty());
    EXPECT_TRUE(world->cameras.Empty());
    EXPECT_TRUE(world->pendingoctree.empty());
    EXPECT_EQ(driver->finishes, 1);
    Pivot* again = Pivot::Create();
    world->FlushPendingOctree();
    EXPECT_NE(again->octreenode, nullptr);
    again->Release();
}

} // namespace Tandrevel
