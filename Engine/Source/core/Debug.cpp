/*
 * Funnels errors and failed assertions through one routine that runs the global hooks first and
 * then either throws, so that callers unwind and release what they hold, or, inside a script call,
 * ends the process.
 */
#include "core/Debug.h"

#include "core/PlatformHooks.h"
#include "core/ScriptHooks.h"

#include <cstdlib>
#include <stdexcept>

namespace Tandrevel
{

namespace
{
// While no hook is installed, code counts as outside a script call.
bool InScriptCall()
{
    return ScriptHooks::InScriptCall && ScriptHooks::InScriptCall();
}
} // namespace

void Debug::Error(const std::string& message)
{
    Raise(message, true);
}

void Debug::Raise(const std::string& message, bool repeated)
{
    if (PlatformHooks::CallErrorHooks)
        PlatformHooks::CallErrorHooks(message);
    if (InScriptCall())
    {
        // Inside a script call there is no way to go on: report and end the process.
        PlatformHooks::PrintLine(message.rfind("Lua Error:", 0) == 0 ? message : "Error: " + message);
        ScriptHooks::StopInDebugger(&message);
        if (PlatformHooks::CallErrorCallback)
            PlatformHooks::CallErrorCallback(message);
        // std::exit does not unwind the stack, so destructors of the callers' locals do not run.
        std::exit(1);
    }
    PlatformHooks::PrintLine("Error: " + message);
    if (repeated)
        PlatformHooks::PrintLine(message);
    throw std::runtime_error("Error: " + message);
}

void Debug::Assert(bool condition, const std::string& message)
{
    if (!condition)
        Raise(message, false);
}

void Debug::Stop(const std::string&)
{
    if (InScriptCall() && !ScriptHooks::StopInDebugger(nullptr))
        PlatformHooks::PrintLine("Interpreter is not connected to debugger.");
}

} // namespace Tandrevel
