#include "scripting/Sandbox.h"

#include "scripting/Interpreter.h"

#include "platform/ConfinedFolders.h"
#include "platform/FileFactory.h"
#include "platform/FileSystem.h"
#include "platform/PackageFile.h"
#include "platform/System.h"

#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

// Debug functions that would let a sandboxed script make one object pass for another class,
// change what the engine relies on or remove the engine's hook, and debug.debug, which runs what
// standard input holds.
const char* const RemovedDebugFunctions[] = {"setmetatable", "getregistry", "sethook", "setupvalue",
                                             "upvaluejoin",  "setlocal",    "setfenv", "debug"};

// In the sandbox the base library compiles text only: crafted bytecode corrupts memory. Its
// loaders are the engine's own, as the library's behave but for the mode: no frame or upvalue of
// theirs holds the library's loaders, which a script could reach through the debug library.

// The compiled function, with the environment of argument envarg when that is a table; or nil and
// the message.
int Loaded(lua_State* L, int status, int envarg)
{
    if (status != 0)
    {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (lua_istable(L, envarg))
    {
        lua_pushvalue(L, envarg);
        lua_setfenv(L, -2);
    }
    return 1;
}

// The reader of load with a function: each call gives the next piece, held in slot 5 while it is read.
const char* ReadPiece(lua_State* L, void*, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 5);
    return lua_tolstring(L, 5, size);
}

// The mode of argument index held to text: "t", or "" (nothing loads) for a mode without text.
const char* TextMode(lua_State* L, int index)
{
    return std::strchr(luaL_optstring(L, index, "t"), 't') ? "t" : "";
}

// load and loadstring: a chunk text or a reader function, a chunk name, a mode, an environment.
int TextOnlyLoad(lua_State* L)
{
    const char* name = luaL_optstring(L, 2, nullptr);
    const char* mode = TextMode(L, 3);
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
    {
        size_t length = 0;
        const char* code = lua_tolstring(L, 1, &length);
        lua_settop(L, 4);
        return Loaded(L, luaL_loadbufferx(L, code, length, name ? name : code, mode), 4);
    }
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 5);
    // The reader is script code called from C, as a nested call into scripts.
    Interpreter::CallLevel level;
    return Loaded(L, lua_loadx(L, ReadPiece, nullptr, name ? name : "=(load)", mode), 4);
}

// The folders a sandboxed script reads from: the working folder given, the program's folder with
// the folders its links lead to, and the program's per-user folder.
std::vector<std::string> SandboxFolders(const std::string& working)
{
    std::vector<std::string> folders = {working};
    const std::vector<std::string>& program = ConfinedFolders::ProgramFolders();
    folders.insert(folders.end(), program.begin(), program.end());
    std::string appdata = FileSystem::GetAppDataPath();
    if (!appdata.empty() && !System::AppName.empty())
        folders.push_back(appdata + "/" + System::AppName);
    return folders;
}

// Opens the path beneath the sandbox's folders: those held since the mode was switched on, or
// until then those of the current working folder. fd receives an opened file's descriptor.
ConfinedFolders::Opening OpenChecked(const std::string& path, int& fd)
{
    fd = -1;
    std::string real = FileSystem::RealPath(path);
    if (real.empty())
        return ConfinedFolders::Opening::Refused;
    std::unique_ptr<ConfinedFolders> current;
    const ConfinedFolders* folders = ConfinedFolders::Held();
    if (!folders)
    {
        current = std::make_unique<ConfinedFolders>(SandboxFolders(FileSystem::GetDir()));
        folders = current.get();
    }
    // The engine takes a ".." away by name, the system from where a link before it leads: such a
    // path is refused unless both readings lie inside.
    // Appended piece by piece: GCC 12 sees a prepended literal as a possibly overlapping copy.
    std::string components = "/";
    components += FileSystem::FixPath(path);
    components += '/';
    bool climbs = components.find("/../") != std::string::npos;
    if (climbs && !folders->Contains(FileFactory::CanonicalPath(path)))
        return ConfinedFolders::Opening::Refused;
    return folders->Open(FileFactory::ResolvePath(real), fd);
}

// Compiles the file the sandbox allows as the library's loader does, from the descriptor it was
// checked through; LUA_ERRFILE with the message when it cannot.
int LoadChecked(lua_State* L, const char* name, const char* mode)
{
    int fd = -1;
    if (OpenChecked(name, fd) != ConfinedFolders::Opening::Opened)
    {
        lua_pushfstring(L, "cannot open %s", name);
        return LUA_ERRFILE;
    }
    struct stat info;
    std::string text(fstat(fd, &info) == 0 ? size_t(info.st_size) : 0, '\0');
    size_t got = 0;
    for (ssize_t count; got < text.size() && (count = read(fd, text.data() + got, text.size() - got)) > 0;)
        got += size_t(count);
    text.resize(got);
    close(fd);
    // As the library's loader: a first line that starts with '#' is skipped, its line end kept.
    size_t skip = !text.empty() && text[0] == '#' ? std::min(text.find('\n'), text.size()) : 0;
    std::string chunkname = std::string("@") + name;
    return luaL_loadbufferx(L, text.data() + skip, text.size() - skip, chunkname.c_str(), mode);
}

// The file name of loadfile and dofile, which the library's loaders take as standard input when it
// is missing: a sandboxed script runs nothing piped in, and a game started from a terminal waits
// for no end of input.
const char* FileName(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
        luaL_argerror(L, 1, "file name expected (the sandbox reads no standard input)");
    return luaL_checkstring(L, 1);
}

// loadfile: a file name, a mode, an environment.
int TextOnlyLoadFile(lua_State* L)
{
    const char* name = FileName(L);
    const char* mode = TextMode(L, 2);
    lua_settop(L, 3);
    int status = SandboxMode ? LoadChecked(L, name, mode) : luaL_loadfilex(L, name, mode);
    return Loaded(L, status, 3);
}

int TextOnlyDoFile(lua_State* L)
{
    const char* name = FileName(L);
    lua_settop(L, 1);
    int status = SandboxMode ? LoadChecked(L, name, "t") : luaL_loadfilex(L, name, "t");
    if (status != 0)
        return lua_error(L);
    Interpreter::CallLevel level;
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// The sandbox's wrappers hold the library's function as their upvalue 1: this calls it with the
// arguments and returns what it returns.
int CallLibrary(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Library functions that call back into scripts from C: a script recursing through them would
// overflow the C stack, so each call counts as one level of the engine's nesting (as the
// sandbox's own load and dofile count theirs).
const std::pair<const char*, const char*> NestingFunctions[] = {{"_G", "tostring"},
                                                                {"_G", "print"},
                                                                {LUA_STRLIBNAME, "gsub"},
                                                                {LUA_STRLIBNAME, "format"},
                                                                {LUA_TABLIBNAME, "sort"},
                                                                {LUA_COLIBNAME, "resume"}};

int NestedCall(lua_State* L)
{
    Interpreter::CallLevel level;
    return CallLibrary(L);
}

// coroutine.wrap: the function it returns resumes the coroutine, so it is counted too.
int NestedWrap(lua_State* L)
{
    CallLibrary(L);
    lua_pushcclosure(L, NestedCall, 1);
    return 1;
}

// debug.getupvalue and debug.upvalueid of the sandbox: the upvalues of a C function are the
// engine's own (tolua++'s ownership call and tables of what Lua owns and of the class tree, the
// functions its guards call), so scripts see only those of Lua functions.
int LuaUpvalueOnly(lua_State* L)
{
    if (lua_iscfunction(L, 1))
        return 0;
    return CallLibrary(L);
}

// The thread that getinfo and getlocal inspect: their first argument when that is a thread, the
// running one otherwise. next receives the index of the argument after it.
lua_State* InspectedThread(lua_State* L, int& next)
{
    next = lua_type(L, 1) == LUA_TTHREAD ? 2 : 1;
    return next == 2 ? lua_tothread(L, 1) : L;
}

// Whether the level at argument index (a number, or text that reads as one) names a frame of
// thread T that runs a C function. The argument is replaced by the level the library's function,
// called from the wrapper, finds the same frame at: one deeper on the running thread, where the
// wrapper's own frame lies in between. A function given instead of a level is left as it is.
bool LevelIsCFrame(lua_State* L, lua_State* T, int index)
{
    if (lua_isfunction(L, index) || !lua_isnumber(L, index))
        return false;
    const lua_Number number = lua_tonumber(L, index);
    // Levels past any stack name no frame, for the library as here.
    const int level = number >= 0 && number < INT_MAX - 1 ? int(number) : -1;
    lua_Debug frame;
    const bool cframe = level >= 0 && lua_getstack(T, level, &frame) && lua_getinfo(T, "S", &frame) &&
                        std::strcmp(frame.what, "C") == 0;
    lua_pushinteger(L, level >= 0 && T == L ? level + 1 : level);
    lua_replace(L, index);
    return cframe;
}

// debug.getlocal of the sandbox: the slots of a C frame hold what the engine works with (the
// registry, the unguarded functions its wrappers call), so only Lua frames show their locals; and
// of those only the named ones and the varargs: a Lua frame's unnamed temporaries still hold what
// a C function called from it, or a frame that ended, left there.
int LuaFrameLocal(lua_State* L)
{
    int next = 1;
    lua_State* T = InspectedThread(L, next);
    if (LevelIsCFrame(L, T, next))
    {
        lua_pushnil(L);
        return 1;
    }
    const int results = CallLibrary(L);
    const char* name = lua_tostring(L, 1);
    if (name && std::strcmp(name, "(*temporary)") == 0)
    {
        lua_pushnil(L);
        return 1;
    }
    return results;
}

// debug.getinfo of the sandbox: of a C frame everything but its function, which may be one that
// only the engine's wrappers hold (the original rawset, tolua++'s ownership calls). The option
// '>' is refused: with a level, the library takes whatever lies on top of the inspected thread's
// stack for the function.
int LuaFrameInfo(lua_State* L)
{
    int next = 1;
    lua_State* T = InspectedThread(L, next);
    const bool cframe = LevelIsCFrame(L, T, next);
    std::string options = luaL_optstring(L, next + 1, "flnSu");
    if (options.find('>') != std::string::npos)
        luaL_argerror(L, next + 1, "invalid option");
    if (cframe)
        options.erase(std::remove(options.begin(), options.end(), 'f'), options.end());
    lua_settop(L, next + 1);
    lua_pushstring(L, options.c_str());
    lua_replace(L, next + 1);
    return CallLibrary(L);
}

// debug.getfenv of the sandbox: an engine value without a peer table has the registry as its
// environment (tolua++'s mark of no peer), which no script may hold; nil then, as tolua.getpeer
// answers.
int EnvironmentNotRegistry(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    lua_getfenv(L, 1);
    // Replaced, not covered: the slot would outlive the call among its caller's temporaries.
    if (lua_rawequal(L, -1, LUA_REGISTRYINDEX))
    {
        lua_pushnil(L);
        lua_replace(L, -2);
    }
    return 1;
}

} // namespace

void Sandbox::OpenLibraries(lua_State* L)
{
    const std::pair<lua_CFunction, const char*> libraries[] = {{luaopen_base, ""},
                                                               {luaopen_table, LUA_TABLIBNAME},
                                                               {luaopen_string, LUA_STRLIBNAME},
                                                               {luaopen_math, LUA_MATHLIBNAME},
                                                               {luaopen_debug, LUA_DBLIBNAME},
                                                               {luaopen_jit, LUA_JITLIBNAME}};
    for (const auto& [open, name] : libraries)
    {
        lua_pushcfunction(L, open);
        lua_pushstring(L, name);
        lua_call(L, 1, 0);
    }
    lua_getglobal(L, LUA_DBLIBNAME);
    for (const char* name : RemovedDebugFunctions)
    {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    const std::pair<const char*, lua_CFunction> wrapped[] = {{"getupvalue", LuaUpvalueOnly},
                                                             {"upvalueid", LuaUpvalueOnly},
                                                             {"getlocal", LuaFrameLocal},
                                                             {"getinfo", LuaFrameInfo}};
    for (const auto& [name, wrapper] : wrapped)
    {
        lua_getfield(L, -1, name);
        lua_pushcclosure(L, wrapper, 1);
        lua_setfield(L, -2, name);
    }
    lua_pushcfunction(L, EnvironmentNotRegistry);
    lua_setfield(L, -2, "getfenv");
    lua_pop(L, 1);
    // A finalizer of newproxy's runs script code inside whatever allocation of the engine's
    // collects it; jit.attach's callbacks run while the engine's own chunks compile, and its trace
    // events hand out raw register values.
    lua_pushnil(L);
    lua_setglobal(L, "newproxy");
    lua_getglobal(L, LUA_JITLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "attach");
    lua_pop(L, 1);
    lua_register(L, "load", TextOnlyLoad);
    lua_register(L, "loadstring", TextOnlyLoad);
    lua_register(L, "loadfile", TextOnlyLoadFile);
    lua_pushcfunction(L, TextOnlyDoFile);
    lua_setglobal(L, "dofile");
    for (const auto& [library, name] : NestingFunctions)
    {
        lua_getglobal(L, library);
        lua_getfield(L, -1, name);
        lua_pushcclosure(L, NestedCall, 1);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
    }
    lua_getglobal(L, LUA_COLIBNAME);
    lua_getfield(L, -1, "wrap");
    lua_pushcclosure(L, NestedWrap, 1);
    lua_setfield(L, -2, "wrap");
    lua_pop(L, 1);
}

bool Sandbox::AllowsRead(const std::string& path)
{
    if (!SandboxMode)
        return true;
    // An entry, not the folder a package was mounted in.
    if (PackageFile* entry = PackageFile::Find(FileSystem::RealPath(path)); entry && entry->type == FileSystem::File)
        return true;
    int fd = -1;
    ConfinedFolders::Opening opening = OpenChecked(path, fd);
    if (fd >= 0)
        close(fd);
    return opening != ConfinedFolders::Opening::Refused;
}

void Sandbox::SetMode(bool on)
{
    ConfinedFolders::Hold(on ? std::make_unique<ConfinedFolders>(SandboxFolders(FileSystem::GetDir())) : nullptr);
    SandboxMode = on;
    System::KeepAppNames(on);
}

} // namespace Tandrevel
