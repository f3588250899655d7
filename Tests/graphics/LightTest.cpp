#include "EngineError.h"
#include "TestCamera.h"
#include "TestGraphicsDriver.h"
#include "ValueExpect.h"
#include "WorldFixture.h"

#include "assets/Surface.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "scene/OctreeNode.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Tandrevel
{
namespace
{

template <class T> using Held = std::unique_ptr<T, Object::Releaser>;

// Light tests run on the graphics driver without GL, in a fresh current world.
class LightTest : public WorldFixture
{
protected:
    // An entity that casts shadows as a model does: a unit box at the position.
    static Held<Pivot> Caster(const Vec3& position, int32_t mode)
    {
        Held<Pivot> caster(Pivot::Create());
        caster->classcode = Object::ModelClass;
        caster->shadowflag = true;
        caster->SetPickMode(Entity::BoxPick);
        caster->SetPickBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
        caster->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
        caster->SetPosition(position);
        caster->SetShadowMode(mode);
        return caster;
    }

};

TEST_F(LightTest, Defaults)
{
    Held<SpotLight> spot(SpotLight::Create());
    Held<PointLight> point(PointLight::Create());
    Held<DirectionalLight> directional(DirectionalLight::Create());
    struct Case
    {
        Light* light;
        int32_t code;
        const char* name;
        Vec2 range;
        int32_t mapsize;
        Vec2 offset0;
        bool occlusion;
    };
    const Case cases[] = {
        {spot.get(), Object::SpotLightClass, "SpotLight", Vec2(0.02f, 10), 512, Vec2(0.01f, 0.98f), true},
        {point.get(), Object::PointLightClass, "PointLight", Vec2(0.02f, 5), 512, Vec2(0, 0.98f), true},
        {directional.get(), Object::DirectionalLightClass, "DirectionalLight", Vec2(-150, 150), 2048,
         Vec2(0.1f, 1), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.light->GetClass(), c.code);
        EXPECT_EQ(c.light->GetClassName(), c.name);
        EXPECT_EQ(c.light->GetRange().x, c.range.x) << c.name;
        EXPECT_EQ(c.light->GetRange().y, c.range.y) << c.name;
        EXPECT_EQ(c.light->GetShadowMapSize(), c.mapsize);
        EXPECT_EQ(c.light->GetShadowOffset(0).x, c.offset0.x);
        EXPECT_EQ(c.light->GetShadowOffset(0).y, c.offset0.y);
        EXPECT_EQ(c.light->GetOcclusionCullingMode(), c.occlusion);
        EXPECT_EQ(c.light->GetShadowMode(), 3);
        EXPECT_EQ(c.light->GetShadowSoftness(), 1.0f);
        EXPECT_TRUE(c.light->redraw[0] && c.light->redraw[1] && c.light->redraw[2]);
        EXPECT_TRUE(c.light->islight);
        EXPECT_EQ(c.light->GetCollisionType(), 0);
        EXPECT_EQ(c.light->clearmode, 0);
    }
    EXPECT_EQ(spot->GetConeAngles().x, 45.0f);
    EXPECT_EQ(spot->GetConeAngles().y, 35.0f);
    EXPECT_EQ(spot->occlusiongroup, 1);
    EXPECT_EQ(point->occlusiongroup, 1);
    EXPECT_EQ(directional->GetShadowOffset(3).x, 0.75f);
    EXPECT_EQ(directional->stageranges[3], 80.0f);
    // Every light joins the world's list, newest first.
    EXPECT_EQ(world->lights.Front(), directional.get());
    EXPECT_EQ(world->lights.Size(), 3u);
}

TEST_F(LightTest, BoundsAndPointTests)
{
    Held<SpotLight> spot(SpotLight::Create());
    EXPECT_TRUE(Near(spot->GetAABB(Entity::LocalAABB).min, Vec3(-10, -10, 0), 1e-4f));
    EXPECT_TRUE(Near(spot->GetAABB(Entity::LocalAABB).max, Vec3(10, 10, 10), 1e-4f));
    EXPECT_TRUE(spot->IntersectsPoint(Vec3(0, 0, 5), 0));
    EXPECT_TRUE(spot->IntersectsPoint(Vec3(4.9f, 0, 5), 0));
    EXPECT_FALSE(spot->IntersectsPoint(Vec3(5.2f, 0, 5), 0));
    EXPECT_FALSE(spot->IntersectsPoint(Vec3(0, 0, 10.5f), 0));
    EXPECT_FALSE(spot->IntersectsPoint(Vec3(0, 0, -1), 0));

    // The occlusion test's cone: the apex, 16 points round the far end, 30 triangles.
    auto* cone = static_cast<Surface*>(spot->GetMesh());
    ASSERT_NE(cone, nullptr);
    EXPECT_EQ(cone->CountVertices(), 17);
    EXPECT_EQ(cone->CountTriangles(), 30);
    EXPECT_TRUE(Near(cone->GetVertexPosition(1), Vec3(10, 0, 10), 1e-4f));
    // The same angles change nothing; others rebuild the bounds and the cone, and let the old cone
    // go (the test holds it, so its address cannot come back for the new one).
    spot->SetConeAngles(45, 35);
    EXPECT_EQ(spot->GetMesh(), cone);
    cone->AddRef();
    spot->SetConeAngles(30, 20);
    auto* narrow = static_cast<Surface*>(spot->GetMesh());
    ASSERT_NE(narrow, nullptr);
    EXPECT_NE(narrow, cone);
    EXPECT_EQ(cone->GetRefCount(), 1) << "only the test holds the old cone";
    cone->Release();
    EXPECT_EQ(narrow->CountVertices(), 17);
    EXPECT_EQ(narrow->CountTriangles(), 30);
    EXPECT_TRUE(Near(narrow->GetVertexPosition(1), Vec3(5.7735f, 0, 10), 1e-3f));
    EXPECT_NEAR(spot->GetAABB(Entity::LocalAABB).max.x, 5.7735f, 1e-3f);

    Held<PointLight> point(PointLight::Create());
    point->SetPosition(10, 0, 0);
    EXPECT_TRUE(Near(point->GetAABB(Entity::GlobalAABB).min, Vec3(5, -5, -5), 1e-5f));
    EXPECT_TRUE(point->IntersectsPoint(Vec3(14.5f, 0, 0), 0));
    EXPECT_FALSE(point->IntersectsPoint(Vec3(15, 0, 0), 0));
    // The occlusion test's sphere: the 16-sided sphere builder's at radius far, no normals.
    auto sphereradius = [&](float far)
    {
        auto* sphere = static_cast<Surface*>(point->GetMesh());
        ASSERT_NE(sphere, nullptr);
        EXPECT_EQ(sphere->CountVertices(), 1984);
        EXPECT_EQ(sphere->CountTriangles(), 960);
        for (int32_t v = 0; v < sphere->CountVertices(); v += 97)
        {
            EXPECT_NEAR(sphere->GetVertexPosition(v).Length(), far, 1e-4f * far) << v;
            EXPECT_EQ(sphere->GetVertexNormal(v), Vec3()) << v;
        }
    };
    sphereradius(5);
    point->SetRange(10);
    EXPECT_EQ(point->GetRange().x, 0.02f);
    EXPECT_TRUE(Near(point->GetAABB(Entity::GlobalAABB).max, Vec3(20, 10, 10), 1e-5f));
    sphereradius(10);
}

TEST_F(LightTest, ShadowSettings)
{
    Held<PointLight> light(PointLight::Create());
    light->redraw[1] = light->redraw[2] = false;
    light->InvalidateShadows(Light::Static);
    EXPECT_FALSE(light->redraw[1] || light->redraw[2]);
    light->SetShadowOffset(0.5f, 0.25f, 2);
    EXPECT_EQ(light->GetShadowOffset(2).y, 0.25f);
    EXPECT_TRUE(light->redraw[2]);
    // Stages outside 0 to 3 are ignored.
    light->SetShadowOffset(1, 1, 4);
    light->SetShadowOffset(1, 1, -1);
    EXPECT_EQ(light->GetShadowOffset(4).x, 0.0f);
    EXPECT_EQ(light->GetShadowOffset(-1).y, 0.0f);

    // Shadow maps: a mode without a bit drops its set; a new map size drops both.
    light->SetShadowMode(Light::Static);
    EXPECT_EQ(light->GetShadowMode(), Light::Static);
    light->redraw[1] = light->redraw[2] = false;
    light->SetShadowMode(Light::Static);
    EXPECT_FALSE(light->redraw[1]);
    light->SetShadowMode(3);
    EXPECT_TRUE(light->redraw[1] && light->redraw[2]);
    light->SetShadowMapSize(1024);
    EXPECT_EQ(light->GetShadowMapSize(), 1024);

    // The world's light quality marks the shadows of every light with a shadow mode.
    Held<SpotLight> unshadowed(SpotLight::Create());
    unshadowed->SetShadowMode(0);
    light->redraw[2] = unshadowed->redraw[2] = false;
    world->SetLightQuality(2);
    EXPECT_TRUE(light->redraw[2]);
    EXPECT_FALSE(unshadowed->redraw[2]);
}

TEST_F(LightTest, DrawQueuesForTheLightingPass)
{
    Held<SpotLight> spot(SpotLight::Create());
    Held<PointLight> point(PointLight::Create());
    Held<TestCamera> camera(TestCamera::Create());
    spot->Draw(camera.get(), false, false);
    point->Draw(camera.get(), false, false);
    EXPECT_EQ(camera->visiblespotlights, std::vector<Entity*>{spot.get()});
    EXPECT_EQ(camera->visiblepointlights, std::vector<Entity*>{point.get()});
    EXPECT_EQ(spot->GetRefCount(), 2);
    // Nothing for a camera without deferred lighting, or for a light.
    camera->ClearVisibleLights();
    EXPECT_EQ(spot->GetRefCount(), 1);
    camera->SetLightingMode(0);
    spot->Draw(camera.get(), false, false);
    EXPECT_TRUE(camera->visiblespotlights.empty());
    Held<PointLight> other(PointLight::Create());
    spot->Draw(other.get(), false, false);
    EXPECT_TRUE(other->visiblespotlights.empty());
    // A light the camera still lists outlives its own release.
    camera->SetLightingMode(1);
    point->Draw(camera.get(), false, false);
    PointLight* listed = point.release();
    listed->Release();
    EXPECT_EQ(listed->GetRefCount(), 1);
    camera.reset();
}

TEST_F(LightTest, PointLightIsListedOnceInItsNode)
{
    Held<PointLight> light(PointLight::Create());
    light->SetPosition(100, 0, 100);
    world->FlushPendingOctree();
    OctreeNode* node = light->octreenode;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->lights.Size(), 1u);
    light->SetPosition(-300, 0, -300);
    world->FlushPendingOctree();
    size_t listed = 0;
    std::vector<OctreeNode*> nodes = {world->octree};
    while (!nodes.empty())
    {
        OctreeNode* n = nodes.back();
        nodes.pop_back();
        for (Entity* entry : n->lights)
            listed += entry == light.get();
        for (auto& plane : n->children)
            for (auto& row : plane)
                for (OctreeNode* child : row)
                    if (child)
                        nodes.push_back(child);
    }
    EXPECT_EQ(listed, 1u);
    OctreeNode* now = light->octreenode;
    light.reset();
    EXPECT_EQ(now->lights.Size(), 0u);
}

TEST_F(LightTest, CopiesKeepTheirOwnLightSettings)
{
    Held<SpotLight> spot(SpotLight::Create());
    spot->SetConeAngles(20, 10);
    spot->SetRange(0.5f, 30);
    spot->SetPosition(1, 2, 3);
    for (bool instance : {false, true})
    {
        Held<SpotLight> copy(static_cast<SpotLight*>(instance ? spot->Instance() : spot->Copy()));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetClass(), Object::SpotLightClass);
        EXPECT_EQ(copy->GetConeAngles().x, 45.0f);
        EXPECT_EQ(copy->GetConeAngles().y, 35.0f);
        EXPECT_EQ(copy->GetRange().y, 30.0f);
        EXPECT_EQ(copy->GetPosition(), Vec3(1, 2, 3));
    }
    Held<DirectionalLight> directional(DirectionalLight::Create());
    Held<Entity> copy(directional->Copy());
    EXPECT_EQ(copy->GetClass(), Object::DirectionalLightClass);
}

TEST_F(LightTest, DirectionalLightViewsThroughItsShadowCamera)
{
    Held<DirectionalLight> light(DirectionalLight::Create());
    EXPECT_EQ(light->GetViewer(), light.get());
    Held<Camera> camera(Camera::Create());
    light->shadowcamera = camera.get();
    EXPECT_EQ(light->GetViewer(), camera.get());
    camera.reset();
    EXPECT_EQ(light->shadowcamera, nullptr);
    EXPECT_EQ(light->GetViewer(), light.get());
}

// Entity shadow mode against the light's: only an exact Static or Dynamic caster is linked, into
// the set of its mode.
// The light's own changes redraw both map sets, since a static map shows the light's pose, range,
// cone and size too; a caster's move redraws only what its mode says.
TEST_F(LightTest, OwnChangesRedrawBothMapSets)
{
    Held<SpotLight> light(SpotLight::Create());
    struct Case
    {
        const char* name;
        void (*change)(SpotLight* light, World* world);
    };
    const Case cases[] = {
        {"pose", [](SpotLight* l, World*) { l->SetPosition(1.0f, 2.0f, 3.0f); }},
        {"turn", [](SpotLight* l, World*) { l->SetRotation(10.0f, 20.0f, 0.0f); }},
        {"range", [](SpotLight* l, World*) { l->SetRange(20.0f); }},
        {"cone", [](SpotLight* l, World*) { l->SetConeAngles(40.0f, 30.0f); }},
        {"map size", [](SpotLight* l, World*) { l->SetShadowMapSize(256); }},
        {"light quality", [](SpotLight*, World* w) { w->SetLightQuality(w->GetLightQuality() == 0 ? 2 : 0); }},
    };
    for (const Case& c : cases)
    {
        light->redraw[1] = light->redraw[2] = false;
        c.change(light.get(), world);
        EXPECT_TRUE(light->redraw[1] && light->redraw[2]) << c.name;
    }

    // Casters: a static one moving redraws nothing, a dynamic one the dynamic set.
    Held<Pivot> still = Caster(Vec3(1, 2, 8), Light::Static);
    Held<Pivot> moving = Caster(Vec3(1, 2, 9), Light::Dynamic);
    world->UpdateShadowList();
    ASSERT_EQ(light->staticcasters.count(still.get()), 1u);
    ASSERT_EQ(light->dynamiccasters.count(moving.get()), 1u);
    light->redraw[1] = light->redraw[2] = false;
    still->SetPosition(1.1f, 2.0f, 8.0f);
    EXPECT_FALSE(light->redraw[1] || light->redraw[2]);
    moving->SetPosition(1.1f, 2.0f, 9.0f);
    EXPECT_FALSE(light->redraw[1]);
    EXPECT_TRUE(light->redraw[2]);
}

// The casters are collected with the cone's own frustum, from construction on: a spot light of
// outer angle 60 takes a caster 55 degrees off its axis before anything renders it.
TEST_F(LightTest, SpotLightCollectsWithItsCone)
{
    Held<SpotLight> light(SpotLight::Create());
    EXPECT_NEAR(light->GetFOV(), 90.0f, 1e-3f);
    light->SetConeAngles(60.0f, 50.0f);
    EXPECT_NEAR(light->GetFOV(), 120.0f, 1e-3f);
    const float off = 55.0f * 3.14159265f / 180.0f;
    Held<Pivot> caster = Caster(Vec3(std::sin(off) * 5.0f, 0.0f, std::cos(off) * 5.0f), Light::Static);
    light->RegisterShadowCaster();
    EXPECT_EQ(light->staticcasters.count(caster.get()), 1u);
    // A cone no map can show keeps the field of view it had.
    for (float outer : {0.0f, 90.0f, -10.0f, 120.0f})
    {
        light->SetConeAngles(outer, 10.0f);
        EXPECT_FALSE(light->HasShadowCone()) << outer;
        EXPECT_NEAR(light->GetFOV(), 120.0f, 1e-3f) << outer;
    }
}

// Spot and point maps by light quality, held to 1 .. the driver's limit.
TEST(ShadowMapSizeTest, EdgesByQualityAndLimit)
{
    struct Case
    {
        int32_t size, quality, limit, edge;
    };
    const Case cases[] = {
        {512, 0, 16384, 256},  {512, 1, 16384, 512},       {512, 2, 16384, 1024},   {512, 2, 600, 600},
        {0, 1, 16384, 1},      {-5, 0, 16384, 1},           {-5, 2, 16384, 1},       {1000000, 1, 16384, 16384},
        {1000000, 2, 8192, 8192}, {2147483647, 2, 16384, 16384}, {1, 0, 16384, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Light::MapEdge(c.size, c.quality, c.limit), c.edge) << c.size << " " << c.quality;
}

TEST_F(LightTest, CastersByMode)
{
    struct Case
    {
        int32_t entity, light;
        bool linked;
    };
    const Case cases[] = {
        {1, 1, true}, {1, 2, false}, {1, 3, true},  {2, 1, false}, {2, 2, true},
        {2, 3, true}, {3, 1, false}, {3, 2, false}, {3, 3, false}, {0, 3, false},
    };
    for (const Case& c : cases)
    {
        Held<SpotLight> light(SpotLight::Create());
        light->SetShadowMode(c.light);
        Held<Pivot> caster = Caster(Vec3(0, 0, 5), c.entity);
        world->UpdateShadowList();
        const bool inStatic = light->staticcasters.count(caster.get()) > 0;
        const bool inDynamic = light->dynamiccasters.count(caster.get()) > 0;
        EXPECT_EQ(inStatic || inDynamic, c.linked) << c.entity << " " << c.light;
        EXPECT_EQ(caster->shadowlinks.count(light.get()) > 0, c.linked);
        if (c.linked)
        {
            EXPECT_EQ(inDynamic, c.entity == Light::Dynamic);
        }
        // The light's own collection agrees.
        light->RegisterShadowCaster();
        EXPECT_EQ(light->staticcasters.size() + light->dynamiccasters.size(), c.linked ? 1u : 0u);
    }
}

TEST_F(LightTest, CastersFollowMovesAndHiding)
{
    Held<SpotLight> light(SpotLight::Create());
    Held<Pivot> caster = Caster(Vec3(0, 0, -20), Light::Dynamic);
    world->UpdateShadowList();
    EXPECT_TRUE(light->dynamiccasters.empty());
    // Moved into the cone: linked when the world drains its shadow-update list.
    caster->SetPosition(0, 0, 5);
    world->UpdateShadowList();
    EXPECT_EQ(light->dynamiccasters.count(caster.get()), 1u);
    light->redraw[2] = false;
    // Moved out: unlinked, and the light redraws.
    caster->SetPosition(0, 0, -20);
    EXPECT_TRUE(light->dynamiccasters.empty());
    EXPECT_TRUE(caster->shadowlinks.empty());
    EXPECT_TRUE(light->redraw[2]);
    caster->SetPosition(0, 0, 5);
    world->UpdateShadowList();
    ASSERT_EQ(light->dynamiccasters.size(), 1u);
    caster->Hide();
    EXPECT_TRUE(light->dynamiccasters.empty());
    world->UpdateShadowList();
    light->RegisterShadowCaster();
    EXPECT_TRUE(light->dynamiccasters.empty());
    caster->Show();
    world->UpdateShadowList();
    EXPECT_EQ(light->dynamiccasters.size(), 1u);

    // A child under a hidden parent is never linked, by either side.
    Held<Pivot> parent = Caster(Vec3(0, 0, 4), Light::Dynamic);
    Held<Pivot> child = Caster(Vec3(0, 0, 6), Light::Dynamic);
    child->SetParent(parent.get());
    parent->Hide();
    world->UpdateShadowList();
    light->RegisterShadowCaster();
    EXPECT_EQ(light->dynamiccasters.count(child.get()), 0u);
    EXPECT_EQ(light->dynamiccasters.count(parent.get()), 0u);
    EXPECT_EQ(light->dynamiccasters.count(caster.get()), 1u);

    // A directional light keeps no casters.
    Held<DirectionalLight> sun(DirectionalLight::Create());
    sun->RegisterShadowCaster();
    EXPECT_TRUE(sun->staticcasters.empty() && sun->dynamiccasters.empty());
}

// A light collects its casters again every lit frame: a caster that stays keeps its link, one no
// longer found is unlinked, and one whose mode changed meanwhile moves to the other set.
TEST_F(LightTest, CollectingAgainKeepsWhatStaysAndUnlinksTheRest)
{
    Held<PointLight> light(PointLight::Create());
    Held<Pivot> stays = Caster(Vec3(0, 0, 1), Light::Dynamic);
    Held<Pivot> leaves = Caster(Vec3(0, 1, 0), Light::Dynamic);
    Held<Pivot> turns = Caster(Vec3(1, 0, 0), Light::Dynamic);
    world->UpdateShadowList();
    light->RegisterShadowCaster();
    ASSERT_EQ(light->dynamiccasters.size(), 3u);
    // Written directly, so that neither entity unlinks itself: only the collection can notice.
    leaves->hidden = true;
    turns->shadowmode = Light::Static;
    light->RegisterShadowCaster();
    light->RegisterShadowCaster();
    EXPECT_EQ(light->dynamiccasters.size(), 1u);
    EXPECT_EQ(light->dynamiccasters.count(stays.get()), 1u);
    EXPECT_EQ(light->staticcasters.size(), 1u);
    EXPECT_EQ(light->staticcasters.count(turns.get()), 1u);
    ASSERT_EQ(stays->shadowlinks.count(light.get()), 1u);
    EXPECT_EQ(stays->shadowlinks[light.get()], Light::Dynamic);
    ASSERT_EQ(turns->shadowlinks.count(light.get()), 1u);
    EXPECT_EQ(turns->shadowlinks[light.get()], Light::Static);
    EXPECT_TRUE(leaves->shadowlinks.empty());
    // A light that casts no more shadow unlinks everything.
    light->shadowmode = 0;
    light->RegisterShadowCaster();
    EXPECT_TRUE(light->dynamiccasters.empty() && light->staticcasters.empty());
    EXPECT_TRUE(stays->shadowlinks.empty() && turns->shadowlinks.empty());
}

TEST_F(LightTest, CasterWalksSkipWhatCastsNoMore)
{
    for (bool spot : {true, false})
    {
        Held<Light> light(spot ? static_cast<Light*>(SpotLight::Create()) : PointLight::Create());
        std::vector<Held<Pivot>> casters;
        for (int i = 0; i < 3; ++i)
        {
            casters.push_back(Caster(Vec3(0, 0, 3.0f + i), Light::Dynamic));
            casters.back()->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(&RecordDraw));
        }
        world->UpdateShadowList();
        ASSERT_EQ(light->dynamiccasters.size(), 3u);
        // A caster whose mode became 0 after the collection, as a script in the pass may leave it.
        casters[0]->shadowmode = 0;
        drawn.clear();
        light->passbits = Light::Dynamic;
        light->CollectVisibleEntities();
        // The spot walk skips it and draws the next; the point walk draws it.
        EXPECT_EQ(drawn.size(), spot ? 2u : 3u);
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), casters[0].get()), spot ? 0 : 1);
    }
}

// A draw that releases another caster and the light itself leaves nothing freed behind.
TEST_F(LightTest, ReleasesDuringAWalk)
{
    static Entity* victim = nullptr;
    static Light* doomed = nullptr;
    Held<Pivot> first = Caster(Vec3(0, 0, 3), Light::Dynamic);
    Pivot* second = Caster(Vec3(0, 0, 4), Light::Dynamic).release();
    SpotLight* light = SpotLight::Create();
    world->UpdateShadowList();
    ASSERT_EQ(light->dynamiccasters.size(), 2u);
    victim = second;
    doomed = light;
    void (*hook)(Entity*, Camera*) = [](Entity*, Camera*)
    {
        if (victim)
            victim->Release();
        victim = nullptr;
    };
    first->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(hook));
    second->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(hook));
    light->passbits = Light::Dynamic;
    Entity::lightpass = false;
    light->CollectVisibleEntities();
    EXPECT_EQ(light->dynamiccasters.size(), 1u);
    // Destroyed during a shadow pass, the light still unlinks its casters.
    Entity::lightpass = true;
    doomed->Release();
    Entity::lightpass = false;
    EXPECT_TRUE(first->shadowlinks.empty());
}

TEST_F(LightTest, ScriptsSeeTheLightClasses)
{
    Held<SpotLight> spot(SpotLight::Create());
    Held<PointLight> point(PointLight::Create());
    Held<DirectionalLight> directional(DirectionalLight::Create());
    for (Light* light : {static_cast<Light*>(spot.get()), static_cast<Light*>(point.get()),
                         static_cast<Light*>(directional.get())})
    {
        Interpreter::PushObject(light);
        Interpreter::SetGlobal("light");
        EXPECT_EQ(Eval("tolua.type(light)"), light->GetClassName());
    }
    Interpreter::ExecuteString("light = nil");
}

TEST_F(LightTest, ColoursIntensitiesAndShadowModes)
{
    Held<Pivot> parent(Pivot::Create());
    Held<Pivot> child(Pivot::Create(parent.get()));
    parent->SetColor(0.5f, 0.25f, 0.125f, 0.75f, 1, true);
    EXPECT_EQ(child->GetColor(1), Vec4(0.5f, 0.25f, 0.125f, 0.75f));
    parent->SetColor(Vec4(1, 0, 0, 0.5f));
    parent->SetColor(0, 1, 0);
    EXPECT_EQ(parent->GetColor(), Vec4(0, 1, 0, 0.5f));
    EXPECT_EQ(child->GetColor(), Vec4(1, 1, 1, 1));
    parent->SetIntensity(2, 2, true);
    EXPECT_EQ(child->GetIntensity(2), 2.0f);
    EXPECT_EQ(parent->GetIntensity(0), 1.0f);
    for (int32_t mode : {-1, 3})
    {
        EXPECT_EQ(EngineError([&] { parent->SetColor(1, 1, 1, 1, mode); }),
                  "Error: Color index out of range.");
        EXPECT_EQ(EngineError([&] { parent->GetColor(mode); }), "Error: Color index out of range.");
        EXPECT_EQ(EngineError([&] { parent->SetIntensity(1, mode); }), "Error: Color index out of range.");
        EXPECT_EQ(EngineError([&] { parent->GetIntensity(mode); }), "Error: Color index out of range.");
    }
    EXPECT_EQ(parent->GetColor(), Vec4(0, 1, 0, 0.5f));

    // Mode 3 stays 3 on a light and on a caster, which then links with no light.
    Held<PointLight> light(PointLight::Create());
    light->SetShadowMode(3);
    EXPECT_EQ(light->GetShadowMode(), 3);
    Held<Pivot> caster = Caster(Vec3(0, 0, 1), 3);
    EXPECT_EQ(caster->GetShadowMode(), 3);
    world->UpdateShadowList();
    EXPECT_TRUE(caster->shadowlinks.empty());
    // The same mode again queues nothing.
    caster->SetShadowMode(3);
    EXPECT_FALSE(caster->shadowqueued);
}

} // namespace
} // namespace Tandrevel
