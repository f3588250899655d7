#include "MapTest.h"

#include "assets/Material.h"
#include "graphics/Camera.h"
#include "graphics/Decal.h"
#include "graphics/DirectionalLight.h"
#include "scene/Asset.h"
#include "sound/Listener.h"
#include "sound/SoundDriver.h"
#include "terrain/Terrain.h"

namespace Tandrevel
{

namespace
{

using Record = SceneWriter::Record;

Record SunRecord(int32_t id, float range)
{
    Record light;
    light.classcode = Object::DirectionalLightClass;
    light.id = id;
    light.name = "sun";
    light.lightrange = range;
    return light;
}

Record At(int32_t classcode, int32_t id, float x, float y, float z)
{
    Record record;
    record.classcode = classcode;
    record.id = id;
    record.position = {x, y, z};
    record.matrix[12] = x;
    record.matrix[13] = y;
    record.matrix[14] = z;
    return record;
}

} // namespace

// The sample scene written at every version loads the same, less what the version lacks.
TEST_F(MapTest, EveryVersionLoadsTheSampleScene)
{
    for (int32_t version = 3; version <= 39; ++version)
    {
        SCOPED_TRACE(version);
        NewWorld();
        lines.lines.clear();
        EXPECT_TRUE(Load(SceneWriter::Sample(version), 0));
        Entity* door = world->FindEntity("door");
        ASSERT_NE(door, nullptr);
        ExpectNear(door->GetPosition(true), Vec3(2, 0, 0));
        EXPECT_EQ(door->GetMass(), 1.0f);
        // The box of its record; from version 29 on the shape comes from its collapsed children,
        // and a collapsed pivot gives none.
        EXPECT_EQ(door->GetShape() != nullptr, version <= 28);
        // Spot and point light, and the collapsed pivot's two children moved up to the door (the
        // collapse flag came with version 29).
        EXPECT_EQ(door->CountChildren(), version > 28 ? 4 : 3);
        Entity* sun = world->FindEntity("sun");
        ASSERT_NE(sun, nullptr);
        EXPECT_EQ(sun->GetClass(), Object::DirectionalLightClass);
        Camera* camera = static_cast<Camera*>(world->GetEntity(0, Object::CameraClass));
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->GetFOV(), 70.0f);
        // Four pivots, three lights, a camera, a listener, the four effects, the decal and the
        // model the static brush was merged into, less the collapsed pivot: the missing model,
        // the joint, the unknown kind and the top-level prefab reference yield nothing.
        EXPECT_EQ(world->CountEntities(), version > 28 ? 14 : 15);
        EXPECT_TRUE(world->brushes.Empty());
        EXPECT_EQ(world->GetAmbientLight().x, version > 15 ? 0.5f : 0.25f);
        EXPECT_EQ(world->posteffects.size(), version > 22 ? 1u : 0u);
        std::vector<std::string> warnings;
        for (const std::string& line : lines.lines)
            if (line.rfind("Warning:", 0) == 0)
                warnings.push_back(line);
        EXPECT_EQ(warnings, std::vector<std::string>{});
    }
}

// The sample program's map: the world block without lightmaps, one directional light, a terrain.
TEST_F(MapTest, WorldLightAndTerrain)
{
    SceneWriter writer;
    writer.settings.ambient = {0.25f, 0.25f, 0.25f, 1};
    writer.settings.size = 2048;
    writer.settings.gravity = -10;
    Record light = SunRecord(1, 1000);
    light.shadowmode = 3;
    writer.records = {light};
    writer.terrain.resolution = 64;
    writer.terrain.scale = {1, 100, 1};
    writer.terrain.heights.resize(64 * 64);
    for (size_t i = 0; i < writer.terrain.heights.size(); ++i)
        writer.terrain.heights[i] = uint16_t(i * 13);
    writer.terrain.layers[1].scale = 4;
    writer.terrain.layers[1].slope = {30, 90, 5};
    ASSERT_TRUE(Load(writer, 0));

    EXPECT_EQ(world->GetSize(), 2048.0f);
    EXPECT_EQ(world->GetGravity().y, -10.0f);
    Entity* sun = world->FindEntity("sun");
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->GetShadowMode(), 3);
    Terrain* terrain = world->terrain;
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->resolution, 64);
    EXPECT_EQ(terrain->GetScale(), Vec3(1, 100, 1));
    for (size_t i = 0; i < writer.terrain.heights.size(); ++i)
        ASSERT_EQ(terrain->heights[i], writer.terrain.heights[i]) << i;
    EXPECT_EQ(terrain->GetLayerScale(1).x, 4.0f);
    EXPECT_EQ(terrain->GetLayerScale(1).y, 4.0f);
    EXPECT_EQ(terrain->GetLayerSlopeConstraints(1), Vec3(30, 90, 5));
}

// A listener record is a listener of the current driver placed under its parent, and its children
// load under it; the sounds are heard from where it stands, at every layout of the transform.
TEST_F(MapTest, ListenerRecordsMakeListenersWithTheirChildren)
{
    SoundDriver* driver = SoundDriver::GetCurrent();
    ASSERT_NE(driver, nullptr);
    for (int32_t version : {20, 39})
    {
        SCOPED_TRACE(version);
        NewWorld();
        SceneWriter writer;
        writer.version = version;
        Record listener = At(Object::ListenerClass, 2, 0, 0, 10);
        listener.name = "ears";
        Record child = At(Object::PivotClass, 3, 1, 0, 0);
        child.name = "hat";
        listener.children = {child};
        Record parent = At(Object::PivotClass, 1, 5, 0, 0);
        parent.children = {listener};
        writer.records = {parent};
        lines.lines.clear();
        ASSERT_TRUE(Load(writer, Asset::LoadQuiet));
        EXPECT_EQ(lines.lines, std::vector<std::string>());

        Entity* ears = world->FindEntity("ears");
        ASSERT_NE(ears, nullptr);
        EXPECT_EQ(ears->GetClass(), Object::ListenerClass);
        EXPECT_EQ(static_cast<Listener*>(ears)->driver, driver);
        ASSERT_NE(ears->GetParent(), nullptr);
        EXPECT_EQ(ears->GetParent()->GetClass(), Object::PivotClass);
        ExpectNear(ears->GetPosition(true), Vec3(5, 0, 10));
        ExpectNear(driver->listenerposition, Vec3(5, 0, 10));
        Entity* hat = world->FindEntity("hat");
        ASSERT_NE(hat, nullptr);
        EXPECT_EQ(hat->GetParent(), ears);
        ExpectNear(hat->GetPosition(true), Vec3(6, 0, 10));
    }
}

// Decal records carry their render modes on brushes, models and terrain from version 39; older
// files show decals on all three. The body's material applies, and no line says they were skipped.
TEST_F(MapTest, DecalRecordsSetTheirRenderModes)
{
    folder.Write("scorch.mat", "blendmode=1\n");
    const struct
    {
        int32_t version;
        std::array<int32_t, 3> written;
        std::array<bool, 3> expected;
    } cases[] = {{39, {0, 1, 0}, {false, true, false}},
                 {39, {5, 0, -1}, {true, false, true}},
                 {38, {0, 0, 0}, {true, true, true}},
                 {20, {0, 0, 0}, {true, true, true}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        NewWorld();
        lines.lines.clear();
        SceneWriter writer;
        writer.version = c.version;
        Record decal = At(Object::DecalClass, 1, 3, 0, 0);
        decal.name = "decal";
        decal.material = "scorch.mat";
        decal.rendermodes = c.written;
        Record holder = At(Object::PivotClass, 2, 0, 0, 0);
        holder.name = "holder";
        holder.children = {decal};
        holder.children[0].id = 3;
        holder.children[0].name = "child";
        writer.records = {decal, holder};
        ASSERT_TRUE(Load(writer, 0));
        for (const char* name : {"decal", "child"})
        {
            auto* loaded = dynamic_cast<Decal*>(world->FindEntity(name));
            ASSERT_NE(loaded, nullptr) << name;
            EXPECT_EQ(loaded->GetRenderMode(Object::BrushClass), c.expected[0]) << name;
            EXPECT_EQ(loaded->GetRenderMode(Object::ModelClass), c.expected[1]) << name;
            EXPECT_EQ(loaded->GetRenderMode(Object::TerrainClass), c.expected[2]) << name;
            ASSERT_NE(loaded->GetMaterial(), nullptr) << name;
            EXPECT_EQ(loaded->GetMaterial()->GetBlendMode(), 1) << name;
        }
        EXPECT_EQ(world->FindEntity("child")->GetParent(), world->FindEntity("holder"));
        ExpectNear(world->FindEntity("decal")->GetPosition(true), Vec3(3, 0, 0));
        for (const std::string& line : lines.lines)
            EXPECT_EQ(line.find("Skipped"), std::string::npos) << line;
    }
}

} // namespace Tandrevel
