#include "ScriptBenchmark.h"

#include "core/Object.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <utility>

using namespace Tandrevel;

namespace
{

// The functions these benchmarks call, defined once in the shared state.
void Start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    StartInterpreter();
    Interpreter::ExecuteString(
        "function twice(x) return x + x end\n"
        "function boundcalls(object, n) local r for i = 1, n do r = object:GetRefCount() end "
        "return r end\n"
        "function rawcalls(object, n) local r for i = 1, n do r = object:RawRefCount() end "
        "return r end\n"
        "function boundpairs(object, n) for i = 1, n do object:AddRef() object:Release() end end\n"
        "function rawpairs(object, n) for i = 1, n do object:RawAddRef() object:RawRelease() end end\n");
}

// The hand-written counterpart of the generated GetRefCount wrapper, without its checks.
int RawRefCount(lua_State* L)
{
    Object* object = *static_cast<Object**>(lua_touserdata(L, 1));
    lua_pushnumber(L, object->GetRefCount());
    return 1;
}

// The hand-written counterparts of the generated AddRef and Release wrappers, which also count
// the references the script holds.
int RawAddRef(lua_State* L)
{
    Object* object = *static_cast<Object**>(lua_touserdata(L, 1));
    lua_pushnumber(L, object->AddRef());
    return 1;
}

int RawRelease(lua_State* L)
{
    Object* object = *static_cast<Object**>(lua_touserdata(L, 1));
    lua_pushnumber(L, object->Release());
    return 1;
}

// The last call gave twice(21), or the benchmark is refused: a call that failed did no work.
void CheckTwice(benchmark::State& state, double result)
{
    if (result != 42)
        state.SkipWithError("the call did not give twice(21)");
}

void EngineCall(benchmark::State& state)
{
    Start();
    double result = 0;
    for (auto _ : state)
    {
        int n = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        int handler = Interpreter::GetStackSize();
        Interpreter::GetGlobal("twice");
        Interpreter::PushInt(21);
        Interpreter::Invoke(1, 1, handler - Interpreter::GetStackSize() - 1);
        result = Interpreter::ToNumber(-1);
        benchmark::DoNotOptimize(result);
        Interpreter::SetStackSize(n);
    }
    CheckTwice(state, result);
}
BENCHMARK(EngineCall);

void BarePcall(benchmark::State& state)
{
    Start();
    lua_State* L = Interpreter::L;
    double result = 0;
    for (auto _ : state)
    {
        lua_getglobal(L, "twice");
        lua_pushnumber(L, 21);
        lua_pcall(L, 1, 1, 0);
        result = lua_tonumber(L, -1);
        benchmark::DoNotOptimize(result);
        lua_settop(L, 0);
    }
    CheckTwice(state, result);
}
BENCHMARK(BarePcall);

// EngineCall's steps done by hand: the same name look-ups, stack-size reads and error handler,
// without the engine's checks.
void HandWrittenCall(benchmark::State& state)
{
    Start();
    lua_State* L = Interpreter::L;
    for (auto _ : state)
    {
        int n = lua_gettop(L);
        lua_getglobal(L, "LuaErrorHandler");
        int handler = lua_gettop(L);
        lua_getglobal(L, "twice");
        lua_pushnumber(L, 21);
        lua_pcall(L, 1, 1, handler - lua_gettop(L) - 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, n);
    }
}
BENCHMARK(HandWrittenCall);

// A Lua loop of method calls on an engine object, through the generated wrapper or the raw one.
void MethodCalls(benchmark::State& state, const char* loop)
{
    Start();
    lua_State* L = Interpreter::L;
    luaL_getmetatable(L, "Object");
    for (const auto& [name, function] : {std::pair<const char*, lua_CFunction>{"RawRefCount", RawRefCount},
                                         {"RawAddRef", RawAddRef},
                                         {"RawRelease", RawRelease}})
    {
        lua_pushcfunction(L, function);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
    Object* object = new Object;
    const int calls = 1000;
    for (auto _ : state)
    {
        lua_getglobal(L, loop);
        Interpreter::PushObject(object);
        lua_pushnumber(L, calls);
        // A loop that stops on an error has not made its calls.
        if (lua_pcall(L, 2, 1, 0) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            lua_settop(L, 0);
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, 0);
    }
    state.SetItemsProcessed(state.iterations() * calls);
    object->Release();
}
BENCHMARK_CAPTURE(MethodCalls, BoundMethod, "boundcalls");
BENCHMARK_CAPTURE(MethodCalls, HandWrittenCFunction, "rawcalls");
// A script's AddRef and Release of an object, per pair: the wrappers count what the script holds.
BENCHMARK_CAPTURE(MethodCalls, BoundAddRefRelease, "boundpairs");
BENCHMARK_CAPTURE(MethodCalls, HandWrittenAddRefRelease, "rawpairs");

} // namespace
