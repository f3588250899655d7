#include "BindingCaseTest.h"
#include "WorldFixture.h"

#include "scene/Pivot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Tandrevel;

namespace
{

// Sandboxed scripts that run while an entity is destroyed, on the tests' world: Plain.lua has no
// function, the others name what theirs do.
class EntityDestructionTest : public BindingCases<WorldFixture>
{
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        folder.Write("Scripts/Plain.lua", "");
        folder.Write("Scripts/Again.lua",
                     "function Script:Delete() if not again then again = true "
                     "self.entity:SetScript('Scripts/Plain.lua') end end\n");
        folder.Write("Scripts/Adopt.lua", "function Script:Delete() other:SetParent(self.entity) end\n");
        folder.Write("Scripts/Leave.lua",
                     "function Script:Delete() self.entity:SetParent(other) "
                     "placed = self.entity:GetParent() ~= nil end\n");
    }
};

} // namespace

// Whatever the script code that an entity's destruction runs does, the destruction completes: the
// entity leaves every list of the world, nothing puts it back, and an error raised on the way
// reaches the script that released the entity once the entity is gone. Before, such code left the
// destructor half way or listed the entity again, and the world's next walk or look-up read freed
// memory: each case runs in a process of its own, whose walks and look-ups must find it gone.
TEST_F(EntityDestructionTest, AnEntitysDestructionCompletesWhateverItsScriptsDo)
{
    const char* const refused = "Interpreter stack operations cannot be used from a coroutine.";
    const Route routes[] = {
        // The script field is cleared by a raw write: the peer table's events do not run.
        {"a peer table whose __newindex raises",
         "e = Pivot:Create() e:SetScript('Scripts/Plain.lua') "
         "tolua.setpeer(e, setmetatable({}, {__newindex = function() error('refused') end})) "
         "ok = pcall(e.Release, e)",
         "ok"},
        {"a peer table whose __newindex sets the script again",
         "e = Pivot:Create() e:SetScript('Scripts/Plain.lua') "
         "tolua.setpeer(e, setmetatable({}, {__newindex = function(t, k, v) "
         "  if not again then again = true e:SetScript('Scripts/Plain.lua') end rawset(t, k, v) end})) "
         "e:Release()",
         "not again"},
        {"Delete sets the script again", "e = Pivot:Create() e:SetScript('Scripts/Again.lua') e:Release()",
         "again"},
        // The main state waits in the coroutine's resume: the engine refuses to call Delete there.
        {"a release inside a coroutine",
         "e = Pivot:Create() e:SetScript('Scripts/Again.lua') "
         "ok, message = coroutine.resume(coroutine.create(function() e:Release() end))",
         "not ok and message == refused and not again"},
        {"a protected release inside a coroutine",
         "e = Pivot:Create() e:SetScript('Scripts/Plain.lua') "
         "coroutine.wrap(function() ok, message = pcall(e.Release, e) end)()",
         "not ok and message == refused"},
        // The parent's destruction goes on past the child whose own one raised.
        {"children whose releases raise inside a coroutine",
         "e = Pivot:Create() for i = 1, 2 do Pivot:Create(e):SetScript('Scripts/Plain.lua') end "
         "ok, message = coroutine.resume(coroutine.create(function() e:Release() end))",
         "not ok and message == refused"},
        {"Delete sets another entity onto its entity",
         "other = Pivot:Create() e = Pivot:Create() e:SetScript('Scripts/Adopt.lua') e:Release()",
         "other:GetParent() == nil and World:GetCurrent():CountEntities() == 1"},
        {"Delete sets its entity under another",
         "other = Pivot:Create() e = Pivot:Create() e:SetScript('Scripts/Leave.lua') e:Release()",
         "placed == false and other:CountChildren() == 0"},
    };
    for (const Route& route : routes)
        EXPECT_EXIT(
            {
                Interpreter::ExecuteString(std::string("refused = '") + refused + "'");
                // The walks and look-ups meet no trace of the entity.
                std::_Exit(RunsToItsEnd(route) ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "")
            << route.name;
}

// An error in the script's own removal function is a script error as any other the engine meets in
// a script it calls, whether or not a script's pcall surrounds the release.
TEST_F(EntityDestructionTest, AnErrorInDeleteIsAScriptError)
{
    folder.Write("Scripts/Fail.lua", "function Script:Delete() error('no') end\n");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("e = Pivot:Create() e:SetScript('Scripts/Fail.lua') pcall(e.Release, e)");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Lua Error: handled: .*: no\n$");
}

// A removal function that removes its script itself leaves the removal nothing more to drop.
TEST_F(EntityDestructionTest, ARemovalFunctionMayRemoveItsOwnScript)
{
    folder.Write("Scripts/Remove.lua",
                 "function Script:Delete() if not removed then removed = true self.entity:SetScript('') end end\n");
    EXPECT_EXIT(
        {
            Interpreter::ExecuteString("e = Pivot:Create() e:SetScript('Scripts/Remove.lua') e:SetScript('')");
            std::_Exit(Eval("removed and e.script == nil") == "true" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// The script's removal function gets its entity whole, of its own class, whichever route ends the
// entity's life: its last release, one while deletions are suspended, its parent's end or the
// program's Clear of the world (which detaches every script first; a sandboxed script's is
// refused). Before, the removal function ran from the base destructor, after the entity's own
// class had destroyed its part: the value said "Entity", and a call of its class's methods read
// what was gone or went through the base's table. Each class runs in a process of its own.
TEST_F(EntityDestructionTest, ARemovalFunctionGetsItsEntityWhole)
{
    struct Kind
    {
        const char* name;
        // Makes e, a fresh entity of the class under the parent p (nil for none).
        const char* make;
        // What the removal function reads of its entity through the class's own methods.
        const char* probe;
        const char* seen;
    };
    const Kind kinds[] = {
        {"Model", "e = Model:Box(p)", "e:CountSurfaces()", "Model 1"},
        {"Sprite", "e = Sprite:Create(p) e:SetSize(2, 3)", "e:GetSize().y", "Sprite 3"},
        {"Camera", "e = Camera:Create(p) e:SetDebugPhysicsMode(true)", "e:GetDebugPhysicsMode()", "Camera true"},
        {"SpotLight", "e = SpotLight:Create(p) e:SetConeAngles(40, 20)", "e:GetConeAngles().x", "SpotLight 40"},
        {"PointLight", "e = PointLight:Create(p) e:SetShadowOffset(0.5, 0.25, 1)", "e:GetShadowOffset(1).x",
         "PointLight 0.5"},
        {"Emitter", "e = Emitter:Create(10, p) e:SetInterval(0.5)", "e:GetInterval()", "Emitter 0.5"},
        {"Attractor", "e = Attractor:Create(5, 2, p)", "e:GetRange()", "Attractor 5"},
    };
    struct Route
    {
        const char* name;
        // Runs before the entity is made.
        const char* before;
        // Ends the entity's life.
        const char* end;
        // The program clears the world after end has run.
        bool clears = false;
    };
    const Route routes[] = {
        {"its last release", "", "e:Release()"},
        {"a release while deletions are suspended", "", "System:GCSuspend() e:Release() System:GCResume()"},
        {"its parent's end", "p = Pivot:Create()", "p:Release()"},
        {"the program's Clear of the world", "", "", true},
    };
    folder.Write("Scripts/Seen.lua",
                 "function Script:Delete() seen = self.entity:GetClassName() .. ' ' .. tostring(probe(self.entity)) end\n");
    for (const Kind& kind : kinds)
        EXPECT_EXIT(
            {
                Interpreter::ExecuteString(std::string("function probe(e) return ") + kind.probe + " end");
                bool whole = true;
                for (const Route& route : routes)
                {
                    Interpreter::ExecuteString(std::string("seen, p = nil, nil ") + route.before + " " + kind.make +
                                               " e:SetScript('Scripts/Seen.lua') " + route.end);
                    if (route.clears)
                        world->Clear();
                    const std::string seen = Eval("seen");
                    if (seen != kind.seen)
                    {
                        std::fprintf(stderr, "ended by %s, the removal function saw %s\n", route.name, seen.c_str());
                        whole = false;
                    }
                }
                std::_Exit(whole ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "")
            << kind.name;
}
