#include "SceneWriter.h"
#include "TestCamera.h"
#include "WorldFixture.h"

#include "assets/Model.h"
#include "scene/Pivot.h"

#include <set>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

class MapBindingTest : public WorldFixture
{
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        marker = Pivot::Create();
        Interpreter::PushObject(marker);
        Interpreter::SetGlobal("marker");
        Interpreter::PushObject(world);
        Interpreter::SetGlobal("world");
        Interpreter::ExecuteString(
            "count, good, visited = 0, true, {} "
            "function hook(entity, extra) count = count + 1 visited[entity] = true "
            "good = good and entity ~= nil and extra == marker end "
            "function visible(camera, entity, extra) count = count + 1 visited[entity] = true "
            "good = good and camera == viewer and entity ~= nil and extra == marker end "
            "function bare(entity, extra) count = count + 1 good = good and extra == nil end "
            "function SameSet(a, b) for k in pairs(a) do if not b[k] then return false end end "
            "for k in pairs(b) do if not a[k] then return false end end return true end");
    }

    // The entities a C++ walk reached, as the script's set "reached".
    static void SetReached(const std::set<Entity*>& entities)
    {
        Interpreter::NewTable();
        for (Entity* entity : entities)
        {
            Interpreter::PushObject(entity);
            Interpreter::PushBool(true);
            Interpreter::SetTable(-3);
        }
        Interpreter::SetGlobal("reached");
    }

    void TearDown() override
    {
        marker->Release();
        WorldFixture::TearDown();
    }

    Pivot* marker = nullptr;
};

// Both forms load a map the sandbox lets the script read and give back what they were given; the
// hook form calls the named global for each entity kept, with the extra object.
TEST_F(MapBindingTest, ScriptsLoadMapsInBothForms)
{
    SceneWriter writer;
    SceneWriter::Record first, second;
    first.id = 1;
    second.id = 2;
    first.children = {second};
    writer.records = {first};
    folder.Write("m.map", writer.Bytes());
    const int before = world->CountEntities();

    EXPECT_EQ(Eval("table.concat({tostring(Map:Load('m.map', 'hook', marker)), select(2, Map:Load('m.map', "
                   "'hook', marker))}, ' ')"),
              "true m.map hook");
    EXPECT_EQ(Eval("count"), "4");
    EXPECT_EQ(Eval("good"), "true");
    EXPECT_EQ(Eval("table.concat({tostring(Map:Load('m.map')), select(2, Map:Load('m.map'))}, ' ')"),
              "true m.map");
    EXPECT_EQ(world->CountEntities(), before + 8);
    EXPECT_EQ(Eval("count"), "4");

    // A missing file, and one outside what the sandbox reads: false, nothing made or called.
    for (const char* path : {"missing.map", "/etc/hostname"})
        EXPECT_EQ(Eval(std::string("table.concat({tostring(Map:Load('") + path +
                       "', 'hook')), select(2, Map:Load('" + path + "', 'hook'))}, ' ')"),
                  std::string("false ") + path + " hook");
    EXPECT_EQ(Eval("count"), "4");
    EXPECT_EQ(world->CountEntities(), before + 8);
    EXPECT_EQ(Eval("Map.LoadScripts"), "16");
}

// The world's named walks from a script reach exactly what the C++ walks reach on the same world,
// and give the name back; a left-out extra comes as nil, a nil box is refused and a nil camera walks
// nothing.
TEST_F(MapBindingTest, WorldWalksCallTheNamedGlobal)
{
    std::vector<Entity*> made;
    for (float x : {1.0f, 2.0f, 300.0f})
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetPosition(x, 0, 0);
        made.push_back(pivot);
    }
    Model* box = Model::Box();
    box->SetPosition(0, 0, 5);
    made.push_back(box);
    TestCamera* camera = TestCamera::Create();
    made.push_back(camera);
    Interpreter::PushObject(camera);
    Interpreter::SetGlobal("viewer");

    const AABB area(Vec3(0.5f, -1, -1), Vec3(2.5f, 1, 1));
    std::set<Entity*> inbox;
    world->ForEachEntityInAABBDo(
        area, [](Entity* entity, void* extra) { static_cast<std::set<Entity*>*>(extra)->insert(entity); },
        &inbox);
    ASSERT_TRUE(inbox.count(made[0]) && inbox.count(made[1]));
    ASSERT_FALSE(inbox.count(made[2]));
    SetReached(inbox);
    const std::string scriptarea = "AABB(Vec3(0.5, -1, -1), Vec3(2.5, 1, 1))";
    EXPECT_EQ(Eval("world:ForEachEntityInAABBDo(" + scriptarea + ", 'hook', marker)"), "hook");
    EXPECT_EQ(Eval("SameSet(visited, reached)"), "true");
    EXPECT_EQ(Eval("count"), std::to_string(inbox.size()));
    EXPECT_EQ(Eval("world:ForEachEntityInAABBDo(" + scriptarea + ", 'bare')"), "bare");
    EXPECT_EQ(Eval("count"), std::to_string(2 * inbox.size()));
    EXPECT_EQ(Eval("world:ForEachEntityInAABBDo(" + scriptarea + ", 'nothing')"), "nothing");
    EXPECT_NE(Failure("world:ForEachEntityInAABBDo(nil, 'hook')"), "");

    std::set<Entity*> seen;
    world->ForEachVisibleEntityDo(
        camera,
        [](Camera*, Entity* entity, void* extra) { static_cast<std::set<Entity*>*>(extra)->insert(entity); },
        &seen);
    ASSERT_FALSE(seen.empty());
    SetReached(seen);
    Interpreter::ExecuteString("count, visited = 0, {}");
    EXPECT_EQ(Eval("world:ForEachVisibleEntityDo(viewer, 'visible', marker)"), "visible");
    EXPECT_EQ(Eval("SameSet(visited, reached)"), "true");
    EXPECT_EQ(Eval("count"), std::to_string(seen.size()));
    EXPECT_EQ(Eval("world:ForEachVisibleEntityDo(nil, 'visible', marker)"), "visible");
    EXPECT_EQ(Eval("count"), std::to_string(seen.size()));
    EXPECT_EQ(Eval("good"), "true");
    for (Entity* entity : made)
        entity->Release();
}

// A Lua error raised as a walk looks its function up leaves the walk for the script's pcall around
// it: the pcall gets the value raised, not what lay where the walk put the stack back.
TEST_F(MapBindingTest, APcallAroundAWalkGetsTheErrorTheWalkRaised)
{
    SceneWriter writer;
    SceneWriter::Record record;
    record.id = 1;
    writer.records = {record};
    folder.Write("m.map", writer.Bytes());
    Model* box = Model::Box();
    box->SetPosition(0, 0, 5);
    TestCamera* camera = TestCamera::Create();
    Interpreter::PushObject(camera);
    Interpreter::SetGlobal("viewer");
    Interpreter::ExecuteString("raised = {} "
                               "setmetatable(_G, {__index = function(_, k) if k == 'visit' then error(raised) end end})");
    for (const char* call : {"world:ForEachEntityInAABBDo(AABB(Vec3(-10, -10, -10), Vec3(10, 10, 10)), 'visit')",
                             "world:ForEachVisibleEntityDo(viewer, 'visit', marker)", "Map:Load('m.map', 'visit')"})
    {
        EXPECT_EQ(Eval("select(2, pcall(function() " + std::string(call) + " end)) == raised"), "true") << call;
        EXPECT_EQ(Interpreter::GetStackSize(), 0) << call;
    }
    camera->Release();
    box->Release();
}

} // namespace
