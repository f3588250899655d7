#pragma once

#include <string>

struct lua_State;

namespace Tandrevel
{

// The libraries a sandboxed script gets: base, table, string, math, a debug library without the
// functions that would let a script forge types, rewrite the engine's values or drop its hook,
// and jit. Its loaders compile text only, since crafted bytecode corrupts memory, and read only
// the files the sandbox allows.
class Sandbox
{
public:
    // Opens the sandbox's libraries on a fresh state.
    static void OpenLibraries(lua_State* L);
    // Whether the engine may read the path a script hands it: always outside the sandbox; in it
    // only when the path, made absolute and with its links followed, lies inside the working
    // folder, the engine's data folder or the program's per-user folder, or names an entry of a
    // mounted package. A map or mod from elsewhere reads nothing private of the user's. Asked once,
    // where a script's path enters the engine; the engine's own reads never ask.
    static bool AllowsRead(const std::string& path);
    // Switches sandbox mode on or off. Switched on, it keeps the working folder of that moment as
    // the one AllowsRead allows, so a script that moves the working folder moves neither the
    // sandbox nor its way back. (The engine's lifts of the mode restore the flag alone; until the
    // mode is switched on here, the current working folder is allowed.)
    static void SetMode(bool on);
};

} // namespace Tandrevel
