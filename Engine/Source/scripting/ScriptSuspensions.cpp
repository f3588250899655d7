#include "scripting/ScriptSuspensions.h"

#include "core/Debug.h"
#include "platform/System.h"

#include <lua.hpp>

namespace Tandrevel
{

namespace
{

// The registry key of the state's count: a light userdata that no script can make. The count
// lives in a full userdata there, whose collection, which only the state's closing brings about,
// gives the suspensions back.
char countkey;

int32_t* Find(lua_State* L)
{
    lua_pushlightuserdata(L, &countkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* count = static_cast<int32_t*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return count;
}

int GiveBack(lua_State* L)
{
    auto* count = static_cast<int32_t*>(lua_touserdata(L, 1));
    // Emptied first: what the last resume destroys may run script code of its own.
    int32_t held = count ? *count : 0;
    if (count)
        *count = 0;
    while (held-- > 0)
        System::GCResume();
    return 0;
}

// The state's count, made on the first suspension.
int32_t& Made(lua_State* L)
{
    if (int32_t* count = Find(L))
        return *count;
    // Made whole before it is looked for again: each allocation may run finalizers, which may
    // suspend too and make the count first. A count left over holds nothing to give back.
    auto* count = static_cast<int32_t*>(lua_newuserdata(L, sizeof(int32_t)));
    *count = 0;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, GiveBack);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    if (int32_t* found = Find(L))
    {
        lua_pop(L, 1);
        return *found;
    }
    lua_pushlightuserdata(L, &countkey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return *count;
}

} // namespace

void ScriptSuspensions::Suspend(lua_State* L)
{
    int32_t& count = Made(L);
    System::GCSuspend();
    ++count;
}

void ScriptSuspensions::Resume(lua_State* L)
{
    int32_t* count = Find(L);
    if (!count || *count == 0)
        Debug::Error("System garbage collection depth error.");
    --*count;
    System::GCResume();
}

int32_t ScriptSuspensions::Count(lua_State* L)
{
    const int32_t* count = Find(L);
    return count ? *count : 0;
}

} // namespace Tandrevel
