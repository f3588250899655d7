#include "ScriptBenchmark.h"

#include "TestGraphicsDriver.h"

#include "core/Math.h"
#include "core/Quat.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/dVec3.h"
#include "platform/Time.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <initializer_list>
#include <string>
#include <type_traits>

using namespace Tandrevel;

namespace
{

// The hand-written side: the same work as the generated entries, written once against the Lua C
// API. A value is a full userdata holding a pointer to a heap copy, deleted when Lua collects it,
// as the generated entries keep theirs; arguments are checked by their metatables.
template <class T> struct HandType;
template <> struct HandType<Vec3>
{
    static constexpr const char* name = "HandVec3";
};
template <> struct HandType<dVec3>
{
    static constexpr const char* name = "HanddVec3";
};
template <> struct HandType<Quat>
{
    static constexpr const char* name = "HandQuat";
};

template <class T> T& HandValue(lua_State* L, int index)
{
    return **static_cast<T**>(luaL_checkudata(L, index, HandType<T>::name));
}

template <class T> int HandPush(lua_State* L, const T& value)
{
    T** box = static_cast<T**>(lua_newuserdata(L, sizeof(T*)));
    *box = nullptr;
    luaL_getmetatable(L, HandType<T>::name);
    lua_setmetatable(L, -2);
    *box = new T(value);
    return 1;
}

template <class T> int HandNew(lua_State* L)
{
    return HandPush(L, T(luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3)));
}

template <class T> int HandCollect(lua_State* L)
{
    delete *static_cast<T**>(lua_touserdata(L, 1));
    return 0;
}

template <class T> int HandAdd(lua_State* L)
{
    return HandPush(L, HandValue<T>(L, 1) + HandValue<T>(L, 2));
}

template <class T> int HandLength(lua_State* L)
{
    lua_pushnumber(L, HandValue<T>(L, 1).Length());
    return 1;
}

template <class T> int HandDot(lua_State* L)
{
    lua_pushnumber(L, HandValue<T>(L, 1).Dot(HandValue<T>(L, 2)));
    return 1;
}

// The component a one-letter key names, or null.
template <class T> auto HandComponent(lua_State* L, T& v) -> decltype(&v.x)
{
    size_t length = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    if (!key || length != 1)
        return nullptr;
    return key[0] == 'x' ? &v.x : key[0] == 'y' ? &v.y : key[0] == 'z' ? &v.z : nullptr;
}

// Components first, then the methods table (the upvalue).
template <class T> int HandIndex(lua_State* L)
{
    T& v = HandValue<T>(L, 1);
    if (auto* component = HandComponent(L, v))
    {
        lua_pushnumber(L, *component);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    return 1;
}

template <class T> int HandNewIndex(lua_State* L)
{
    T& v = HandValue<T>(L, 1);
    auto* component = HandComponent(L, v);
    if (!component)
        return luaL_error(L, "no variable '%s'", lua_tostring(L, 2));
    *component = static_cast<std::remove_reference_t<decltype(*component)>>(luaL_checknumber(L, 3));
    return 0;
}

template <class T> void HandRegister(lua_State* L)
{
    luaL_newmetatable(L, HandType<T>::name);
    lua_pushcfunction(L, HandCollect<T>);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, HandAdd<T>);
    lua_setfield(L, -2, "__add");
    lua_pushcfunction(L, HandNewIndex<T>);
    lua_setfield(L, -2, "__newindex");
    lua_newtable(L);
    lua_pushcfunction(L, HandLength<T>);
    lua_setfield(L, -2, "Length");
    lua_pushcfunction(L, HandDot<T>);
    lua_setfield(L, -2, "Dot");
    lua_pushcclosure(L, HandIndex<T>, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    lua_pushcfunction(L, HandNew<T>);
    lua_setglobal(L, HandType<T>::name);
}

// An entity argument: the engine's script value of a pivot, or nil.
Entity* HandEntity(lua_State* L, int index)
{
    if (lua_isnil(L, index))
        return nullptr;
    return static_cast<Entity*>(*static_cast<Object**>(luaL_checkudata(L, index, "Pivot")));
}

int HandSlerp(lua_State* L)
{
    return HandPush(L, HandValue<Quat>(L, 1).Slerp(HandValue<Quat>(L, 2), float(luaL_checknumber(L, 3))));
}

// String:Mid(s, start, count) on the class table: the text comes back after the result.
int HandMid(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    std::string text = luaL_checkstring(L, 2);
    const std::string part = String::Mid(text, int32_t(luaL_checknumber(L, 3)), int32_t(luaL_checknumber(L, 4)));
    lua_pushstring(L, part.c_str());
    lua_pushstring(L, text.c_str());
    return 2;
}

// Math:Sin(x) on the class table: the angle comes back after the sine.
int HandSin(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    double angle = luaL_checknumber(L, 2);
    lua_pushnumber(L, Math::Sin(angle));
    lua_pushnumber(L, angle);
    return 2;
}

// The engine objects of the hand-written side: a full userdata holding the pointer, kept one per
// object in a weak table by address, as the engine keeps its script values.
const char* const HandObjects = "HandObjects";

void HandPushObject(lua_State* L, Object* object, const char* type)
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, HandObjects);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        *static_cast<Object**>(lua_newuserdata(L, sizeof(Object*))) = object;
        luaL_getmetatable(L, type);
        lua_setmetatable(L, -2);
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);
    }
    lua_remove(L, -2);
}

template <class T> T* HandObject(lua_State* L, int index, const char* type)
{
    return static_cast<T*>(*static_cast<Object**>(luaL_checkudata(L, index, type)));
}

int HandGetEntity(lua_State* L)
{
    World* world = HandObject<World>(L, 1, "HandWorld");
    HandPushObject(L, world->GetEntity(int32_t(luaL_checknumber(L, 2))), "HandEntity");
    return 1;
}

int HandGetNormal(lua_State* L)
{
    Terrain* terrain = HandObject<Terrain>(L, 1, "HandTerrain");
    return HandPush(L, terrain->GetNormal(float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3))));
}

// A metatable named type whose methods are the one function given.
void HandClass(lua_State* L, const char* type, const char* method, lua_CFunction function, lua_CFunction collect)
{
    luaL_newmetatable(L, type);
    if (collect)
    {
        lua_pushcfunction(L, collect);
        lua_setfield(L, -2, "__gc");
    }
    lua_newtable(L);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, method);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

// Transform:Point(v, a, b) on the class table.
int HandPoint(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const Vec3& point = HandValue<Vec3>(L, 2);
    return HandPush(L, Transform::Point(point, HandEntity(L, 3), HandEntity(L, 4)));
}

// Time:GetCurrent() on the class table.
int HandCurrent(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnumber(L, Time::GetCurrent());
    return 1;
}

// The values the loops run on, bound and hand-written.
const char* const APIValues = R"(
boundv, boundw = Vec3(1, 2, 3), Vec3(4, 5, 6)
boundd, bounde = dVec3(1, 2, 3), dVec3(4, 5, 6)
handv, handw = HandVec3(1, 2, 3), HandVec3(4, 5, 6)
handd, hande = HanddVec3(1, 2, 3), HanddVec3(4, 5, 6)
HandTransform, HandTime = {Point = HandPoint}, {GetCurrent = HandCurrent}
boundq, boundr = Quat(0, 0, 0, 1), Quat(0, 1, 0, 0)
text, angle = 'abcdefgh', 30
HandString, HandMath = {Mid = HandMid}, {Sin = HandSin}
)";

void SetUpAPILoops(lua_State* L)
{
    HandRegister<Vec3>(L);
    HandRegister<dVec3>(L);
    lua_register(L, "HandPoint", HandPoint);
    lua_register(L, "HandCurrent", HandCurrent);
    lua_register(L, "HandMid", HandMid);
    lua_register(L, "HandSin", HandSin);
    HandClass(L, HandType<Quat>::name, "Slerp", HandSlerp, HandCollect<Quat>);
    HandClass(L, "HandWorld", "GetEntity", HandGetEntity, nullptr);
    HandClass(L, "HandTerrain", "GetNormal", HandGetNormal, nullptr);
    luaL_newmetatable(L, "HandEntity");
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, HandObjects);
    // One loop per operation, given the bound values or the hand-written ones.
    DefineScriptLoops({
        {"addloop", "a, b", "r = a + b"},
        {"lengthloop", "a", "r = a:Length()"},
        {"dotloop", "a, b", "r = a:Dot(b)"},
        {"pointloop", "T, v, a, b", "r = T:Point(v, a, b)"},
        {"clockloop", "T", "r = T:GetCurrent()"},
        {"variableloop", "v", "v.x = v.y + 1", "v.x"},
        {"slerploop", "a, b", "r = a:Slerp(b, 0.5)"},
        {"midloop", "S, s", "r = S:Mid(s, 2, 3)"},
        {"sinloop", "M, x", "r = M:Sin(x)"},
        {"entityloop", "w", "r = w:GetEntity(0)"},
        {"normalloop", "t", "r = t:GetNormal(1.5, 2.5)"},
    });
    Interpreter::ExecuteString(APIValues);
    HandPush(L, Quat(0, 0, 0, 1));
    lua_setglobal(L, "handq");
    HandPush(L, Quat(0, 1, 0, 0));
    lua_setglobal(L, "handr");
    // Two pivots in a world, apart and turned, for the point transform between their spaces.
    World::Create();
    Pivot* a = Pivot::Create();
    a->SetPosition(1, 2, 3);
    a->SetRotation(10, 20, 30);
    Pivot* b = Pivot::Create();
    b->SetPosition(-4, 5, 6);
    b->SetRotation(-30, 45, 0);
    Interpreter::PushObject(a);
    lua_setglobal(L, "pivota");
    Interpreter::PushObject(b);
    lua_setglobal(L, "pivotb");
    // A terrain of resolution 64 on the tests' graphics driver, and the world's first entity.
    new TestGraphicsDriver;
    Terrain* terrain = Terrain::Create(64);
    Interpreter::PushObject(World::GetCurrent());
    lua_setglobal(L, "world");
    Interpreter::PushObject(terrain);
    lua_setglobal(L, "terrain");
    HandPushObject(L, World::GetCurrent(), "HandWorld");
    lua_setglobal(L, "handworld");
    HandPushObject(L, terrain, "HandTerrain");
    lua_setglobal(L, "handterrain");
}

// One of the loops on the bound values or the hand-written ones.
constexpr auto APILoop = ScriptLoop<SetUpAPILoops>;

BENCHMARK_CAPTURE(APILoop, Vec3Add, "addloop", {"boundv", "boundw"});
BENCHMARK_CAPTURE(APILoop, HandVec3Add, "addloop", {"handv", "handw"});
BENCHMARK_CAPTURE(APILoop, Vec3Length, "lengthloop", {"boundv"});
BENCHMARK_CAPTURE(APILoop, HandVec3Length, "lengthloop", {"handv"});
BENCHMARK_CAPTURE(APILoop, Vec3Dot, "dotloop", {"boundv", "boundw"});
BENCHMARK_CAPTURE(APILoop, HandVec3Dot, "dotloop", {"handv", "handw"});
BENCHMARK_CAPTURE(APILoop, dVec3Add, "addloop", {"boundd", "bounde"});
BENCHMARK_CAPTURE(APILoop, HanddVec3Add, "addloop", {"handd", "hande"});
BENCHMARK_CAPTURE(APILoop, TransformPoint, "pointloop", {"Transform", "boundv", "pivota", "pivotb"});
BENCHMARK_CAPTURE(APILoop, HandTransformPoint, "pointloop", {"HandTransform", "handv", "pivota", "pivotb"});
BENCHMARK_CAPTURE(APILoop, TimeGetCurrent, "clockloop", {"Time"});
BENCHMARK_CAPTURE(APILoop, HandTimeGetCurrent, "clockloop", {"HandTime"});
BENCHMARK_CAPTURE(APILoop, VariableReadWrite, "variableloop", {"boundv"});
BENCHMARK_CAPTURE(APILoop, HandVariableReadWrite, "variableloop", {"handv"});
BENCHMARK_CAPTURE(APILoop, QuatSlerp, "slerploop", {"boundq", "boundr"});
BENCHMARK_CAPTURE(APILoop, HandQuatSlerp, "slerploop", {"handq", "handr"});
BENCHMARK_CAPTURE(APILoop, StringMid, "midloop", {"String", "text"});
BENCHMARK_CAPTURE(APILoop, HandStringMid, "midloop", {"HandString", "text"});
BENCHMARK_CAPTURE(APILoop, MathSin, "sinloop", {"Math", "angle"});
BENCHMARK_CAPTURE(APILoop, HandMathSin, "sinloop", {"HandMath", "angle"});
BENCHMARK_CAPTURE(APILoop, WorldGetEntity, "entityloop", {"world"});
BENCHMARK_CAPTURE(APILoop, HandWorldGetEntity, "entityloop", {"handworld"});
BENCHMARK_CAPTURE(APILoop, TerrainGetNormal, "normalloop", {"terrain"});
BENCHMARK_CAPTURE(APILoop, HandTerrainGetNormal, "normalloop", {"handterrain"});

} // namespace
