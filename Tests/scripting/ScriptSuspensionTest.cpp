#include "WorldFixture.h"

#include "platform/System.h"
#include "scene/Pivot.h"
#include "scripting/ScriptSuspensions.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace Tandrevel;

namespace
{

// System:GCSuspend and System:GCResume from sandboxed scripts, on the tests' world.
class ScriptSuspensionTest : public WorldFixture
{
protected:
    static int32_t Entities() { return World::GetCurrent()->CountEntities(); }
};

} // namespace

// The engine suspends deletion around each walk whose callers keep raw pointers. A script that
// resumed as often as the engine had suspended and then suspended again destroyed, in the middle of
// the walk, what the walk still read: its resume now ends only a suspension of its own state's, so
// each route ends in the depth error instead. In a process of its own: before, the sanitizer ended it.
TEST_F(ScriptSuspensionTest, AScriptCannotEndTheEnginesSuspension)
{
    folder.Write("Scripts/Start.lua",
                 "function Script:Start() self.entity:Release() System:GCResume() System:GCSuspend() end\n");
    folder.Write("Scripts/Delete.lua",
                 "function Script:Delete() self.entity:Release() System:GCResume() System:GCSuspend() end\n");
    struct Route
    {
        const char* name;
        const char* code;
    };
    const Route routes[] = {
        {"Start releases its entity", "local p = Pivot:Create() p:SetScript('Scripts/Start.lua')"},
        {"Delete releases its entity while the script is removed",
         "local p = Pivot:Create() p:SetScript('Scripts/Delete.lua') p:SetScript('')"},
        // The walk and the octree's walk under it suspend once each.
        {"a walk's callback releases the walk's extra argument",
         "for x = 1, 2 do Pivot:Create():SetPosition(x, 0, 0) end "
         "function walk(entity, extra) extra:Release() System:GCResume() System:GCResume() "
         "  System:GCSuspend() System:GCSuspend() end "
         "World:GetCurrent():ForEachEntityInAABBDo(AABB(Vec3(0.5, -1, -1), Vec3(2.5, 1, 1)), 'walk', "
         "Pivot:Create())"},
        // Unmatched at the top as well, where the engine suspends nothing.
        {"no walk at all", "System:GCResume()"},
    };
    for (const Route& route : routes)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                Interpreter::ExecuteString(route.code);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "Error: System garbage collection depth error\\.\n")
            << route.name;
}

// What a script suspends it may resume, from its coroutines too: its objects wait until its own
// last resume, and the engine's depth is as it was after.
TEST_F(ScriptSuspensionTest, AScriptResumesWhatItsStateSuspended)
{
    Interpreter::ExecuteString("System:GCSuspend() coroutine.wrap(function() System:GCSuspend() end)() "
                               "Pivot:Create():Release()");
    EXPECT_EQ(ScriptSuspensions::Count(Interpreter::L), 2);
    EXPECT_EQ(System::GCDepth(), 2);
    EXPECT_EQ(Entities(), 1);
    Interpreter::ExecuteString("System:GCResume()");
    EXPECT_EQ(Entities(), 1);
    Interpreter::ExecuteString("coroutine.wrap(function() System:GCResume() end)()");
    EXPECT_EQ(Entities(), 0);
    EXPECT_EQ(System::GCDepth(), 0);
    EXPECT_EQ(ScriptSuspensions::Count(Interpreter::L), 0);

    // Inside the engine's walk a script's pair ends its own suspension alone: the entity it
    // releases waits for the walk's end.
    folder.Write("Scripts/Paired.lua", "function Script:Start() System:GCResume() self.entity:Release() end\n");
    Interpreter::ExecuteString("System:GCSuspend() Pivot:Create():SetScript('Scripts/Paired.lua') "
                               "remaining = World:GetCurrent():CountEntities()");
    EXPECT_EQ(Eval("remaining"), "0");
    EXPECT_EQ(System::GCDepth(), 0);
}

// Suspensions a state's scripts leave go back when the state is reset or closed, and what waited
// for them is destroyed then.
TEST_F(ScriptSuspensionTest, AStateGivesBackWhatItsScriptsLeftSuspended)
{
    for (bool reset : {true, false})
    {
        SCOPED_TRACE(reset ? "reset" : "closed");
        Interpreter::ExecuteString("System:GCSuspend() System:GCSuspend() Pivot:Create():Release()");
        EXPECT_EQ(System::GCDepth(), 2);
        EXPECT_EQ(Entities(), 1);
        if (reset)
            Interpreter::Reset();
        else
        {
            lua_State* state = Interpreter::L;
            Interpreter::L = nullptr;
            lua_close(state);
        }
        EXPECT_EQ(System::GCDepth(), 0);
        EXPECT_EQ(Entities(), 0);
        Interpreter::Reset();
    }
}

// A reset destroys what the old state owned once the state is closed, and that destruction may
// reach the interpreter (an entity's Delete, a camera's effect's Detach). It asked for the main
// state then, which ran a whole reset inside the first, whose new state the first then overwrote
// without closing it: the reset now runs once, whether the program or a script asks for it.
TEST_F(ScriptSuspensionTest, AResetRunsOnceWhateverItsDestructionRuns)
{
    folder.Write("Scripts/Delete.lua", "function Script:Delete() deleted = true end\n");
    folder.Write("Scripts/Effect.lua",
                 "function Script:Start() end function Script:Detach() detached = true end\n");
    const char* const owned[] = {
        "p = Pivot:Create() p:SetScript('Scripts/Delete.lua') tolua.takeownership(p)",
        "c = Camera:Create() c:AddPostEffect('Scripts/Effect.lua') tolua.takeownership(c)",
        "p = Pivot:Create() p:SetScript('Scripts/Delete.lua') tolua.takeownership(p) System:GCSuspend()",
    };
    for (bool fromscript : {false, true})
        for (const char* code : owned)
        {
            SCOPED_TRACE(std::string(fromscript ? "a script's reset after " : "the program's reset after ") +
                         code);
            Interpreter::ExecuteString(code);
            lines.lines.clear();
            if (fromscript)
                Interpreter::ExecuteString("Interpreter:Reset()");
            else
                Interpreter::Reset();
            // The script's reset runs at the next entry.
            Interpreter::ExecuteString("after = 1");
            EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), "Initializing Lua..."), 1);
            EXPECT_EQ(Eval("after"), "1");
            EXPECT_EQ(Entities(), 0);
            EXPECT_EQ(System::GCDepth(), 0);
        }
}
