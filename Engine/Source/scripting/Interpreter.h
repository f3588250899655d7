#pragma once

#include "platform/EngineWork.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

// The operations of a script call are inline below, so that engine code calling a script function
// costs little more than the Lua calls it makes.
extern "C"
{
#include <lua.h>
}

namespace Tandrevel
{

class AABB;
class Mat3;
class Mat4;
class Object;
class Vec2;
class Vec3;
class Vec4;

// The program's single Lua state: start-up in the sandbox, script execution, protected calls under
// the engine's stack discipline, error reporting, and the stack operations engine code and scripts
// use. Static members only; main thread only.
class Interpreter
{
public:
    static lua_State* L;
    static std::set<std::string> importedfiles;
    static std::set<std::string> hiddenglobals;
    static uint64_t currentworkshopitem;
    static bool invoking;
    // The Lua state the innermost running C function was called on (null outside any); set by
    // the C-function wrapper. A state other than L is a coroutine.
    static lua_State* callingstate;
    // How deep the engine's calls into scripts may nest (ExecuteString, Invoke, a world's walk, an
    // entity's hooks...): past it a call is a script error, where a script that calls itself
    // through the engine would otherwise overflow the C stack, which LuaJIT does not guard. Under
    // AddressSanitizer a world's walk takes about 8 KB of C stack a level and overflows the 8 MB
    // main stack near 1,000 levels: a tenth of that leaves room for heavier routes and for what
    // lies below the first call, and no game nests its scripts so deep.
    static constexpr int MaxCallDepth = 100;

    // One level of the same nesting, held while a library function of the sandbox calls back into
    // scripts (gsub's replacement, sort's comparator, a resumed coroutine): such recursion never
    // passes through the engine's calls. A Lua error unwinds C++ frames, so the level is left then too.
    class CallLevel
    {
    public:
        CallLevel()
        {
            if (calldepth >= MaxCallDepth) [[unlikely]]
                NestingError();
            ++calldepth;
        }
        ~CallLevel() { --calldepth; }
        CallLevel(const CallLevel&) = delete;
        CallLevel& operator=(const CallLevel&) = delete;
    };

    // Called from a running script, the reset is only recorded: it runs at the next entry into
    // the interpreter with no protected call running and an empty stack.
    static void Reset();
    static bool ExecuteFile(const std::string& path, uint64_t workshopitem = 0);
    static bool ExecuteString(const std::string& code);
    static bool EvaluateFile(const std::string& path);
    static bool EvaluateString(const std::string& code);
    static bool Invoke(int arguments, int results, int handler = 0)
    {
        lua_State* state = MainStateNotFromCoroutine();
        InvokeOn(state, lua_gettop(state), arguments, results, handler);
        return true;
    }
    // One call of a walk of many: the global named by the string at index name, looked up at
    // every call (a callback may change it), is called when it is a function, with the objects
    // given (a null one as nil) under the error handler at index handler (0 for none); the stack
    // is left as it was. The stack is read and checked once for the whole call.
    static void CallGlobalNamedAt(int name, int handler, Object* const* objects, int count);
    static void CollectGarbage();
    // Bytes the script state holds; 0 without a state, and never starts one.
    static int64_t GetMemoryUsage();
    static void CheckError();
    // Reports the error value on the top of the stack as ReportError does: its text, or for a
    // value with none "(error object is a TYPE value)".
    [[noreturn]] static void HandleError();
    static int PanicHandler(lua_State* state);
    static void ErrorCallback();

    // Stack operations. Indices are checked against the calling frame and counts against what it
    // holds; a bad one is a Lua error inside a script and an engine error outside one.
    static int GetStackSize() { return lua_gettop(MainStateAfterPendingWork()); }
    static void SetStackSize(int size)
    {
        lua_State* state = MainStateAfterPendingWork();
        if (size < 0 || size > lua_gettop(state)) [[unlikely]]
            RaiseError("Stack size error.");
        lua_settop(state, size);
        // An emptied stack may be what a put-off reset or release waits for.
        RunPendingWork();
    }
    static void Pop(int count = 1);
    static void Remove(int index);
    static void PushValue(int index)
    {
        lua_State* state = MainStateNotFromCoroutine();
        int top = lua_gettop(state);
        CheckIndex(top, index);
        CheckRoom(top, 1);
        lua_pushvalue(state, index);
    }
    static void NewTable();
    // The names go to Lua as C strings: a literal stays one, with no std::string made per call.
    // Reads and writes of fields run the events of the table's (or value's) metatable: see
    // ScriptAccess.
    static void GetGlobal(const char* name)
    {
        lua_State* state = MainStateNotFromCoroutine();
        CheckRoom(lua_gettop(state), 1);
        ScriptAccess([&] { lua_getfield(state, LUA_GLOBALSINDEX, name); });
    }
    static void SetGlobal(const char* name);
    static void GetField(const char* name, int index = -1)
    {
        lua_State* state = MainStateNotFromCoroutine();
        int top = lua_gettop(state);
        CheckIndex(top, index);
        CheckRoom(top, 1);
        ScriptAccess([&] { lua_getfield(state, index, name); });
    }
    static void SetField(const char* name, int index = -2);
    static void GetGlobal(const std::string& name) { GetGlobal(name.c_str()); }
    static void SetGlobal(const std::string& name) { SetGlobal(name.c_str()); }
    static void GetField(const std::string& name, int index = -1) { GetField(name.c_str(), index); }
    static void SetField(const std::string& name, int index = -2) { SetField(name.c_str(), index); }
    static void GetTable(int index = -2);
    static void SetTable(int index = -3);
    static bool IsBool(int index = -1);
    static bool IsFunction(int index = -1)
    {
        lua_State* state = MainStateNotFromCoroutine();
        CheckIndex(lua_gettop(state), index);
        return lua_isfunction(state, index);
    }
    static bool IsNumber(int index = -1);
    static bool IsObject(int index = -1);
    static bool IsString(int index = -1);
    static bool IsTable(int index = -1);
    static bool ToBool(int index = -1);
    static float ToNumber(int index = -1)
    {
        lua_State* state = MainStateNotFromCoroutine();
        CheckIndex(lua_gettop(state), index);
        // A value that is neither number nor string reads as 0, so only a 0 needs the second test;
        // a string that reads as no number gives 0 too.
        double value = lua_tonumber(state, index);
        if (value == 0 && !lua_isstring(state, index)) [[unlikely]]
            NotAStringError(index);
        return static_cast<float>(value);
    }
    static std::string ToString(int index = -1);
    // The engine object of a live value of a registered engine type, else null.
    static Object* ToObject(int index = -1);
    static void PushNull();
    static void PushBool(bool value)
    {
        lua_State* state = MainStateAfterPendingWork();
        CheckRoom(lua_gettop(state), 1);
        lua_pushboolean(state, value);
    }
    static void PushFloat(float value)
    {
        lua_State* state = MainStateAfterPendingWork();
        CheckRoom(lua_gettop(state), 1);
        lua_pushnumber(state, static_cast<double>(value));
    }
    static void PushInt(int value)
    {
        lua_State* state = MainStateAfterPendingWork();
        CheckRoom(lua_gettop(state), 1);
        // Every int is exact as a Lua number.
        lua_pushnumber(state, static_cast<double>(value));
    }
    static void PushString(const std::string& text);
    static void PushCObject(void* pointer);
    static void PushObject(Object* object, bool collected = false);
    // Push a new copy that Lua owns, so that the engine's value stays apart from the script's.
    static void PushVec2(const Vec2& value);
    static void PushVec3(const Vec3& value);
    static void PushVec4(const Vec4& value);
    static void PushMat3(const Mat3& value);
    static void PushMat4(const Mat4& value);
    static void PushAABB(const AABB& value);
    static void ReleaseObject(Object* object);
    static void TakeOwnership(Object* object);

    static std::string ValueToString(int index, int depth, bool quote);
    static std::string ValueToString(lua_State* state, int index, int depth, bool quote);
    static int GetCallDepth();
    static int GetCallDepth(lua_State* state);
    static std::string GetCallStack();
    // The call stack of the given state (the one a hook runs on, which may be a coroutine), within
    // the bounds of CallStackText: it always fits in one debugger message.
    static std::string GetCallStack(lua_State* state);

    // The remote debugger (RemoteDebugger), as the script table Interpreter offers it.
    static bool Connect(const std::string& host = "127.0.0.1", int port = 7777, int timeout = 5000);
    static bool Disconnect(int timeout = 5000);
    static bool IsConnected();

    // Script values of engine objects. Pushing an object as the script type named marks it with
    // the current state; destroying a marked object cuts every script value of it (ForgetObject).
    static void PushEngineObject(Object* object, const std::string& type, bool owned);
    static void MarkPushed(Object* object);
    // The object's script value goes to Lua's collector: the state keeps it no longer.
    static void StopKeeping(Object* object);
    // Whether the object has a script value in the current state.
    static bool IsPushed(Object* object);
    static void ForgetObject(Object* object);
    // Enters the object into the script global "objecttable" or removes it; nothing without a state.
    static void SetInObjectTable(Object* object, bool present);
    // Removes the entry keyed by the object's script value from the global table named. Raw
    // access on the running thread (a script in a coroutine may be destroying the object while
    // the main thread waits in its resume), so it cannot raise an error in a destructor.
    static void RemoveObjectKey(const std::string& table, Object* object);
    // Removes the field of that name that scripts read on the object's script value (kept in the
    // value's peer table), by raw access on the running thread: no script code runs, so engine
    // code that clears its own field meets no error and nothing calling back.
    static void ClearField(Object* object, const char* name);
    // Drops a reference at once, or, from a script running in a coroutine, at the next entry
    // from the engine outside any script call: what the release destroys may have to call
    // scripts through the main thread, which waits in the coroutine's resume.
    static void ReleaseFromMainThread(Object* object);

    // The state the running C function was called on: a coroutine's, or the main one.
    static lua_State* RunningState();

    // Runs work; a Lua error that leaves it goes to failed first, with its value on the top of
    // the main state's stack, and travels on when failed returns. An engine error passes as it is.
    template <class Work, class Failed> static void OnLuaError(Work&& work, Failed&& failed)
    {
        try
        {
            work();
        }
        catch (const std::exception&)
        {
            throw;
        }
        catch (...)
        {
            // Lua's errors travel as foreign exceptions, which only this catches.
            failed();
            throw;
        }
    }

private:
    friend class RemoteDebugger;

    // Creates the state when missing; with no script running and an empty stack, runs a reset
    // or drops the references that scripts put off. Every stack operation passes here, so the
    // common case, nothing to do, is tested inline.
    static void RunPendingWork()
    {
        if (!L || workpending) [[unlikely]]
            FinishPendingWork();
    }
    [[gnu::cold, gnu::noinline]] static void FinishPendingWork();
    // The main state, made when missing, for engine work on its stack: a C function running in a
    // coroutine gets a Lua error instead, since the main state is suspended in its resume.
    // Engine code outside any script is the case tested inline; calls from scripts are tested out
    // of line.
    static lua_State* MainStateNotFromCoroutine()
    {
        if (L && !callingstate) [[likely]]
            return L;
        return MainStateMadeOrRefused();
    }
    // MainStateNotFromCoroutine's other cases: no state yet, or a call from a script.
    [[gnu::noinline]] static lua_State* MainStateMadeOrRefused();
    // MainStateNotFromCoroutine after RunPendingWork: the state for calls that enter from outside.
    static lua_State* MainStateAfterPendingWork()
    {
        RunPendingWork();
        return MainStateNotFromCoroutine();
    }
    [[noreturn]] static void StackError(const std::string& message);
    // "Lua stack <what> <value> is out of range." as a stack error.
    [[noreturn, gnu::cold, gnu::noinline]] static void RangeError(const char* what, int value);
    // The errors of the inline operations, out of line so that no message is made in them.
    [[noreturn, gnu::cold, gnu::noinline]] static void RaiseError(const char* message);
    [[noreturn, gnu::cold, gnu::noinline]] static void NotAStringError(int index);
    [[noreturn, gnu::cold, gnu::noinline]] static void OverflowError();
    // The one rule for a position handed to a stack operation: a value of the stack, counted from
    // the bottom (1 to top) or from the top (-top to -1), or, where the operation takes a
    // pseudo-index, the globals table; the registry, the environment and a C function's upvalues
    // are the engine's own. The index is only compared, never negated or added to, so that every
    // int, the smallest included, is judged as it is (top is never negative).
    static bool IsValidIndex(int top, int index, bool globals)
    {
        return (index != 0 && index >= -top && index <= top) || (globals && index == LUA_GLOBALSINDEX);
    }
    // The checks run on every stack operation, against the stack size (top) the operation has
    // read once, with only their errors out of line.
    static void CheckIndex(int top, int index, bool globals = true)
    {
        if (!IsValidIndex(top, index, globals)) [[unlikely]]
            RangeError("index", index);
    }
    static void CheckCount(int top, int count)
    {
        if (count < 0 || count > top) [[unlikely]]
            RangeError("count", count);
    }
    // LuaJIT grows the stack on every push, so all that lua_checkstack would still refuse is a
    // frame beyond the C-function limit: that is tested from the stack size alone.
    static void CheckRoom(int top, int count)
    {
        if (count > LUAI_MAXCSTACK - top) [[unlikely]]
            OverflowError();
    }
    // Invoke's checks of the function, its arguments, the room for its results and the handler.
    static void CheckCall(lua_State* state, int top, int arguments, int results, int handler)
    {
        // The function lies below its arguments.
        CheckCount(top - 1, arguments);
        if (results < LUA_MULTRET) [[unlikely]]
            RangeError("count", results);
        if (results > 0)
            CheckRoom(top, results);
        if (handler != 0)
        {
            // The handler is a value of the stack (Lua takes no pseudo-index here) below the
            // function and its arguments. Callers pass the global "LuaErrorHandler" by a negative
            // index whether or not a script defined it (see InvokeOn), so only an absolute index
            // must hold a function.
            if (!IsValidIndex(top, handler, false)) [[unlikely]]
                RaiseError("Error in error function index.");
            int position = handler > 0 ? handler : top + handler + 1;
            if (position >= top - arguments || (handler > 0 && !lua_isfunction(state, handler))) [[unlikely]]
                RaiseError("Error in error function index.");
        }
    }
    // Invoke on the stack size (top) already read; every call of the engine into scripts passes here.
    static void InvokeOn(lua_State* state, int top, int arguments, int results, int handler)
    {
        CheckCall(state, top, arguments, results, handler);
        if (calldepth >= MaxCallDepth) [[unlikely]]
            NestingError();
        EngineWork::ScriptRuns();
        // A handler global that holds no function (none defined, or cleared) is no handler: LuaJIT
        // would answer every error with "error in error handling", and the error's text be lost.
        if (handler < 0 && !lua_isfunction(state, handler)) [[unlikely]]
            handler = 0;
        bool saved = invoking;
        invoking = true;
        ++calldepth;
        if (lua_pcall(state, arguments, results, handler) != 0) [[unlikely]]
            HandleError();
        --calldepth;
        invoking = saved;
    }
    // Engine work in the main state that may run script code and so raise a Lua error: an
    // allocation, whose collection step runs finalizers, or a table's events. Outside any script
    // call no protected call would catch the error, and it would leave the engine as an exception
    // (or reach the panic handler). There it is a script error, reported as one of a called
    // script is, through the scripts' error handler; inside a script call it travels to that call
    // as it is. Costs nothing until an error comes. Like a call, it holds deletion back for the
    // work under way (see EngineWork).
    template <class Work> static void Unprotected(Work&& work)
    {
        EngineWork::ScriptRuns();
        if (invoking || callingstate)
        {
            work();
            return;
        }
        OnLuaError(work, [] { UncaughtError(); });
    }
    // A read or write of a script table by the engine runs the table's events, which are script
    // code: it counts as one call into scripts, so that an event that calls back into the engine
    // ends in the nesting error as other recursion does. Outside any script call (the program's
    // own update, render, walk or load) an error that the events raise is a script error, as one
    // raised inside a call the engine protects is.
    template <class Access> static void ScriptAccess(Access&& access)
    {
        CallLevel level;
        Unprotected(access);
    }
    // The calls into scripts running now, one inside another.
    static int calldepth;
    [[noreturn, gnu::cold, gnu::noinline]] static void NestingError();
    // Prints "Lua Error: " and the message, its lines joined, and ends the process.
    [[noreturn]] static void ReportError(const std::string& message);
    // HandleError for the error caught by Unprotected, which has no script call to report it.
    [[noreturn, gnu::cold, gnu::noinline]] static void UncaughtError();
    // Puts what the scripts' error handler makes of the error value on the top of the stack in
    // its place, as a protected call given the handler does; the value stays when there is none.
    static void ApplyErrorHandler();
    // PushObject for a value kept for the engine, on a stack with room for it.
    static void PushKeptObject(lua_State* state, Object* object);
    // Pushes a new copy of a value, made for Lua to own, as the script type named.
    static void PushCopy(Object* copy, const char* type);
    static void OpenLibraries();
    static int Load(const std::string& code, const std::string& chunkname);
    static void ReleaseLater();

    static bool resetpending;
    // References that ReleaseFromMainThread could not drop yet.
    static std::vector<Object*> laterreleases;
    // A reset is recorded or releases wait: one flag for RunPendingWork's inline test.
    static bool workpending;
    static void NoteWorkPending() { workpending = resetpending || !laterreleases.empty(); }
    // Numbers the Lua states made by Reset; an object's mark holds the number of the state it was
    // last pushed in, so marks of a closed state mean nothing. 0 marks nothing.
    static uint16_t statenumber;
    // Registry references of tolua++'s table of every object's script value and of its table
    // of the objects Lua owns, which every destroyed pushed object visits.
    static int uboxreference;
    static int gcreference;
    // Registry reference of the C function that calls the error handler (ApplyErrorHandler),
    // made with the state: pushing a new one allocates, and so may run a finalizer.
    static int handlerreference;
    // The registry keeps, under a reference the object holds (Object::scriptslot) and until the
    // object is destroyed, the script value of every object pushed for the engine and not owned
    // by Lua: pushing it again (a walk over the world's entities, say) finds the value at once,
    // by index rather than by a hash of its address, instead of making a new one after each
    // collection. PushKept pushes the kept value of a pushed object; false, with nothing pushed,
    // for none. The caller has checked the room.
    static bool PushKept(lua_State* state, Object* object);
    // Keeps the script value at the top of the stack for the object, unless Lua owns it or it
    // is a view into another object.
    static void Keep(lua_State* state, Object* object);
    // Frees the object's kept value's reference, if it holds one in the current state.
    static void DropKept(lua_State* state, Object* object);
    // The object each registry reference of a kept value belongs to, by reference: a number an
    // object holds counts only where it names that object, so one from a closed state (or after
    // the state numbers wrapped) never pushes another object's value. Emptied with the state.
    static std::vector<Object*> keptobjects;
};

// The script global import: runs a script file once per Lua state.
bool import(std::string& path);

} // namespace Tandrevel
