#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

struct lua_State;
struct tolua_Error;

namespace Tandrevel
{

class Object;

// Registers the whole script API in a fresh Lua state (after tolua++ has been opened in it).
int OpenLuaBindings(lua_State* L);

// The entry through which a Lua package loader opens the script API in a state of its own. The held
// references and the marks that cut the values of destroyed objects belong to one state at a time:
// while the interpreter's state is open it registers nothing and returns 0.
int OpenLuaPackage(lua_State* L);

// Bytes that cross the script boundary with their length (pixel data), where every text stops at
// its first zero byte: read from a script's string (absent for nil), or a result pushed whole.
struct ByteString
{
    ByteString() = default;
    ByteString(std::string data) : bytes(std::move(data)), present(true) {}
    // What the engine takes: the bytes, or null for nil.
    operator const std::string*() const { return present ? &bytes : nullptr; }

    std::string bytes;
    bool present = false;
};

// The generated code's test, read and push of the byte-string kind: a string, a number (as its
// text) or nil passes, as for texts.
int tolua_isbytestring(lua_State* L, int lo, int def, tolua_Error* err);
ByteString tolua_tobytestring(lua_State* L, int narg, int def);
void tolua_pushbytestring(lua_State* L, const ByteString& value);

// What the generated script API calls besides the tolua++ run time, and the C-function wrapper
// that LuaJIT runs every C function through.
class LuaBindings
{
public:
    // Pushes an engine object (or nil for null) as the script type named, and marks the object
    // as pushed in the current Lua state. The push can run script code (a collection step's
    // finalizers, the scripts of the entities it destroys), which may end the object's life: the
    // value pushed is then cut. True when the value pushed is the living object's; false for
    // null, a cut value, or a type without a class table (nothing pushed).
    static bool PushObject(lua_State* L, void* value, const char* type);
    // Pushes a value that Lua owns from its birth (a result returned by value, a "new_local" or
    // ".call" value) as a new script value, without a look-up in or a write to the tables of script
    // values and of what Lua owns: while that script value is the one way to the value, nothing else
    // can push it. The value's header records the ownership, and its collection reads it there.
    static void PushBorn(lua_State* L, void* value, const char* type);
    // The first time anything else reads such a value as an engine object (a door: an Object* or
    // void* argument or variable, EngineObject, tolua.cast and the ownership functions, the self of
    // AddRef), its script value is published: entered into both tables and the value marked pushed,
    // after which it is like any pushed value Lua owns. Any other value at index is left as it is.
    static void Publish(lua_State* L, int index);
    // The conversion of an Object* or void* argument or variable (tolua_touserdata's), through the door.
    static void* ToPublished(lua_State* L, int lo, void* def);
    // tolua_register_gc, which the generated code calls for each result that Lua is to collect:
    // Lua owns the value at lo, unless it owned that object already (then 0).
    static int RegisterCollected(lua_State* L, int lo);
    // Pushes a value-class member of the engine object at argument 1 (a variable getter's self)
    // as a view into it: the script value is the member itself. The view keeps its owner's script
    // value alive, and is cut when the engine destroys the owner. The owner is held in the view's
    // peer table (where tolua++ keeps a value's script fields), under a light userdata key that no
    // script can make, so a field of the view never meets it and an owner and a view that hold
    // each other through their fields are collected together. Every view has a peer table, which
    // tolua.getpeer hands out with that key in it (a walk of it finds the key). A table
    // given to tolua.setpeer for a view takes the key over (nil gives a new table): a script that
    // removes the key, or gives one table to views of different owners (the last keeps its
    // owner), leaves a view that its owner's collection cuts, which then refuses every use.
    static void PushView(lua_State* L, void* value, const char* type);
    // Whether the table at index is the metatable of Object or of a class derived from it.
    static bool IsEngineClass(lua_State* L, int metatable);
    // Whether the class named derives from (or is) the class base, by the script API's class tree.
    static bool Derives(lua_State* L, const std::string& name, const std::string& base);
    // Whether the value at index is a full userdata of an engine class; object is then its engine
    // object, null once that object was destroyed. A door: see Publish.
    static bool EngineObject(lua_State* L, int index, Object*& object);
    // EngineObject for what only looks at the object where it is (its text, a count) and keeps no
    // way to it: the value is not published.
    static bool PeekEngineObject(lua_State* L, int index, Object*& object);
    // Whether the value at index is such a view. A view can neither be released by a script nor
    // be owned by Lua.
    static bool IsView(lua_State* L, int index);
    // Whether the class named has a collector of its own (the value classes) in the script API
    // that L opened; the values of the other engine classes are released when collected.
    static bool HasOwnCollector(lua_State* L, const char* type);
    // The collector of the value classes: while deletion is suspended the value waits in the
    // pending-release list (as does one a script released to zero then), which destroys it.
    static void DeleteValue(Object* object);
    // tolua_isusertype for an engine class, except that the value of a destroyed engine object, or
    // of one that waits for its deletion (see EngineWork), passes only as self (argument 1), where
    // the wrapper then raises the invalid-self error. type must be a string constant (as in the
    // generated wrappers): answers are remembered by its address.
    static int IsUserType(lua_State* L, int lo, const char* type, int def, tolua_Error* err);
    // tolua_isusertable, the check of a static entry's class table; type must be a string
    // constant, as for IsUserType.
    static int IsUserTable(lua_State* L, int lo, const char* type, int def, tolua_Error* err);
    // Reads the self of a variable's getter or setter (as tolua_tousertype does) only when it is
    // of the class named, or derives from it, and does not wait for its deletion; any other value
    // reads as null, which the wrapper reports as the invalid self. type must be a string
    // constant, as for IsUserType.
    struct SelfReader
    {
        const char* type;
        void* operator()(lua_State* L, int lo, void* def) const;
    };
    static SelfReader SelfOf(const char* type) { return SelfReader{type}; }
    // Reads an engine object argument of a wrapper, or a setter's value, of the type named (as
    // tolua_tousertype does; through the door of Publish for an Object argument): the value of an
    // object destroyed since the wrapper checked its arguments, or waiting for its deletion since
    // (itself or, for a member view, its owner), raises the error given, in tolua++'s form for a
    // wrong argument ("#f..." or "#v..."), where the engine would be handed freed memory, null or
    // an ended object for it. The conversion of an argument after it may allocate, and so end it: the
    // wrappers read such an object argument so once more after their last conversion. type and
    // error must be string constants, as for IsUserType.
    struct ArgumentReader
    {
        const char* type;
        const char* error;
        bool door;
        void* operator()(lua_State* L, int lo, void* def) const;
    };
    static ArgumentReader ArgumentOf(const char* type, const char* error, bool door = false)
    {
        return ArgumentReader{type, error, door};
    }
    // The self of a method, or of a variable's setter, read again once its arguments are converted:
    // a conversion can run a collection step, whose finalizers may end the object (its value is
    // then cut, or it waits for its deletion). Such a self raises the invalid-self error given.
    static void* SelfAgain(lua_State* L, const char* error);
    // The object of a whole array's table (argument 1 of its index and assignment events): the
    // table must be the one the run time made for a live object of the class named, found under
    // the array's name in that object's script value; anything else raises the invalid-self error
    // of the variable. type and name must be string constants, as for IsUserType.
    static void* ArraySelf(lua_State* L, const char* type, const char* name);
    // Opens another generated package in a state that holds the script API, and gives its classes
    // what the script API's have (their collection and index events).
    static int OpenPackage(lua_State* L, int (*open)(lua_State*));

    // The references that the scripts of the open state hold, per engine object: a script may
    // end only a life it holds a reference to. The generated entries count them as their package
    // file marks say (Generator.lua). A new state starts holding none, and closing one releases
    // none: what the scripts made outlives them.
    // PushObject, and one reference more for the script (the entry handed it out) when the
    // object outlived its push; nil for an object that script code the entry ran released to a
    // count of 0 (it waits for the call's end, see EngineWork).
    static void PushHeld(lua_State* L, void* value, const char* type);
    // Pushes the table of every engine object's script value by address (tolua++'s "tolua_ubox",
    // weak-valued), which no class table leads scripts to.
    static void PushScriptValues(lua_State* L);
    // One reference more for the script (it added one).
    static void Hold(Object* object);
    // One reference less before the script drops it, or, when it holds none, the Lua error
    // "Object is not held by the script." unless its class lets that release end the object's life
    // (UNHELD_RELEASE_ENDS_LIFE) and it does (the count is 1).
    static void Drop(lua_State* L, Object* object);
    // Before Lua's collector is given the engine object at index: one held reference changes
    // hands, or the same error when the script holds none. Nothing changes hands for a view, or
    // for an object the collector already owns.
    static void GiveToCollector(lua_State* L, int index);
    // How many references the scripts hold to the object.
    static uint32_t HeldReferences(Object* object);
    // The object is destroyed: a new one at its address is not held, and its script values are
    // cut, those waiting for their collection events too.
    static void Forget(Object* object);
    // Registration of a class marked UNHELD_RELEASE_ENDS_LIFE.
    static void AllowUnheldLastRelease(lua_State* L, const char* type);

    // Turns a std::exception leaving a bound function into a Lua error carrying its text, and
    // records which Lua state the innermost C function runs on.
    static int WrapCall(lua_State* L, int (*function)(lua_State*));
    // Runs every C function of the state through WrapCall.
    static void WrapCalls(lua_State* L);

    // A number as a wrapper reads it from Lua (the generated code reads every number through it),
    // converted to the C++ type the wrapper casts it to without undefined behaviour: NaN gives 0;
    // a 32-bit signed integer takes the number truncated toward zero and held to its range; the
    // other integer types take the truncated number held to 64 bits and keep its low bits (-1 gives
    // 4294967295 to an unsigned int, 300 gives 44 to a char); a 64-bit unsigned integer takes every
    // truncated number from 0 up to its range exactly.
    struct Number
    {
        double value;
        template <class T> explicit operator T() const { return ToNumber<T>(value); }
    };
    template <class T> static T ToNumber(double value);
};

template <class T> T LuaBindings::ToNumber(double value)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(value);
    else
    {
        static_assert(std::is_integral_v<T>, "a number converts to an arithmetic type");
        if (std::isnan(value))
            return 0;
        double whole = std::trunc(value);
        if constexpr (std::is_signed_v<T> && sizeof(T) == sizeof(int32_t))
        {
            if (whole <= INT32_MIN)
                return INT32_MIN;
            if (whole >= INT32_MAX)
                return INT32_MAX;
            return static_cast<T>(whole);
        }
        else
        {
            // 2 to the 63rd and 2 to the 64th, exactly.
            constexpr double Two63 = 9223372036854775808.0;
            constexpr double Two64 = 18446744073709551616.0;
            if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(uint64_t))
            {
                if (whole >= Two64)
                    return UINT64_MAX;
                if (whole >= 0)
                    return static_cast<T>(whole);
            }
            int64_t held = whole >= Two63   ? INT64_MAX
                           : whole < -Two63 ? INT64_MIN
                                            : static_cast<int64_t>(whole);
            return static_cast<T>(static_cast<uint64_t>(held));
        }
    }
}

} // namespace Tandrevel
