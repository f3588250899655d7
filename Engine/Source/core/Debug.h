#pragma once

#include <string>

namespace Tandrevel
{

// The channel for errors that must stop the caller.
class Debug
{
public:
    // Runs the global error hooks (System hook id 100). Outside a script call it prints
    // "Error: " + message and the message alone, and throws std::runtime_error("Error: " +
    // message). Inside one it prints the message once, lets a connected debugger show it, calls
    // the error callback and ends the process with exit code 1.
    [[noreturn]] static void Error(const std::string& message);
    // Error's report and exception, with "Error: " + message printed once and not followed by
    // the message alone. Inline, and the message's text is made only on failure: assertions sit
    // on hot paths.
    static void Assert(bool condition, const char* message = "Assert failed.")
    {
        if (!condition) [[unlikely]]
            Raise(message, false);
    }
    static void Assert(bool condition, const std::string& message);
    // Pauses the scripts in the remote debugger; nothing happens outside a script call. The
    // message is passed on but not shown.
    static void Stop(const std::string& message = "");

private:
    // Error's work; repeated prints the message alone after the "Error: " line.
    [[noreturn]] static void Raise(const std::string& message, bool repeated);
};

} // namespace Tandrevel
