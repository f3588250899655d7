#include "FakeClock.h"
#include "ScriptTest.h"

#include "core/AABB.h"
#include "graphics/Context.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <cstdlib>
#include <string>

using namespace Tandrevel;

namespace
{

// The engine runs script code outside any script call wherever the program itself calls it: a
// frame's update and render, a walk, a write of a script field. What that code raises there is a
// script error as any other: the scripts' error handler shapes the line, and the process ends
// with exit code 1, where the error used to leave the engine as an exception (and, in a program
// that does not catch it, the Lua panic and std::terminate).
class UnprotectedEntryTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Every function the engine looks up on an entity's script; Start keeps the script table,
        // which the map's code then empties and gives a raising event.
        folder.Write("Scripts/Routed.lua", "function Script:Start() kept[#kept + 1] = self end\n"
                                           "function Script:UpdateWorld() end\n"
                                           "function Script:Draw() end\n"
                                           "function Script:PostRender() end\n"
                                           "function Script:Collision() end\n");
    }

    // What the program does after the map's code ran.
    enum class Program
    {
        // Five frames as the sample program runs them: update, render and swap.
        Frames,
        // A walk of the world's entities that names a script function.
        Walk,
        // A write of a field of the script of the global e.
        Write,
    };

    struct Route
    {
        const char* name;
        // The map's code, after Prelude.
        std::string code;
        Program program;
        // The line printed before the process ends.
        std::string printed;
    };

    // Break(key, event) empties every kept script table and gives it the event (by default
    // __index) that raises "no " .. key for that key only.
    static constexpr const char* Prelude =
        "kept = {} "
        "function Break(key, event) for _, t in ipairs(kept) do for k in pairs(t) do t[k] = nil end "
        "setmetatable(t, {[event or '__index'] = function(_, k) if k == key then error('no ' .. k) end end}) "
        "end end ";

    // Runs the route in a window's context with a world, as the sample program does, and ends the
    // process if the route does not.
    static void Run(const Route& route)
    {
        PrintToStandardError();
        FakeClock clock;
        Window* window = Window::Create("Routes", 0, 0, 160, 120, Window::Titlebar);
        Context* context = window ? Context::Create(window) : nullptr;
        if (!context)
            std::_Exit(3);
        World* world = World::Create();
        Interpreter::ExecuteString(Prelude + route.code);
        switch (route.program)
        {
        case Program::Frames:
            // Each frame lasts a tenth of a second on the program's clock: the physics steps six times.
            for (int frame = 0; frame < 5; ++frame)
            {
                FakeClock::now += 100;
                Time::Update(60);
                world->Update();
                world->Render();
                context->Sync(false);
            }
            break;
        case Program::Walk:
            world->ForEachEntityInAABBDo(AABB(-10, -10, -10, 10, 10, 10), "visit", nullptr);
            break;
        case Program::Write:
            static_cast<Entity*>(ScriptObject("e"))->SetString("name", "value");
            break;
        }
        std::_Exit(2);
    }
};

} // namespace

TEST_F(UnprotectedEntryTest, AnErrorOfTheEnginesOwnTableAccessIsAScriptError)
{
    const std::string handled = "Lua Error: handled: \\[string \"\"\\]:1: ";
    const Route routes[] = {
        // The handler's own global is read raw once the error has stopped: there is none here, so
        // the error's own line is printed.
        {"the globals' index event, as the error handler is read before an update",
         "e = Pivot:Create() e:SetScript('Scripts/Routed.lua') LuaErrorHandler = nil "
         "setmetatable(_G, {__index = function(_, k) if k == 'LuaErrorHandler' then error('no ' .. k) end end})",
         Program::Frames, "Lua Error: \\[string \"\"\\]:1: no LuaErrorHandler\n"},
        {"the script table's index event, as UpdateWorld is read",
         "e = Pivot:Create() e:SetScript('Scripts/Routed.lua') Break('UpdateWorld')", Program::Frames,
         handled + "no UpdateWorld\n"},
        {"the script table's index event, as Draw is read in the render",
         "c = Camera:Create() e = Model:Box() e:SetPosition(0, 0, 4) e:SetScript('Scripts/Routed.lua') "
         "Break('Draw')",
         Program::Frames, handled + "no Draw\n"},
        {"the script table's index event, as PostRender is read after the render",
         "e = Pivot:Create() e:SetScript('Scripts/Routed.lua') Break('PostRender')", Program::Frames,
         handled + "no PostRender\n"},
        {"the script table's index event, as Collision is read in the physics step",
         "for i = 0, 1 do local b = Pivot:Create() b:SetShape(Shape:Box()) b:SetMass(1) "
         "b:SetCollisionType(Collision.Prop) b:SetPosition(0, i * 0.5, 0) b:SetScript('Scripts/Routed.lua') "
         "_G['b' .. i] = b end Break('Collision')",
         Program::Frames, handled + "no Collision\n"},
        {"the peer table's index event, as the entity's script table is read",
         "e = Pivot:Create() e:SetScript('Scripts/Routed.lua') "
         "tolua.setpeer(e, setmetatable({}, {__index = function(_, k) if k == 'script' then error('no ' .. k) "
         "end end}))",
         Program::Frames, handled + "no script\n"},
        {"the globals' index event, as a walk the program started reads its function",
         "e = Pivot:Create() "
         "setmetatable(_G, {__index = function(_, k) if k == 'visit' then error('no ' .. k) end end})",
         Program::Walk, handled + "no visit\n"},
        {"the script table's assignment event, as the program writes a field",
         "e = Pivot:Create() e:SetScript('Scripts/Routed.lua') Break('name', '__newindex')", Program::Write,
         handled + "no name\n"},
    };
    for (const Route& route : routes)
        EXPECT_EXIT(Run(route), ::testing::ExitedWithCode(1), route.printed) << route.name;
}

// Without an error handler (none defined, or a global that holds no function) the line of a script
// function's error is the error's own text, where the engine calls the function as it always does,
// under the "LuaErrorHandler" global: Start on SetScript and on a copy, UpdateWorld in the
// program's frame. Before, LuaJIT was handed the global's nil as the handler and answered every
// error with "error in error handling". A handler that is a function still shapes the line.
TEST_F(UnprotectedEntryTest, WithoutAnErrorHandlerTheLineIsTheErrorsOwnText)
{
    folder.Write("Scripts/StartRaises.lua", "function Script:Start() error('no Start', 0) end\n");
    folder.Write("Scripts/UpdateRaises.lua", "function Script:UpdateWorld() error('no UpdateWorld', 0) end\n");
    const Route routes[] = {
        {"Start on SetScript, the handler cleared",
         "LuaErrorHandler = nil e = Pivot:Create() e:SetScript('Scripts/StartRaises.lua')", Program::Frames,
         "Lua Error: no Start\n"},
        {"a copy's Start, the handler a number",
         "LuaErrorHandler = 42 e = Pivot:Create() e:SetScript('Scripts/StartRaises.lua', false) e:Copy()",
         Program::Frames, "Lua Error: no Start\n"},
        {"UpdateWorld in the program's frame, the handler cleared",
         "LuaErrorHandler = nil e = Pivot:Create() e:SetScript('Scripts/UpdateRaises.lua')", Program::Frames,
         "Lua Error: no UpdateWorld\n"},
        {"UpdateWorld in the program's frame, the handler a table",
         "LuaErrorHandler = {} e = Pivot:Create() e:SetScript('Scripts/UpdateRaises.lua')", Program::Frames,
         "Lua Error: no UpdateWorld\n"},
        {"UpdateWorld in the program's frame, the handler a function",
         "e = Pivot:Create() e:SetScript('Scripts/UpdateRaises.lua')", Program::Frames,
         "Lua Error: handled: no UpdateWorld\n"},
    };
    for (const Route& route : routes)
        EXPECT_EXIT(Run(route), ::testing::ExitedWithCode(1), route.printed) << route.name;
}
