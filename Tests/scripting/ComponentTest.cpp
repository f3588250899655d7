#include "ComponentScriptTest.h"

#include "EngineError.h"
#include "ZipBuilder.h"
#include "core/Vec3.h"
#include "platform/Package.h"
#include "scene/Asset.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <map>
#include <vector>

using namespace Tandrevel;

namespace
{

class ComponentTest : public ComponentScriptTest
{
};

// Entities whose scripts a sandboxed script sets, on a world the test makes: e is a pivot.
class EntityComponentTest : public ComponentTest
{
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        world = World::Create();
        entity = Pivot::Create();
        SetGlobal("e", entity);
    }

    void TearDown() override
    {
        entity->Release();
        world->Release();
        World::SetCurrent(nullptr);
        ComponentTest::TearDown();
    }

    // How many entries the engine's registry table of script classes holds.
    static int RecordedClassEntries()
    {
        lua_State* L = Interpreter::L;
        lua_getfield(L, LUA_REGISTRYINDEX, "Tandrevel.componentclasses");
        int count = 0;
        if (lua_istable(L, -1))
        {
            for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
                ++count;
        }
        lua_pop(L, 1);
        return count;
    }

    World* world = nullptr;
    Pivot* entity = nullptr;
};

const char* const DoorScript = "Script.open = false --bool\n"
                               "Script.shared = {}\n"
                               "function Script:Toggle() self.open = not self.open end\n"
                               "function Script.Cleanup(class) cleanedup = class end\n"
                               "loads = (loads or 0) + 1\n";

} // namespace

TEST_F(ComponentTest, AScriptIsLoadedOnceAndEveryInstanceCopiesItsClassTable)
{
    Component* first = Load("Scripts/Door.lua", DoorScript);
    ASSERT_NE(first, nullptr);
    std::string path = folder.Path("Scripts/Door.lua");
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"Loading component \"" + path + "...\"", "Executing file \"" + path + "\""}));

    lines.lines.clear();
    Component* second = Component::Load(path);
    EXPECT_TRUE(lines.lines.empty());
    ComponentBase* base = first->base;
    EXPECT_EQ(second->base, base);
    EXPECT_EQ(Cached(path), base);
    EXPECT_EQ(base->driver, GraphicsDriver::current);
    EXPECT_EQ(base->path, path);
    EXPECT_EQ(base->classname, "Door");
    EXPECT_EQ(base->GetClassName(), "ComponentBase");
    EXPECT_EQ(base->Copy(), nullptr);
    EXPECT_EQ(base->GetRefCount(), 2); // one per instance
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(first->GetClass(), Object::ComponentClass);
    EXPECT_EQ(first->GetClassName(), "Component");
    EXPECT_EQ(first->entity, nullptr);

    SetGlobal("a", first);
    SetGlobal("b", second);
    EXPECT_EQ(Eval("loads"), "1");
    EXPECT_EQ(Eval("Script"), "nil");
    EXPECT_EQ(Eval("componenttable[a].component == a and componenttable[b].component == b"), "true");
    EXPECT_EQ(Eval("componenttable[a] ~= componenttable[b] and componenttable[a] ~= Door"), "true");
    EXPECT_EQ(Eval("componenttable[a].Toggle == Door.Toggle"), "true");
    EXPECT_EQ(Eval("componenttable[a].shared == componenttable[b].shared"), "true");
    Interpreter::ExecuteString("componenttable[a]:Toggle()");
    EXPECT_EQ(Eval("componenttable[a].open"), "true");
    EXPECT_EQ(Eval("componenttable[b].open"), "false");
    EXPECT_EQ(Eval("Door.open"), "false");

    // Instances copy the class table once: later changes reach only later instances.
    Interpreter::ExecuteString("Door.added = 1");
    Component* third = Component::Load("Scripts/Door.lua");
    SetGlobal("c", third);
    EXPECT_EQ(Eval("componenttable[a].added"), "nil");
    EXPECT_EQ(Eval("componenttable[c].added"), "1");
    first->Release();
    second->Release();
    third->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(ComponentTest, DeclarationLinesGiveTheTypedProperties)
{
    Component* component = Load("Scripts/Declared.lua",
                                "Script.open = false --bool\n"
                                "Script.speed = 2.5 -- Float  how fast\r\n"
                                "Script.target = nil--entity\n"
                                "\tScript.name = \"x\"\t-- string\n"
                                "Script.Tint = \"255,0,0,255\" -- COLOR of the light\n"
                                "Script.p = 'a' -- path -- and a note\n"
                                "Script.both = 1 == 1 -- int\n"
                                "Script.plain = 1\n"
                                "Script.blank = 1 --   \t \n"
                                "local speed = 1 -- float\n"
                                "\n"
                                "-- Script.commented = 1 -- int\n"
                                "Script.last = 0 -- choice");
    ASSERT_NE(component, nullptr);
    const std::map<std::string, std::string> expected = {
        {"open", "bool"}, {"speed", "float"}, {"target", "entity"}, {"name", "string"},
        {"Tint", "color"}, {"p", "path"},     {"last", "choice"}};
    EXPECT_EQ(component->base->properties, expected);
    component->Release();
}

TEST_F(ComponentTest, TheLastReleaseUnloadsTheClass)
{
    Component* first = Load("Scripts/Door.lua", DoorScript);
    Component* second = Component::Load("Scripts/Door.lua");
    SetGlobal("a", first);
    Interpreter::ExecuteString("kept = componenttable[a]");
    std::string path = folder.Path("Scripts/Door.lua");
    lines.lines.clear();

    first->Release();
    EXPECT_EQ(Eval("componenttable[a]"), "nil");
    EXPECT_EQ(Eval("type(Door)"), "table"); // the other instance keeps the class
    EXPECT_EQ(Eval("cleanedup"), "nil");
    EXPECT_TRUE(lines.lines.empty());

    second->Release();
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Deleting script \"" + path + "\""});
    EXPECT_EQ(Eval("next(componenttable)"), "nil");
    EXPECT_EQ(Eval("Door"), "nil");
    // "Cleanup" got the class table, which "Script" still names.
    EXPECT_EQ(Eval("cleanedup == Script and cleanedup.Toggle == kept.Toggle"), "true");
    EXPECT_EQ(Cached(path), nullptr);

    Component* again = Component::Load("Scripts/Door.lua");
    EXPECT_EQ(Eval("loads"), "2"); // loaded and run again
    again->Release();
}

TEST_F(ComponentTest, TheLastReleaseByACoroutineUnloadsTheClassOnTheMainThread)
{
    // The main thread waits in the resume, so the class's "Cleanup" runs once the engine is
    // back outside the script.
    Component* door = Load("Scripts/Door.lua", DoorScript);
    std::string path = folder.Path("Scripts/Door.lua");
    GiveToScript("a", door);
    Interpreter::ExecuteString("coroutine.wrap(function() a:Release() end)()");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
    EXPECT_EQ(Eval("next(componenttable)"), "nil");
    EXPECT_EQ(Eval("Door"), "nil");
    EXPECT_EQ(Eval("type(cleanedup)"), "table");
    EXPECT_EQ(Cached(path), nullptr);
    EXPECT_EQ(lines.lines.back(), "Deleting script \"" + path + "\"");

    // Put off past the end of the script (the stack is not empty then): a load of the same
    // path instances the cached class, which the put-off release must not destroy under it.
    door = Component::Load("Scripts/Door.lua");
    GiveToScript("a", door);
    Interpreter::PushNull();
    Interpreter::ExecuteString("coroutine.wrap(function() a:Release() end)()");
    lua_settop(Interpreter::L, 0); // emptied with no entry after it
    Component* again = Component::Load("Scripts/Door.lua");
    EXPECT_EQ(Eval("loads"), "2");
    EXPECT_EQ(again->base->GetRefCount(), 1);
    EXPECT_EQ(Eval("type(Door)"), "table");
    again->Release();
    EXPECT_EQ(Eval("Door"), "nil");
}

TEST_F(ComponentTest, ScriptsInAMountedPackageWinOverTheDisk)
{
    folder.Write("Scripts/Packed.lua", "Script.where = 'disk' -- path\n");
    ZipBuilder().Add("scripts/packed.lua", "Script.where = 'package' -- string\n").Write(folder.Path("p.zip"));
    Package* package = Package::Load("p.zip");
    ASSERT_NE(package, nullptr);
    Component* component = Component::Load("Scripts/Packed.lua");
    ASSERT_NE(component, nullptr);
    // Both the declarations and the script itself come from the package.
    EXPECT_EQ(component->base->properties, (std::map<std::string, std::string>{{"where", "string"}}));
    SetGlobal("c", component);
    EXPECT_EQ(Eval("componenttable[c].where"), "package");
    component->Release();
    package->Release();
}

TEST_F(ComponentTest, AClassKeyNamedComponentOverwritesTheInstanceField)
{
    Component* component = Load("Scripts/Odd.lua", "Script.component = 5");
    SetGlobal("c", component);
    EXPECT_EQ(Eval("componenttable[c].component"), "5");
    component->Release();
}

TEST_F(ComponentTest, AScriptThatCannotBeReadLoadsNothing)
{
    std::string missing = folder.Path("Scripts/Missing.lua");
    folder.Write("Scripts/Compiled.luo", "only the precompiled file exists");
    std::string compiled = folder.Path("Scripts/Compiled.lua");
    for (const std::string& path : {missing, compiled})
    {
        SCOPED_TRACE(path);
        lines.lines.clear();
        EXPECT_EQ(Component::Load(path), nullptr);
        // The property scan reads the path itself, so a precompiled file is never used.
        EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading component \"" + path + "...\"",
                                                         "Failed to load component \"" + path + "\""}));
        EXPECT_EQ(Cached(path), nullptr);
    }
}

TEST_F(ComponentTest, AClassThatCannotBeInstancedIsAnErrorAndIsNotKept)
{
    // With CreateNew an unreadable script still makes a class, which has no class table.
    std::string missing = folder.Path("Scripts/Missing.lua");
    EXPECT_EQ(EngineError([&] { Component::Load(missing, Asset::CreateNew); }),
              "Error: Script classname  not found.");
    EXPECT_EQ(Cached(missing), nullptr);
    EXPECT_EQ(lines.lines.back(), "Deleting script \"" + missing + "\"");

    // A script that replaces its class table with something else.
    folder.Write("Scripts/Broken.lua", "Script = 5");
    EXPECT_EQ(EngineError([] { Component::Load("Scripts/Broken.lua"); }),
              "Error: Script classname Broken not found.");
    EXPECT_EQ(Cached(folder.Path("Scripts/Broken.lua")), nullptr);
    EXPECT_EQ(Eval("Broken"), "nil");
    EXPECT_EQ(Eval("next(componenttable)"), "nil");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(ComponentTest, AClassThatABrokenComponentTableStopsLeavesNothingBehind)
{
    folder.Write("Scripts/Door.lua", DoorScript);
    std::string path = folder.Path("Scripts/Door.lua");
    Interpreter::ExecuteString("componenttable = nil");
    // Storing the instance table raises a Lua error, which reaches the script whose call loads
    // the class (outside any, it is a script error); the sanitizer's leak check sees the rest.
    lua_register(Interpreter::L, "loaddoor", [](lua_State*) {
        Component::Load("Scripts/Door.lua");
        return 0;
    });
    EXPECT_EQ(ErrorText("loaddoor()"), "attempt to index a nil value");
    EXPECT_EQ(Cached(path), nullptr);
    EXPECT_EQ(lines.lines.back(), "Deleting script \"" + path + "\"");
}

TEST_F(ComponentTest, AnErrorInTheScriptEndsTheProcess)
{
    folder.Write("Scripts/Syntax.lua", "Script.x = ");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Component::Load("Scripts/Syntax.lua");
        },
        ::testing::ExitedWithCode(1), "\nLua Error: \\[string \".*/Scripts/Syntax.lua\"\\]:1: unexpected symbol near '<eof>'\n$");
    folder.Write("Scripts/Failing.lua", "error('no class today', 0)");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Component::Load("Scripts/Failing.lua");
        },
        ::testing::ExitedWithCode(1), "\nLua Error: no class today\n$");
}

TEST_F(ComponentTest, AWorkshopScriptIsKeyedByItsPathAsGiven)
{
    lua_register(Interpreter::L, "workshopitem", RunningWorkshopItem);
    folder.Write("Scripts/Item.lua", "Script.item = workshopitem()");
    Component* component = Component::Load("Scripts/Item.lua", 0, 7);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(lines.lines.front(), "Loading component \"Scripts/Item.lua...\"");
    ComponentBase* base = component->base;
    EXPECT_EQ(base->path, "Scripts/Item.lua");
    EXPECT_EQ(base->workshopitem, 7u);
    EXPECT_EQ(Cached("scripts/item.lua", 7), base);
    EXPECT_EQ(Cached(folder.Path("Scripts/Item.lua")), nullptr);
    SetGlobal("c", component);
    EXPECT_EQ(Eval("componenttable[c].item"), "7"); // the script ran as part of the item
    EXPECT_EQ(Interpreter::currentworkshopitem, 0u);
    component->Release();
    EXPECT_EQ(Cached("scripts/item.lua", 7), nullptr);
}

TEST_F(ComponentTest, SetValueStoresEachKindOfValue)
{
    Component* component = Load("Scripts/Values.lua", "");
    SetGlobal("c", component);
    Object* object = new Object;
    destroyed = 0;
    Object* owned = new Object;
    owned->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    Vec3 vector(1, 2, 3);

    component->SetValue("number", 2.5f);
    component->SetValue("integer", 16777217);
    component->SetValue("flag", true);
    component->SetValue("text", std::string("some text"));
    component->SetValue("object", object, false);
    component->SetValue("owned", owned, true);
    component->SetValue("vector", vector);
    EXPECT_EQ(Eval("componenttable[c].number"), "2.5");
    EXPECT_EQ(Eval("componenttable[c].integer"), "16777217");
    EXPECT_EQ(Eval("componenttable[c].flag"), "true");
    EXPECT_EQ(Eval("componenttable[c].text"), "some text");
    EXPECT_EQ(Eval("componenttable[c].object:GetRefCount()"), "1");

    // The vector is a copy of its own, owned by the script.
    Interpreter::ExecuteString("vector = componenttable[c].vector");
    Interpreter::GetGlobal("vector");
    auto* copy = dynamic_cast<Vec3*>(Interpreter::ToObject(-1));
    Interpreter::SetStackSize(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &vector);
    EXPECT_EQ(copy->x + copy->y * 10 + copy->z * 100, 321.0f);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(Eval("componenttable[c].vector.z"), "3");

    Interpreter::ExecuteString("vector = nil componenttable[c].vector = nil componenttable[c].owned = nil "
                               "collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1); // the script's reference went with the value
    object->Release();
    component->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(ComponentTest, ClassesOfTheSameFileNameInOtherFoldersKeepTheirOwnTables)
{
    const char* script = "Script.kind = '%s'\n"
                         "function Script.Cleanup(class) cleaned = (cleaned or '') .. class.kind end\n";
    auto code = [&](const char* kind)
    {
        std::string text = script;
        return text.replace(text.find("%s"), 2, kind);
    };
    folder.Write("a/Door.lua", code("a"));
    folder.Write("b/Door.lua", code("b"));
    auto kind = [](Component* component)
    {
        SetGlobal("c", component);
        return Eval("componenttable[c].kind");
    };

    // The class loaded last holds the global; the first keeps instancing its own table, and
    // unloading it leaves the other's global alone.
    Component* a = Component::Load("a/Door.lua");
    Component* b = Component::Load("b/Door.lua");
    Component* a2 = Component::Load("a/Door.lua");
    EXPECT_EQ(kind(a), "a");
    EXPECT_EQ(kind(b), "b");
    EXPECT_EQ(kind(a2), "a");
    EXPECT_EQ(Eval("Door.kind"), "b");
    a->Release();
    a2->Release();
    EXPECT_EQ(Eval("cleaned"), "a");
    EXPECT_EQ(Eval("Door.kind"), "b");
    b->Release();
    EXPECT_EQ(Eval("cleaned"), "ab");
    EXPECT_EQ(Eval("Door"), "nil");

    // The holder of the global unloads first: the other class still instances its own table.
    Interpreter::ExecuteString("cleaned = nil");
    a = Component::Load("a/Door.lua");
    b = Component::Load("b/Door.lua");
    b->Release();
    EXPECT_EQ(Eval("cleaned"), "b");
    EXPECT_EQ(Eval("Door"), "nil");
    a2 = Component::Load("a/Door.lua");
    EXPECT_EQ(kind(a2), "a");
    a->Release();
    a2->Release();
    EXPECT_EQ(Eval("cleaned"), "ba");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// A class loaded before a reset survives with its instances, its table gone with the old state: a
// load of its file makes a new class. Before, the load found the old class in the cache and ended
// the program, "Script classname Door not found.", for as long as anything (a prefab's template)
// held an instance of it.
TEST_F(ComponentTest, ClassesLoadedBeforeAResetLoseTheirTables)
{
    folder.Write("a/Door.lua", "Script.kind = 'a' function Script.Cleanup() cleaned = true end");
    folder.Write("b/Door.lua", "Script.kind = 'b' function Script.Cleanup() cleaned = true end");
    Component* old = Component::Load("a/Door.lua");
    Interpreter::Reset();
    Component* again = Component::Load("a/Door.lua");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->base, old->base);
    EXPECT_EQ(Cached(folder.Path("a/Door.lua")), again->base);
    EXPECT_EQ(Eval("Door.kind"), "a");

    // Another class of the same name loaded now is never instanced nor unloaded by the old one.
    Component* current = Component::Load("b/Door.lua");
    old->Release();
    EXPECT_EQ(Eval("cleaned"), "nil");
    EXPECT_EQ(Eval("Door.kind"), "b");
    current->Release();
    EXPECT_EQ(Eval("cleaned"), "true");
    again->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// A sandboxed script may call SetScript where a Lua error stops the new class's load part way:
// inside a coroutine, whose C functions the engine refuses its stack work, or past a globals
// table whose events raise. The class is dropped (before, it leaked: the sanitizer's leak check
// sees that) and leaves nothing behind: not cached, nothing recorded in the registry, no global,
// and the entity stays without a script; once nothing stops it, the same script loads.
TEST_F(EntityComponentTest, AClassWhoseLoadAnErrorStopsIsDroppedWhole)
{
    folder.Write("Scripts/Door.lua", DoorScript);
    std::string path = folder.Path("Scripts/Door.lua");
    struct Route
    {
        const char* name;
        const char* call;
        const char* message;
    };
    const char* const refusing = "setmetatable(_G, {__newindex = function(t, k, v) "
                                 "if k == refused then error('refused ' .. k, 0) end rawset(t, k, v) end}) ";
    const Route routes[] = {
        {"inside a coroutine", "coroutine.wrap(function() ok, message = pcall(e.SetScript, e, 'Scripts/Door.lua') end)()",
         "Interpreter stack operations cannot be used from a coroutine."},
        {"the class table's global refused", "refused = 'Script' ok, message = pcall(e.SetScript, e, 'Scripts/Door.lua')",
         "refused Script"},
        {"the class name's global refused", "refused = 'Door' ok, message = pcall(e.SetScript, e, 'Scripts/Door.lua')",
         "refused Door"},
    };
    for (const Route& route : routes)
    {
        SCOPED_TRACE(route.name);
        lines.lines.clear();
        Interpreter::ExecuteString(std::string(refusing) + route.call + " setmetatable(_G, nil) refused = nil");
        EXPECT_EQ(Eval("ok"), "false");
        EXPECT_EQ(Eval("message"), route.message);
        EXPECT_EQ(entity->GetComponent(), nullptr);
        EXPECT_EQ(Eval("e.script"), "nil");
        EXPECT_EQ(Cached(path), nullptr);
        EXPECT_EQ(RecordedClassEntries(), 0);
        EXPECT_EQ(Eval("Door"), "nil");
        EXPECT_EQ(Eval("next(componenttable)"), "nil");
        // Dropped as a class that was never cached: no "Deleting script" line, no "Cleanup".
        EXPECT_EQ(lines.lines.back().rfind("Deleting script", 0), std::string::npos);
        EXPECT_EQ(Eval("cleanedup"), "nil");
        EXPECT_EQ(Interpreter::GetStackSize(), 0);

        ASSERT_TRUE(entity->SetScript("Scripts/Door.lua"));
        EXPECT_EQ(Eval("e.script.open == false and type(Door.Toggle)"), "function");
        EXPECT_EQ(RecordedClassEntries(), 2);
        entity->SetScript("");
        EXPECT_EQ(Eval("Door"), "nil");
        EXPECT_EQ(Eval("type(cleanedup)"), "table");
        Interpreter::ExecuteString("cleanedup = nil Script = nil");
    }
}

// A class of the same file name that another entity holds keeps its global, its registry entry
// and its "Cleanup" when a load that an error stopped would have taken the name over.
TEST_F(EntityComponentTest, AStoppedLoadLeavesTheHolderOfItsNameAlone)
{
    folder.Write("a/Door.lua", "Script.kind = 'a' function Script.Cleanup(class) cleaned = class.kind end\n");
    folder.Write("b/Door.lua", "Script.kind = 'b' function Script.Cleanup(class) cleaned = class.kind end\n");
    Pivot* holder = Pivot::Create();
    ASSERT_TRUE(holder->SetScript("a/Door.lua"));
    // The global is taken out for the time of the load, so that setting it runs the event.
    Interpreter::ExecuteString("kept = Door Door = nil setmetatable(_G, {__newindex = function(t, k, v) "
                               "if k == 'Door' then error('refused', 0) end rawset(t, k, v) end}) "
                               "ok, message = pcall(e.SetScript, e, 'b/Door.lua') setmetatable(_G, nil) Door = kept");
    EXPECT_EQ(Eval("message"), "refused");
    EXPECT_EQ(Eval("cleaned"), "nil");
    EXPECT_EQ(RecordedClassEntries(), 2);
    // The holder still instances its own class, and unloads it.
    ASSERT_TRUE(entity->SetScript("a/Door.lua"));
    EXPECT_EQ(Eval("e.script.kind"), "a");
    entity->SetScript("");
    holder->Release();
    EXPECT_EQ(Eval("cleaned"), "a");
    EXPECT_EQ(RecordedClassEntries(), 0);
}

// An error while the entity and its new script's table are linked (a peer table's event) leaves the
// entity without a script, as a script that does not load does: before, the entity held a component
// that its script field did not name.
TEST_F(EntityComponentTest, AnErrorLinkingTheScriptLeavesTheEntityWithoutOne)
{
    folder.Write("Scripts/Door.lua", DoorScript);
    std::string path = folder.Path("Scripts/Door.lua");
    Interpreter::ExecuteString("tolua.setpeer(e, setmetatable({}, {__newindex = function(t, k, v) "
                               "if k == 'script' then error('refused', 0) end rawset(t, k, v) end})) "
                               "ok, message = pcall(e.SetScript, e, 'Scripts/Door.lua')");
    EXPECT_EQ(Eval("message"), "refused");
    EXPECT_EQ(entity->GetComponent(), nullptr);
    EXPECT_EQ(Eval("next(componenttable)"), "nil");
    EXPECT_EQ(Cached(path), nullptr);
    EXPECT_EQ(Eval("Door"), "nil");
    EXPECT_EQ(Eval("type(cleanedup)"), "table");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// A class's Cleanup that gives an entity its own script again loads the file anew, and the old
// class's end leaves the new one its global name. Before, the load found the class being destroyed
// in the cache at a count of 0, the count error that ends the program: the case runs in a process
// of its own.
TEST_F(EntityComponentTest, AClassCleanupMayLoadItsOwnFileAgain)
{
    folder.Write("Scripts/Again.lua", "loads = (loads or 0) + 1\n"
                                      "function Script.Cleanup() if not again then again = true "
                                      "e:SetScript('Scripts/Again.lua') end end\n");
    const std::string path = folder.Path("Scripts/Again.lua");
    EXPECT_EXIT(
        {
            Interpreter::ExecuteString("e:SetScript('Scripts/Again.lua') e:SetScript('')");
            ComponentBase* base = entity->GetComponent() ? entity->GetComponent()->base : nullptr;
            const bool anew = Eval("loads") == "2" && base && Cached(path) == base && base->GetRefCount() == 1;
            // The old class's end leaves the new one its name: another entity takes the class.
            Interpreter::ExecuteString("p = Pivot:Create() p:SetScript('Scripts/Again.lua')");
            std::_Exit(anew && Eval("type(Again) == 'table' and p.script ~= nil") == "true" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A class file whose own code gives an entity another script keeps its Script table: the inner
// load puts the outer one's back. Before, the inner load left Script nil, and the rest of the outer
// file raised a script error, which ends the program: the case runs in a process of its own.
TEST_F(EntityComponentTest, AClassFileMayGiveAnEntityAnotherScriptAsItLoads)
{
    folder.Write("Scripts/Inner.lua", "Script.kind = 'inner'\n");
    folder.Write("Scripts/Outer.lua", "other = Pivot:Create() other:SetScript('Scripts/Inner.lua')\n"
                                      "Script.kind = 'outer'\n");
    EXPECT_EXIT(
        {
            Interpreter::ExecuteString("e:SetScript('Scripts/Outer.lua')");
            std::_Exit(Eval("e.script.kind .. ' ' .. other.script.kind .. ' ' .. tostring(Script)") ==
                               "outer inner nil"
                           ? 0
                           : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A load of a cached class is stopped by an error while it looks for the class's table (a script
// took the global out and made its read raise): the class keeps the count it had. Before, the load
// kept a reference to it for good, and the class outlived everything that used it.
TEST_F(EntityComponentTest, ALoadStoppedLookingForTheCachedClassKeepsNoHoldOnIt)
{
    folder.Write("Scripts/Door.lua", DoorScript);
    ASSERT_TRUE(entity->SetScript("Scripts/Door.lua"));
    ComponentBase* base = entity->GetComponent()->base;
    const int count = base->GetRefCount();
    Interpreter::ExecuteString("p = Pivot:Create() kept = Door Door = nil "
                               "setmetatable(_G, {__index = function(t, k) if k == 'Door' then error('refused', 0) end end}) "
                               "ok, message = pcall(p.SetScript, p, 'Scripts/Door.lua') setmetatable(_G, nil) Door = kept");
    EXPECT_EQ(Eval("message"), "refused");
    EXPECT_EQ(Eval("p.script"), "nil");
    EXPECT_EQ(base->GetRefCount(), count);
    // The class still serves and unloads with its last instance.
    ASSERT_TRUE(entity->SetScript("Scripts/Door.lua"));
    entity->SetScript("");
    EXPECT_EQ(Eval("type(cleanedup)"), "table");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// A class file whose own code gives the entity being set another script: the script asked for
// replaces that one when its load ends, as a later call would, the other's Delete and Cleanup
// running. Before, the other script's instance was overwritten and never let go: its class was
// never unloaded.
TEST_F(EntityComponentTest, TheScriptAskedForReplacesOneItsOwnFileGaveTheEntity)
{
    folder.Write("Scripts/Inner.lua", "function Script:Delete() deleted = 'inner' end\n"
                                      "function Script.Cleanup() cleaned = 'inner' end\n");
    folder.Write("Scripts/Outer.lua", "e:SetScript('Scripts/Inner.lua')\nScript.kind = 'outer'\n");
    ASSERT_TRUE(entity->SetScript("Scripts/Outer.lua"));
    EXPECT_EQ(Eval("e.script.kind"), "outer");
    EXPECT_EQ(Eval("deleted"), "inner");
    EXPECT_EQ(Eval("cleaned"), "inner");
    EXPECT_EQ(Cached(folder.Path("Scripts/Inner.lua")), nullptr);
    EXPECT_EQ(entity->GetComponent()->GetRefCount(), 1);
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// A copy stopped by an error while it reads the source's declared properties (an event of the
// source's script table raising) leaves the source's script the count it had. Before, the copy
// kept a reference to it for good: the script outlived its entity.
TEST_F(EntityComponentTest, ACopyStoppedReadingTheSourcesPropertiesKeepsNoHoldOnItsScript)
{
    folder.Write("Scripts/Mover.lua", "Script.speed = nil --float\n");
    ASSERT_TRUE(entity->SetScript("Scripts/Mover.lua"));
    Component* component = entity->GetComponent();
    Interpreter::ExecuteString("setmetatable(e.script, {__index = function(t, k) "
                               "if k == 'speed' then error('refused', 0) end end}) ok, message = pcall(e.Copy, e)");
    EXPECT_EQ(Eval("message"), "refused");
    EXPECT_EQ(component->GetRefCount(), 1);
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// Two classes released to a count of 0 while deletion is suspended, the first one's Cleanup giving
// an entity the second's script: the load makes the second class anew. Before, it found the second
// class, waiting for its destruction, in the cache at a count of 0: the count error, which ends the
// program from a script call.
TEST_F(EntityComponentTest, ACleanupMayLoadAClassThatWaitsForItsDestruction)
{
    folder.Write("Scripts/First.lua", "function Script.Cleanup() other = Pivot:Create() "
                                      "other:SetScript('Scripts/Second.lua') end\n");
    folder.Write("Scripts/Second.lua", "loads = (loads or 0) + 1\n");
    Pivot* second = Pivot::Create();
    ASSERT_TRUE(entity->SetScript("Scripts/First.lua"));
    ASSERT_TRUE(second->SetScript("Scripts/Second.lua"));
    // The classes outlive their instances here, so that both end in one collection.
    ComponentBase* classes[] = {entity->GetComponent()->base, second->GetComponent()->base};
    for (ComponentBase* base : classes)
        base->AddRef();
    entity->SetScript("");
    second->SetScript("");
    System::GCSuspend();
    for (ComponentBase* base : classes)
        base->Release();
    System::GCResume();
    EXPECT_EQ(Eval("loads"), "2");
    EXPECT_EQ(Eval("other.script ~= nil"), "true");
    ComponentBase* made = Cached(folder.Path("Scripts/Second.lua"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRefCount(), 1);
    second->Release();
}
