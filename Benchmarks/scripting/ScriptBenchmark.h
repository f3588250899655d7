#pragma once

#include "platform/System.h"
#include "scripting/Interpreter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Tandrevel
{

// The one Lua state every script benchmark shares, started once in a scratch folder that holds
// the error script.
inline void StartInterpreter()
{
    if (Interpreter::L)
        return;
    char pattern[] = "/tmp/tandrevel-bench-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    std::filesystem::create_directories(folder / "Scripts");
    std::ofstream(folder / "Scripts/Error.lua") << "function LuaErrorHandler(message) return message end\n";
    std::filesystem::current_path(folder);
    SandboxMode = true;
    Interpreter::Reset();
}

} // namespace Tandrevel
