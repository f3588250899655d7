#pragma once

#include "scripting/Interpreter.h"

#include <functional>
#include <string>

namespace Tandrevel
{

// The program's entry: names the application after its program file, loads the per-user settings,
// applies the command line, mounts the packages, connects the script debugger when asked, then
// starts the application and runs its frames until it asks to stop. One template over the
// application class, which needs only construction, bool Start(), bool Loop() and deletion: main
// runs App through it, the tests applications of their own.
class Entry
{
public:
    // The exit code: 0 after a normal run or a failed debugger connection, 1 when the game
    // package cannot be mounted, the start fails, an error reaches here, or no argument names
    // the program.
    template <class Application> static int Run(int argc, const char* const* argv)
    {
        return Guarded(
            [&]
            {
                std::string settingsfile;
                int code = 0;
                if (!StartUp(argc, argv, settingsfile, code))
                    return code;
                Application* application = new Application;
                if (!application->Start())
                    return FailedStart();
                while (application->Loop())
                {
                }
                Interpreter::Disconnect(DebuggerTimeout);
                delete application;
                return ShutDown(settingsfile);
            });
    }

private:
    // Milliseconds the debugger gets to answer a connection or a goodbye.
    static constexpr int DebuggerTimeout = 5000;

    // Everything before the application is made. False when the program ends there, with its
    // exit code in code; otherwise settingsfile names the file saved at exit.
    static bool StartUp(int argc, const char* const* argv, std::string& settingsfile, int& code);
    // A start that failed: the debugger is let go and Steam shut down; nothing is saved.
    static int FailedStart();
    // After the application is deleted: the settings saved, the engine's services shut down.
    static int ShutDown(const std::string& settingsfile);
    // Runs the program, ending an error that reaches here as a failed start does.
    static int Guarded(const std::function<int()>& program);
};

} // namespace Tandrevel
