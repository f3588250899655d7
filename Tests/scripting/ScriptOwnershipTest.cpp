#include "ComponentScriptTest.h"

#include "Gadget.h"
#include "LoopbackSoundDriver.h"
#include "bindings/LuaBindings.h"
#include "core/Object.h"
#include "network/NetworkDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Connection.h"
#include "sound/SoundDriver.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

int tolua_TestAPI_open(lua_State* L);

using namespace Tandrevel;

namespace
{

const char* const NotHeld = "Object is not held by the script.";

// A source component gives its own object as a connection argument; the target's functions try to
// end the life of that argument and of the target's own object, and keep what the try raised.
const char* const SourceScript = "function Script:Give() return self.component end\n";
const char* const TargetScript = "function Script:Take(object) refusal = select(2, pcall(object.Release, object)) end\n"
                                 "function Script:Drop()\n"
                                 "  refusal = select(2, pcall(self.component.Release, self.component))\n"
                                 "end\n";

// Every test state holds the tests' own classes besides the script API.
class ScriptOwnershipTest : public ComponentScriptTest
{
protected:
    void SetUp() override
    {
        ComponentScriptTest::SetUp();
        OpenTestAPI();
        destroyed = 0;
    }

    void TearDown() override
    {
        Finish();
        ComponentScriptTest::TearDown();
    }

    // Drops what the engine side of a case made.
    void Finish()
    {
        for (auto& cleanup : cleanups)
            cleanup();
        cleanups.clear();
    }

    static void OpenTestAPI() { LuaBindings::OpenPackage(Interpreter::L, tolua_TestAPI_open); }

    // A fresh state, as every case gets.
    static void Fresh()
    {
        Interpreter::Reset();
        OpenTestAPI();
    }

    static Object* Global(const std::string& name)
    {
        Interpreter::GetGlobal(name);
        Object* object = Interpreter::ToObject(-1);
        Interpreter::Pop(1);
        return object;
    }

    static void SetGlobal(const std::string& name, Object* object)
    {
        Interpreter::PushObject(object);
        Interpreter::SetGlobal(name);
    }

    // A gadget that the engine holds (through holder) and scripts reach as holder:GetHeld().
    Gadget* HeldByHolder(Gadget* held)
    {
        Gadget* holder = new Gadget;
        holder->Hold(held);
        held->Release();
        SetGlobal("holder", holder);
        cleanups.push_back([holder] { holder->Release(); });
        return held;
    }

    std::vector<std::function<void()>> cleanups;
};

// Finalizers of a script's own, from newproxy.
class UnsandboxedScriptOwnershipTest : public ScriptOwnershipTest
{
protected:
    UnsandboxedScriptOwnershipTest() { sandbox = false; }
};

} // namespace

TEST_F(ScriptOwnershipTest, ScriptsCannotEndALifeTheyDoNotHold)
{
    struct Refusal
    {
        const char* name;
        // Makes the object at stake, held by the engine, and the globals the code reads.
        std::function<Object*()> setup;
        const char* code;
        // Whether the engine still uses the object as it did.
        std::function<bool(Object*)> used;
    };
    auto always = [](Object*) { return true; };
    const std::vector<Refusal> refusals = {
        {"the current graphics driver", []() -> Object* { return GraphicsDriver::GetCurrent(); },
         "GraphicsDriver:GetCurrent():Release()", [](Object* o) { return GraphicsDriver::current == o; }},
        {"the current network driver",
         []() -> Object* { return NetworkDriver::GetCurrent(); },
         "NetworkDriver:GetCurrent():Release()", [](Object* o) { return NetworkDriver::GetCurrent() == o; }},
        {"the current sound driver",
         [this]() -> Object* {
             SoundDriver* driver = new LoopbackSoundDriver;
             SoundDriver::current = driver;
             cleanups.push_back([driver] {
                 SoundDriver::current = nullptr;
                 driver->Release();
             });
             return driver;
         },
         "SoundDriver:GetCurrent():Release()", [](Object* o) { return SoundDriver::GetCurrent() == o; }},
        {"a connection argument",
         [this]() -> Object* {
             Component* source = Load("Scripts/Source.lua", SourceScript);
             Component* target = Load("Scripts/Target.lua", TargetScript);
             source->AddConnection("Hit", target, "Take")->SetArgument(source, "Give", 0);
             SetGlobal("source", source);
             cleanups.push_back([source, target] {
                 target->Release();
                 source->Release();
             });
             return source;
         },
         "source:CallOutputs('Hit') error(refusal, 0)", [](Object* o) { return !o->deleted; }},
        {"a component's own object",
         [this]() -> Object* {
             Component* source = Load("Scripts/Source.lua", SourceScript);
             Component* target = Load("Scripts/Target.lua", TargetScript);
             source->AddConnection("Hit", target, "Drop");
             SetGlobal("source", source);
             cleanups.push_back([source, target] {
                 target->Release();
                 source->Release();
             });
             return target;
         },
         "source:CallOutputs('Hit') error(refusal, 0)",
         [](Object* o) {
             int n = Interpreter::GetStackSize();
             bool present = static_cast<Component*>(o)->PushTable();
             Interpreter::SetStackSize(n);
             return present;
         }},
        {"an object another engine object holds", [this]() -> Object* { return HeldByHolder(new Gadget); },
         "holder:GetHeld():Release()", [](Object* o) { return static_cast<Gadget*>(Global("holder"))->hold == o; }},
        {"a second release after an AddRef and Release pair",
         [this]() -> Object* { return HeldByHolder(new Gadget); },
         "local held = holder:GetHeld() held:AddRef() held:Release() held:Release()",
         [](Object* o) { return static_cast<Gadget*>(Global("holder"))->hold == o; }},
        {"an object a release of its class could end, while another holder counts on it",
         [this]() -> Object* {
             Gadget* prop = HeldByHolder(new Prop);
             prop->AddRef();
             cleanups.push_back([prop] { prop->Release(); });
             return prop;
         },
         "holder:GetHeld():Release()",
         [](Object* o) { return static_cast<Gadget*>(Global("holder"))->hold == o; }},
        {"an entity another holder counts on",
         [this]() -> Object* {
             World* world = World::Create();
             Pivot* pivot = Pivot::Create();
             pivot->AddRef();
             SetGlobal("pivot", pivot);
             cleanups.push_back([world, pivot] {
                 pivot->Release();
                 pivot->Release();
                 world->Release();
                 World::SetCurrent(nullptr);
             });
             return pivot;
         },
         "pivot:Release()", [](Object*) { return World::GetCurrent()->CountEntities() == 1; }},
        {"a value that Lua's collector owns",
         []() -> Object* {
             Interpreter::ExecuteString("value = Vec3:new_local(1, 2, 3)");
             return Global("value");
         },
         "value:Release()", always},
        {"a value the script gave to the collector",
         []() -> Object* {
             Interpreter::ExecuteString("value = Vec3:new(1, 2, 3) tolua.takeownership(value)");
             return Global("value");
         },
         "value:Release()", always},
        {"tolua.takeownership of the current graphics driver",
         []() -> Object* { return GraphicsDriver::GetCurrent(); },
         "tolua.takeownership(GraphicsDriver:GetCurrent())", [](Object* o) { return GraphicsDriver::current == o; }},
        {"Interpreter:PushObject of an object another engine object holds",
         [this]() -> Object* { return HeldByHolder(new Gadget); },
         "Interpreter:PushObject(holder:GetHeld(), true)",
         [](Object* o) { return static_cast<Gadget*>(Global("holder"))->hold == o; }},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.name);
        Fresh();
        destroyed = 0;
        Object* object = refusal.setup();
        ASSERT_NE(object, nullptr);
        object->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
        int32_t count = object->GetRefCount();
        EXPECT_THAT(Failure(refusal.code), ::testing::EndsWith(NotHeld));
        // Nothing changed, and nothing Lua collects later ends it either.
        Interpreter::ExecuteString("collectgarbage() collectgarbage()");
        EXPECT_EQ(destroyed, 0);
        if (destroyed == 0)
        {
            EXPECT_EQ(object->GetRefCount(), count);
            EXPECT_TRUE(refusal.used(object));
            object->RemoveHook(1, reinterpret_cast<void*>(&CountDestruction));
        }
        Finish();
    }
}

TEST_F(ScriptOwnershipTest, ScriptsEndTheLivesTheyHoldOnce)
{
    struct Ending
    {
        // Makes x, an object of which the script holds a reference or which Lua collects.
        const char* make;
        // Ends its life.
        const char* end;
    };
    const Ending endings[] = {
        {"x = Vec3:new(1, 2, 3)", "x:Release()"},
        {"x = Gadget:Create()", "x:Release()"},
        {"local g = Gadget:Create() x = g:Copy() g:Release()", "x:Release()"},
        {"x = Prop:Create()", "x:Release()"},
        {"x = Gadget:Create()", "x:AddRef() x:Release() x:Release()"},
        {"x = Vec3(1, 2, 3)", "x = nil collectgarbage() collectgarbage()"},
        {"x = Vec3(1, 2, 3)", "tolua.releaseownership(x) x:Release() x = nil collectgarbage() collectgarbage()"},
        {"x = Gadget:Create()", "tolua.takeownership(x) x = nil collectgarbage() collectgarbage()"},
        {"x = Gadget:Create()", "tolua.takeownership(x) tolua.releaseownership(x) x:Release()"},
        {"x = Gadget:Create()", "Interpreter:PushObject(x, true) x = nil collectgarbage() collectgarbage()"},
    };
    for (const Ending& ending : endings)
    {
        SCOPED_TRACE(std::string(ending.make) + " / " + ending.end);
        Fresh();
        destroyed = 0;
        Interpreter::ExecuteString(ending.make);
        Object* x = Global("x");
        ASSERT_NE(x, nullptr);
        x->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
        EXPECT_EQ(Failure(ending.end), "");
        EXPECT_EQ(destroyed, 1);
        Interpreter::ExecuteString("collectgarbage() collectgarbage()");
        EXPECT_EQ(destroyed, 1);
    }
}

TEST_F(ScriptOwnershipTest, ScriptsCountTheReferencesTheyHold)
{
    Interpreter::ExecuteString("g = Gadget:Create() copy = g:Copy()");
    Gadget* g = static_cast<Gadget*>(Global("g"));
    EXPECT_EQ(LuaBindings::HeldReferences(g), 1u);
    Interpreter::ExecuteString("g:AddRef() g:AddRef()");
    EXPECT_EQ(LuaBindings::HeldReferences(g), 3u);
    EXPECT_EQ(g->GetRefCount(), 3);
    // A reference the engine keeps and hands out again is not the script's.
    Interpreter::ExecuteString("copy:Hold(g) g:Release() g:Release()");
    EXPECT_EQ(Eval("rawequal(copy:GetHeld(), g)"), "true");
    EXPECT_EQ(LuaBindings::HeldReferences(g), 1u);
    EXPECT_EQ(g->GetRefCount(), 2);
    EXPECT_EQ(Eval("tolua.takeownership(g)"), "true");
    EXPECT_EQ(LuaBindings::HeldReferences(g), 0u);
    EXPECT_THAT(Failure("g:Release()"), ::testing::EndsWith(NotHeld));
    // What the collector owns already changes hands no more.
    EXPECT_EQ(Eval("tolua.takeownership(g)"), "false");
    // The collector's reference comes back to the script once.
    EXPECT_EQ(Eval("tolua.releaseownership(g)"), "true");
    EXPECT_EQ(Eval("tolua.releaseownership(g)"), "false");
    EXPECT_EQ(LuaBindings::HeldReferences(g), 1u);
    Interpreter::ExecuteString("g:Release()");
    EXPECT_EQ(LuaBindings::HeldReferences(g), 0u);
    EXPECT_EQ(g->GetRefCount(), 1);
    Interpreter::ExecuteString("copy:Release()");
}

TEST_F(ScriptOwnershipTest, AnUnheldReleaseMayEndTheLifeOfAnObjectWhoseClassAllowsIt)
{
    // The engine made it and holds nothing more of it: the script's release deletes it.
    Prop* prop = new Prop;
    prop->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    SetGlobal("prop", prop);
    EXPECT_EQ(Failure("prop:Release()"), "");
    EXPECT_EQ(destroyed, 1);
    // A class that does not allow it refuses the same.
    Gadget* gadget = new Gadget;
    SetGlobal("gadget", gadget);
    EXPECT_THAT(Failure("gadget:Release()"), ::testing::EndsWith(NotHeld));
    gadget->Release();
    // Handing it to the collector is refused even so.
    Prop* last = new Prop;
    SetGlobal("last", last);
    EXPECT_THAT(Failure("tolua.takeownership(last)"), ::testing::EndsWith(NotHeld));
    EXPECT_EQ(last->GetRefCount(), 1);
    last->Release();
}

TEST_F(ScriptOwnershipTest, AClosingStateReleasesNothingItsScriptsHold)
{
    Interpreter::ExecuteString("kept = Gadget:Create()");
    Gadget* kept = static_cast<Gadget*>(Global("kept"));
    kept->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    Fresh();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(kept->GetRefCount(), 1);
    // The new state holds none of it.
    SetGlobal("kept", kept);
    EXPECT_THAT(Failure("kept:Release()"), ::testing::EndsWith(NotHeld));
    kept->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ScriptOwnershipTest, ARefusalOutsideAProtectedCallIsAScriptError)
{
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("GraphicsDriver:GetCurrent():Release()");
        },
        ::testing::ExitedWithCode(1), "Lua Error: .*Object is not held by the script\\.\n$");
    EXPECT_EQ(driver->GetRefCount(), 1);
}

TEST_F(ScriptOwnershipTest, ScriptsDeleteAnEntityTheEngineMadeByReleasingItsLastReference)
{
    World* world = World::Create();
    Pivot* pivot = Pivot::Create();
    SetGlobal("pivot", pivot);
    EXPECT_EQ(world->CountEntities(), 1);
    EXPECT_EQ(Failure("pivot:Release()"), "");
    EXPECT_EQ(world->CountEntities(), 0);
    world->Release();
    World::SetCurrent(nullptr);
}

// A collection that finds a script value unreachable takes it out of the table through which a
// destroyed object's script values are cut, and runs its collection event later. Finalizers made
// before and after the value release the gadget's holder first, whichever order they run in, so
// the held gadget dies while its value waits: the value's event must find it cut, not read it.
TEST_F(UnsandboxedScriptOwnershipTest, AValueWaitingForItsCollectionEventIsCutWhenItsObjectDies)
{
    struct Wait
    {
        // Leaves the held gadget's value unreachable (holder holds it).
        const char* drop;
        // Runs in the first finalizer, before the holder's release.
        const char* first;
        // After the collection: what the script still reaches gives this.
        const char* check;
        const char* expected;
    };
    const Wait waits[] = {
        {"", "", "holder", "nil"},
        {"; (function() local _ = holder:GetHeld() end)()", "", "holder", "nil"},
        // A second value of the same object, made while the first waits, is cut with it.
        {"; (function() local _ = holder:GetHeld() end)()", "again = holder:GetHeld()",
         "select(2, pcall(again.GetHeld, again))", "invalid 'self' in function 'GetHeld'"},
    };
    for (const Wait& wait : waits)
    {
        SCOPED_TRACE(std::string(wait.drop) + " / " + wait.first);
        Fresh();
        destroyed = 0;
        Interpreter::ExecuteString("holder = Gadget:Create(); (function() local g = Gadget:Create() holder:Hold(g) "
                                   "g:Release() end)()");
        static_cast<Gadget*>(Global("holder"))->hold->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
        EXPECT_EQ(Failure(std::string("local function finalizer() local p = newproxy(true) "
                                      "getmetatable(p).__gc = function() if holder then ") +
                          wait.first +
                          " holder:Release() holder = nil end end return p end "
                          "local before = finalizer() " +
                          wait.drop +
                          " local after = finalizer() before, after = nil, nil collectgarbage()"),
                  "");
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(Eval(wait.check), wait.expected);
    }
}
