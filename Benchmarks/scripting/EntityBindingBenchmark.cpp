/*
 * Times entity, camera and emitter methods called from Lua loops, through the engine's own script
 * values and through hand-written C functions, on the same three objects. SetUpEntityLoops
 * registers the hand-written metatables, defines the loops, then builds the scene and stores each
 * object in two globals, one for each path. The metatables have to be registered before the
 * objects are boxed, since HandBox looks them up by name. A benchmark names a loop and the globals
 * it runs on, so the two of a pair share their script text and differ in the binding they reach.
 */
#include "ScriptBenchmark.h"
#include "TestBuffer.h"
#include "TestGraphicsDriver.h"

#include "graphics/Camera.h"
#include "graphics/Emitter.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <initializer_list>
#include <string>

using namespace Tandrevel;

namespace
{

// The hand-written side of the entity entries: each method a lua_CFunction that checks its
// arguments through the Lua C API and calls the same engine operation. An entity is a full
// userdata holding its pointer, found by its metatable; a vector result is a full userdata holding
// a heap copy, deleted when Lua collects it, as the generated entries keep theirs.
const char* const HandPointType = "HandPoint3";

// luaL_checkudata compares the one metatable registered under this name and raises a Lua error on
// a mismatch, so nothing is dereferenced then. There is no notion of a base class: a HandCamera
// box is refused where HandEntity is asked for.
template <class T> T* HandSelf(lua_State* L, const char* type)
{
    return *static_cast<T**>(luaL_checkudata(L, 1, type));
}

int HandPointCollect(lua_State* L)
{
    delete *static_cast<Vec3**>(lua_touserdata(L, 1));
    return 0;
}

int HandPointPush(lua_State* L, const Vec3& value)
{
    Vec3** box = static_cast<Vec3**>(lua_newuserdata(L, sizeof(Vec3*)));
    *box = nullptr;
    // The box is already null when the metatable brings its __gc, so a collection before the copy
    // is stored deletes a null pointer, which does nothing.
    luaL_getmetatable(L, HandPointType);
    lua_setmetatable(L, -2);
    *box = new Vec3(value);
    return 1;
}

int HandPointNew(lua_State* L)
{
    // The numbers are checked before the box is made, so a bad argument raises its error with
    // nothing allocated.
    return HandPointPush(L, Vec3(float(luaL_checknumber(L, 1)), float(luaL_checknumber(L, 2)),
                                 float(luaL_checknumber(L, 3))));
}

bool HandFlag(lua_State* L, int index, bool fallback)
{
    // Only an absent argument takes the fallback; an explicit nil is present, and fails the
    // boolean check below.
    if (lua_isnone(L, index))
        return fallback;
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
}

int HandGetPosition(lua_State* L)
{
    Entity* self = HandSelf<Entity>(L, "HandEntity");
    return HandPointPush(L, self->GetPosition(HandFlag(L, 2, false)));
}

// Three numbers, or a vector: the number form is looked for first, as the generated chain does.
int HandSetPosition(lua_State* L)
{
    Entity* self = HandSelf<Entity>(L, "HandEntity");
    // lua_isnumber also accepts a string that converts to a number, so "4" selects the number form
    // too.
    if (lua_isnumber(L, 2))
    {
        self->SetPosition(float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3)),
                          float(luaL_checknumber(L, 4)), HandFlag(L, 5, false));
        return 0;
    }
    // The reference points into the heap copy owned by the userdata, which stays alive during the
    // call because it is still on the stack.
    const Vec3& position = **static_cast<Vec3**>(luaL_checkudata(L, 2, HandPointType));
    self->SetPosition(position, HandFlag(L, 3, false));
    return 0;
}

int HandGetKeyValue(lua_State* L)
{
    Entity* self = HandSelf<Entity>(L, "HandEntity");
    const std::string key = luaL_checkstring(L, 2);
    const std::string value = self->GetKeyValue(key);
    lua_pushstring(L, value.c_str());
    // The key comes back as a second result; the loop's single assignment keeps the value and
    // drops it.
    lua_pushstring(L, key.c_str());
    return 2;
}

int HandProject(lua_State* L)
{
    Camera* self = HandSelf<Camera>(L, "HandCamera");
    return HandPointPush(L, self->Project(**static_cast<Vec3**>(luaL_checkudata(L, 2, HandPointType))));
}

int HandGetVelocity(lua_State* L)
{
    Emitter* self = HandSelf<Emitter>(L, "HandEmitter");
    // The loop passes no index, so it takes the 0 here and skips the integer check.
    return HandPointPush(L, self->GetVelocity(lua_isnone(L, 2) ? 0 : int(luaL_checkinteger(L, 2))));
}

// Stores the bare pointer without taking a reference, and leaves the stack as it found it, since
// lua_setglobal pops the box.
void HandBox(lua_State* L, Object* object, const char* type, const char* global)
{
    *static_cast<Object**>(lua_newuserdata(L, sizeof(Object*))) = object;
    luaL_getmetatable(L, type);
    lua_setmetatable(L, -2);
    lua_setglobal(L, global);
}

// One pivot, camera and emitter in a world of the test driver, each reached both ways.
void SetUpEntityLoops(lua_State* L)
{
    luaL_newmetatable(L, HandPointType);
    lua_pushcfunction(L, HandPointCollect);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    // The constructor's global and the metatable's registry key share one name but live in
    // separate tables. The chunk run below calls this global, so it has to be registered first.
    lua_register(L, HandPointType, HandPointNew);
    HandMethods(L, "HandEntity", {{"GetPosition", HandGetPosition}, {"SetPosition", HandSetPosition},
                                {"GetKeyValue", HandGetKeyValue}});
    HandMethods(L, "HandCamera", {{"Project", HandProject}});
    HandMethods(L, "HandEmitter", {{"GetVelocity", HandGetVelocity}});
    DefineScriptLoops({
        {"getpositionloop", "e", "r = e:GetPosition(true)"},
        {"setpositionloop", "e", "e:SetPosition(i, 2, 3)", "e"},
        {"setvectorloop", "e, v", "e:SetPosition(v)", "e"},
        {"keyvalueloop", "e", "r = e:GetKeyValue('name')"},
        {"projectloop", "c, v", "r = c:Project(v)"},
        {"velocityloop", "e", "r = e:GetVelocity()"},
    });
    Interpreter::ExecuteString("boundpoint, handpoint = Vec3(1, 2, 10), HandPoint3(1, 2, 10)");

    if (!GraphicsDriver::GetCurrent())
        new TestGraphicsDriver;
    Buffer::SetCurrent(new TestBuffer(320, 240));
    if (!World::GetCurrent())
        World::Create();
    Pivot* parent = Pivot::Create();
    parent->SetPosition(1, 2, 3);
    Pivot* pivot = Pivot::Create(parent);
    pivot->SetPosition(4, 5, 6);
    // The key that keyvalueloop reads, so both sides return "crate" rather than look up a key
    // never set.
    pivot->SetKeyValue("name", "crate");
    Camera* camera = Camera::Create();
    Emitter* emitter = Emitter::Create();
    emitter->SetVelocity(1, 2, 3);
    const std::initializer_list<std::pair<Object*, const char*>> objects = {
        {pivot, "Entity"}, {camera, "Camera"}, {emitter, "Emitter"}};
    // For the pivot, "Entity" gives the globals boundEntity and handEntity, and the metatable name
    // HandEntity, which differs from the second global only in its capital.
    for (const auto& [object, type] : objects)
    {
        Interpreter::PushObject(object);
        lua_setglobal(L, ("bound" + std::string(type)).c_str());
        HandBox(L, object, ("Hand" + std::string(type)).c_str(), ("hand" + std::string(type)).c_str());
    }
}

// One of the loops on the bound entities or the hand-written ones.
constexpr auto EntityLoop = ScriptLoop<SetUpEntityLoops>;

} // namespace

BENCHMARK_CAPTURE(EntityLoop, GetPosition, "getpositionloop", {"boundEntity"});
BENCHMARK_CAPTURE(EntityLoop, HandGetPosition, "getpositionloop", {"handEntity"});
BENCHMARK_CAPTURE(EntityLoop, SetPosition, "setpositionloop", {"boundEntity"});
BENCHMARK_CAPTURE(EntityLoop, HandSetPosition, "setpositionloop", {"handEntity"});
// A vector is not a number, so the hand-written side fails its number test first and then unpacks
// the userdata.
BENCHMARK_CAPTURE(EntityLoop, SetPositionVector, "setvectorloop", {"boundEntity", "boundpoint"});
BENCHMARK_CAPTURE(EntityLoop, HandSetPositionVector, "setvectorloop", {"handEntity", "handpoint"});
BENCHMARK_CAPTURE(EntityLoop, GetKeyValue, "keyvalueloop", {"boundEntity"});
BENCHMARK_CAPTURE(EntityLoop, HandGetKeyValue, "keyvalueloop", {"handEntity"});
BENCHMARK_CAPTURE(EntityLoop, CameraProject, "projectloop", {"boundCamera", "boundpoint"});
BENCHMARK_CAPTURE(EntityLoop, HandCameraProject, "projectloop", {"handCamera", "handpoint"});
BENCHMARK_CAPTURE(EntityLoop, EmitterGetVelocity, "velocityloop", {"boundEmitter"});
BENCHMARK_CAPTURE(EntityLoop, HandEmitterGetVelocity, "velocityloop", {"handEmitter"});
