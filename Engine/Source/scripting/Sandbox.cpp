#include "scripting/Sandbox.h"

#include "platform/FileFactory.h"
#include "platform/FileSystem.h"
#include "platform/PackageFile.h"
#include "platform/System.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace Tandrevel
{

namespace
{

// The working folder when sandbox mode was switched on (empty: never, or switched off since).
std::string sandboxfolder;

// Debug functions that would let a sandboxed script make one object pass for another class,
// change what the engine relies on, or remove the engine's hook.
const char* const RemovedDebugFunctions[] = {"setmetatable", "getregistry", "sethook", "setupvalue",
                                             "upvaluejoin",  "setlocal",    "setfenv"};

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
    return Loaded(L, lua_loadx(L, ReadPiece, nullptr, name ? name : "=(load)", mode), 4);
}

// Whether the path, with its links followed, lies inside the folder (itself followed the same way).
bool Inside(const std::string& canonical, const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string root = FileFactory::CanonicalPath(folder);
    std::string prefix = !root.empty() && root.back() == '/' ? root : root + "/";
    return canonical == root || canonical.compare(0, prefix.size(), prefix) == 0;
}

// loadfile: a file name (standard input without one), a mode, an environment.
int TextOnlyLoadFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    const char* mode = TextMode(L, 2);
    if (name && !Sandbox::AllowsRead(name))
    {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot open %s", name);
        return 2;
    }
    lua_settop(L, 3);
    return Loaded(L, luaL_loadfilex(L, name, mode), 3);
}

int TextOnlyDoFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    if (name && !Sandbox::AllowsRead(name))
        return luaL_error(L, "cannot open %s", name);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != 0)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// debug.getupvalue of the sandbox: the upvalues of a C function are the engine's own (tolua++'s
// ownership call and tables of what Lua owns and of the class tree), so scripts see only those of
// Lua functions.
int LuaUpvalueOnly(lua_State* L)
{
    if (lua_iscfunction(L, 1))
        return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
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
    lua_getfield(L, -1, "getupvalue");
    lua_pushcclosure(L, LuaUpvalueOnly, 1);
    lua_setfield(L, -2, "getupvalue");
    lua_pop(L, 1);
    lua_register(L, "load", TextOnlyLoad);
    lua_register(L, "loadstring", TextOnlyLoad);
    lua_register(L, "loadfile", TextOnlyLoadFile);
    lua_pushcfunction(L, TextOnlyDoFile);
    lua_setglobal(L, "dofile");
}

bool Sandbox::AllowsRead(const std::string& path)
{
    if (!SandboxMode)
        return true;
    std::string real = FileSystem::RealPath(path);
    if (real.empty())
        return false;
    // An entry, not the folder a package was mounted in.
    if (PackageFile* entry = PackageFile::Find(real); entry && entry->type == FileSystem::File)
        return true;
    std::string appdata = FileSystem::GetAppDataPath();
    std::string userfolder =
        appdata.empty() || System::AppName.empty() ? "" : appdata + "/" + System::AppName;
    const std::string folders[] = {sandboxfolder.empty() ? FileSystem::GetDir() : sandboxfolder,
                                   std::string(ENGINE_DATA_FOLDER), userfolder};
    auto allowed = [&](const std::string& canonical)
    {
        return std::any_of(std::begin(folders), std::end(folders),
                           [&](auto& f) { return Inside(canonical, f); });
    };
    // The engine's reads take a ".." away by name, the system's (Lua's loaders) from where a link
    // before it leads: "link/../file" is read in the one place or the other, so both must lie inside.
    return allowed(FileFactory::CanonicalPath(real)) && allowed(FileFactory::CanonicalPath(path));
}

void Sandbox::SetMode(bool on)
{
    sandboxfolder = on ? FileSystem::GetDir() : std::string();
    SandboxMode = on;
}

} // namespace Tandrevel
