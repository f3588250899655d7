#pragma once

#include <cstdint>

namespace Tandrevel
{

// The one rule that keeps engine work from meeting what the script code it runs in its middle
// ended. Work is a bound function that a script called, from its wrapper's entry to its return
// (LuaBindings::WrapCall, which every C function of the Lua state runs through), and an entity's
// destruction (Entity::Destroy: its script's Delete and its effects' Detach run while the entity
// is still listed in its world). When work calls into scripts (Interpreter's calls, its reads and
// writes of script tables, which run their events, and its allocations, whose collection steps run
// finalizers; and the bindings' collection events, which end what Lua owned), deletion is held
// back, as System::GCSuspend holds it, until the outermost work ends. So whatever that work uses
// once the script code returns (its self, its arguments, what it made, their camera or world) is
// whole: an object the code released to a count of 0 waits at that count, scripts meet it as gone
// (a call on it raises, an entry that hands it out gives nil: see LuaBindings), and it is destroyed
// as the outermost work ends. A script that the program runs, releasing an object at its top level,
// calls no work that called into scripts: its object ends at once.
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
