#pragma once

#include <cstdint>

namespace Tandrevel
{

// The one rule that keeps engine work from meeting what the script code it runs in its middle
// ended. Work is a bound function that a script called, from its wrapper's entry to its return
// (LuaBindings::WrapCall, which every C function of the Lua state runs through), an entity's
// destruction (Entity::Destroy: its script's Delete and its effects' Detach run while the entity is
// still listed in its world), a world's clearing and each end that a collection runs. When work
// calls into scripts (Interpreter's calls, and its reads and writes of script tables and its
// allocations, which run events and finalizers), deletion is held back, as System::GCSuspend holds
// it, until the outermost work ends, whatever work began the hold: work nested in other work (a
// child's destruction inside its parent's, which runs no script of its own first) cannot tell what
// the work around it goes on to use. So whatever the work uses once the script code returns (its
// self, its arguments, what it made, their camera or world) is whole: an object the code released
// to a count of 0 waits at that count, scripts meet it as gone (a call on it raises, an entry that
// hands it out gives nil: see LuaBindings), and it is destroyed as the outermost work ends. A
// world destroyed inside work ends the entities of its own that wait before it goes (see
// World::~World). A script that the program runs, releasing an object at its top level, is inside
// no work that called into scripts: its object ends at once.
// No caller names the rule: a bound function or a call into scripts added later is covered as it
// is, since its wrapper is WrapCall and engine code calls into scripts through Interpreter (script
// code reaches the engine again only through such wrappers). Engine code that the program calls
// itself (not a script) and that goes on after the scripts it runs holds what it uses on its own,
// as the world's walks do (GCSuspendScope).
class EngineWork
{
public:
    EngineWork() { ++depth; }
    // Leaving without Leave (a Lua error unwinding, or after an error the caller reports) lets an
    // error of what the end of the hold destroys go: it was printed, and the first error stays.
    ~EngineWork()
    {
        if (!left) [[unlikely]]
            LeaveQuietly();
    }
    EngineWork(const EngineWork&) = delete;
    EngineWork& operator=(const EngineWork&) = delete;

    // Ends this work. The outermost work's end ends the hold, destroying what waited for it; an
    // error that a destruction raises then reaches the caller.
    void Leave()
    {
        left = true;
        if (--depth == 0 && holding) [[unlikely]]
            EndHold();
    }

    // Called as the engine calls into scripts: inside work, deletion is held back from here on.
    static void ScriptRuns()
    {
        if (depth > 0 && !holding) [[unlikely]]
            Hold();
    }

private:
    static void Hold();
    static void EndHold();
    void LeaveQuietly() noexcept;

    // The work on the stack, one inside another.
    static inline int32_t depth = 0;
    static inline bool holding = false;
    bool left = false;
};

} // namespace Tandrevel
