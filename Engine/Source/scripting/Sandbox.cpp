#include "scripting/Sandbox.h"

#include "platform/ConfinedFolders.h"
#include "platform/FileFactory.h"
#include "platform/FileSystem.h"
#include "platform/PackageFile.h"
#include "platform/System.h"

#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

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

// loadfile: a file name (standard input without one), a mode, an environment.
int TextOnlyLoadFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    const char* mode = TextMode(L, 2);
    lua_settop(L, 3);
    int status = name && SandboxMode ? LoadChecked(L, name, mode) : luaL_loadfilex(L, name, mode);
    return Loaded(L, status, 3);
}

int TextOnlyDoFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    int status = name && SandboxMode ? LoadChecked(L, name, "t") : luaL_loadfilex(L, name, "t");
    if (status != 0)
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
