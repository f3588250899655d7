#pragma once

struct lua_State;

namespace Tandrevel
{

// The libraries a sandboxed script gets: base, table, string, math, a debug library without the
// functions that would let a script forge types, rewrite the engine's values or drop its hook,
// and jit. Its loaders compile text only, since crafted bytecode corrupts memory.
class Sandbox
{
public:
    // Opens the sandbox's libraries on a fresh state.
    static void OpenLibraries(lua_State* L);
};

} // namespace Tandrevel
