#pragma once

#include <cstdint>

struct lua_State;

namespace Tandrevel
{

// System:GCSuspend and System:GCResume as scripts call them. The engine suspends deferred
// deletion around every walk whose callers keep raw pointers; a script that resumed as often as
// the engine suspended would destroy what the walk still reads. So a script's resume ends only a
// suspension that the scripts of the same Lua state made: each state counts its own, and closing
// the state (a reset does) gives back whatever its scripts left.
class ScriptSuspensions
{
public:
    static void Suspend(lua_State* L);
    // With no suspension of the state's own left, "System garbage collection depth error." as an
    // unmatched System::GCResume gives it, and the engine's depth stays as it is.
    static void Resume(lua_State* L);
    // How many suspensions the state's scripts hold.
    static int32_t Count(lua_State* L);
};

} // namespace Tandrevel
