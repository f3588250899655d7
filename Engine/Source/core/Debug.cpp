#include "core/Debug.h"

#include "core/ScriptHooks.h"
#include "platform/System.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Tandrevel
{

namespace
{
bool InScriptCall()
{
    return ScriptHooks::InScriptCall && ScriptHooks::InScriptCall();
}
} // namespace

void Debug::Error(const std::string& message)
{
    System::CallHooks(System::ErrorHook, message);
    if (InScriptCall())
    {
        // Inside a script call there is no way to go on: report and end the process.
        System::Print(message.rfind("Lua Error:", 0) == 0 ? message : "Error: " + message);
        ScriptHooks::StopInDebugger(&message);
        if (System::CallbackFunction callback = System::GetCallback(2))
        {
            std::vector<char> copy(message.begin(), message.end());
            copy.push_back('\0');
            callback(copy.data());
        }
        std::exit(1);
    }
    System::Print("Error: " + message);
    System::Print(message);
    throw std::runtime_error("Error: " + message);
}

void Debug::Assert(bool condition, const std::string& message)
{
    if (!condition)
        Error(message);
}

void Debug::Stop(const std::string&)
{
    if (InScriptCall() && !ScriptHooks::StopInDebugger(nullptr))
        System::Print("Interpreter is not connected to debugger.");
}

} // namespace Tandrevel
