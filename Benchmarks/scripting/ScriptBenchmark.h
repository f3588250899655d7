#pragma once

#include "platform/System.h"
#include "scripting/Interpreter.h"
#include "scripting/Sandbox.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace Tandrevel
{

// The one Lua state every script benchmark shares, started once in a scratch folder that holds
// the error script.
inline void StartInterpreter()
{
    if (Interpreter::L)
        return;
    char pattern[] = "/tmp/tandrevel-bench-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    std::filesystem::create_directories(folder / "Scripts");
    std::ofstream(folder / "Scripts/Error.lua") << "function LuaErrorHandler(message) return message end\n";
    std::filesystem::current_path(folder);
    Sandbox::SetMode(true);
    Interpreter::Reset();
}

// Calls the global function loop with the globals named and a count of 1000, in one protected call
// per iteration: a benchmark of the script loops, counting each of their steps as an item.
inline void RunScriptLoop(benchmark::State& state, const char* loop, std::initializer_list<const char*> arguments)
{
    lua_State* L = Interpreter::L;
    const int count = 1000;
    for (auto _ : state)
    {
        lua_getglobal(L, loop);
        for (const char* name : arguments)
            lua_getglobal(L, name);
        lua_pushnumber(L, count);
        if (lua_pcall(L, static_cast<int>(arguments.size()) + 1, 1, 0) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_topointer(L, -1));
        lua_settop(L, 0);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Defines, in the shared state, one global loop function per row: the row's name, the values it
// takes (after which comes the count n), the statement it repeats n times and what it gives back
// (by default r, which the statement may set). Each compiles to the same code as the function
// written out.
struct ScriptLoopRow
{
    const char* name;
    const char* parameters;
    const char* statement;
    const char* result = "r";
};

inline void DefineScriptLoops(std::initializer_list<ScriptLoopRow> rows)
{
    for (const ScriptLoopRow& row : rows)
        Interpreter::ExecuteString(std::string("function ") + row.name + "(" + row.parameters +
                                   ", n) local r for i = 1, n do " + row.statement + " end return " +
                                   row.result + " end");
}

// A metatable of the type named whose index is a table of the methods given.
inline void HandMethods(lua_State* L, const char* type, std::initializer_list<luaL_Reg> methods)
{
    luaL_newmetatable(L, type);
    lua_newtable(L);
    for (const luaL_Reg& method : methods)
    {
        lua_pushcfunction(L, method.func);
        lua_setfield(L, -2, method.name);
    }
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

// A benchmark of one script loop of a file whose setup (its loops, its bound and hand-written
// values) runs once per process, after the shared interpreter has started.
template <void (*Setup)(lua_State*)>
void ScriptLoop(benchmark::State& state, const char* loop, std::initializer_list<const char*> arguments)
{
    static const bool ready = (StartInterpreter(), Setup(Interpreter::L), true);
    (void)ready;
    RunScriptLoop(state, loop, arguments);
}

} // namespace Tandrevel
