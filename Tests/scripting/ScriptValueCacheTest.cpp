#include "Gadget.h"
#include "ScriptTest.h"
#include "WorldFixture.h"

#include "bindings/LuaBindings.h"
#include "core/Object.h"

#include <gmock/gmock.h>

#include <string>

int tolua_TestAPI_open(lua_State* L);

using namespace Tandrevel;

namespace
{

// The table of every engine object's script value, as scripts can reach it, and the pushes that
// read it: each state holds the tests' own classes too, a package opened after the script API.
template <class Fixture> class WithTestAPI : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        LuaBindings::OpenPackage(Interpreter::L, tolua_TestAPI_open);
    }
};

class ScriptValueCacheTest : public WithTestAPI<ScriptTest>
{
};

// A push allocates its script value, and the allocation can run a collection step: a script's
// own finalizers (newproxy), or the scripts of the entities the step destroys. Each case arms a
// script function that ends the life of what the push is working on, and loops until one run of
// it happened inside the push.
class UnsandboxedPushTest : public WithTestAPI<UnsandboxedScriptTest>
{
};

class EntityPushTest : public WorldFixture
{
};

// What a push that the hook's script function ran inside gave back must be cut.
const char* const CutText = "invalid 'self' in function 'GetClassName'";

} // namespace

// A script that lists another object's value under an object's address would have pushes hand it
// out as that object (a Vec3 read as a Mat4 reads past it). Whatever table a class table, or one
// it inherits from, holds under the name tolua++ gives the table of script values, a script that
// rewrites every entry of it leaves the pushes as they were.
TEST_F(ScriptValueCacheTest, RewritingWhatClassTablesHoldMisleadsNoPush)
{
    Interpreter::ExecuteString("m, v, g = Mat4(2), Vec3(1), Gadget:Create() holder = Vec2() holder:SetUserData(m) "
                               "tolua.cast(m, 'Mat4') tolua.cast(g, 'Gadget') "
                               "rewritten = 0 local seen = {} "
                               "for _, class in pairs(_G) do "
                               "  while type(class) == 'table' and not seen[class] do "
                               "    seen[class] = true "
                               "    local values = rawget(class, 'tolua_ubox') "
                               "    if type(values) == 'table' then "
                               "      for address in pairs(values) do values[address] = v rewritten = rewritten + 1 end "
                               "    end "
                               "    class = getmetatable(class) "
                               "  end "
                               "end");
    EXPECT_EQ(Eval("rawequal(tolua.cast(m, 'Mat4'), m) and tolua.type(tolua.cast(m, 'Mat4'))"), "Mat4");
    EXPECT_EQ(Eval("rawequal(tolua.cast(holder:GetUserData(), 'Mat4'), m)"), "true");
    EXPECT_EQ(Eval("rawequal(tolua.cast(g, 'Gadget'), g)"), "true");
    EXPECT_EQ(Eval("tolua.type(v) .. v.x"), "Vec31");
    EXPECT_EQ(Eval("rewritten"), "0");
    Interpreter::ExecuteString("g:Release()");
}

TEST_F(UnsandboxedPushTest, AnObjectAFinalizerEndsDuringItsPushIsPushedCut)
{
    // holder holds the one reference to held.
    Interpreter::ExecuteString("holder = Gadget:Create() held = Gadget:Create() holder:Hold(held) held:Release()");
    destroyed = 0;
    for (const char* global : {"holder", "held"})
        ScriptObject(global)->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    Interpreter::ExecuteString("held = nil");
    EXPECT_EQ(Failure("local function finalizer() "
                      "  if armed and holder then local h = holder holder = nil h:Release() hit = true end "
                      "end "
                      "local get = holder.GetHeld "
                      "for n = 1, 100000 do "
                      "  getmetatable(newproxy(true)).__gc = finalizer "
                      "  local h = holder armed = true local got = get(h) armed = false "
                      "  if hit then pushed = got break end "
                      "end"),
              "");
    ASSERT_EQ(Eval("hit"), "true");
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(ErrorText("pushed:GetClassName()"), CutText);
}

// A finalizer's error is a script error wherever the collection step that runs it falls, also in
// the one that ends the load of a script (the proxies' collection goes on in the loads alone: the
// scripts loaded allocate nothing).
TEST_F(UnsandboxedPushTest, AFinalizersErrorIsAScriptError)
{
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("local function finalizer() if armed then error('finalizer failed') end end "
                                       "proxies = {} for n = 1, 2000 do "
                                       "  proxies[n] = newproxy(true) getmetatable(proxies[n]).__gc = finalizer "
                                       "end");
            Interpreter::ExecuteString("proxies = nil armed = true");
            for (int n = 0; n < 1000000; ++n)
                Interpreter::ExecuteString("x = 1");
        },
        ::testing::ExitedWithCode(1), "Lua Error: .*finalizer failed");
}

// A script-owned entity's collection destroys it, and its script's Delete runs inside the step;
// here children, whose references their parents hold, of parents that Lua owns. Taking over
// ownership runs a full collection, so the parents are all given to Lua first, and then dropped
// together; small allocations beside the pushes drive the collection on.
TEST_F(EntityPushTest, AnObjectAnEntityScriptEndsDuringItsPushIsPushedCut)
{
    folder.Write("Scripts/Drop.lua", "function Script:Delete()\n"
                                     "  if armed and model then local m = model model = nil m:Release() hit = true end\n"
                                     "end\n");
    Interpreter::ExecuteString("model = Model:Create() surface = model:AddSurface()");
    destroyed = 0;
    for (const char* global : {"model", "surface"})
        ScriptObject(global)->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    Interpreter::ExecuteString("surface = nil parents = {} for n = 1, 200 do "
                               "  local parent = Pivot:Create() local child = Pivot:Create(parent) "
                               "  child:SetScript('Scripts/Drop.lua') tolua.takeownership(parent) parents[n] = parent "
                               "end");
    EXPECT_EQ(Failure("parents = nil local get = model.GetSurface "
                      "for n = 1, 100000 do "
                      "  local _ = {} "
                      "  local m = model armed = true local got = get(m, 0) armed = false "
                      "  if hit then pushed = got break end "
                      "end"),
              "");
    ASSERT_EQ(Eval("hit"), "true");
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(ErrorText("pushed:GetClassName()"), CutText);
}
