#pragma once

#include "scripting/Interpreter.h"

namespace Tandrevel
{

// Restores the Lua stack to a size on every way out of a scope: by default the size it has when
// the scope begins, or nothing without a state then.
class LuaStackScope
{
public:
    LuaStackScope();
    explicit LuaStackScope(int size);
    ~LuaStackScope();
    LuaStackScope(const LuaStackScope&) = delete;
    LuaStackScope& operator=(const LuaStackScope&) = delete;

    // Runs work in the scope. A Lua error that leaves it (a script's pcall around the engine call
    // catches it) keeps its value just above the restored stack: Lua takes the error from the top
    // of the stack once it has passed the engine's frames, and would otherwise give the pcall
    // whatever value lay there. An engine error needs nothing kept: it carries its message.
    template <class Work> void Run(Work&& work)
    {
        Interpreter::OnLuaError(work, [this] { KeepError(); });
    }

private:
    void KeepError();

    int size;
};

} // namespace Tandrevel
