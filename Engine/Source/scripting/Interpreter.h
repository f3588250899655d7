#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace Tandrevel
{

class AABB;
class Bank;
class Client;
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
    // What stops the scripts next besides a breakpoint.
    enum StepMode
    {
        Run = 0,
        NextLine = 1,
        NextReturn = 2,
        NextCall = 3
    };

    // Messages of the remote debugger protocol (the transport itself reports -1 and -2).
    static constexpr int32_t CallStackMessage = -101;
    static constexpr int32_t ErrorMessage = -108;
    static constexpr int32_t PauseMessage = -112;
    static constexpr int32_t BreakpointsMessage = -111;
    static constexpr int32_t StepOutMessage = -107;
    static constexpr int32_t StepInMessage = -106;
    static constexpr int32_t StepMessage = -105;
    static constexpr int32_t ContinueMessage = -104;

    static lua_State* L;
    // The remote debugger's transport, replaced by every Reset.
    static Client* client;
    static bool connected;
    static int stepmode;
    static int lastpolltime;
    // 0-based line to the files (lower case, "/" separators) with a breakpoint on it.
    static std::map<int, std::set<std::string>> breakpoints;
    static std::set<std::string> importedfiles;
    static std::set<std::string> hiddenglobals;
    static uint64_t currentworkshopitem;
    static bool invoking;
    // The Lua state the innermost running C function was called on (null outside any); set by
    // the C-function wrapper. A state other than L is a coroutine.
    static lua_State* callingstate;

    // Called from a running script, the reset is only recorded: it runs at the next entry into
    // the interpreter with no protected call running and an empty stack.
    static void Reset();
    static bool ExecuteFile(const std::string& path, uint64_t workshopitem = 0);
    static bool ExecuteString(const std::string& code);
    static bool EvaluateFile(const std::string& path);
    static bool EvaluateString(const std::string& code);
    static bool Invoke(int arguments, int results, int handler = 0);
    static void CollectGarbage();
    static void CheckError();
    [[noreturn]] static void HandleError();
    static int PanicHandler(lua_State* state);
    static void ErrorCallback();

    // Stack operations. Indices are checked against the calling frame and counts against what it
    // holds; a bad one is a Lua error inside a script and an engine error outside one.
    static int GetStackSize();
    static void SetStackSize(int size);
    static void Pop(int count = 1);
    static void Remove(int index);
    static void PushValue(int index);
    static void NewTable();
    static void GetGlobal(const std::string& name);
    static void SetGlobal(const std::string& name);
    static void GetField(const std::string& name, int index = -1);
    static void SetField(const std::string& name, int index = -2);
    static void GetTable(int index = -2);
    static void SetTable(int index = -3);
    static bool IsBool(int index = -1);
    static bool IsFunction(int index = -1);
    static bool IsNumber(int index = -1);
    static bool IsObject(int index = -1);
    static bool IsString(int index = -1);
    static bool IsTable(int index = -1);
    static bool ToBool(int index = -1);
    static float ToNumber(int index = -1);
    static std::string ToString(int index = -1);
    // The engine object of a live value of a registered engine type, else null.
    static Object* ToObject(int index = -1);
    static void PushNull();
    static void PushBool(bool value);
    static void PushFloat(float value);
    static void PushInt(int value);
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
    // The call stack of the given state (the one a hook runs on, which may be a coroutine).
    static std::string GetCallStack(lua_State* state);

    // The remote debugger. It is heard only while scripts run (the hook polls it) and while they
    // are stopped; the hook is installed only while a debugger is connected.
    static bool Connect(const std::string& host = "127.0.0.1", int port = 7777, int timeout = 5000);
    static bool Disconnect(int timeout = 5000);
    static bool IsConnected();
    static void SetBreakpoint(const std::string& file, int line);
    static void RemoveBreakpoint(const std::string& file, int line);
    static bool HasBreakpoint(const std::string& file, int lualine);
    static bool LoadBreakpoints(const std::string& path);
    static void DebugHook(lua_State* state, lua_Debug* record);
    // Handles the debugger's messages; with wait, until it lets the scripts go on. A pause sends
    // the call stack of state (null: the running script's).
    static void PollDebugger(bool wait, lua_State* state = nullptr);
    // Debug::Stop and Debug::Error inside a script call: with a debugger connected, send the
    // call stack (and the error) and wait until the debugger lets the scripts go on. Without a
    // connection a stop does nothing.
    static void StopInDebugger();
    static void StopInDebugger(const std::string& error);

    // Script values of engine objects. Pushing an object as the script type named marks it with
    // the current state; destroying a marked object cuts every script value of it (ForgetObject).
    static void PushEngineObject(Object* object, const std::string& type, bool owned);
    static void MarkPushed(Object* object);
    // Whether the object has a script value in the current state.
    static bool IsPushed(Object* object);
    static void ForgetObject(Object* object);
    // Removes the entry keyed by the object's script value from the global table named. Raw
    // access on the running thread (a script in a coroutine may be destroying the object while
    // the main thread waits in its resume), so it cannot raise an error in a destructor.
    static void RemoveObjectKey(const std::string& table, Object* object);
    // Drops a reference at once, or, from a script running in a coroutine, at the next entry
    // from the engine outside any script call: what the release destroys may have to call
    // scripts through the main thread, which waits in the coroutine's resume.
    static void ReleaseFromMainThread(Object* object);

private:
    static void Prepare();
    static lua_State* State();
    static lua_State* Frame();
    [[noreturn]] static void StackError(const std::string& message);
    static void CheckIndex(lua_State* state, int index);
    static void CheckCount(lua_State* state, int count);
    static void Room(lua_State* state, int count);
    static void OpenLibraries();
    static int Load(const std::string& code, const std::string& chunkname);
    static lua_State* RunningState();
    static void ReleaseLater();
    static void Stop(lua_State* state);
    static void Send(int32_t id, const std::string& text);
    static void ApplyBreakpoints(Bank* list);
    static void SetHook(bool on);
    static void EndConnection();

    static bool resetpending;
    // References that ReleaseFromMainThread could not drop yet.
    static std::vector<Object*> laterreleases;
    // Numbers the Lua states made by Reset; an object's mark holds the number of the state it was
    // last pushed in, so marks of a closed state mean nothing. 0 marks nothing.
    static uint16_t statenumber;
    // Registry references of tolua++'s table of every object's script value and of its table
    // of the objects Lua owns, which every destroyed pushed object visits.
    static int uboxreference;
    static int gcreference;
    // Waiting polls in progress: each pause received while stopped nests one more.
    static int waitdepth;
};

// The script global import: runs a script file once per Lua state.
bool import(std::string& path);

} // namespace Tandrevel
