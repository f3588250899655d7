#include "bindings/LuaBindings.h"

#include "core/Object.h"
#include "platform/System.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>
#include <tolua++.h>

#include <exception>
#include <string>

int tolua_ScriptAPI_open(lua_State* L);

namespace Tandrevel
{

namespace
{

// Registry key of the table whose keys are the script values of views (weak keys).
char viewskey;

void MakeViewTable(lua_State* L)
{
    lua_pushlightuserdata(L, &viewskey);
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Collector of engine objects that Lua owns (pushed with ownership) and whose class has no
// collector of its own: Lua holds one reference, so collection drops it. The value classes keep
// their own collectors.
int ReleaseCollector(lua_State* L)
{
    Object* object = static_cast<Object*>(tolua_tousertype(L, 1, nullptr));
    if (object)
        object->Release();
    return 0;
}

bool IsObjectMetatable(lua_State* L, int metatable, int objectmetatable, int supertable)
{
    if (lua_rawequal(L, metatable, objectmetatable))
        return true;
    lua_pushvalue(L, metatable);
    lua_rawget(L, supertable);
    bool derived = false;
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, "Object");
        derived = lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return derived;
}

void AttachReleaseCollectors(lua_State* L)
{
    luaL_getmetatable(L, "Object");
    int objectmetatable = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
    int supertable = lua_gettop(L);
    // Every class metatable is a registry value; its name is the registry key.
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX))
    {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) &&
            IsObjectMetatable(L, lua_gettop(L), objectmetatable, supertable))
        {
            lua_getfield(L, -1, ".collector");
            bool hascollector = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!hascollector)
            {
                lua_pushliteral(L, ".collector");
                lua_pushcfunction(L, ReleaseCollector);
                lua_rawset(L, -3);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
}

// Restores the innermost running C function's state when a call ends, by return or by error.
class CallingStateScope
{
public:
    explicit CallingStateScope(lua_State* L) : outer(Interpreter::callingstate)
    {
        Interpreter::callingstate = L;
    }
    ~CallingStateScope() { Interpreter::callingstate = outer; }
    CallingStateScope(const CallingStateScope&) = delete;
    CallingStateScope& operator=(const CallingStateScope&) = delete;

private:
    lua_State* outer;
};

} // namespace

int OpenLuaBindings(lua_State* L)
{
    tolua_ScriptAPI_open(L);
    AttachReleaseCollectors(L);
    MakeViewTable(L);
    return 1;
}

void LuaBindings::PushObject(lua_State* L, void* value, const char* type)
{
    tolua_pushusertype(L, value, type);
    // Every class of the script API derives from Object first, so the pointer is the Object's.
    if (value)
        Interpreter::MarkPushed(static_cast<Object*>(value));
}

void LuaBindings::PushView(lua_State* L, void* value, const char* type)
{
    PushObject(L, value, type);
    if (!value)
        return;
    lua_pushlightuserdata(L, &viewskey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, -2);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

bool LuaBindings::IsView(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA)
        return false;
    int value = index > 0 ? index : lua_gettop(L) + index + 1;
    lua_pushlightuserdata(L, &viewskey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, value);
    lua_rawget(L, -2);
    bool view = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return view;
}

void LuaBindings::DeleteValue(Object* object)
{
    if (object && object->GetRefCount() == 0 && System::IsPendingRelease(object))
        return;
    delete object;
}

int LuaBindings::IsUserType(lua_State* L, int lo, const char* type, int def, tolua_Error* err)
{
    if (!tolua_isusertype(L, lo, type, def, err))
        return 0;
    // tolua++ never boxes a null pointer, so a null box is a destroyed engine object.
    if (lo != 1 && lua_type(L, lo) == LUA_TUSERDATA && *static_cast<void**>(lua_touserdata(L, lo)) == nullptr)
    {
        err->index = lo;
        err->array = 0;
        err->type = type;
        return 0;
    }
    return 1;
}

int LuaBindings::WrapCall(lua_State* L, int (*function)(lua_State*))
{
    std::string message;
    {
        CallingStateScope scope(L);
        // Only std::exception: Lua's own errors travel as foreign exceptions and must pass.
        try
        {
            return function(L);
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
    }
    lua_pushlstring(L, message.data(), message.size());
    message = std::string();
    return lua_error(L);
}

} // namespace Tandrevel
