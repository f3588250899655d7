/*
 * Fetches one value by calling a named function of a source component, with the component's table
 * as its only argument, and leaves the result, or nil, on the Lua stack.
 */
#include "scripting/Argument.h"

#include "platform/System.h"
#include "scripting/Component.h"
#include "scripting/Interpreter.h"

namespace Tandrevel
{

Argument::Argument(Component* source, const SharedString& function) : source(source), function(function)
{
}

bool Argument::Push()
{
    int n = Interpreter::GetStackSize();
    if (!source)
    {
        Interpreter::PushNull();
        return false;
    }
    Interpreter::GetGlobal("LuaErrorHandler");
    int handler = Interpreter::GetStackSize();
    // A table gone with an earlier Lua state counts as a missing function.
    if (source->PushTable())
    {
        Interpreter::GetField(function, -1);
        if (Interpreter::IsFunction(-1))
        {
            Interpreter::PushValue(-2);
            // The handler's index counts back from the top: with n = 5 it sits at 6 and the stack
            // is 9 high, so 6 - 9 - 1 = -4.
            Interpreter::Invoke(1, 1, handler - Interpreter::GetStackSize() - 1);
            // Only the function's one result stays.
            while (Interpreter::GetStackSize() > n + 1)
                Interpreter::Remove(-2);
            return true;
        }
    }
    System::Print("Warning: Componentis missing function \"" + function.Get() + "\".");
    Interpreter::SetStackSize(n);
    Interpreter::PushNull();
    return false;
}

} // namespace Tandrevel
