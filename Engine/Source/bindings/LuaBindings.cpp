#include "bindings/LuaBindings.h"

#include "core/Debug.h"
#include "core/Object.h"
#include "platform/EngineWork.h"
#include "platform/System.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>
#include <tolua++.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

int tolua_ScriptAPI_open(lua_State* L);

namespace Tandrevel
{

namespace
{

// Registry key of the set of the views' script values (weak keys).
char viewskey;
// The key of a view's owner in the view's peer table: a light userdata that no script can make.
// The set of views cannot hold the owners: LuaJIT marks the values of a weak-keyed table whether
// or not their keys are reachable, so an owner that kept its own view in its fields would live as
// long as the state.
char ownerkey;

// A class table is the class's metatable, and scripts can rewrite it. What tolua++ trusts in it
// is kept out of their reach under these registry keys, as the script API opened, and taken out
// of the class tables: the table of script values by address (its "tolua_ubox") and each class's
// collector (its ".collector").
char uboxkey;
char collectorskey;
// The table of what Lua owns ("tolua_gc"), kept for the wrappers that register their results.
char ownedkey;

// Registry key of the set of class names whose objects a script may release unheld when that
// release ends their life.
char unheldkey;

// The references the scripts of the open state hold (LuaBindings::Hold): one state is open at a
// time, and opening one forgets the last one's.
std::unordered_map<const Object*, uint32_t> heldreferences;

// The script values of each object, linked from their making to their last collection event: a
// collection takes a value it finds unreachable out of the table of script values before its
// event runs, so only these links let the object's destruction cut it meanwhile. An object has
// one value, and a second one only when a push found the first one taken out of the table.
std::unordered_multimap<const Object*, void**> linkedboxes;

const char* const NotHeld = "Object is not held by the script.";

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

void LinkBox(Object* object, void** box)
{
    linkedboxes.emplace(object, box);
}

// Whether the script value at index is the one the table of script values lists for the object:
// a collection takes a value it finds unreachable out of the table before the value's event runs,
// while a value a script calls the event on is still listed (unless Lua owned it from its birth).
bool IsListed(lua_State* L, int index, Object* object)
{
    lua_pushlightuserdata(L, &uboxkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    const bool listed = lua_rawequal(L, -1, index);
    lua_pop(L, 2);
    return listed;
}

// Ends the link of a collected script value to its living object: the link would outlive the
// value's memory.
void UnlinkBox(void** box, Object* object)
{
    for (auto [first, last] = linkedboxes.equal_range(object); first != last; ++first)
        if (first->second == box)
        {
            linkedboxes.erase(first);
            return;
        }
}

// Watches an object through script code that an allocation may run (a collection step runs
// script finalizers, and the scripts of the entities it destroys): linked as the object's script
// values are, the watch is cut if the object is destroyed meanwhile. Only the destruction of an
// object marked pushed in the open state cuts links.
class DestructionWatch
{
public:
    explicit DestructionWatch(Object* object) : object(object), slot(object) { LinkBox(object, &slot); }
    ~DestructionWatch()
    {
        if (slot)
            UnlinkBox(&slot, object);
    }
    DestructionWatch(const DestructionWatch&) = delete;
    DestructionWatch& operator=(const DestructionWatch&) = delete;
    bool Destroyed() const { return !slot; }

private:
    Object* object;
    void* slot;
};

// Enters the unpublished script value at box (an absolute index) of a value Lua owns into the
// tables of script values and of what Lua owns, as a push and its registration for collection
// would have, and marks the value pushed.
void PublishBox(lua_State* L, int box, Object* object)
{
    lua_pushlightuserdata(L, &uboxkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, box);
    lua_rawset(L, -3);
    lua_pushlightuserdata(L, &ownedkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, object);
    lua_getmetatable(L, box);
    lua_rawset(L, -3);
    lua_pop(L, 2);
    object->scriptslot = 0;
    LinkBox(object, static_cast<void**>(lua_touserdata(L, box)));
    Interpreter::MarkPushed(object);
}

// The collection event's work on the engine object of a value that is no view (the event's
// stack: the value, its metatable and the class's collector): the same collection of what Lua owns
// as tolua++'s, with that collector; the table of what Lua owns is the event's upvalue 2. collected
// tells the value's last event from a script's call.
void CollectObject(lua_State* L, lua_CFunction collector, Object* object, bool collected)
{
    const int owned = lua_upvalueindex(2);
    // A value Lua owned from its birth, whose one script value this is: no table lists it. A script
    // can call the event on a live value, so the value is cut from its script value as it goes.
    // While deletion is suspended the value outlives this call, and a script still reaching it
    // must reach it until it is destroyed: then it is published, and its destruction cuts the
    // script value as any pushed value's does. A closing state's finalizers may read it too.
    if (object->scriptslot == Object::UnpublishedBox)
    {
        if (System::GCDepth() > 0 && !collected)
            PublishBox(L, 1, object);
        else
        {
            object->scriptslot = 0;
            collector(L);
            if (System::GCDepth() == 0 || Interpreter::L)
                *static_cast<void**>(lua_touserdata(L, 1)) = nullptr;
            return;
        }
    }
    // Lua owns the value when it registered it for collection as its class or one it derives from.
    lua_pushlightuserdata(L, object);
    lua_rawget(L, owned);
    if (!lua_istable(L, 4) || !tolua_fast_isa(L, 2, 4, lua_upvalueindex(3)))
        return;
    // Every collector is a C function of the bindings that reads the value at 1; called here it
    // runs under this call's wrapper.
    collector(L);
    lua_settop(L, 4);
    lua_pushlightuserdata(L, object);
    lua_pushnil(L);
    lua_rawset(L, owned);
}

// The collection event of every class, in place of tolua++'s: the same collection of what Lua owns,
// with the collector the class had when the script API opened. A script can call it as well,
// with any value. It runs for every collected value, so what it reads is in its upvalues: the
// collectors by class metatable (which also tells the engine classes), the table of what Lua owns
// ("tolua_gc"), the class hierarchy ("tolua_super") and the metatable of the 64-bit boxes.
int CollectEvent(lua_State* L)
{
    const int collectors = lua_upvalueindex(1);
    const int owned = lua_upvalueindex(2);
    // Only the value's own metatable tells its class: a script may call the event with more
    // arguments, and none of them is read.
    lua_settop(L, 1);
    if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1))
        return 0;
    // The boxes of the script API hold an address; other userdata are read no further.
    void** box = static_cast<void**>(lua_touserdata(L, 1));
    if (lua_rawequal(L, 2, lua_upvalueindex(4)))
    {
        void* address = *box;
        // Only a box that Lua registered for collection is freed, once.
        lua_pushlightuserdata(L, address);
        lua_rawget(L, owned);
        if (lua_isnil(L, -1))
            return 0;
        lua_pushlightuserdata(L, address);
        lua_pushnil(L);
        lua_rawset(L, owned);
        // The generated code made the box with new.
        delete static_cast<int64_t*>(address);
        return 0;
    }
    // Only the engine classes have collectors, and a cut value has no object left. Any other
    // value's object lives: its destruction cuts every value linked to it.
    lua_pushvalue(L, 2);
    lua_rawget(L, collectors);
    lua_CFunction collector = lua_tocfunction(L, 3);
    Object* object = static_cast<Object*>(collector ? *box : nullptr);
    if (!object)
    {
        // An engine object pushed under a type without a class table (a vegetation layer, as its
        // terrain hands it out) has no collector but is linked all the same: its value's last
        // event ends the link, or the object's destruction would write into the value's freed
        // memory (and every push would add a link for good).
        // Both compare addresses only, and a value that has no link is left alone.
        if (*box && (!Interpreter::L || !IsListed(L, 1, static_cast<Object*>(*box))))
            UnlinkBox(box, static_cast<Object*>(*box));
        return 0;
    }
    // Every event of a closing state is its value's last. The last one ends the value's link
    // before the collection may destroy the object: the link would outlive the value's memory.
    const bool collected = !Interpreter::L || !IsListed(L, 1, object);
    if (collected)
        UnlinkBox(box, object);
    // A view is never Lua's.
    if (!LuaBindings::IsView(L, 1))
        CollectObject(L, collector, object, collected);
    // Unlinked, the value is cut: a script finalizer may still reach it after this event, and
    // its object may die any time after. A closing state's finalizers may read every value, and
    // no destruction reaches that state.
    if (collected && Interpreter::L)
        *box = nullptr;
    return 0;
}

// Whether a name is one the script run time gives a meaning in a class table: Lua's events and
// tolua++'s entries (".get", ".set", ".call", the operators, "tolua_ubox" and so on).
bool ReservedInClassTable(lua_State* L, int key)
{
    if (lua_type(L, key) != LUA_TSTRING)
        return false;
    const std::string name = lua_tostring(L, key);
    return name.rfind(".", 0) == 0 || name.rfind("__", 0) == 0 || name.rfind("tolua_", 0) == 0;
}

// Raises the error of an assignment (t, k, ...) of a name the run time reads in a class table t.
void RefuseReservedName(lua_State* L)
{
    if (!lua_istable(L, 1))
        return;
    // tolua++ names every class table in the registry.
    lua_pushvalue(L, 1);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isstring(L, -1) && ReservedInClassTable(L, 2))
        luaL_error(L, "Cannot assign '%s' in the class table '%s': the name is reserved.", lua_tostring(L, 2),
                   lua_tostring(L, -1));
    lua_pop(L, 1);
}

// The assignment event of a table (t, k, v) whose metatable is a class table: a class table
// itself, or a script's table that inherits from one. Lua runs it for a name the table lacks.
// A static variable's setter found in the table or along its class tree takes the value, as for an
// object of the class; any other name is stored in the table itself, except that a class table refuses the
// names the run time reads there. (tolua++'s own event handed the assignment to the event of
// the class table's base, with the same table, which did the same: the stack overflowed.)
int AssignInTable(lua_State* L)
{
    // A script can chain class tables into a loop with setmetatable: the walk stops as deep as
    // any tree scripts build may be.
    lua_pushvalue(L, 1);
    for (int depth = 0; depth < 1024 && lua_istable(L, -1); ++depth)
    {
        lua_pushliteral(L, ".set");
        lua_rawget(L, -2);
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1))
            {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua_call(L, 2, 0);
                return 0;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (!lua_getmetatable(L, -1))
            lua_pushnil(L);
        lua_remove(L, -2);
    }
    lua_settop(L, 3);
    RefuseReservedName(L);
    lua_rawset(L, 1);
    return 0;
}

// rawset skips the assignment event, so it refuses the class tables' reserved names likewise: a
// class table without its collection event would let values be freed that the engine still links
// to their objects.
int GuardedRawset(lua_State* L)
{
    RefuseReservedName(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// The index event of a table (t, k) whose metatable is a class table: a class table itself, or a
// script's table that inherits from one. Lua runs it for a name the table lacks. A static
// variable's getter found in the table or along its class tree gives the value; else the first
// table along the tree that holds the name; else nil. (tolua++'s own event handed the look-up to
// the event of the class table's base, with the same table, which did the same: each read of a
// missing name went as deep as the C stack allowed.)
int IndexInTable(lua_State* L)
{
    lua_pushvalue(L, 1);
    // A loop of class tables made with setmetatable ends the walk, as for assignments.
    for (int depth = 0; depth < 1024 && lua_istable(L, -1); ++depth)
    {
        lua_pushliteral(L, ".get");
        lua_rawget(L, -2);
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1))
            {
                lua_call(L, 0, 1);
                return 1;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (depth > 0)
        {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (!lua_isnil(L, -1))
                return 1;
            lua_pop(L, 1);
        }
        if (!lua_getmetatable(L, -1))
            lua_pushnil(L);
        lua_remove(L, -2);
    }
    lua_pushnil(L);
    return 1;
}

// The common case of tolua++'s index event, in fewer steps: a field of the value's peer table, or
// a method or a variable of its class or of a base class, for a userdata without a peer table or
// with one that has no metatable (every view has one) and a key that is a string and not a number
// (tolua++ reads those as an index). Each class table of the chain is read as tolua++ reads it:
// the name itself, then a variable's getter, which is called as tolua++ calls it. On true the value
// found is pushed; on false (an array variable, a peer table with events) the stack is as it was,
// and tolua++'s event looks again from the start. The walk stops at the depth the class tree never
// reaches, leaving a chain a script has tied in a loop to tolua++.
bool IndexesClassChain(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_type(L, 2) != LUA_TSTRING || lua_isnumber(L, 2))
        return false;
    // A userdata without a metatable (a script's newproxy) is left to the guarded event, which
    // answers nil for it without reading its environment.
    if (!lua_getmetatable(L, 1))
        return false;
    lua_getfenv(L, 1);
    bool chain = lua_rawequal(L, 4, LUA_REGISTRYINDEX);
    // tolua++ reads the peer table first, through its events, which a plain table lacks.
    if (!chain && lua_istable(L, 4) && !lua_getmetatable(L, 4))
    {
        lua_pushvalue(L, 2);
        lua_rawget(L, 4);
        if (!lua_isnil(L, -1))
            return true;
        lua_pop(L, 1);
        chain = true;
    }
    if (chain)
    {
        lua_pushvalue(L, 3);
        for (int depth = 0; depth < 16; ++depth)
        {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (!lua_isnil(L, -1))
                return true;
            lua_pop(L, 1);
            lua_pushliteral(L, ".get");
            lua_rawget(L, -2);
            bool variable = false;
            if (lua_istable(L, -1))
            {
                lua_pushvalue(L, 2);
                lua_rawget(L, -2);
                if (lua_iscfunction(L, -1))
                {
                    lua_pushvalue(L, 1);
                    lua_pushvalue(L, 2);
                    lua_call(L, 2, 1);
                    return true;
                }
                variable = !lua_isnil(L, -1);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            if (variable || !lua_getmetatable(L, -1))
                break;
            lua_remove(L, -2);
        }
    }
    lua_settop(L, 2);
    return false;
}

// tolua++'s index and assignment events, for what Lua calls them with: the class table holds them,
// so a script can also call them with other counts of arguments (they read the stack from its
// top), or with a table or userdata without a metatable, which they do not expect.
int GuardedEvent(lua_State* L)
{
    const int arguments = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    lua_settop(L, arguments);
    if (arguments == 2 && IndexesClassChain(L))
        return 1;
    int type = lua_type(L, 1);
    if (type == LUA_TTABLE || type == LUA_TUSERDATA)
    {
        if (!lua_getmetatable(L, 1))
        {
            lua_pushnil(L);
            return 1;
        }
        lua_pop(L, 1);
    }
    if (type == LUA_TTABLE)
        return arguments == 3 ? AssignInTable(L) : IndexInTable(L);
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

void AttachReleaseCollectors(lua_State* L)
{
    luaL_getmetatable(L, "Object");
    int objectmetatable = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
    int supertable = lua_gettop(L);
    // A package opened later keeps what the first one took, before scripts could change it.
    lua_pushlightuserdata(L, &collectorskey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlightuserdata(L, &uboxkey);
        lua_getfield(L, objectmetatable, "tolua_ubox");
        lua_rawset(L, LUA_REGISTRYINDEX);
        lua_createtable(L, 0, 0);
        lua_pushlightuserdata(L, &collectorskey);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    int collectors = lua_gettop(L);
    // Every class metatable is a registry value; its name is the registry key.
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX))
    {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1))
        {
            lua_pushvalue(L, -1);
            lua_rawget(L, collectors);
            bool known = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!known && IsObjectMetatable(L, lua_gettop(L), objectmetatable, supertable))
            {
                lua_pushvalue(L, -1);
                lua_getfield(L, -2, ".collector");
                if (lua_isnil(L, -1))
                {
                    lua_pop(L, 1);
                    lua_pushcfunction(L, ReleaseCollector);
                }
                lua_rawset(L, collectors);
            }
            // The collection event works from the copy kept above. Left in the class table, a
            // collector would free any value a script called it with, owned by Lua or not.
            lua_pushliteral(L, ".collector");
            lua_pushnil(L);
            lua_rawset(L, -3);
            // Nothing reads the table of script values through a class table any more (pushes
            // of the engine classes look under uboxkey; tolua++'s own push of another class
            // falls back to the registry's table). Left there, a script could list another
            // object's value under an address, and pushes would hand it out as that object.
            lua_pushliteral(L, "tolua_ubox");
            lua_pushnil(L);
            lua_rawset(L, -3);
            // Every class table carries the event, and scripts can call any with any value;
            // only the engine classes have values to collect.
            lua_pushliteral(L, "__gc");
            lua_rawget(L, -2);
            bool collects = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (collects)
            {
                lua_pushliteral(L, "__gc");
                lua_pushvalue(L, collectors);
                lua_getfield(L, LUA_REGISTRYINDEX, "tolua_gc");
                lua_pushvalue(L, supertable);
                luaL_getmetatable(L, "int64_t");
                lua_pushcclosure(L, CollectEvent, 4);
                lua_rawset(L, -3);
            }
            for (const auto& [event, arguments] :
                 {std::pair<const char*, int>{"__index", 2}, {"__newindex", 3}})
            {
                lua_getfield(L, -1, event);
                if (lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != GuardedEvent)
                {
                    lua_pushinteger(L, arguments);
                    lua_pushcclosure(L, GuardedEvent, 2);
                    lua_setfield(L, -2, event);
                }
                else
                    lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 3);
}

// What the engine object of the value at index is, as a script class: its own class when scripts
// know it, else the class it was pushed as.
std::string ScriptClass(lua_State* L, int index, Object* object)
{
    std::string actual = object->GetClassName();
    if (LuaBindings::Derives(L, actual, "Object"))
        return actual;
    lua_getmetatable(L, index);
    lua_rawget(L, LUA_REGISTRYINDEX);
    actual = lua_isstring(L, -1) ? lua_tostring(L, -1) : "Object";
    lua_pop(L, 1);
    return actual;
}

// Whether the object's class lets a script release it unheld when that ends its life.
bool EndsLifeUnheld(lua_State* L, int index, Object* object)
{
    if (object->GetRefCount() != 1)
        return false;
    lua_pushlightuserdata(L, &unheldkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool allowed = false;
    if (lua_istable(L, -1))
    {
        std::string actual = ScriptClass(L, index, object);
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            lua_pop(L, 1);
            allowed = allowed || LuaBindings::Derives(L, actual, lua_tostring(L, -1));
        }
    }
    lua_pop(L, 1);
    return allowed;
}

// Counts one reference less for the script, which must hold one, unless lastrelease allows the
// release of the script value at argument 1 that ends its object's life.
void DropHeld(lua_State* L, Object* object, bool lastrelease)
{
    auto held = heldreferences.find(object);
    if (held != heldreferences.end())
    {
        if (--held->second == 0)
            heldreferences.erase(held);
        return;
    }
    if (!lastrelease || !EndsLifeUnheld(L, 1, object))
        tolua_error(L, NotHeld, nullptr);
}

// tolua.cast, held to what the object is: the value of an engine object casts to its own class or
// a class it derives from, never to an unrelated one, through which a script would write to one
// object as if it were another. A light userdata (from GetUserData) casts only when it is the
// address of an engine object that scripts hold, and then as that object.
int Cast(lua_State* L)
{
    lua_settop(L, 2);
    if (!lua_isstring(L, 2))
    {
        lua_pushnil(L);
        return 1;
    }
    std::string type = lua_tostring(L, 2);
    if (type.rfind("const ", 0) == 0)
        type.erase(0, 6);
    if (lua_islightuserdata(L, 1))
    {
        lua_pushlightuserdata(L, &uboxkey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, 1);
        lua_rawget(L, -2);
        lua_replace(L, 1);
        lua_settop(L, 2);
    }
    Object* object = nullptr;
    if (!LuaBindings::EngineObject(L, 1, object) || !object)
    {
        lua_pushnil(L);
        return 1;
    }
    if (!LuaBindings::Derives(L, ScriptClass(L, 1, object), type))
    {
        lua_pushnil(L);
        return 1;
    }
    LuaBindings::PushObject(L, object, type.c_str());
    return 1;
}

// tolua.takeownership, except that a member view is never Lua's to delete, and that the script
// hands over a reference it holds.
int TakeOwnership(lua_State* L)
{
    if (LuaBindings::IsView(L, 1))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    LuaBindings::GiveToCollector(L, 1);
    Object* object = nullptr;
    if (LuaBindings::EngineObject(L, 1, object) && object)
        Interpreter::StopKeeping(object);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// tolua.releaseownership: the reference the collector gave up is the script's.
int ReleaseOwnership(lua_State* L)
{
    lua_settop(L, 1);
    LuaBindings::Publish(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    Object* object = nullptr;
    if (lua_toboolean(L, -1) && LuaBindings::EngineObject(L, 1, object) && object)
        LuaBindings::Hold(object);
    return 1;
}

// tolua.setpeer, for what a script can give it: a peer is a table or nil (none), as tolua++
// expects and LuaJIT requires of an environment. A view's new peer table takes over its owner,
// which the view keeps there; the registry (no peer) is no table a script may hand over.
int SetPeer(lua_State* L)
{
    lua_settop(L, 2);
    if (!lua_isuserdata(L, 1))
        return luaL_error(L, "Invalid argument #1 to setpeer: userdata expected.");
    if (!lua_isnil(L, 2) && (!lua_istable(L, 2) || lua_rawequal(L, 2, LUA_REGISTRYINDEX)))
        return luaL_error(L, "Invalid argument #2 to setpeer: table expected.");
    if (lua_type(L, 1) != LUA_TUSERDATA)
        return 0;
    const bool view = LuaBindings::IsView(L, 1);
    if (lua_isnil(L, 2))
    {
        if (view)
            lua_createtable(L, 0, 1);
        else
            lua_pushvalue(L, LUA_REGISTRYINDEX);
        lua_replace(L, 2);
    }
    if (view)
    {
        lua_pushlightuserdata(L, &ownerkey);
        lua_getfenv(L, 1);
        lua_pushlightuserdata(L, &ownerkey);
        lua_rawget(L, -2);
        lua_replace(L, -2);
        lua_rawset(L, 2);
    }
    lua_setfenv(L, 1);
    return 0;
}

// tolua.inherit(t, value): the script's table t stands for value wherever tolua++ checks an
// argument, through its field ".c_instance". tolua++'s own wrote the field into the value below
// the top of the stack as into a table, whatever it was or however many arguments came (a number
// crashed), and into a class table it wrote a name the run time reserves there.
int Inherit(lua_State* L)
{
    lua_settop(L, 2);
    if (!lua_istable(L, 1) || lua_rawequal(L, 1, LUA_REGISTRYINDEX))
        return luaL_error(L, "Invalid argument #1 to inherit: table expected.");
    lua_pushliteral(L, ".c_instance");
    lua_insert(L, 2);
    RefuseReservedName(L);
    lua_rawset(L, 1);
    return 0;
}

void GuardToluaFunctions(lua_State* L)
{
    lua_getglobal(L, "tolua");
    lua_getfield(L, -1, "takeownership");
    lua_pushcclosure(L, TakeOwnership, 1);
    lua_setfield(L, -2, "takeownership");
    lua_getfield(L, -1, "releaseownership");
    lua_pushcclosure(L, ReleaseOwnership, 1);
    lua_setfield(L, -2, "releaseownership");
    lua_pushcfunction(L, Cast);
    lua_setfield(L, -2, "cast");
    lua_pushcfunction(L, SetPeer);
    lua_setfield(L, -2, "setpeer");
    lua_pushcfunction(L, Inherit);
    lua_setfield(L, -2, "inherit");
    lua_pop(L, 1);
    lua_getglobal(L, "rawset");
    if (lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != GuardedRawset)
    {
        lua_pushcclosure(L, GuardedRawset, 1);
        lua_setglobal(L, "rawset");
    }
    else
        lua_pop(L, 1);
}

// tolua++'s type check of a full userdata depends only on the value's metatable and the type
// named, and both stay as the script API registered them for the life of the state, so the
// answers for the classes' own metatables (which the registry holds) are remembered. Every wrapper
// checks each argument, and a failing check (the next overload) costs tolua++ several string
// lookups. Keyed by the addresses of the type text (a constant of the generated wrappers) and of
// the metatable; forgotten whenever a state opens the script API, since a new state can reuse an
// old metatable's address. The check of a static entry's class table is remembered likewise, apart:
// a class table is also a metatable, and a derived class's values pass where its table does not.
struct TypeCheck
{
    const char* type = nullptr;
    const void* metatable = nullptr;
    bool result = false;
};
using TypeChecks = TypeCheck[256];
TypeChecks typechecks;
TypeChecks tablechecks;

using ToluaCheck = int (*)(lua_State*, int, const char*, int, tolua_Error*);

// The answer of check for the table at the top of the stack, which it pops: remembered in checks
// when the table is a class's.
int RememberedCheck(lua_State* L, TypeChecks& checks, ToluaCheck check, int lo, const char* type, int def,
                    tolua_Error* err)
{
    const void* table = lua_topointer(L, -1);
    uint64_t key = reinterpret_cast<uintptr_t>(type) ^ (reinterpret_cast<uintptr_t>(table) >> 4);
    TypeCheck& slot = checks[(key * 0x9E3779B97F4A7C15ull) >> (64 - 8)];
    if (slot.type == type && slot.metatable == table)
    {
        lua_pop(L, 1);
        if (slot.result)
            return 1;
        // As tolua++ reports a failed check.
        err->index = lo;
        err->array = 0;
        err->type = type;
        return 0;
    }
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool classtable = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    int result = check(L, lo, type, def, err);
    if (classtable)
        slot = {type, table, result != 0};
    return result;
}

int ClassTypeCheck(lua_State* L, int lo, const char* type, int def, tolua_Error* err)
{
    if (lua_type(L, lo) != LUA_TUSERDATA || !lua_getmetatable(L, lo))
        return tolua_isusertype(L, lo, type, def, err);
    return RememberedCheck(L, typechecks, tolua_isusertype, lo, type, def, err);
}

// Whether the engine object at value waits for its deletion: script code released it to a count of
// 0 while deletion was held back (see EngineWork) or suspended. Its memory is whole until the hold
// ends, but it is ended: the calls refuse it as they refuse a destroyed one. (An entity being
// destroyed, whose Delete runs, waits no more; a closing state's finalizers may read every value.)
bool Ended(const void* value)
{
    const auto* object = static_cast<const Object*>(value);
    return object && object->refcount == 0 && Interpreter::L && System::IsPendingRelease(object);
}

// Whether the value at index is a member view whose owner waits for its deletion: the member ends
// with it. Asked of every object argument, so the look-up in the view's environment is made only
// while something waits.
bool OwnerEnded(lua_State* L, int index)
{
    if (!System::AnyPendingRelease() || lua_type(L, index) != LUA_TUSERDATA)
        return false;
    lua_getfenv(L, index);
    bool ended = false;
    if (lua_istable(L, -1) && !lua_rawequal(L, -1, LUA_REGISTRYINDEX))
    {
        lua_pushlightuserdata(L, &ownerkey);
        lua_rawget(L, -2);
        Object* owner = nullptr;
        ended = LuaBindings::PeekEngineObject(L, -1, owner) && Ended(owner);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return ended;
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
    std::fill(std::begin(typechecks), std::end(typechecks), TypeCheck());
    std::fill(std::begin(tablechecks), std::end(tablechecks), TypeCheck());
    heldreferences.clear();
    linkedboxes.clear();
    tolua_open(L);
    // The type of the boxes of signed 64-bit results, whether or not an entry returns one yet.
    tolua_usertype(L, "int64_t");
    lua_pushlightuserdata(L, &ownedkey);
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_gc");
    lua_rawset(L, LUA_REGISTRYINDEX);
    tolua_ScriptAPI_open(L);
    AttachReleaseCollectors(L);
    MakeViewTable(L);
    GuardToluaFunctions(L);
    return 1;
}

int OpenLuaPackage(lua_State* L)
{
    if (Interpreter::L)
        return 0;
    LuaBindings::WrapCalls(L);
    return OpenLuaBindings(L);
}

void LuaBindings::WrapCalls(lua_State* L)
{
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&LuaBindings::WrapCall));
    luaJIT_setmode(L, -1, LUAJIT_MODE_WRAPCFUNC | LUAJIT_MODE_ON);
    lua_pop(L, 1);
}

bool LuaBindings::HasOwnCollector(lua_State* L, const char* type)
{
    lua_pushlightuserdata(L, &collectorskey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    luaL_getmetatable(L, type);
    lua_rawget(L, -2);
    bool own = lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != ReleaseCollector;
    lua_pop(L, 2);
    return own;
}

bool LuaBindings::PushObject(lua_State* L, void* value, const char* type)
{
    // As tolua_pushusertype, except that the script value of an address is looked up in the table
    // kept when the script API opened: tolua++ would look in the table the class table names,
    // which scripts could rewrite (the class tables no longer name it).
    if (!value)
    {
        lua_pushnil(L);
        return false;
    }
    // Every class of the script API derives from Object first, so the pointer is the Object's.
    Object* object = static_cast<Object*>(value);
    // A value whose one script value is unpublished reaches a push only through a door left out:
    // the push would make a second script value and a second owner.
    Debug::Assert(object->scriptslot != Object::UnpublishedBox,
                  "A value Lua owns was pushed before its script value was published.");
    luaL_getmetatable(L, type);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    // Marked before anything that can run script code (the allocations below can run a collection
    // step): whatever that code destroys, its destruction cuts its script values, and the object
    // is not touched again.
    Interpreter::MarkPushed(object);
    lua_pushlightuserdata(L, &uboxkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, value);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        DestructionWatch watch(object);
        void** box = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
        // An object destroyed by the allocation's collection step leaves a value born cut, which
        // no table lists: a new object at the address gets a value of its own.
        *box = watch.Destroyed() ? nullptr : value;
        if (*box)
        {
            LinkBox(object, box);
            lua_pushlightuserdata(L, value);
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
        lua_pushvalue(L, -3);
        lua_setmetatable(L, -2);
        // No peer table: tolua++ marks that with the registry.
        lua_pushvalue(L, LUA_REGISTRYINDEX);
        lua_setfenv(L, -2);
    }
    else
    {
        // The value takes the class named now unless that is its own or one it derives from.
        lua_pushliteral(L, "tolua_super");
        lua_rawget(L, LUA_REGISTRYINDEX);
        bool base = false;
        if (lua_getmetatable(L, -2))
        {
            base = lua_rawequal(L, -1, -5);
            lua_rawget(L, -2);
            if (!base && lua_istable(L, -1))
            {
                lua_getfield(L, -1, type);
                base = lua_toboolean(L, -1);
                lua_pop(L, 1);
            }
        }
        else
            lua_pushnil(L);
        lua_pop(L, 2);
        if (!base)
        {
            lua_pushvalue(L, -3);
            lua_setmetatable(L, -2);
        }
    }
    lua_replace(L, -3);
    lua_pop(L, 1);
    // The value listed is linked to its object, so a destruction meanwhile has cut it too.
    return *static_cast<void**>(lua_touserdata(L, -1)) == value;
}

void LuaBindings::PushBorn(lua_State* L, void* value, const char* type)
{
    // Nothing else reaches the new value, so no script code can end it; only a raising allocation
    // (a finalizer's error, or no memory) leaves it unowned: then it is freed.
    std::unique_ptr<Object, Object::Releaser> held(static_cast<Object*>(value));
    luaL_getmetatable(L, type);
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = value;
    held.release();
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
    // No peer table: tolua++ marks that with the registry.
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_setfenv(L, -2);
    static_cast<Object*>(value)->scriptslot = Object::UnpublishedBox;
}

void LuaBindings::Publish(lua_State* L, int index)
{
    Object* object = nullptr;
    EngineObject(L, index, object);
}

void* LuaBindings::ToPublished(lua_State* L, int lo, void* def)
{
    Publish(L, lo);
    return tolua_touserdata(L, lo, def);
}

int LuaBindings::RegisterCollected(lua_State* L, int lo)
{
    void* value = *static_cast<void**>(lua_touserdata(L, lo));
    lua_pushlightuserdata(L, &ownedkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, value);
    lua_rawget(L, -2);
    const bool registered = lua_isnil(L, -1);
    if (registered)
    {
        lua_pushlightuserdata(L, value);
        lua_getmetatable(L, lo);
        lua_rawset(L, -4);
    }
    lua_pop(L, 2);
    return registered;
}

int LuaBindings::OpenPackage(lua_State* L, int (*open)(lua_State*))
{
    open(L);
    AttachReleaseCollectors(L);
    return 1;
}

void LuaBindings::PushHeld(lua_State* L, void* value, const char* type)
{
    // Script code that the entry ran (a copy's Start, say) may have released the reference it
    // hands out while deletion was held back: the object waits at a count of 0 and is gone once
    // the call returns, so the script gets nil, as the push's own collection step may make it.
    auto* object = static_cast<Object*>(value);
    if (object && object->refcount == 0)
    {
        lua_pushnil(L);
        return;
    }
    if (!PushObject(L, value, type))
        return;
    if (object->refcount == 0)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    Hold(object);
}

void LuaBindings::PushScriptValues(lua_State* L)
{
    lua_pushlightuserdata(L, &uboxkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void LuaBindings::Hold(Object* object)
{
    ++heldreferences[object];
}

void LuaBindings::Drop(lua_State* L, Object* object)
{
    DropHeld(L, object, true);
}

void LuaBindings::GiveToCollector(lua_State* L, int index)
{
    Object* object = nullptr;
    if (!EngineObject(L, index, object) || !object || IsView(L, index))
        return;
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_gc");
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    bool collected = !lua_isnil(L, -1);
    lua_pop(L, 2);
    if (!collected)
        DropHeld(L, object, false);
}

uint32_t LuaBindings::HeldReferences(Object* object)
{
    auto held = heldreferences.find(object);
    return held == heldreferences.end() ? 0 : held->second;
}

void LuaBindings::Forget(Object* object)
{
    heldreferences.erase(object);
    auto [first, last] = linkedboxes.equal_range(object);
    for (auto linked = first; linked != last; ++linked)
        *linked->second = nullptr;
    linkedboxes.erase(first, last);
}

void LuaBindings::AllowUnheldLastRelease(lua_State* L, const char* type)
{
    lua_pushlightuserdata(L, &unheldkey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, &unheldkey);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, type);
    lua_pop(L, 1);
}

void LuaBindings::PushView(lua_State* L, void* value, const char* type)
{
    // A member whose owner a collection step of the push destroyed is pushed cut: no view.
    if (!PushObject(L, value, type))
        return;
    // The view holds its owner (the getter's self) as long as it lives, in its peer table: the
    // owner may hold the view in its own fields, and the two are collected together. An owner the
    // engine destroys cuts its views anyway. A peer table the view has (its fields) takes the
    // owner beside them.
    const int view = lua_gettop(L);
    lua_getfenv(L, view);
    if (lua_rawequal(L, -1, LUA_REGISTRYINDEX))
    {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setfenv(L, view);
    }
    lua_pushlightuserdata(L, &ownerkey);
    lua_pushvalue(L, 1);
    lua_rawset(L, -3);
    lua_pushlightuserdata(L, &viewskey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, view);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_settop(L, view);
}

bool LuaBindings::Derives(lua_State* L, const std::string& name, const std::string& base)
{
    if (name == base)
        return true;
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
    luaL_getmetatable(L, name.c_str());
    lua_rawget(L, -2);
    bool derived = false;
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, base.c_str());
        derived = lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return derived;
}

bool LuaBindings::IsEngineClass(lua_State* L, int metatable)
{
    int index = metatable > 0 ? metatable : lua_gettop(L) + metatable + 1;
    luaL_getmetatable(L, "Object");
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
    bool engine = IsObjectMetatable(L, index, lua_gettop(L) - 1, lua_gettop(L));
    lua_pop(L, 2);
    return engine;
}

bool LuaBindings::EngineObject(lua_State* L, int index, Object*& object)
{
    const bool engine = PeekEngineObject(L, index, object);
    // Whoever reads the value as an engine object may push it again: its script value must be the
    // one the tables list.
    if (object && object->scriptslot == Object::UnpublishedBox)
        PublishBox(L, index > 0 ? index : lua_gettop(L) + index + 1, object);
    return engine;
}

bool LuaBindings::PeekEngineObject(lua_State* L, int index, Object*& object)
{
    object = nullptr;
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_checkstack(L, 5) || !lua_getmetatable(L, index))
        return false;
    bool engine = IsEngineClass(L, -1);
    lua_pop(L, 1);
    if (engine)
        object = *static_cast<Object**>(lua_touserdata(L, index));
    return engine;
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
    if (!object || (object->GetRefCount() == 0 && System::IsPendingRelease(object)))
        return;
    // While deletion is suspended the value waits in the pending list like a released object,
    // released already, so that a script's Release in the meantime cannot list it twice.
    if (System::GCDepth() > 0)
    {
        object->refcount = 0;
        System::AddPendingRelease(object);
        return;
    }
    object->Destroy();
}

int LuaBindings::IsUserType(lua_State* L, int lo, const char* type, int def, tolua_Error* err)
{
    if (!ClassTypeCheck(L, lo, type, def, err))
        return 0;
    // tolua++ never boxes a null pointer, so a null box is a destroyed engine object; one waiting
    // for its deletion is ended likewise.
    if (lo != 1 && lua_type(L, lo) == LUA_TUSERDATA)
    {
        void* value = *static_cast<void**>(lua_touserdata(L, lo));
        if (value && !Ended(value))
            return 1;
        err->index = lo;
        err->array = 0;
        err->type = type;
        return 0;
    }
    return 1;
}

int LuaBindings::IsUserTable(lua_State* L, int lo, const char* type, int def, tolua_Error* err)
{
    if (lua_type(L, lo) != LUA_TTABLE)
        return tolua_isusertable(L, lo, type, def, err);
    lua_pushvalue(L, lo);
    return RememberedCheck(L, tablechecks, tolua_isusertable, lo, type, def, err);
}

void* LuaBindings::SelfReader::operator()(lua_State* L, int lo, void* def) const
{
    tolua_Error err;
    void* self = IsUserType(L, lo, type, 0, &err) ? tolua_tousertype(L, lo, def) : nullptr;
    return Ended(self) ? nullptr : self;
}

void* LuaBindings::ArgumentReader::operator()(lua_State* L, int lo, void* def) const
{
    if (door)
        Publish(L, lo);
    void* value = tolua_tousertype(L, lo, def);
    // tolua++ never boxes a null pointer, so a null box is a destroyed engine object.
    if ((!value && lua_type(L, lo) == LUA_TUSERDATA) || Ended(value) || OwnerEnded(L, lo))
    {
        tolua_Error err;
        err.index = lo;
        err.array = 0;
        err.type = type;
        tolua_error(L, error, &err);
    }
    return value;
}

void* LuaBindings::SelfAgain(lua_State* L, const char* error)
{
    void* self = tolua_tousertype(L, 1, nullptr);
    if (!self || Ended(self))
        tolua_error(L, error, nullptr);
    return self;
}

void* LuaBindings::ArraySelf(lua_State* L, const char* type, const char* name)
{
    void* self = nullptr;
    if (lua_type(L, 1) == LUA_TTABLE && lua_checkstack(L, 6))
    {
        const int top = lua_gettop(L);
        lua_pushliteral(L, ".self");
        lua_rawget(L, 1);
        void* address = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
        lua_pushlightuserdata(L, &uboxkey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (address && lua_istable(L, -1))
        {
            lua_pushlightuserdata(L, address);
            lua_rawget(L, -2);
            const int value = lua_gettop(L);
            tolua_Error err;
            // A destroyed object's value is cut to null, and a new object at the address has a
            // value of its own that never held this table.
            if (lua_type(L, value) == LUA_TUSERDATA &&
                *static_cast<void**>(lua_touserdata(L, value)) == address &&
                IsUserType(L, value, type, 0, &err))
            {
                lua_getfenv(L, value);
                if (lua_istable(L, -1))
                {
                    lua_pushstring(L, name);
                    lua_rawget(L, -2);
                    if (lua_rawequal(L, -1, 1))
                        self = address;
                }
            }
        }
        lua_settop(L, top);
    }
    if (!self)
    {
        lua_pushfstring(L, "invalid 'self' in accessing variable '%s'", name);
        tolua_error(L, lua_tostring(L, -1), nullptr);
    }
    return self;
}

int LuaBindings::WrapCall(lua_State* L, int (*function)(lua_State*))
{
    std::string message;
    {
        CallingStateScope scope(L);
        // Script code that the function runs in its middle finds deletion held back (see EngineWork).
        EngineWork work;
        // Only std::exception: Lua's own errors travel as foreign exceptions and must pass.
        try
        {
            const int results = function(L);
            // What waited for the outermost call goes now, on the calling state: an error its
            // destruction raises reaches the script as the call's own would.
            work.Leave();
            return results;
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

int tolua_isbytestring(lua_State* L, int lo, int def, tolua_Error* err)
{
    return tolua_isstring(L, lo, def, err);
}

ByteString tolua_tobytestring(lua_State* L, int narg, int)
{
    size_t size = 0;
    const char* data = lua_isnoneornil(L, narg) ? nullptr : lua_tolstring(L, narg, &size);
    return data ? ByteString(std::string(data, size)) : ByteString();
}

void tolua_pushbytestring(lua_State* L, const ByteString& value)
{
    lua_pushlstring(L, value.bytes.data(), value.bytes.size());
}

} // namespace Tandrevel
