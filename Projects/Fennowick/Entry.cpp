#include "Entry.h"

#include "core/String.h"
#include "network/Address.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/System.h"
#include "scripting/RemoteDebugger.h"
#include "scripting/Sandbox.h"
#include "sound/SoundDriver.h"
#include "steam/Steamworks.h"

#include <exception>
#include <stdexcept>

namespace Tandrevel
{

namespace
{

const std::string DebugSuffix = ".debug";

// Registered under the error hook: the program leaves errors to the engine's own report.
void IgnoreError(const char*) {}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

bool Entry::StartUp(int argc, const char* const* argv, std::string& settingsfile, int& code)
{
    // Without an argument 0 (exec allows none) there is no name for the settings or the log.
    code = 1;
    if (argc < 1 || !argv || !argv[0])
        return false;
    code = 0;

    const std::string program = argv[0];
    std::string name = FileSystem::StripAll(program);
    if (String::Right(name, int32_t(DebugSuffix.size())) == DebugSuffix)
        name = String::Left(name, int32_t(name.size() - DebugSuffix.size()));
    System::AppName = name;

    // Without a usable data folder (the look-up names it) the settings live in memory only:
    // nothing is written outside the user's folders.
    const std::string appdata = FileSystem::GetAppDataPath();
    settingsfile.clear();
    if (!appdata.empty())
    {
        const std::string folder = appdata + "/" + name;
        if (FileSystem::GetFileType(folder) == 0)
            FileSystem::CreateDir(folder, false);
        settingsfile = folder + "/" + name + ".cfg";
        System::LoadSettings(settingsfile);
    }
    // The folder of the program file itself, wherever the command that started it lay: found
    // through PATH for a bare name, and past the links to it.
    System::AppPath = FileSystem::ExtractDir(FileSystem::FindProgram(program));
    System::ParseCommandLine(argc, argv);

    // The program's data lies in its own folder, wherever it was started from: the run goes on
    // there. The files the command line names (a game package, a breakpoints file) relative to where
    // it was started are found from there first.
    std::string game = System::GetProperty("game", "");
    if (!game.empty())
        game = FileSystem::RealPath(game);
    std::string breakpoints = System::GetProperty("breakpointsfile", "");
    if (!breakpoints.empty())
        breakpoints = FileSystem::RealPath(breakpoints);
    if (!System::AppPath.empty() && FileSystem::GetFileType(System::AppPath) == FileSystem::Dir &&
        FileSystem::SetDir(System::AppPath))
        System::AppPath = FileSystem::GetDir();
    // Switched on where the run goes on, so that the working folder it keeps is the program's own,
    // never the folder the user started it from.
    if (String::Int(System::GetProperty("sandbox", "")) != 0)
        Sandbox::SetMode(true);

    if (!game.empty() && !Package::Load(game, "", true))
    {
        code = 1;
        return false;
    }

    System::AddHook(System::ErrorHook, &IgnoreError);

    // Packages mounted later win over earlier ones, so the folder's override the game's.
    if (auto names = FileSystem::LoadDir("."))
        for (const std::string& entry : *names)
        {
            const std::string extension = String::Lower(FileSystem::ExtractExt(entry));
            if (extension == "zip" || extension == "pak")
                Package::Load(entry, "", true);
        }

    // A port out of range is refused with or without a host, so that a mistyped setting is seen at
    // once. The program prints it itself: the engine's error would print the message a second time.
    const int port = String::Int(System::GetProperty("debuggerport", ""));
    const std::string porterror = Address::PortError(port);
    if (!porterror.empty())
    {
        System::Print("Error: " + porterror);
        code = 1;
        return false;
    }
    const std::string host = System::GetProperty("debuggerhostname", "");
    if (!host.empty())
    {
        if (!Interpreter::Connect(host, port, DebuggerTimeout))
        {
            System::Print("Error: Failed to connect to debugger with hostname " + Quoted(host) +
                          " and port " + std::to_string(port) + ".");
            return false;
        }
        System::Print("Successfully connected to debugger.");
        if (!breakpoints.empty() && !RemoteDebugger::LoadBreakpoints(breakpoints))
            System::Print("Error: Failed to load breakpoints file " +
                          Quoted(System::GetProperty("breakpointsfile", "")) + ".");
    }
    return true;
}

int Entry::FailedStart()
{
    Interpreter::Disconnect(DebuggerTimeout);
    // The application is not deleted here: a sound device it opened is closed all the same.
    SoundDriver::Shutdown();
    Steamworks::Shutdown();
    return 1;
}

int Entry::ShutDown(const std::string& settingsfile)
{
    if (!settingsfile.empty() && !System::SaveSettings(settingsfile))
        System::Print("Error: Failed to save settings file " + Quoted(settingsfile) + ".");
    System::Shutdown();
    return 0;
}

int Entry::Guarded(const std::function<int()>& program)
{
    try
    {
        return program();
    }
    catch (const std::exception& error)
    {
        // The engine's errors (Debug::Error) have printed and logged themselves; anything else
        // is reported here first.
        const std::string text = error.what();
        if (!dynamic_cast<const std::runtime_error*>(&error) || text.rfind("Error: ", 0) != 0)
            System::Print("Error: " + text);
        return FailedStart();
    }
}

} // namespace Tandrevel
