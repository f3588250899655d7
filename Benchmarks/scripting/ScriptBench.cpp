/*
 * Starts the shared Lua state on the first call and runs the given code in it on every call.
 */
#include "ScriptBench.h"

#include "platform/System.h"
#include "scripting/Interpreter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Tandrevel
{

void StartScripts(const std::string& code)
{
    if (!Interpreter::L)
    {
        // mkdtemp writes the unique name over the six X characters, so the pattern must be a
        // writable array.
        char pattern[] = "/tmp/tandrevel-bench-XXXXXX";
        std::filesystem::path folder = mkdtemp(pattern);
        std::filesystem::create_directories(folder / "Scripts");
        std::ofstream(folder / "Scripts/Error.lua")
            << "function LuaErrorHandler(message) return message end\n";
        std::filesystem::current_path(folder);
        System::SetPrintMode(false);
        SandboxMode = true;
        Interpreter::Reset();
    }
    Interpreter::ExecuteString(code);
}

} // namespace Tandrevel
