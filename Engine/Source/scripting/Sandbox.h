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
    // when the path names an entry of a mounted package, or leads, made absolute and with its ".."
    // taken away by name, beneath the working folder, the program's folder (and the folders its
    // links led to at start) or the program's per-user folder, following only links that lead
    // there too. A map or mod from elsewhere reads nothing private of the user's. Asked once, where
    // a script's path enters the engine; the reads that follow never ask, but while the mode is on
    // every disk read walks beneath the folders held the same way, so a link swapped in after the
    // question leads nowhere outside, and a file outside them that an asset names (a material's
    // texture, a map's script) is not read at all; only reads the engine names itself are let out
    // (ConfinedFolders::EngineRead).
    static bool AllowsRead(const std::string& path);
    // Switches sandbox mode on or off. Switched on, it opens the folders AllowsRead allows and
    // keeps them, with the working folder of that moment, so a script that moves the working
    // folder moves neither the sandbox nor its way back. (The engine's lifts of the mode restore
    // the flag alone; until the mode is switched on here, the current working folder is allowed.)
    static void SetMode(bool on);
};

} // namespace Tandrevel
