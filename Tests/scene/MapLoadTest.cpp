#include "ChunkWriter.h"
#include "MapTest.h"
#include "StreamText.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Vec2.h"
#include "core/Vec4.h"
#include "navigation/NavMesh.h"
#include "physics/Shape.h"
#include "platform/BankStream.h"
#include "scripting/Component.h"
#include "scripting/Connection.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace Tandrevel
{

namespace
{

using Record = SceneWriter::Record;

// Records what the hook form hands on, in order.
void CollectInto(Entity* entity, void* data)
{
    static_cast<std::vector<Entity*>*>(data)->push_back(entity);
}

// Every property type a component script declares, and one the reader does not know.
const char* const TypedScript = "Script.target = nil --entity\n"
                                "Script.missing = nil --entity\n"
                                "Script.nobody = nil --entity\n"
                                "Script.speed = 0 --float\n"
                                "Script.count = 0 --int\n"
                                "Script.pick = 0 --choice\n"
                                "Script.size = Vec2(0) --vec2\n"
                                "Script.offset = Vec3(0) --vec3\n"
                                "Script.plane = Vec4(0) --vec4\n"
                                "Script.tint = Vec4(0) --color\n"
                                "Script.open = false --bool\n"
                                "Script.label = \"\" --string\n"
                                "Script.word = \"\" --choiceedit\n"
                                "Script.file = \"\" --path\n"
                                "Script.other = \"kept\" --sound\n"
                                "function Script:Start() started = (started or '') .. self.label end\n"
                                "function Script:Value(n) return n end\n"
                                "function Script:Take(...) taken = select('#', ...) end\n";

} // namespace

class MapLoadTest : public MapTest
{
protected:
    void SetUp() override
    {
        MapTest::SetUp();
        folder.Write("Scripts/Typed.lua", TypedScript);
    }
};

// The hook form visits children too, never a collapsed entity; a collapsed pivot under a parent at
// (10, 0, 0) leaves its three children with the parent at their global positions.
TEST_F(MapLoadTest, HookAndCollapse)
{
    SceneWriter writer;
    Record parent = Named(1, "parent", 10);
    Record collapsed = Named(2, "collapsed", 1);
    collapsed.collapse = 1;
    for (int32_t i = 0; i < 3; ++i)
        collapsed.children.push_back(Named(3 + i, "child" + std::to_string(i), float(i)));
    parent.children = {collapsed};
    writer.records = {parent, Named(6, "other")};
    folder.Write("m.map", writer.Bytes());
    std::vector<Entity*> hooked;
    ASSERT_TRUE(Map::Load("m.map", CollectInto, &hooked));
    std::vector<std::string> names;
    for (Entity* entity : hooked)
        names.push_back(entity->GetKeyValue("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"parent", "child0", "child1", "child2", "other"}));
    Entity* top = world->FindEntity("parent");
    EXPECT_EQ(top->CountChildren(), 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        Entity* child = world->FindEntity("child" + std::to_string(i));
        EXPECT_EQ(child->GetParent(), top);
        ExpectNear(child->GetPosition(true), Vec3(11.0f + float(i), 0, 0));
    }
    EXPECT_EQ(world->FindEntity("collapsed"), nullptr);
}

// The script form calls the named global with (entity, extra) after every "Start"; an empty name
// is the plain form, and a name that is no function calls nothing.
TEST_F(MapLoadTest, ScriptHook)
{
    SceneWriter writer;
    Record first = Named(1, "a");
    first.scripts = {{"Scripts/Typed.lua", {{"label", "a"}}}};
    Record second = Named(2, "b");
    second.scripts = {{"Scripts/Typed.lua", {{"label", "b"}}}};
    writer.records = {first, second};
    folder.Write("m.map", writer.Bytes());
    Interpreter::ExecuteString("order = '' function hooked(entity, extra) order = order .. '|' .. started .. "
                               "entity.script.label .. tostring(extra == marker) end notafunction = 5");
    Pivot* extra = Pivot::Create();
    Interpreter::PushObject(extra);
    Interpreter::SetGlobal("marker");
    ASSERT_TRUE(Map::Load("m.map", "hooked", extra, Map::LoadScripts));
    // "Start" ran on both before the hook ran on either.
    EXPECT_EQ(Eval("order"), "|abatrue|abbtrue");
    EXPECT_TRUE(Map::Load("m.map", "", extra, Map::LoadScripts));
    EXPECT_TRUE(Map::Load("m.map", "notafunction", extra, Map::LoadScripts));
    EXPECT_EQ(Eval("order"), "|abatrue|abbtrue");
    EXPECT_EQ(Eval("started"), "ababab");
    extra->Release();
}

// A hook that releases an entity not hooked yet and collects skips it; it is deleted when the
// load ends. A hook that clears the world ends the load cleanly.
TEST_F(MapLoadTest, HookReleasesAndClears)
{
    SceneWriter writer;
    writer.records = {Named(1, "a"), Named(2, "b"), Named(3, "c")};
    folder.Write("m.map", writer.Bytes());
    struct Data
    {
        World* world;
        std::vector<std::string> names;
        bool clear;
    } data{world, {}, false};
    auto hook = [](Entity* entity, void* pointer)
    {
        Data& d = *static_cast<Data*>(pointer);
        d.names.push_back(entity->GetKeyValue("name"));
        if (d.clear)
            d.world->Clear();
        else if (Entity* b = d.world->FindEntity("b"); b && entity->GetKeyValue("name") == "a")
        {
            b->Release();
            System::CollectGarbage();
            EXPECT_EQ(b->GetRefCount(), 0);
        }
    };
    ASSERT_TRUE(Map::Load("m.map", hook, &data));
    EXPECT_EQ(data.names, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(world->FindEntity("b"), nullptr);
    data.names.clear();
    data.clear = true;
    ASSERT_TRUE(Map::Load("m.map", hook, &data));
    EXPECT_EQ(data.names, (std::vector<std::string>{"a"}));
    EXPECT_EQ(world->CountEntities(), 0);
}

// Property values by the type the script declares; only the first script is attached, and
// the properties of a second script, and of a first that does not load, go nowhere.
TEST_F(MapLoadTest, ScriptProperties)
{
    SceneWriter writer;
    Record target = Named(7, "target");
    Record record = Named(1, "typed");
    record.scripts = {{"Scripts/Typed.lua",
                       {{"target", "", true, 7},
                        {"missing", "", true, 0},
                        {"nobody", "", true, 99},
                        {"  speed ", "2.5"},
                        {"count", "42"},
                        {"pick", "3"},
                        {"size", "1,2"},
                        {"offset", "1,2,3"},
                        {"plane", "1,2,3,4"},
                        {"tint", "255,128,0,255"},
                        {"open", "1"},
                        {"label", "door"},
                        {"word", "any"},
                        {"file", "scripts/typed.lua"},
                        {"other", "changed"},
                        {"undeclared", "x"}}},
                      {"Scripts/Typed.lua", {{"label", "second"}}}};
    Record unscripted = Named(2, "unscripted");
    unscripted.scripts = {{"", {{"label", "nowhere"}}}, {"Scripts/Typed.lua", {}}};
    Record missing = Named(3, "missing");
    missing.scripts = {{"Scripts/Gone.lua", {{"label", "nowhere"}}}};
    writer.records = {target, record, unscripted, missing};
    ASSERT_TRUE(Load(writer, Map::LoadScripts));

    Entity* typed = world->FindEntity("typed");
    EXPECT_EQ(typed->GetObject("target"), world->FindEntity("target"));
    EXPECT_EQ(typed->GetObject("missing"), nullptr);
    EXPECT_EQ(typed->GetObject("nobody"), nullptr);
    EXPECT_EQ(typed->GetFloat("speed"), 2.5f);
    EXPECT_EQ(typed->GetFloat("count"), 42.0f);
    EXPECT_EQ(typed->GetFloat("pick"), 3.0f);
    EXPECT_EQ(static_cast<Vec2*>(typed->GetObject("size"))->y, 2.0f);
    EXPECT_EQ(*static_cast<Vec3*>(typed->GetObject("offset")), Vec3(1, 2, 3));
    EXPECT_EQ(static_cast<Vec4*>(typed->GetObject("plane"))->w, 4.0f);
    const Vec4 tint = *static_cast<Vec4*>(typed->GetObject("tint"));
    EXPECT_EQ(tint.x, 1.0f);
    EXPECT_NEAR(tint.y, 0.502f, 1e-3f);
    EXPECT_EQ(tint.z, 0.0f);
    EXPECT_TRUE(typed->GetBool("open"));
    EXPECT_EQ(typed->GetString("label"), "door");
    EXPECT_EQ(typed->GetString("word"), "any");
    EXPECT_EQ(typed->GetString("file"), FileSystem::CasedPath("scripts/typed.lua"));
    EXPECT_EQ(typed->GetString("other"), "kept");
    EXPECT_EQ(world->FindEntity("unscripted")->component, nullptr);
    EXPECT_EQ(world->FindEntity("missing")->component, nullptr);
}

// Connections join scripted ends only; argument positions follow the records, 0 and 2 leaving
// nil at 1; past 255 arguments the rest are dropped with a warning.
TEST_F(MapLoadTest, Connections)
{
    SceneWriter writer;
    Record source = Named(1, "source");
    source.scripts = {{"Scripts/Typed.lua", {}}};
    Record target = Named(2, "target");
    target.scripts = {{"Scripts/Typed.lua", {}}};
    Record bare = Named(3, "bare");
    SceneWriter::Connection many{"Many", 2, "Take", {}};
    for (int32_t i = 0; i < 256; ++i)
        many.arguments.push_back({1, "Value"});
    source.connections = {{"Fire", 2, "Take", {{1, "Value"}, {3, "Value"}, {2, "Value"}}},
                          {"Lost", 3, "Take", {{1, "Value"}}},
                          many};
    writer.records = {source, target, bare};
    ASSERT_TRUE(Load(writer, Map::LoadScripts));
    const std::string warning = "Warning: Connection \"Many\" in map \"" + FileSystem::RealPath("m.map") +
                                "\" has more than 255 arguments.";
    EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), warning), lines.lines.end());

    Component* component = world->FindEntity("source")->component;
    ASSERT_EQ(component->outputs.size(), 2u);
    // Newest first: "Many", then "Fire".
    const Connection* fire = component->outputs.back();
    EXPECT_EQ(fire->output, "Fire");
    ASSERT_EQ(fire->arguments.size(), 3u);
    EXPECT_NE(fire->arguments[0].source, nullptr);
    EXPECT_EQ(fire->arguments[1].source, nullptr);
    EXPECT_NE(fire->arguments[2].source, nullptr);
    EXPECT_EQ(component->outputs.front()->arguments.size(), 255u);
    component->CallOutputs("Many");
    EXPECT_EQ(Eval("taken"), "255");
}

// FindEntity walks the ids in order, past the null entry that a reference to an unused id left;
// a prefab reader reads no world, connection, terrain or navigation block and calls no "Start".
TEST_F(MapLoadTest, ReaderFindsAndPrefabMode)
{
    SceneWriter writer;
    writer.settings.ambient = {1, 0, 0, 1};
    Record first = Named(5, "same");
    first.scripts = {{"Scripts/Typed.lua", {{"target", "", true, 2}, {"label", "same"}}}};
    Record second = Named(9, "same");
    writer.records = {second, first};
    writer.terrain.resolution = 64;
    const std::string bytes = writer.Bytes();
    for (bool prefab : {false, true})
    {
        Interpreter::ExecuteString("started = ''");
        BankStream* stream = MemoryStream(bytes);
        Map reader;
        reader.stream = stream;
        reader.prefabmode = prefab;
        ASSERT_TRUE(reader.Read(Map::LoadScripts));
        stream->Release();
        EXPECT_EQ(reader.entities.count(2), 1u);
        EXPECT_EQ(reader.entities[2], nullptr);
        EXPECT_EQ(reader.FindEntity("same"), reader.entities[5]);
        EXPECT_EQ(reader.FindEntity("none"), nullptr);
        EXPECT_EQ(world->GetAmbientLight().x, prefab ? 0.25f : 1.0f);
        EXPECT_EQ(world->terrain != nullptr, !prefab);
        EXPECT_EQ(Eval("started"), prefab ? "" : "same");
        NewWorld();
    }
}

// A map loads from where the stream stands, from a file stream and from memory (read in place),
// with a terrain whose heights come from the stream's bytes; the stream ends past it.
TEST_F(MapLoadTest, StreamsReadFromTheirPosition)
{
    SceneWriter writer;
    writer.records = {Named(1, "first", 3)};
    writer.terrain.resolution = 64;
    writer.terrain.heights.assign(size_t(64) * 64, 0);
    writer.terrain.heights[64 * 2 + 1] = 40000;
    const std::string bytes = writer.Bytes();
    for (const std::string prefix : {"", "head"})
        for (bool fromfile : {true, false})
        {
            const std::string name =
                (fromfile ? "file" : "memory") + std::string(prefix.empty() ? "" : " after a prefix");
            folder.Write("m.map", prefix + bytes);
            Stream* stream = fromfile ? FileSystem::ReadFile("m.map") : MemoryStream(prefix + bytes);
            ASSERT_NE(stream, nullptr) << name;
            stream->Seek(int32_t(prefix.size()));
            EXPECT_TRUE(Map::Load(stream, 0, nullptr, nullptr, name)) << name;
            EXPECT_EQ(stream->GetPos(), stream->GetSize()) << name;
            stream->Release();
            Entity* first = world->FindEntity("first");
            ASSERT_NE(first, nullptr) << name;
            EXPECT_EQ(first->GetPosition(true).x, 3.0f) << name;
            ASSERT_NE(world->terrain, nullptr) << name;
            EXPECT_EQ(world->terrain->heights[64 * 2 + 1], 40000) << name;
            NewWorld();
        }
}

// Without a current world the world block sets nothing; a second map's terrain, an unsupported
// resolution print their lines, and a navigation block of empty tiles none.
TEST_F(MapLoadTest, WorldTerrainAndNavigationLines)
{
    SceneWriter writer;
    writer.settings.ambient = {1, 1, 1, 1};
    writer.terrain.resolution = 64;
    writer.navigationtiles = world->navmesh->GetTilesPerSide();
    writer.tiles.assign(size_t(writer.navigationtiles * writer.navigationtiles), "");
    World::SetCurrent(nullptr);
    EXPECT_TRUE(Load(writer, 0));
    World::SetCurrent(world);
    EXPECT_EQ(world->GetAmbientLight().x, 0.25f);
    EXPECT_EQ(world->terrain, nullptr);

    lines.lines.clear();
    EXPECT_TRUE(Load(writer, 0));
    EXPECT_NE(world->terrain, nullptr);
    // Every tile's present value is 0: no record, nothing to say of the tiles.
    for (const std::string& line : lines.lines)
        EXPECT_EQ(line.find("navigation"), std::string::npos) << line;
    lines.lines.clear();
    writer.navigationtiles = 3;
    EXPECT_TRUE(Load(writer, 0));
    EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "Error: Failed to create terrain."),
              lines.lines.end());
    NewWorld();
    writer.terrain.resolution = 100;
    lines.lines.clear();
    EXPECT_TRUE(Load(writer, 0));
    EXPECT_EQ(world->terrain, nullptr);
    EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "Error: Failed to create terrain."),
              lines.lines.end());
}

// The loaded heights answer picks at once.
TEST_F(MapLoadTest, TerrainPicksMeetTheHeights)
{
    SceneWriter writer;
    writer.terrain.resolution = 64;
    writer.terrain.scale = {1, 100, 1};
    writer.terrain.heights.assign(64 * 64, 32768);
    ASSERT_TRUE(Load(writer, 0));
    PickInfo pick;
    ASSERT_TRUE(world->Pick(Vec3(3, 200, 4), Vec3(3, -200, 4), pick));
    EXPECT_NEAR(pick.position.y, 100.0f * 32768 / 65535, 1e-3f);
    EXPECT_NEAR(world->terrain->GetElevation(3, 4), pick.position.y, 1e-3f);
}

// The kinds with their data and the shapes of step 18: primitives in rigid-body mode only, a
// ".phy" path over the type, a loaded model's hulls or mesh from its file (shared by every
// instance), a limb's own, none for a pivot; the matrix and the stored angles survive the shape.
TEST_F(MapLoadTest, KindsAndShapes)
{
    Model* box = Model::Box();
    Model::Box(box)->SetPosition(3, 0, 0);
    folder.Write("Models/box.mdl", ChunkWriter::Write(box));
    box->Release();
    // A shape file of one sphere: the tag, version 2, one record of kind 4 and its nine floats.
    std::string phy("PHY\0\2\0\0\0\1\0\0\0\4\0\0\0", 16);
    for (float value : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f})
        phy.append(reinterpret_cast<const char*>(&value), 4);
    folder.Write("Shapes/ball.phy", phy);

    auto model = [](int32_t id, const std::string& name, const std::string& path, int32_t type)
    {
        Record record = Named(id, name);
        record.classcode = Object::ModelClass;
        record.path = path;
        record.shapetype = type;
        return record;
    };
    Record hulls = model(1, "hulls", "Models/box.mdl", 5);
    Record limb = model(9, "limb", "", 6);
    limb.limb = 1;
    hulls.children = {limb};
    Record bone;
    bone.classcode = Object::BoneClass;
    bone.limb = 1;
    Record lonely = Named(10, "lonely");
    lonely.children = {bone};
    Record kinematic = Named(11, "kinematic");
    kinematic.shapetype = 1;
    kinematic.physicsmode = 3;
    Record ball = Named(12, "ball");
    ball.shapetype = 1;
    ball.shapepath = "Shapes/ball.phy";
    Record turned = Named(13, "turned");
    turned.shapetype = 1;
    turned.rotation = {0, 180, 0};
    turned.quaternion = {0, 1, 0, 0};
    turned.matrix = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 4, 5, 6, 1};
    turned.position = {4, 5, 6};
    Record spot;
    spot.classcode = Object::SpotLightClass;
    spot.name = "spot";
    spot.lightrange = 12;
    spot.cone = {40, 20};

    SceneWriter writer;
    writer.records = {hulls,
                      model(2, "hulls2", "Models/box.mdl", 5),
                      model(3, "mesh", "Models/box.mdl", 6),
                      model(4, "other", "Models/box.obj", 0),
                      model(5, "gone", "Models/gone.mdl", 0),
                      model(6, "pivot5", "", 5),
                      lonely,
                      kinematic,
                      ball,
                      turned,
                      spot};
    writer.records[5].classcode = Object::PivotClass;
    for (int32_t version : {39, 10})
    {
        SCOPED_TRACE(version);
        writer.version = version;
        lines.lines.clear();
        ASSERT_TRUE(Load(writer, 0));
        Entity* first = world->FindEntity("hulls");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first->GetShape(), nullptr);
        EXPECT_EQ(first->GetShape(), world->FindEntity("hulls2")->GetShape());
        Entity* mesh = world->FindEntity("mesh");
        ASSERT_NE(mesh->GetShape(), nullptr);
        EXPECT_EQ(mesh->GetShape()->kind, Shape::PolyMeshKind);
        Entity* part = world->FindEntity("limb");
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->GetParent(), first);
        EXPECT_NE(part->GetShape(), nullptr);
        EXPECT_NE(part->GetShape(), mesh->GetShape());
        EXPECT_EQ(world->FindEntity("other"), nullptr);
        EXPECT_EQ(world->FindEntity("gone"), nullptr);
        EXPECT_EQ(world->FindEntity("pivot5")->GetShape(), nullptr);
        EXPECT_EQ(world->FindEntity("kinematic")->GetShape(), nullptr);
        EXPECT_EQ(world->FindEntity("ball")->GetShape()->kind, Shape::SphereKind);
        EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "Error: Model limb not found."),
                  lines.lines.end());
        for (const std::string& line : lines.lines)
            EXPECT_EQ(line.find("box.obj"), std::string::npos) << line;
        Entity* turnedentity = world->FindEntity("turned");
        ExpectNear(turnedentity->GetPosition(true), Vec3(4, 5, 6));
        if (version > 34)
        {
            EXPECT_EQ(turnedentity->GetRotation(), Vec3(0, 180, 0));
        }
        Light* light = static_cast<Light*>(world->FindEntity("spot"));
        // No ranges before version 11.
        EXPECT_EQ(light->GetRange().y == 12.0f, version > 10);
        NewWorld();
    }
}

// A type-6 shape is one triangle mesh of the model with its limbs: rays meet it exactly on the
// model's faces, nearest first, and pass between them.
TEST_F(MapLoadTest, MeshShapesMeetTheModelsTriangles)
{
    Model* box = Model::Box();
    Model::Box(box)->SetPosition(3, 0, 0);
    folder.Write("Models/box.mdl", ChunkWriter::Write(box));
    box->Release();
    Record mesh = Named(1, "mesh", 20);
    mesh.classcode = Object::ModelClass;
    mesh.path = "Models/box.mdl";
    mesh.shapetype = 6;
    SceneWriter writer;
    writer.records = {mesh};
    ASSERT_TRUE(Load(writer, 0));
    Shape* shape = world->FindEntity("mesh")->GetShape();
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->kind, Shape::PolyMeshKind);

    struct Ray
    {
        Vec3 p0, p1;
        bool hit;
        Vec3 position, normal;
    };
    const Ray rays[] = {
        {{0.2f, 10, 0.1f}, {0.2f, -10, 0.1f}, true, {0.2f, 0.5f, 0.1f}, {0, 1, 0}},
        {{3.3f, 10, -0.2f}, {3.3f, -10, -0.2f}, true, {3.3f, 0.5f, -0.2f}, {0, 1, 0}},
        {{3.1f, -10, 0.3f}, {3.1f, 10, 0.3f}, true, {3.1f, -0.5f, 0.3f}, {0, -1, 0}},
        {{-10, 0.1f, 0.2f}, {10, 0.1f, 0.2f}, true, {-0.5f, 0.1f, 0.2f}, {-1, 0, 0}},
        {{10, 0.1f, 0.2f}, {-10, 0.1f, 0.2f}, true, {3.5f, 0.1f, 0.2f}, {1, 0, 0}},
        {{1.5f, 10, 0}, {1.5f, -10, 0}, false, {}, {}},
        {{0, 10, 0.7f}, {0, -10, 0.7f}, false, {}, {}},
    };
    for (const Ray& ray : rays)
    {
        SCOPED_TRACE(testing::Message() << ray.p0.x << " " << ray.p0.y << " " << ray.p0.z);
        PickInfo pick;
        ASSERT_EQ(shape->Pick(ray.p0, ray.p1, pick, Vec3(0, 0, 0), true), ray.hit);
        if (!ray.hit)
            continue;
        ExpectNear(pick.position, ray.position, 1e-3f);
        ExpectNear(pick.normal, ray.normal, 1e-3f);
    }
}

// Collapsed models under a parent become one triangle mesh of their faces in the parent's space;
// a model that is not collapsed adds nothing, and the collapsed ones go when the load ends.
TEST_F(MapLoadTest, CollapsedModelsMakeTheirParentsShape)
{
    Model* box = Model::Box();
    folder.Write("Models/cube.mdl", ChunkWriter::Write(box));
    box->Release();
    auto cube = [](int32_t id, const std::string& name, float x, bool collapse)
    {
        Record record = Named(id, name, x);
        record.classcode = Object::ModelClass;
        record.path = "Models/cube.mdl";
        record.collapse = collapse;
        return record;
    };
    Record parent = Named(1, "parent", 10);
    parent.children = {cube(2, "wall", 2, true), cube(3, "plain", -3, false), cube(4, "post", 0, true)};
    parent.children[2].matrix[13] = 4;
    SceneWriter writer;
    writer.records = {parent};
    ASSERT_TRUE(Load(writer, 0));

    Entity* top = world->FindEntity("parent");
    Shape* shape = top->GetShape();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->kind, Shape::PolyMeshKind);
    std::unique_ptr<Surface, Object::Releaser> triangles(
        shape->GetTrianglesInAABB(AABB(-100, -100, -100, 100, 100, 100)));
    ASSERT_NE(triangles, nullptr);
    EXPECT_EQ(triangles->CountTriangles(), 24);
    Vec3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    for (int32_t i = 0; i < triangles->CountVertices(); ++i)
    {
        const Vec3 p = triangles->GetVertexPosition(i);
        low = Vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    ExpectNear(low, Vec3(-0.5f, -0.5f, -0.5f));
    ExpectNear(high, Vec3(2.5f, 4.5f, 0.5f));
    EXPECT_EQ(world->FindEntity("wall"), nullptr);
    EXPECT_EQ(world->FindEntity("post"), nullptr);
    ASSERT_NE(world->FindEntity("plain"), nullptr);
    EXPECT_EQ(world->FindEntity("plain")->GetParent(), top);
}

// Children are ordered by their stored sibling index, greater first, and those of equal index
// keep their order: each child read is put first, and the model's own limbs (index 0) stay in
// file order behind the records' children.
TEST_F(MapLoadTest, ChildrenSortStably)
{
    Model* pair = Model::Box();
    Model::Box(pair)->SetPosition(1, 0, 0);
    Model::Box(pair)->SetPosition(2, 0, 0);
    folder.Write("Models/pair.mdl", ChunkWriter::Write(pair));
    pair->Release();
    Record model = Named(1, "pair");
    model.classcode = Object::ModelClass;
    model.path = "Models/pair.mdl";
    model.children = {Named(2, "p0"), Named(3, "p1")};
    SceneWriter writer;
    writer.records = {model};
    ASSERT_TRUE(Load(writer, 0));
    Entity* top = world->FindEntity("pair");
    ASSERT_EQ(top->CountChildren(), 4);
    EXPECT_EQ(top->GetChild(0)->GetKeyValue("name"), "p1");
    EXPECT_EQ(top->GetChild(1)->GetKeyValue("name"), "p0");
    ExpectNear(top->GetChild(2)->GetPosition(), Vec3(1, 0, 0));
    ExpectNear(top->GetChild(3)->GetPosition(), Vec3(2, 0, 0));
}

} // namespace Tandrevel
