#include "ScriptBenchmark.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

using namespace Tandrevel;

namespace
{

// The same vector math done on bound Vec3 values and on plain Lua tables, n times in a Lua loop.
// Each step uses the one before, so the compiler cannot hoist the work out of the loop.
const char* const Loops = R"(
function boundadd(n)
    local r, b = Vec3(1, 2, 3), Vec3(4, 5, 6)
    for i = 1, n do r = r + b end
    return r.x
end
function tableadd(n)
    local r, b = {x = 1, y = 2, z = 3}, {x = 4, y = 5, z = 6}
    for i = 1, n do r = {x = r.x + b.x, y = r.y + b.y, z = r.z + b.z} end
    return r.x
end
function bounddot(n)
    local a, b, r = Vec3(1, 2, 3), Vec3(4, 5, 6), 0
    for i = 1, n do a.x = r r = a:Dot(b) * 0.5 end
    return r
end
function tabledot(n)
    local a, b, r = {x = 1, y = 2, z = 3}, {x = 4, y = 5, z = 6}, 0
    for i = 1, n do a.x = r r = (a.x * b.x + a.y * b.y + a.z * b.z) * 0.5 end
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
function viewreads(n)
    local box, r = AABB(0, 0, 0, 2, 4, 6), 0
    for i = 1, n do r = box.center.x + box.center:Length() + r * 0.5 end
    return r
end
function valuereads(n)
    local box, r = {center = Vec3(1, 2, 3)}, 0
    for i = 1, n do r = box.center.x + box.center:Length() + r * 0.5 end
    return r
end
)";

void VectorMath(benchmark::State& state, const char* function)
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
BENCHMARK_CAPTURE(VectorMath, Vec3Add, "boundadd");
BENCHMARK_CAPTURE(VectorMath, TableAdd, "tableadd");
BENCHMARK_CAPTURE(VectorMath, Vec3Dot, "bounddot");
BENCHMARK_CAPTURE(VectorMath, TableDot, "tabledot");
BENCHMARK_CAPTURE(VectorMath, Vec3Components, "boundcomponents");
BENCHMARK_CAPTURE(VectorMath, TableComponents, "tablecomponents");
// A member view read through its owner against the same reads of a value held in a table.
BENCHMARK_CAPTURE(VectorMath, ViewReads, "viewreads");
BENCHMARK_CAPTURE(VectorMath, ValueReads, "valuereads");

} // namespace
