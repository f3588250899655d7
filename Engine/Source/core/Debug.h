#pragma once

#include <string>

namespace Tandrevel
{

// The channel for errors that must stop the caller.
class Debug
{
public:
    // Runs the global error hooks (System hook id 100), prints "Error: " + message and the
    // message alone, and throws std::runtime_error("Error: " + message).
    [[noreturn]] static void Error(const std::string& message);
    static void Assert(bool condition, const std::string& message = "Assert failed.");
    // Pauses the scripts in the remote debugger; nothing happens outside a script call.
    static void Stop();
};

} // namespace Tandrevel
