#include "scripting/Interpreter.h"
#include "scripting/RemoteDebugger.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <string>

using namespace Tandrevel;

namespace
{

// While a debugger is connected the interpreter's hook runs on every line, call and return of
// every script. The same loop runs on a plain LuaJIT state unhooked (compiled, and interpreted as
// any hook forces it to be), under an empty hook, and under the debugger's hook, so the figures
// show what the hook itself adds. The hook runs without a connection here: its polls find
// nothing to do, as between the debugger's messages.
const char* const LoopChunk = "local function add(a, b)\n"
                              "  return a + b\n"
                              "end\n"
                              "return function(n)\n"
                              "  local s = 0\n"
                              "  for i = 1, n do\n"
                              "    s = add(s, i)\n"
                              "  end\n"
                              "  return s\n"
                              "end\n";
constexpr int Iterations = 1000;

void EmptyHook(lua_State*, lua_Debug*) {}

void Loop(benchmark::State& state, lua_Hook hook, bool jit, bool breakpointonline)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadbuffer(L, LoopChunk, std::char_traits<char>::length(LoopChunk), "loop.lua");
    lua_call(L, 0, 1);
    lua_setglobal(L, "loop");
    if (!jit)
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    if (hook)
        lua_sethook(L, hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    // A breakpoint on the loop's line in another file makes every pass compare the file.
    if (breakpointonline)
        RemoteDebugger::breakpoints[6].insert("other.lua");
    for (auto _ : state)
    {
        lua_getglobal(L, "loop");
        lua_pushnumber(L, Iterations);
        lua_call(L, 1, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * Iterations);
    RemoteDebugger::breakpoints.clear();
    lua_close(L);
}

BENCHMARK_CAPTURE(Loop, Compiled, nullptr, true, false);
BENCHMARK_CAPTURE(Loop, Interpreted, nullptr, false, false);
BENCHMARK_CAPTURE(Loop, EmptyHook, EmptyHook, true, false);
BENCHMARK_CAPTURE(Loop, DebuggerHook, RemoteDebugger::DebugHook, true, false);
BENCHMARK_CAPTURE(Loop, DebuggerHookBreakpointOnLine, RemoteDebugger::DebugHook, true, true);

} // namespace
