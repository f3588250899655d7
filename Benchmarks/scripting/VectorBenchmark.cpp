#include "ScriptBenchmark.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

using namespace Tandrevel;

namespace
{

// The same vector math done on bound Vec3 values and on plain Lua tables, n times in a Lua loop.
const char* const Loops = R"(
function boundadd(n)
    local a, b, r = Vec3(1, 2, 3), Vec3(4, 5, 6)
    for i = 1, n do r = a + b end
    return r.x
end
function tableadd(n)
    local a, b, r = {x = 1, y = 2, z = 3}, {x = 4, y = 5, z = 6}
    for i = 1, n do r = {x = a.x + b.x, y = a.y + b.y, z = a.z + b.z} end
    return r.x
end
function bounddot(n)
    local a, b, r = Vec3(1, 2, 3), Vec3(4, 5, 6)
    for i = 1, n do r = a:Dot(b) end
    return r
end
function tabledot(n)
    local a, b, r = {x = 1, y = 2, z = 3}, {x = 4, y = 5, z = 6}
    for i = 1, n do r = a.x * b.x + a.y * b.y + a.z * b.z end
    return r
end
function boundcomponents(n)
    local a, r = Vec3(1, 2, 3), 0
    for i = 1, n do a.x = a.y + r r = a.x end
    return r
end
function tablecomponents(n)
    local a, r = {x = 1, y = 2, z = 3}, 0
    for i = 1, n do a.x = a.y + r r = a.x end
    return r
end
)";

void Loop(benchmark::State& state, const char* function)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        StartInterpreter();
        Interpreter::ExecuteString(Loops);
    }
    lua_State* L = Interpreter::L;
    const int count = 1000;
    for (auto _ : state)
    {
        lua_getglobal(L, function);
        lua_pushnumber(L, count);
        lua_pcall(L, 1, 1, 0);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, 0);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_CAPTURE(Loop, Vec3Add, "boundadd");
BENCHMARK_CAPTURE(Loop, TableAdd, "tableadd");
BENCHMARK_CAPTURE(Loop, Vec3Dot, "bounddot");
BENCHMARK_CAPTURE(Loop, TableDot, "tabledot");
BENCHMARK_CAPTURE(Loop, Vec3Components, "boundcomponents");
BENCHMARK_CAPTURE(Loop, TableComponents, "tablecomponents");

} // namespace
