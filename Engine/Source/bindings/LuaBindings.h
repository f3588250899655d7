#pragma once

struct lua_State;
struct tolua_Error;

namespace Tandrevel
{

class Object;

// Registers the whole script API in a fresh Lua state (after tolua++ has been opened in it).
int OpenLuaBindings(lua_State* L);

// What the generated script API calls besides the tolua++ run time, and the C-function wrapper
// that LuaJIT runs every C function through.
class LuaBindings
{
public:
    // Pushes an engine object (or nil for null) as the script type named, and marks the object
    // as pushed in the current Lua state.
    static void PushObject(lua_State* L, void* value, const char* type);
    // Pushes a value-class member of the engine object at argument 1 (a variable getter's self)
    // as a view into it: the script value is the member itself. The view keeps its owner's script
    // value alive, and is cut when the engine destroys the owner.
    static void PushView(lua_State* L, void* value, const char* type);
    // Whether the table at index is the metatable of Object or of a class derived from it.
    static bool IsEngineClass(lua_State* L, int metatable);
    // Whether the value at index is a full userdata of an engine class; object is then its engine
    // object, null once that object was destroyed.
    static bool EngineObject(lua_State* L, int index, Object*& object);
    // Whether the value at index is such a view. A view can neither be released by a script nor
    // be owned by Lua.
    static bool IsView(lua_State* L, int index);
    // The collector of the value classes: while deletion is suspended the value waits in the
    // pending-release list (as does one a script released to zero then), which destroys it.
    static void DeleteValue(Object* object);
    // tolua_isusertype, except that the value of a destroyed engine object passes only as self
    // (argument 1), where the wrapper then raises the invalid-self error. type must be a string
    // constant (as in the generated wrappers): answers are remembered by its address.
    static int IsUserType(lua_State* L, int lo, const char* type, int def, tolua_Error* err);
    // Reads the self of a variable's getter or setter (as tolua_tousertype does) only when it is
    // of the class named, or derives from it; any other value reads as null, which the wrapper
    // reports as the invalid self. type must be a string constant, as for IsUserType.
    struct SelfReader
    {
        const char* type;
        void* operator()(lua_State* L, int lo, void* def) const;
    };
    static SelfReader SelfOf(const char* type) { return SelfReader{type}; }
    // Turns a std::exception leaving a bound function into a Lua error carrying its text, and
    // records which Lua state the innermost C function runs on.
    static int WrapCall(lua_State* L, int (*function)(lua_State*));
};

} // namespace Tandrevel
