#include "scripting/Interpreter.h"

#include "bindings/LuaBindings.h"
#include "core/AABB.h"
#include "core/Debug.h"
#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/ScriptHooks.h"
#include "core/String.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scripting/CallStackText.h"
#include "scripting/RemoteDebugger.h"
#include "scripting/Sandbox.h"

#include <lua.hpp>
#include <tolua++.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace Tandrevel
{

lua_State* Interpreter::L = nullptr;
std::set<std::string> Interpreter::importedfiles;
std::set<std::string> Interpreter::hiddenglobals;
uint64_t Interpreter::currentworkshopitem = 0;
bool Interpreter::invoking = false;
int Interpreter::calldepth = 0;
lua_State* Interpreter::callingstate = nullptr;
bool Interpreter::resetpending = false;
std::vector<Object*> Interpreter::laterreleases;
bool Interpreter::workpending = false;
uint16_t Interpreter::statenumber = 0;
int Interpreter::uboxreference = LUA_NOREF;
int Interpreter::gcreference = LUA_NOREF;
int Interpreter::handlerreference = LUA_NOREF;
std::vector<Object*> Interpreter::keptobjects;

namespace
{

// Core calls the scripting runtime through these, installed with the program so that an object
// pushed before the first state exists still starts it.
bool InvokingScript()
{
    return Interpreter::invoking;
}

bool StopInDebugger(const std::string* error)
{
    if (!RemoteDebugger::IsConnected())
        return false;
    if (error)
        RemoteDebugger::StopInDebugger(*error);
    else
        RemoteDebugger::StopInDebugger();
    return true;
}

const bool CoreHooksInstalled = [] {
    ScriptHooks::InScriptCall = InvokingScript;
    ScriptHooks::StopInDebugger = StopInDebugger;
    ScriptHooks::ForgetObject = Interpreter::ForgetObject;
    ScriptHooks::PushObject = Interpreter::PushEngineObject;
    ScriptHooks::SetInObjectTable = Interpreter::SetInObjectTable;
    return true;
}();

// Reads what is left of a stream into content and releases the stream; false without one.
bool ReadAll(Stream* stream, std::string& content)
{
    if (!stream)
        return false;
    content.assign(static_cast<size_t>(std::max(stream->GetSize() - stream->GetPos(), 0)), '\0');
    stream->Read(content.data(), static_cast<int32_t>(content.size()));
    stream->Release();
    return true;
}

// The twenty globals the call-stack text never lists, besides everything present after start-up.
const char* const HiddenNames[] = {"componenttable",
                                   "scriptbasetable",
                                   "entityscripttable",
                                   "posteffectscripttable",
                                   "Vec2",
                                   "Vec3",
                                   "Vec4",
                                   "Mat3",
                                   "Mat4",
                                   "AABB",
                                   "Window",
                                   "Buffer",
                                   "Context",
                                   "World",
                                   "Entity",
                                   "Model",
                                   "Camera",
                                   "Pivot",
                                   "Material",
                                   "Shader"};

const char* const ComponentTables[] = {"componenttable", "scriptbasetable", "entityscripttable",
                                       "posteffectscripttable"};

std::string Joined(const std::string& message)
{
    std::string joined;
    std::vector<std::string> pieces = String::Split(message, "\n");
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        if (i > 0)
            joined += "|";
        joined += String::Trim(pieces[i]);
    }
    return joined;
}

std::string Text(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? std::string(text, length) : std::string();
}

// What Interpreter::Load hands its protected call, and what the call gives back.
struct PendingChunk
{
    const std::string& code;
    const char* name;
    const char* mode;
    int status;
    int reference;
};

// The load of a chunk, in a protected call: LuaJIT ends a load with a collection step outside the
// parser's own protection, whose script finalizers may raise. lua_cpcall drops what its function
// leaves, so the chunk (or the load's error message) waits under a registry reference.
int LoadChunk(lua_State* L)
{
    PendingChunk& chunk = *static_cast<PendingChunk*>(lua_touserdata(L, 1));
    chunk.status = luaL_loadbufferx(L, chunk.code.data(), chunk.code.size(), chunk.name, chunk.mode);
    chunk.reference = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// Calls the global "LuaErrorHandler" with the error value (argument 1) and returns what it gives,
// or the value itself when the global holds no function. The global is read raw: the error may
// have come from the globals table's own events.
int CallErrorHandler(lua_State* L)
{
    lua_settop(L, 1);
    lua_pushliteral(L, "LuaErrorHandler");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, 1);
        return 1;
    }
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

} // namespace

void Interpreter::Reset()
{
    // Closing the state under a running script would pull the ground from under it.
    if (invoking || callingstate)
    {
        resetpending = true;
        NoteWorkPending();
        return;
    }
    // The old state sees what waited for the main thread go before it closes.
    ReleaseLater();
    if (L)
    {
        // Nothing may reach the closing state: collectors run inside lua_close and destroy
        // objects, whose marks now name a state that no longer exists.
        lua_State* old = L;
        L = nullptr;
        uboxreference = LUA_NOREF;
        gcreference = LUA_NOREF;
        handlerreference = LUA_NOREF;
        // Script finalizers run inside lua_close too and may use engine values whose collectors
        // ran before them: nothing is destroyed until the state is gone.
        System::GCSuspend();
        lua_close(old);
        keptobjects.clear();
        // What the old state let go is destroyed now, and that may reach the interpreter (an
        // entity's Delete, an effect's Detach): the first request for the main state makes the
        // new one, which is then this reset's. It is made once.
        System::GCResume();
        if (L)
            return;
    }
    // A reset asked for by the old state (a finalizer run by the close, say) is this one.
    resetpending = false;
    NoteWorkPending();
    // The remote debugger's connection ends, without a goodbye, with the state it watched.
    RemoteDebugger::ReplaceClient();
    hiddenglobals.clear();
    importedfiles.clear();
    if (++statenumber == 0)
        statenumber = 1;

    System::Print("Initializing Lua...");
    System::Print(SandboxMode ? "Lua sandboxing enabled." : "Warning: Lua sandboxing disabled.");
    hiddenglobals.insert(std::begin(HiddenNames), std::end(HiddenNames));

    lua_State* state = luaL_newstate();
    if (!state)
        Debug::Error("Failed to create the Lua state.");
    L = state;
    lua_atpanic(L, PanicHandler);
    // Every C function runs through the wrapper, which turns C++ exceptions into Lua errors.
    LuaBindings::WrapCalls(L);
    OpenLibraries();
    tolua_open(L);
    OpenLuaBindings(L);
    LuaBindings::PushScriptValues(L);
    uboxreference = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, LUA_REGISTRYINDEX, "tolua_gc");
    gcreference = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, CallErrorHandler);
    handlerreference = luaL_ref(L, LUA_REGISTRYINDEX);

    int n = lua_gettop(L);
    lua_getglobal(L, "_G");
    if (lua_istable(L, -1))
    {
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            hiddenglobals.insert(ValueToString(L, -2, 0, false));
            lua_pop(L, 1);
        }
    }
    lua_settop(L, n);
    for (const char* name : ComponentTables)
    {
        lua_newtable(L);
        lua_setglobal(L, name);
    }
    lua_settop(L, n);
    Debug::Assert(n == 0);

    ExecuteFile("Scripts/Error.lua", 0);
    ExecuteString("DEBUG=true\n");
}

void Interpreter::OpenLibraries()
{
    if (SandboxMode)
        Sandbox::OpenLibraries(L);
    else
        luaL_openlibs(L);
}

void Interpreter::FinishPendingWork()
{
    if (!L || (resetpending && !invoking && !callingstate && lua_gettop(L) == 0))
        Reset();
    else if (!laterreleases.empty() && !invoking && !callingstate && lua_gettop(L) == 0)
        ReleaseLater();
}

void Interpreter::ReleaseFromMainThread(Object* object)
{
    if (L && callingstate && callingstate != L)
    {
        laterreleases.push_back(object);
        NoteWorkPending();
    }
    else
        object->Release();
}

void Interpreter::ReleaseLater()
{
    // Taken out first: what a release destroys may put off releases of its own.
    while (!laterreleases.empty())
    {
        std::vector<Object*> releases;
        releases.swap(laterreleases);
        for (Object* object : releases)
            object->Release();
    }
    NoteWorkPending();
}

lua_State* Interpreter::MainStateMadeOrRefused()
{
    if (!L)
        Reset();
    // A coroutine's C function would otherwise work on the main state's stack while the main
    // state is suspended in the resume.
    if (callingstate && callingstate != L)
        luaL_error(callingstate, "Interpreter stack operations cannot be used from a coroutine.");
    return L;
}

void Interpreter::StackError(const std::string& message)
{
    if (callingstate)
        luaL_error(callingstate, "%s", message.c_str());
    Debug::Error(message);
}

void Interpreter::RangeError(const char* what, int value)
{
    StackError(std::string("Lua stack ") + what + " " + String(value) + " is out of range.");
}

void Interpreter::RaiseError(const char* message)
{
    Debug::Error(message);
}

void Interpreter::NotAStringError(int index)
{
    Debug::Error("Lua index " + String(index) + " is not a string.");
}

void Interpreter::OverflowError()
{
    StackError("Lua stack overflow.");
}

void Interpreter::NestingError()
{
    // The call fails as a call whose script raised an error does. Raised as a Lua error instead,
    // it would unwind through the engine frames in between (a walk's stack scope), which drop it.
    // The message never enters the state: an allocation there runs a collection step, whose
    // finalizers could raise an error of their own in its place.
    ReportError("Calls into scripts are nested more than " + String(MaxCallDepth) + " deep.");
}

int Interpreter::Load(const std::string& code, const std::string& chunkname)
{
    // The sandbox compiles text only, whatever the code looks like.
    PendingChunk chunk{code, chunkname.c_str(), SandboxMode ? "t" : nullptr, 0, LUA_NOREF};
    // A finalizer's error leaves its message on the stack, as a failed load does.
    if (int status = lua_cpcall(L, LoadChunk, &chunk))
        return status;
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk.reference);
    luaL_unref(L, LUA_REGISTRYINDEX, chunk.reference);
    return chunk.status;
}

bool Interpreter::ExecuteFile(const std::string& path, uint64_t workshopitem)
{
    int n = GetStackSize();
    std::string file = FileSystem::RealPath(path);
    bool precompiled = String::Lower(FileSystem::ExtractExt(path)) == "luo";
    if (String::Lower(FileSystem::ExtractExt(path)) == "lua")
    {
        std::string luo = FileSystem::StripExt(path) + ".luo";
        if (FileSystem::GetFileType(luo) == FileSystem::File && FileSystem::GetFileType(file) != FileSystem::File)
        {
            file = luo;
            precompiled = true;
        }
    }
    // Recorded before running, which stops a file from importing itself again.
    std::string key = String::Lower(FileSystem::RealPath(path));
    bool added = importedfiles.insert(key).second;
    System::Print("Executing file \"" + file + "\"");

    std::string code;
    if (precompiled && SandboxMode)
    {
        System::Print("Error: Precompiled script file \"" + file + "\" is not allowed in sandbox mode.");
        if (added)
            importedfiles.erase(key);
        return false;
    }
    // Script files are assets: a mounted package's entry wins over the disk.
    if (!ReadAll(FileSystem::ReadAssetFile(file), code))
    {
        System::Print("Error: Failed to read file \"" + file + "\".");
        // A file that could not be read was not imported: a later import tries again.
        if (added)
            importedfiles.erase(key);
        return false;
    }
    if (Load(code, file) != 0)
        HandleError();
    uint64_t previous = currentworkshopitem;
    currentworkshopitem = workshopitem;
    bool result = Invoke(0, 0, 0);
    currentworkshopitem = previous;
    SetStackSize(n);
    return result;
}

bool Interpreter::ExecuteString(const std::string& code)
{
    int n = GetStackSize();
    if (Load(code, "") != 0)
        HandleError();
    bool result = Invoke(0, 0, 0);
    SetStackSize(n);
    return result;
}

bool Interpreter::EvaluateFile(const std::string& path)
{
    MainStateAfterPendingWork();
    std::string code;
    if (!ReadAll(FileSystem::ReadFile(FileSystem::RealPath(path)), code))
        return false;
    return EvaluateString(code);
}

bool Interpreter::EvaluateString(const std::string& code)
{
    lua_State* state = MainStateAfterPendingWork();
    int n = lua_gettop(state);
    bool result = Load(code, "") == 0;
    if (!result)
        System::Print("Lua:" + Text(state, -1));
    lua_settop(state, n);
    return result;
}

void Interpreter::HandleError()
{
    Debug::Assert(L && lua_gettop(L) > 0);
    // A value without text of its own (a table, nil, whatever the error handler answered) is named
    // by its type: its __tostring would be script code run inside the error's report.
    if (lua_isstring(L, -1))
        ReportError(Text(L, -1));
    ReportError(std::string("(error object is a ") + luaL_typename(L, -1) + " value)");
}

void Interpreter::ReportError(const std::string& message)
{
    System::Print("Lua Error: " + Joined(message));
    std::exit(1);
}

void Interpreter::UncaughtError()
{
    // Reported as a called script's error is, which ends the process whatever the error value.
    invoking = true;
    ApplyErrorHandler();
    HandleError();
}

void Interpreter::ApplyErrorHandler()
{
    // The handler runs once the error has stopped, not where it was raised: a traceback it makes
    // starts here. When it fails, the error it was given is reported.
    if (!L || lua_gettop(L) == 0 || handlerreference == LUA_NOREF || !lua_checkstack(L, 2))
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, handlerreference);
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) == 0)
        lua_replace(L, -2);
    else
        lua_pop(L, 1);
}

int Interpreter::PanicHandler(lua_State*)
{
    Debug::Error("Lua panic triggered.");
}

void Interpreter::ErrorCallback()
{
    System::Print("Error callback!");
}

void Interpreter::CollectGarbage()
{
    // A full collection runs the scripts' finalizers.
    if (L)
        Unprotected([] { lua_gc(L, LUA_GCCOLLECT, 0); });
}

int64_t Interpreter::GetMemoryUsage()
{
    if (!L)
        return 0;
    return int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
}

void Interpreter::CheckError()
{
    int n = GetStackSize();
    Debug::Assert(n > 0 && lua_isfunction(L, -n));
}

void Interpreter::Pop(int count)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckCount(lua_gettop(state), count);
    lua_settop(state, -count - 1);
}

void Interpreter::Remove(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    // Lua cannot remove a pseudo-index.
    CheckIndex(lua_gettop(state), index, false);
    lua_remove(state, index);
}

void Interpreter::NewTable()
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckRoom(lua_gettop(state), 1);
    Unprotected([&] { lua_createtable(state, 0, 0); });
}

void Interpreter::SetGlobal(const char* name)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckCount(lua_gettop(state), 1);
    ScriptAccess([&] { lua_setfield(state, LUA_GLOBALSINDEX, name); });
}

void Interpreter::SetField(const char* name, int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    int top = lua_gettop(state);
    CheckIndex(top, index);
    CheckCount(top, 1);
    ScriptAccess([&] { lua_setfield(state, index, name); });
}

void Interpreter::GetTable(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    int top = lua_gettop(state);
    CheckIndex(top, index);
    CheckCount(top, 1);
    ScriptAccess([&] { lua_gettable(state, index); });
}

void Interpreter::SetTable(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    int top = lua_gettop(state);
    CheckIndex(top, index);
    CheckCount(top, 2);
    ScriptAccess([&] { lua_settable(state, index); });
}

bool Interpreter::IsBool(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    return lua_isboolean(state, index);
}

bool Interpreter::IsNumber(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    return lua_isnumber(state, index);
}

bool Interpreter::IsObject(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    return lua_isuserdata(state, index);
}

bool Interpreter::IsString(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    return lua_isstring(state, index);
}

bool Interpreter::IsTable(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    return lua_istable(state, index);
}

bool Interpreter::ToBool(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    return tolua_toboolean(state, index, 0);
}

std::string Interpreter::ToString(int index)
{
    if (!IsString(index))
        NotAStringError(index);
    // A number is converted to a string in its slot, an allocation.
    std::string text;
    Unprotected([&] { text = Text(L, index); });
    return text;
}

Object* Interpreter::ToObject(int index)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckIndex(lua_gettop(state), index);
    Object* object = nullptr;
    LuaBindings::EngineObject(state, index, object);
    return object;
}

void Interpreter::PushNull()
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckRoom(lua_gettop(state), 1);
    lua_pushnil(state);
}

void Interpreter::PushString(const std::string& text)
{
    lua_State* state = MainStateNotFromCoroutine();
    CheckRoom(lua_gettop(state), 1);
    Unprotected([&] { lua_pushstring(state, text.c_str()); });
}

void Interpreter::PushCObject(void* pointer)
{
    lua_State* state = MainStateAfterPendingWork();
    CheckRoom(lua_gettop(state), 1);
    lua_pushlightuserdata(state, pointer);
}

void Interpreter::PushObject(Object* object, bool collected)
{
    lua_State* state = MainStateAfterPendingWork();
    if (!object)
    {
        PushNull();
        return;
    }
    if (collected)
    {
        object->Push(true);
        return;
    }
    CheckRoom(lua_gettop(state), 1);
    PushKeptObject(state, object);
}

void Interpreter::PushKeptObject(lua_State* state, Object* object)
{
    if (!object)
        lua_pushnil(state);
    else if (!PushKept(state, object))
    {
        object->Push(false);
        Unprotected([&] { Keep(state, object); });
    }
}

bool Interpreter::PushKept(lua_State* state, Object* object)
{
    const size_t slot = size_t(object->scriptslot);
    if (object->pushedstate != statenumber || slot == 0 || slot >= keptobjects.size() ||
        keptobjects[slot] != object)
        return false;
    lua_rawgeti(state, LUA_REGISTRYINDEX, int(slot));
    return true;
}

void Interpreter::CallGlobalNamedAt(int name, int handler, Object* const* objects, int count)
{
    lua_State* state = MainStateAfterPendingWork();
    const int top = lua_gettop(state);
    CheckIndex(top, name, false);
    if (handler != 0)
        CheckIndex(top, handler, false);
    CheckRoom(top, count + 1);
    lua_pushvalue(state, name);
    ScriptAccess([&] { lua_gettable(state, LUA_GLOBALSINDEX); });
    if (lua_isfunction(state, -1))
    {
        for (int i = 0; i < count; ++i)
            PushKeptObject(state, objects[i]);
        // The handler goes by its place from the top, as Invoke's callers give it: one the
        // script has not defined only matters once an error happens.
        const int called = top + 1 + count;
        const int below = handler > 0 ? handler - called - 1 : handler - (called - top);
        InvokeOn(state, called, count, 0, handler != 0 ? below : 0);
    }
    lua_settop(state, top);
    RunPendingWork();
}

void Interpreter::Keep(lua_State* state, Object* object)
{
    // A value that its push left cut (script code the push ran destroyed the object) keeps nothing.
    if (lua_type(state, -1) != LUA_TUSERDATA || *static_cast<void**>(lua_touserdata(state, -1)) != object ||
        LuaBindings::IsView(state, -1) || !lua_checkstack(state, 3))
        return;
    lua_rawgeti(state, LUA_REGISTRYINDEX, gcreference);
    lua_pushlightuserdata(state, object);
    lua_rawget(state, -2);
    const bool owned = !lua_isnil(state, -1);
    lua_pop(state, 2);
    if (owned)
        return;
    lua_pushvalue(state, -1);
    const int slot = luaL_ref(state, LUA_REGISTRYINDEX);
    if (size_t(slot) >= keptobjects.size())
        keptobjects.resize(size_t(slot) + 1);
    keptobjects[size_t(slot)] = object;
    object->scriptslot = slot;
}

void Interpreter::DropKept(lua_State* state, Object* object)
{
    const size_t slot = size_t(object->scriptslot);
    object->scriptslot = 0;
    if (slot == 0 || slot >= keptobjects.size() || keptobjects[slot] != object)
        return;
    keptobjects[slot] = nullptr;
    luaL_unref(state, LUA_REGISTRYINDEX, int(slot));
}

void Interpreter::StopKeeping(Object* object)
{
    if (!L || object->pushedstate != statenumber)
        return;
    lua_State* state = RunningState();
    if (!lua_checkstack(state, 2))
        return;
    DropKept(state, object);
}

// The copies are made from the components (or rows), so that each starts with a fresh object
// header of its own.
void Interpreter::PushVec2(const Vec2& value)
{
    PushCopy(new Vec2(value.x, value.y), "Vec2");
}

void Interpreter::PushVec3(const Vec3& value)
{
    PushCopy(new Vec3(value.x, value.y, value.z), "Vec3");
}

void Interpreter::PushVec4(const Vec4& value)
{
    PushCopy(new Vec4(value.x, value.y, value.z, value.w), "Vec4");
}

void Interpreter::PushMat3(const Mat3& value)
{
    PushCopy(new Mat3(value.rows[0], value.rows[1], value.rows[2]), "Mat3");
}

void Interpreter::PushMat4(const Mat4& value)
{
    PushCopy(new Mat4(value.rows[0], value.rows[1], value.rows[2], value.rows[3]), "Mat4");
}

void Interpreter::PushAABB(const AABB& value)
{
    PushCopy(new AABB(value.min, value.max), "AABB");
}

void Interpreter::PushCopy(Object* copy, const char* type)
{
    // Held until Lua owns it: a push that fails (a full stack) frees it again.
    std::unique_ptr<Object, Object::Releaser> held(copy);
    PushEngineObject(copy, type, true);
    held.release();
}

void Interpreter::ReleaseObject(Object* object)
{
    Debug::Assert(object->GetRefCount() > 0);
    object->Release();
}

void Interpreter::TakeOwnership(Object* object)
{
    PushEngineObject(object, object->GetClassName(), true);
    lua_pop(L, 1);
}

void Interpreter::PushEngineObject(Object* object, const std::string& type, bool owned)
{
    lua_State* state = MainStateAfterPendingWork();
    CheckRoom(lua_gettop(state), 4);
    Unprotected([&] {
        // A class without a script type of its own is still an Object to scripts; so is one whose
        // name the script API knows only as a parameter type, which would not be collected as an
        // Object.
        luaL_getmetatable(state, type.c_str());
        bool registered = lua_istable(state, -1) && LuaBindings::IsEngineClass(state, -1);
        lua_pop(state, 1);
        const bool live = LuaBindings::PushObject(state, object, registered ? type.c_str() : "Object");
        // A member of another object lives and dies with its owner: Lua cannot own it. One that
        // script code run by the push destroyed took the reference given with it.
        if (owned && live && !LuaBindings::IsView(state, -1))
        {
            StopKeeping(object);
            tolua_register_gc(state, lua_gettop(state));
        }
    });
}

void Interpreter::MarkPushed(Object* object)
{
    object->pushedstate = statenumber;
}

bool Interpreter::IsPushed(Object* object)
{
    return L && object->pushedstate == statenumber;
}

void Interpreter::ForgetObject(Object* object)
{
    // Costs nothing for objects never pushed, and nothing touches a closed or closing state.
    if (!L || object->pushedstate != statenumber)
        return;
    object->pushedstate = 0;
    LuaBindings::Forget(object);
    // Work on the running thread: the main one may be suspended in a coroutine's resume.
    lua_State* state = callingstate ? callingstate : L;
    if (!lua_checkstack(state, 4))
        return;
    // A new object at the same address gets a new script value, not this one.
    lua_rawgeti(state, LUA_REGISTRYINDEX, uboxreference);
    lua_pushlightuserdata(state, object);
    lua_pushnil(state);
    lua_rawset(state, -3);
    lua_pop(state, 1);
    DropKept(state, object);
    // Whatever Lua owned of it is gone: collection must not release it again.
    lua_rawgeti(state, LUA_REGISTRYINDEX, gcreference);
    if (lua_istable(state, -1))
    {
        lua_pushlightuserdata(state, object);
        lua_pushnil(state);
        lua_rawset(state, -3);
    }
    lua_pop(state, 1);
}

std::string Interpreter::ValueToString(int index, int depth, bool quote)
{
    lua_State* state = MainStateNotFromCoroutine();
    // Outside the stack Lua would read whatever lies there.
    if (!IsValidIndex(lua_gettop(state), index, true))
        return "(?)";
    return ValueToString(state, index, depth, quote);
}

std::string Interpreter::ValueToString(lua_State* state, int index, int depth, bool quote)
{
    return CallStackText::Value(state, index, depth, quote);
}

int Interpreter::GetCallDepth()
{
    return GetCallDepth(MainStateNotFromCoroutine());
}

int Interpreter::GetCallDepth(lua_State* state)
{
    // Each look-up walks the stack from the running level, so the first level missing is found
    // by doubling, then halving: levels below present exist, level absent - 1 does not.
    lua_Debug record;
    int present = 0;
    int absent = 1;
    while (lua_getstack(state, absent - 1, &record))
    {
        present = absent;
        absent *= 2;
    }
    while (absent - present > 1)
    {
        const int middle = present + (absent - present) / 2;
        if (lua_getstack(state, middle - 1, &record))
            present = middle;
        else
            absent = middle;
    }
    return present;
}

std::string Interpreter::GetCallStack()
{
    return GetCallStack(MainStateNotFromCoroutine());
}

std::string Interpreter::GetCallStack(lua_State* state)
{
    return CallStackText::CallStack(state, GetCallDepth(state), hiddenglobals);
}

void Interpreter::SetInObjectTable(Object* object, bool present)
{
    if (!L || object->inobjecttable == present)
        return;
    object->inobjecttable = present;
    int n = GetStackSize();
    GetGlobal("objecttable");
    if (!IsTable(-1))
        Debug::Error("Object table not found.");
    // The table maps the object to itself, or forgets it.
    object->Push(false);
    if (present)
        PushValue(-1);
    else
        PushNull();
    SetTable(-3);
    SetStackSize(n);
}

void Interpreter::RemoveObjectKey(const std::string& table, Object* object)
{
    // An object never pushed in this state is no key of any of its tables.
    if (!L || object->pushedstate != statenumber)
        return;
    lua_State* state = RunningState();
    if (!lua_checkstack(state, 4))
        return;
    int top = lua_gettop(state);
    lua_pushlstring(state, table.data(), table.size());
    lua_rawget(state, LUA_GLOBALSINDEX);
    if (lua_istable(state, -1))
    {
        lua_rawgeti(state, LUA_REGISTRYINDEX, uboxreference);
        lua_pushlightuserdata(state, object);
        lua_rawget(state, -2);
        if (lua_type(state, -1) == LUA_TUSERDATA)
        {
            lua_pushnil(state);
            lua_rawset(state, top + 1);
        }
    }
    lua_settop(state, top);
}

void Interpreter::ClearField(Object* object, const char* name)
{
    if (!L || object->pushedstate != statenumber)
        return;
    lua_State* state = RunningState();
    if (!lua_checkstack(state, 4))
        return;
    const int top = lua_gettop(state);
    lua_rawgeti(state, LUA_REGISTRYINDEX, uboxreference);
    lua_pushlightuserdata(state, object);
    lua_rawget(state, -2);
    if (lua_type(state, -1) == LUA_TUSERDATA)
    {
        // A value without a peer table has the registry in its place.
        lua_getfenv(state, -1);
        if (lua_istable(state, -1) && !lua_rawequal(state, -1, LUA_REGISTRYINDEX))
        {
            lua_pushstring(state, name);
            lua_pushnil(state);
            lua_rawset(state, -3);
        }
    }
    lua_settop(state, top);
}

lua_State* Interpreter::RunningState()
{
    return callingstate ? callingstate : L;
}

bool Interpreter::Connect(const std::string& host, int port, int timeout)
{
    return RemoteDebugger::Connect(host, port, timeout);
}

bool Interpreter::Disconnect(int timeout)
{
    return RemoteDebugger::Disconnect(timeout);
}

bool Interpreter::IsConnected()
{
    return RemoteDebugger::IsConnected();
}

bool import(std::string& path)
{
    std::string file = FileSystem::RealPath(path);
    if (Interpreter::importedfiles.count(String::Lower(file)))
        return true;
    if (Interpreter::ExecuteFile(file, 0))
        return true;
    Debug::Error("Failed to import file \"" + file + "\".");
}

} // namespace Tandrevel
