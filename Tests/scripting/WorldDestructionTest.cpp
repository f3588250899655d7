#include "WorldFixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Tandrevel;

namespace
{

// Sandboxed scripts that end worlds of their own beside the tests' world, which is the program's:
// home in the scripts.
class WorldDestructionTest : public WorldFixture
{
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        folder.Write("Scripts/Plain.lua", "function Script:Delete() deleted = (deleted or 0) + 1 end\n");
        Interpreter::ExecuteString("home = World:GetCurrent()");
    }

    // Runs the code, then the program's walks of its world, and ends the process with 0 when the
    // Lua expression ended is true (2 when it is not).
    void RunThenWalk(const std::string& code, const std::string& ended)
    {
        Interpreter::ExecuteString(code);
        World::SetCurrent(world);
        world->Update();
        world->Render();
        Interpreter::ExecuteString(
            "for i = 0, home:CountEntities() - 1 do home:GetEntity(i):GetPosition() end");
        const std::string result = Eval(ended);
        if (result != "true")
            std::fprintf(stderr, "%s is %s\n", ended.c_str(), result.c_str());
        std::_Exit(result == "true" ? 0 : 2);
    }
};

} // namespace

// A world released before entities of its own that already wait for deletion: the waiting ones
// were destroyed in the order released, the world first, and then each left the freed world's lists.
// Now a world ends the entities that wait with those it releases, before itself, whatever the
// order of the releases. Each order runs in a process of its own: before, the sanitizer ended it.
TEST_F(WorldDestructionTest, AWorldEndsItsWaitingEntitiesBeforeItself)
{
    folder.Write("Scripts/Drop.lua", "function Script:UpdateWorld() if dropped then dropped:Release() "
                                     "kept:Release() dropped = nil end end\n");
    folder.Write("Scripts/Hold.lua", "function Script:Delete() System:GCSuspend() b:Release() end\n");
    struct Route
    {
        const char* name;
        const char* code;
        const char* ended;
    };
    const Route routes[] = {
        {"a pivot",
         "w = World:Create() e = Pivot:Create() System:GCSuspend() w:Release() e:Release() System:GCResume()",
         "World:GetCurrent() == home"},
        {"a scripted pivot",
         "w = World:Create() e = Pivot:Create() e:SetScript('Scripts/Plain.lua') "
         "System:GCSuspend() w:Release() e:Release() System:GCResume()",
         "deleted == 1"},
        {"a box model released in the program world's walk",
         "dropped = World:Create() kept = Model:Box() World:SetCurrent(home) "
         "Pivot:Create():SetScript('Scripts/Drop.lua')",
         "dropped == nil"},
        {"a body in the simulation",
         "w = World:Create() e = Model:Box() e:SetShape(Shape:Box()) e:SetMass(1) "
         "System:GCSuspend() w:Release() e:Release() System:GCResume()",
         "true"},
        // The world goes while a collection is under way: a Delete that the collection runs releases it.
        {"a world released by a Delete that a collection runs",
         "w = World:Create() e = Pivot:Create() World:SetCurrent(home) d = Pivot:Create() "
         "d:SetScript('Scripts/Plain.lua') function d.script:Delete() w:Release() end "
         "System:GCSuspend() d:Release() e:Release() System:GCResume()",
         "true"},
        // Deletion stays suspended past the world's clearing: what it holds back of the world ends
        // with the world all the same.
        {"a Delete that the world's clearing runs leaves deletion suspended",
         "w = World:Create() b = Pivot:Create() a = Pivot:Create() a:SetScript('Scripts/Hold.lua') "
         "w:Release() System:GCResume()",
         "true"},
        // Inside a coroutine the engine cannot call the entities' Delete: the world ends them all the
        // same, and the error reaches the script once the world is gone.
        {"a world released inside a coroutine",
         "w = World:Create() e = Pivot:Create() e:SetScript('Scripts/Plain.lua') "
         "ok, message = coroutine.resume(coroutine.create(function() w:Release() end))",
         "not ok and message:find('from a coroutine') ~= nil and not pcall(e.GetPosition, e)"},
    };
    for (const Route& route : routes)
        EXPECT_EXIT(RunThenWalk(route.code, route.ended), ::testing::ExitedWithCode(0), "") << route.name;
}

// The script code that a world's destruction runs (its entities' Delete, its cameras' effects'
// Detach) cannot take the world up again: it is never made current again, so no entity made then
// joins it, an entity's world reads nil, and the script values of the world are cut. Before, such a
// script made the dying world current, and an entity made next joined it and outlived it.
TEST_F(WorldDestructionTest, WhatAWorldsDestructionRunsCannotTakeTheWorldUp)
{
    folder.Write("Scripts/Take.lua", "function Script:Delete() take(self.entity.world) end\n");
    folder.Write("Scripts/Effect.lua",
                 "function Script:Start() end function Script:Detach() take(cam.world) end\n");
    struct Route
    {
        const char* name;
        const char* code;
    };
    const Route routes[] = {
        {"an entity's Delete", "Pivot:Create():SetScript('Scripts/Take.lua')"},
        {"a camera's effect's Detach", "cam = Camera:Create() cam:AddPostEffect('Scripts/Effect.lua')"},
    };
    for (const Route& route : routes)
        EXPECT_EXIT(RunThenWalk(std::string("function take(world) "
                                            "  seen = tostring(world) World:SetCurrent(world) "
                                            "  refused = not pcall(World.SetCurrent, World, victim) "
                                            "  made = Pivot:Create() current = tostring(World:GetCurrent()) "
                                            "end "
                                            "victim = World:Create() ") +
                                    route.code +
                                    " victim:Release() after = Pivot:Create() made:Release() after:Release()",
                                "seen == 'nil' and refused and current == 'nil' and made ~= nil and "
                                "not pcall(victim.Update, victim)"),
                    ::testing::ExitedWithCode(0), "")
            << route.name;
}
