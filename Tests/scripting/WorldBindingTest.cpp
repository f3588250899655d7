#include "BindingCaseTest.h"
#include "WorldFixture.h"

#include "assets/Model.h"
#include "core/AABB.h"
#include "core/WatchedLink.h"
#include "scene/Pivot.h"

#include <filesystem>
#include <string>

// The leak checker's switch, weak so that builds without the checker link; there it is null.
extern "C" __attribute__((weak)) void __lsan_disable();

using namespace Tandrevel;

namespace
{

// World on the test driver: the fixture's world is current, and the script reaches it as w.
class WorldBindingTest : public BindingCases<WorldFixture>
{
protected:
    void SetUp() override
    {
        BindingCases<WorldFixture>::SetUp();
        Interpreter::ExecuteString("w = World:GetCurrent()");
    }
};

// For what only a script outside the sandbox can do, such as making its own finalizers with newproxy.
class UnsandboxedWorldBindingTest : public WorldBindingTest
{
protected:
    UnsandboxedWorldBindingTest() { sandbox = false; }
};

} // namespace

TEST_F(WorldBindingTest, SettingsKeepWhatTheEngineTakes)
{
    ExpectValues({
        {"w:GetGravity():ToString()", "0.000000, -25.000000, 0.000000"},
        {"(function() w:SetGravity(1, 2.5, '3') return w:GetGravity():ToString() end)()",
         "1.000000, 2.500000, 3.000000"},
        {"rawequal(w:GetGravity(), w:GetGravity())", "false"},
        {"w:GetLightQuality()", "1"},
        {"(function() w:SetLightQuality(3) w:SetLightQuality(-1) return w:GetLightQuality() end)()", "1"},
        {"(function() w:SetLightQuality(2.9) return w:GetLightQuality() end)()", "2"},
        {"w:GetTessellationQuality()", "0"},
        {"(function() w:SetTessellationQuality(0.5) return w:GetTessellationQuality() end)()", "0.5"},
        {"tostring(w:GetWaterMode()) .. ' ' .. w:GetWaterHeight()", "false 0"},
        {"(function() w:SetWaterHeight(2) w:SetWaterColor(1, 0, 0) return w:GetWaterHeight() .. ' ' .. "
         "w:GetWaterColor():ToString() end)()",
         "2 1.000000, 0.000000, 0.000000, 1.000000"},
        {"(function() w:SetAmbientLight(0.5) w:SetAmbientLight(1, 0, 0) w:SetAmbientLight(1, 1, 1, 0.5) "
         "w:SetPhysicsDetail(2) w:SetTerrainQuality(1) return 'ok' end)()",
         "ok"},
        {"(function() local n = w:GetPhysicsThreadCount() w:SetPhysicsThreadCount(0) "
         "w:SetPhysicsThreadCount(w:GetMaxPhysicsThreads() + 1) return w:GetPhysicsThreadCount() == n end)()",
         "true"},
    });
    EXPECT_EQ(world->GetAmbientLight().ToString(), "1.000000, 1.000000, 1.000000, 0.500000");
    ExpectErrors({
        {"w:SetGravity(1, 2)", Mismatch("SetGravity", 4, "[no object]", "number")},
        {"w:SetAmbientLight('x')", Mismatch("SetAmbientLight", 2, "string", "number")},
        {"w:SetWaterMode()", Mismatch("SetWaterMode", 2, "[no object]", "boolean")},
        {"w:GetEntity()", Mismatch("GetEntity", 2, "[no object]", "number")},
        {"World.GetGravity(nil)", "invalid 'self' in function 'GetGravity'"},
        {"w:CountEntities(nil)", Mismatch("CountEntities", 2, "nil", "number")},
    });
}

TEST_F(WorldBindingTest, EntitiesAreFoundByIndexKindAndName)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetKeyValue("name", "crate");
    Model* model = Model::Create();
    const std::string count = std::to_string(world->CountEntities());
    ExpectValues({
        {"w:CountEntities() == " + count, "true"},
        {"w:GetEntity(w:CountEntities())", "nil"},
        {"w:GetEntity(-1)", "nil"},
        {"tolua.type(w:GetEntity(0))", "Entity"},
        {"w:CountEntities(Object.ModelClass)", "1"},
        {"rawequal(w:GetEntity(0, Object.ModelClass), w:GetEntity(0, 2.9))", "true"},
        {"w:GetEntity(1, Object.ModelClass)", "nil"},
        {"w:GetEntity(0, Object.TerrainClass)", "nil"},
        {"w:GetEntity(0, 99)", "nil"},
        {"table.concat({tostring(w:FindEntity('CRATE')), select(2, w:FindEntity('CRATE'))}, ' ')", "nil CRATE"},
        {"select('#', w:FindEntity('none'))", "2"},
    });
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("crate");
    EXPECT_EQ(Eval("table.concat({tostring(rawequal(w:FindEntity('crate'), crate)), select(2, w:FindEntity('crate'))}, ' ')"),
              "true crate");
    // The current world is borrowed.
    EXPECT_EQ(ErrorText("w:Release()"), "Object is not held by the script.");
    EXPECT_EQ(world->GetRefCount(), 1);
    model->Release();
    pivot->Release();
}

TEST_F(WorldBindingTest, PickFormsFillTheScriptsPickInfo)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetPickMode(Entity::SpherePick);
    pivot->SetPickRadius(1);
    ExpectValues({
        {"(function() local p = PickInfo() return tostring(w:Pick(0, 10, 0, 0, -10, 0, p)) .. ' ' .. "
         "tostring(p.entity == w:GetEntity(0)) .. ' ' .. p.position.y end)()",
         "true true 1"},
        {"(function() local p = PickInfo() return tostring(w:Pick(Vec3(0, 10, 0), Vec3(0, -10, 0), p, 0, true)) .. "
         "' ' .. p.normal.y end)()",
         "true 1"},
        {"w:Pick(5, 10, 0, 5, -10, 0, PickInfo())", "false"},
        {"w:Pick(0, 10, 0, 0, -10, 0, PickInfo(), 0, false, -1)", "false"},
    });
    ExpectErrors({
        {"w:Pick(0, 10, 0, 0, -10, 0)", Mismatch("Pick", 2, "number", "const Vec3")},
        {"w:Pick(0, 10, 0, 0, -10, 0, nil)", Mismatch("Pick", 2, "number", "const Vec3")},
        {"w:Pick(Vec3(), Vec3(), nil)", Mismatch("Pick", 4, "nil", "value")},
    });
    pivot->Release();
}

TEST_F(WorldBindingTest, WorldsAreMadeCurrentAndReleasedOnce)
{
    ExpectValues({
        {"(function() local made = World:Create() local current = rawequal(World:GetCurrent(), made) "
         "made:Release() return tostring(current) .. ' ' .. tostring(World:GetCurrent()) end)()",
         "true nil"},
        {"(function() World:SetCurrent(w) World:SetCurrent(nil) return World:GetCurrent() end)()", "nil"},
    });
    EXPECT_EQ(ErrorText("World:Create():Release() World:GetCurrent():Release()"),
              "attempt to index a nil value");
    World::SetCurrent(world);
    EXPECT_EQ(world->GetRefCount(), 1);
    ExpectErrors({{"World:SetCurrent(Vec3())", Mismatch("SetCurrent", 2, "Vec3", "World")}});
}

// Clearing the world releases every reference of every entity, the program's too: a program keeps
// its camera and player by holding a reference of its own, and a map's script that cleared the
// world would leave it with freed entities. A sandboxed script's Clear is refused (no result, the
// engine not called); the program's own Clear still deletes every entity.
TEST_F(WorldBindingTest, ASandboxedScriptCannotClearTheWorld)
{
    Pivot* kept = Pivot::Create();
    kept->AddRef();
    const WatchedLink keptlink(kept);
    const WatchedLink otherlink(Pivot::Create());
    for (const char* call : {"select('#', w:Clear())", "select('#', w:Clear(true))", "select('#', World.Clear(w))"})
    {
        EXPECT_EQ(Eval(call), "0") << call;
        ASSERT_EQ(keptlink.Get(), kept) << call;
        EXPECT_NE(otherlink.Get(), nullptr) << call;
    }
    EXPECT_EQ(kept->GetRefCount(), 2);
    EXPECT_EQ(world->CountEntities(), 2);
    world->Clear();
    EXPECT_EQ(keptlink.Get(), nullptr);
    EXPECT_EQ(otherlink.Get(), nullptr);
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(WorldBindingTest, AWorldUpdatedOrRenderedFromItsOwnWalkDoesNothing)
{
    folder.Write("Scripts/Again.lua", "function Script:UpdateWorld() calls = calls + 1 World:GetCurrent():Update() end\n"
                                      "function Script:PostRender() renders = renders + 1 "
                                      "World:GetCurrent():Render() World:GetCurrent():Update() end\n");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Again.lua"));
    Interpreter::ExecuteString("calls = 0 renders = 0");
    lines.lines.clear();
    Interpreter::ExecuteString("w:Update() w:Render()");
    EXPECT_EQ(Eval("calls .. ' ' .. renders"), "1 1");
    const std::string warning = "Warning: A world cannot update or render from inside its own update or render.";
    EXPECT_EQ(lines.lines, (std::vector<std::string>{warning, warning, warning}));
    // Another world is not held back, and the walks run again afterwards.
    Interpreter::ExecuteString("other = World:Create() other:Update() other:Release() World:SetCurrent(w) w:Update()");
    EXPECT_EQ(Eval("calls"), "2");
    pivot->Release();
}

TEST_F(WorldBindingTest, SerializingPhysicsWritesNothingAndSaysSo)
{
    Sandbox::SetMode(false);
    EXPECT_EQ(Eval("table.concat({tostring(w:SerializePhysics('scene.bin')), select(2, w:SerializePhysics('scene.bin'))}, ' ')"),
              "false scene.bin");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("scene.bin")));
}

// Scripts that call themselves through the engine (a world's walk, an entity's start, the
// interpreter's ExecuteString) end the program with a script error past a fixed depth, before the
// C stack runs out; calls nested as deep as that go through. Each route's depth counts the calls
// into scripts, the test's own included.
TEST_F(WorldBindingTest, CallsIntoScriptsNestOnlySoDeep)
{
    folder.Write("Scripts/Again.lua", "function Script:Start() depth = depth + 1 "
                                      "if depth < limit then Pivot:Create():SetScript('Scripts/Again.lua') end end\n");
    // The box is the test's: one that Lua owned would be left unfreed by the program's end.
    AABB box(-1, -1, -1, 1, 1, 1);
    Interpreter::PushObject(&box);
    Interpreter::SetGlobal("b");
    Interpreter::ExecuteString("Pivot:Create() "
                               "function walk() depth = depth + 1 "
                               "if depth < limit then w:ForEachEntityInAABBDo(b, 'walk') end end "
                               "function start() depth = depth + 1 "
                               "if depth < limit then Pivot:Create():SetScript('Scripts/Again.lua') end end "
                               "function execute() depth = depth + 1 "
                               "if depth < limit then Interpreter:ExecuteString('execute()') end end");
    const std::string deepest = std::to_string(Interpreter::MaxCallDepth);
    for (const char* route : {"walk", "start", "execute"})
    {
        Interpreter::ExecuteString("depth = 0 limit = " + deepest + " " + route + "()");
        EXPECT_EQ(Eval("depth"), deepest) << route;
        for (const std::string& limit : {std::to_string(Interpreter::MaxCallDepth + 1), std::string("math.huge")})
            EXPECT_EXIT(
                {
                    PrintToStandardError();
                    Interpreter::ExecuteString("depth = 0 limit = " + limit + " " + route + "()");
                },
                ::testing::ExitedWithCode(1),
                "^Lua Error: Calls into scripts are nested more than " + deepest + " deep\\.\n$")
                << route << " " << limit;
    }
}

// The engine's own reads and writes of script tables (the globals, an entity's peer table) run
// their events, which are script code: an event that calls back into the engine counts as a call
// into scripts, and recursion through it ends in the nesting error, pcall or not, where it
// overflowed the C stack. A level is left again when an event's error unwinds through it.
TEST_F(WorldBindingTest, EventsOfTheTablesTheEngineReadsNestOnlySoDeep)
{
    folder.Write("Scripts/A.lua", "function Script:Start() end\n");
    AABB box(-1, -1, -1, 1, 1, 1);
    Interpreter::PushObject(&box);
    Interpreter::SetGlobal("b");
    Interpreter::ExecuteString("p = Pivot:Create()");
    struct Route
    {
        const char* name;
        const char* code;
    };
    const Route routes[] = {
        {"the globals' assignment event, as a script loads",
         "setmetatable(_G, {__newindex = function(t, k, v) "
         "  if k == 'Script' then p:SetScript('Scripts/A.lua') end rawset(t, k, v) end}) "
         "pcall(p.SetScript, p, 'Scripts/A.lua')"},
        {"the peer table's index event, as the entity's script is read",
         "p:SetScript('Scripts/A.lua') tolua.setpeer(p, setmetatable({}, {__index = function(t, k) "
         "  if k == 'script' then p:SetScript('Scripts/A.lua') end end})) "
         "pcall(p.SetScript, p, 'Scripts/A.lua')"},
        {"the globals' index event, as a walk looks its function up",
         "setmetatable(_G, {__index = function(t, k) "
         "  if k == 'missing' then w:ForEachEntityInAABBDo(b, 'missing') end end}) "
         "pcall(w.ForEachEntityInAABBDo, w, b, 'missing')"},
    };
    const std::string deepest = std::to_string(Interpreter::MaxCallDepth);
    for (const Route& route : routes)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                // The process ends in the middle of a hundred loads, whose files wait to be given
                // back when the outermost load is done.
                if (__lsan_disable)
                    __lsan_disable();
                Interpreter::ExecuteString(route.code);
            },
            ::testing::ExitedWithCode(1), "Lua Error: Calls into scripts are nested more than " + deepest + " deep\\.\n$")
            << route.name;

    Interpreter::ExecuteString("setmetatable(_G, {__index = function(t, k) if k == 'raising' then error('no') end end}) "
                               "for i = 1, 3 * " +
                               deepest + " do pcall(Interpreter.GetGlobal, Interpreter, 'raising') end "
                               "function walk() depth = depth + 1 "
                               "if depth < " +
                               deepest + " then w:ForEachEntityInAABBDo(b, 'walk') end end depth = 0 walk()");
    EXPECT_EQ(Eval("depth"), deepest);
}

// A bound function reads its object again once it has converted its arguments: a conversion that
// allocates (a number given for a string) can run a collection step, and what that collection ends
// (the entity that held the last reference to self) may end self. Self then is invalid, where the
// engine was called on freed memory.
TEST_F(UnsandboxedWorldBindingTest, AnObjectEndedWhileItsArgumentsConvertIsAnInvalidSelf)
{
    struct Route
    {
        const char* name;
        // Makes victim, whose last reference keeper holds.
        const char* make;
        const char* function;
        const char* error;
    };
    const Route routes[] = {
        {"a method's string argument", "keeper = Pivot:Create() victim = Pivot:Create(keeper)", "Entity.SetScript",
         "invalid 'self' in function 'SetScript'"},
        {"a setter's string value",
         "keeper = Pivot:Create() victim = Material:Create() keeper:SetMaterial(victim) victim:Release()",
         "rawget(Asset, '.set').path", "invalid 'self' in accessing variable 'path'"},
    };
    for (const Route& route : routes)
    {
        // Lua's collector owns the keeper, unreachable once the collector stopped; restarted, the
        // first allocation runs a whole cycle, and that is the conversion of 42 (a first call has
        // the type checks remembered, which then allocate nothing).
        Interpreter::ExecuteString(std::string(route.make) + " Interpreter:PushObject(keeper, true) call = " +
                                   route.function +
                                   " call(victim, '') collectgarbage() collectgarbage('stop') keeper = nil");
        ASSERT_NE(ScriptObject("victim"), nullptr) << route.name;
        Interpreter::ExecuteString("collectgarbage('setstepmul', 1e9) collectgarbage('restart') "
                                   "ok, message = pcall(call, victim, 42) collectgarbage('setstepmul', 200)");
        EXPECT_EQ(Eval("message"), route.error) << route.name;
        EXPECT_EQ(ScriptObject("victim"), nullptr) << route.name;
    }
}

// The nesting error reaches no allocation in the Lua state: a collection step there could run a
// finalizer whose error took its place, and a pcall around the call would then go on. The finalizer
// is due at the first allocation after the restart; a table of the engine's keyed by addresses may
// grow on the way to the count's check, in one run and not in the next, and run it there, where the
// pcall takes its error: the deepest walk then tries again, the tables grown.
TEST_F(UnsandboxedWorldBindingTest, TheNestingErrorCannotBeTurnedIntoAFinalizersError)
{
    AABB box(-1, -1, -1, 1, 1, 1);
    Interpreter::PushObject(&box);
    Interpreter::SetGlobal("b");
    const std::string deepest = std::to_string(Interpreter::MaxCallDepth);
    Interpreter::ExecuteString("p = Pivot:Create() "
                               "function walk() depth = depth + 1 "
                               "  if depth < " +
                               deepest +
                               " then w:ForEachEntityInAABBDo(b, 'walk') return end "
                               "  for attempt = 1, 10 do "
                               "    local u = newproxy(true) "
                               "    getmetatable(u).__gc = function() error('finalized', 0) end u = nil "
                               "    collectgarbage('setstepmul', 1e9) collectgarbage('restart') "
                               "    pcall(w.ForEachEntityInAABBDo, w, b, 'walk') collectgarbage('stop') end end");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("collectgarbage() collectgarbage('stop') depth = 0 walk()");
        },
        ::testing::ExitedWithCode(1), "^Lua Error: Calls into scripts are nested more than " + deepest + " deep\\.\n$");
}

// Every engine object a bound function was handed stays until the engine is called with it, as
// self does: a later argument's conversion that allocates (a number given for a string) can run a
// collection step, and the collection of an entity that Lua owns runs the Delete of its child's
// script, which here releases another argument (or the entity its member belongs to). That argument
// is then refused as a destroyed one, where the engine was called on freed memory or on null.
TEST_F(WorldBindingTest, AnArgumentEndedWhileTheOthersConvertIsRefused)
{
    folder.Write("Scripts/Drop.lua", "function Script:Delete() victim:Release() end\n");
    struct Route
    {
        const char* name;
        // Makes victim, which the script holds.
        const char* make;
        // The call, whose conversion of the number 7 in place of name runs the collection.
        const char* call;
        const char* error;
    };
    const Route routes[] = {
        {"an argument read before the conversion", "victim = Camera:Create()",
         "w.ForEachVisibleEntityDo, w, victim, name, nil",
         "error in function 'ForEachVisibleEntityDo'.\n     argument #2 is 'Camera'; 'Camera' expected.\n"},
        {"a member of an argument read after it", "victim = Pivot:Create() member = victim.position",
         "m.SetVec3, m, name, member",
         "error in function 'SetVec3'.\n     argument #3 is 'Vec3'; 'const Vec3' expected.\n"},
        {"an Object argument read after it", "victim = Pivot:Create()", "w.ForEachEntityInAABBDo, w, b, name, victim",
         "error in function 'ForEachEntityInAABBDo'.\n     argument #4 is 'Pivot'; 'Object' expected.\n"},
    };
    // The box is the test's: one that Lua owned would be left unfreed by the program's end.
    AABB box(-1, -1, -1, 1, 1, 1);
    Interpreter::PushObject(&box);
    Interpreter::SetGlobal("b");
    Interpreter::ExecuteString("m = Material:Create() function none() end");
    for (const Route& route : routes)
    {
        // A first call has the type checks remembered, which then allocate nothing. The keeper's
        // last reference goes with its global; with the collector's pause at 0 and a step as large
        // as a whole cycle, the first allocation after that collects it.
        Interpreter::ExecuteString(std::string(route.make) + " name = 'none' pcall(" + route.call +
                                   ") keeper = Pivot:Create() tolua.takeownership(keeper) "
                                   "Pivot:Create(keeper):SetScript('Scripts/Drop.lua') name = 7 "
                                   "collectgarbage('setpause', 0) collectgarbage('setstepmul', 10000000) "
                                   "collectgarbage() keeper = nil ok, message = pcall(" +
                                   route.call + ")");
        Interpreter::ExecuteString("collectgarbage('setpause', 200) collectgarbage('setstepmul', 200)");
        EXPECT_EQ(Eval("ok"), "false") << route.name;
        EXPECT_EQ(Eval("message"), route.error) << route.name;
        EXPECT_EQ(ScriptObject("victim"), nullptr) << route.name;
    }
    Interpreter::ExecuteString("m:Release()");
}

// On the way back likewise: an object the engine returns is marked before its push allocates, so a
// collection step of the push that ends it (here the Delete of the script of a collected entity's
// child, which releases it) gives the script its value already cut, not a value of freed memory.
TEST_F(WorldBindingTest, AResultEndedWhileItIsPushedArrivesCut)
{
    folder.Write("Scripts/Drop.lua", "function Script:Delete() w:FindEntity('victim'):Release() end\n");
    // The result's own script value is gone (the script still holds its reference), so its push
    // makes a new one.
    Interpreter::ExecuteString("local victim = Pivot:Create() victim:SetKeyValue('name', 'victim') "
                               "pcall(w.FindEntity, w, 'victim') victim = nil "
                               "keeper = Pivot:Create() tolua.takeownership(keeper) "
                               "Pivot:Create(keeper):SetScript('Scripts/Drop.lua') "
                               "collectgarbage() collectgarbage() "
                               "collectgarbage('setpause', 0) collectgarbage('setstepmul', 10000000) "
                               "collectgarbage() keeper = nil ok, found = pcall(w.FindEntity, w, 'victim')");
    Interpreter::ExecuteString("collectgarbage('setpause', 200) collectgarbage('setstepmul', 200)");
    EXPECT_EQ(Eval("ok"), "true");
    EXPECT_EQ(ErrorText("found:GetClassName()"), "invalid 'self' in function 'GetClassName'");
    EXPECT_EQ(Eval("w:FindEntity('victim')"), "nil");
}
