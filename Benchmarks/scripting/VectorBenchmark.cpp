#include "ScriptBenchmark.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <array>

using namespace Tandrevel;

namespace
{

// The same vector math done on bound Vec3 values and on plain Lua tables, n times in a Lua loop.
// Each step uses the one before, so the compiler cannot hoist the work out of the loop. The sums
// are kept where other code can reach them, as a script's results are: LuaJIT otherwise sinks
// the plain table of each step into registers and the baseline makes no table at all.
const char* const Loops = R"(
function boundadd(n)
    local r, b, kept = Vec3(1, 2, 3), Vec3(4, 5, 6), {}
    for i = 1, n do r = r + b kept[1] = r end
    return r.x
end
function tableadd(n)
    local r, b, kept = {x = 1, y = 2, z = 3}, {x = 4, y = 5, z = 6}, {}
    for i = 1, n do r = {x = r.x + b.x, y = r.y + b.y, z = r.z + b.z} kept[1] = r end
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

// One call of the loop; false, with the error on the stack, when it stops short.
bool CallLoop(lua_State* L, const char* function, int count)
{
    lua_getglobal(L, function);
    lua_pushnumber(L, count);
    return lua_pcall(L, 1, 1, 0) == 0;
}

// The bytes a step of the compiled loop allocates: the median over nine calls of what the
// collector counts across one, so that a collection in between leaves it as it is.
double AllocatedAStep(lua_State* L, const char* function, int count)
{
    CallLoop(L, function, count);
    lua_settop(L, 0);
    std::array<double, 9> bytes;
    for (double& call : bytes)
    {
        const double before = lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0);
        CallLoop(L, function, count);
        call = lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0) - before;
        lua_settop(L, 0);
    }
    std::nth_element(bytes.begin(), bytes.begin() + 4, bytes.end());
    return bytes[4] / count;
}

// A loop whose steps each make a new vector (makes) is refused when the compiled loop allocates
// less than a small object a step: the compiler then keeps the values in registers and the
// benchmark times arithmetic alone.
void VectorMath(benchmark::State& state, const char* function, bool makes)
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
    if (makes && AllocatedAStep(L, function, count) < 16)
    {
        state.SkipWithError("the compiled loop makes no vector a step");
        return;
    }
    for (auto _ : state)
    {
        if (!CallLoop(L, function, count))
        {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, 0);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_CAPTURE(VectorMath, Vec3Add, "boundadd", true);
BENCHMARK_CAPTURE(VectorMath, TableAdd, "tableadd", true);
BENCHMARK_CAPTURE(VectorMath, Vec3Dot, "bounddot", false);
BENCHMARK_CAPTURE(VectorMath, TableDot, "tabledot", false);
BENCHMARK_CAPTURE(VectorMath, Vec3Components, "boundcomponents", false);
BENCHMARK_CAPTURE(VectorMath, TableComponents, "tablecomponents", false);
// A member view read through its owner against the same reads of a value held in a table.
BENCHMARK_CAPTURE(VectorMath, ViewReads, "viewreads", false);
BENCHMARK_CAPTURE(VectorMath, ValueReads, "valuereads", false);

} // namespace
