#include "ChildProcess.h"
#include "TempFolder.h"
#include "TestDebugger.h"
#include "ZipBuilder.h"

#include "Entry.h"

#include "core/Debug.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// What the test application does, set before each run (the child inherits it).
struct Script
{
    bool start = true;
    int32_t loops = 2;
    // An engine error or another exception, raised in Start or in a Loop.
    enum Failure
    {
        None,
        EngineErrorInStart,
        EngineErrorInLoop,
        OtherErrorInLoop
    } failure = None;
    // A setting the application stores while it runs.
    bool store = false;
};
Script script;

// An application that says what is done to it, and what it sees, on the standard output.
class RecordingApp
{
public:
    RecordingApp() { Say("construct"); }
    virtual ~RecordingApp() { Say("delete"); }

    bool Start()
    {
        Say("start name=" + System::AppName + " path=" + System::AppPath +
            " sandbox=" + (SandboxMode ? "1" : "0"));
        if (std::unique_ptr<Stream, Object::Releaser> data{FileSystem::ReadAssetFile("data.txt")})
            Say("data=" + data->ReadLine());
        if (script.store)
            System::SetProperty("stored", "yes");
        if (script.failure == Script::EngineErrorInStart)
            Debug::Error("Broken start.");
        return script.start;
    }

    bool Loop()
    {
        Say("loop");
        if (script.failure == Script::EngineErrorInLoop)
            Debug::Error("Broken loop.");
        if (script.failure == Script::OtherErrorInLoop)
            throw std::logic_error("odd");
        return --loops > 0;
    }

private:
    int32_t loops = script.loops;

    static void Say(const std::string& text) { System::Print("app: " + text); }
};

// Each case runs the entry in a child process with temporary per-user and working folders.
class EntryTest : public ::testing::Test
{
protected:
    TempFolder home;
    TempFolder work;

    void SetUp() override { script = Script(); }

    ChildResult Run(std::vector<std::string> arguments)
    {
        return RunChild(work.Path(), {{"XDG_DATA_HOME", home.Path("data")}, {"HOME", home.Path()}},
                        [&]
                        {
                            std::vector<const char*> argv;
                            for (const std::string& argument : arguments)
                                argv.push_back(argument.c_str());
                            argv.push_back(nullptr);
                            return Entry::Run<RecordingApp>(int(arguments.size()), argv.data());
                        });
    }

    std::string Settings(const std::string& name = "Fennowick") const
    {
        return home.Path("data/" + name + "/" + name + ".cfg");
    }

    std::string Log(const std::string& name = "Fennowick") const
    {
        return home.Read("data/" + name + "/" + name + ".log");
    }

    void WriteSettings(const std::string& text) const { home.Write("data/Fennowick/Fennowick.cfg", text); }

    static int Count(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
};

TEST_F(EntryTest, TheProgramFileNamesTheApplicationItsSettingsAndItsLog)
{
    struct Case
    {
        std::string program;
        std::string name;
        std::string path;
    };
    const Case cases[] = {
        {"/opt/game/Fennowick.debug.bin", "Fennowick", "/opt/game"},
        {"Fennowick.debug", "Fennowick", ""},
        {"bin/Fennowick", "Fennowick", "bin"},
        {"ebug", "ebug", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        ChildResult result = Run({c.program});
        EXPECT_EQ(result.code, 0) << result.output;
        EXPECT_NE(result.output.find("app: start name=" + c.name + " path=" + c.path + " sandbox=0\n"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(FileSystem::GetFileType(Settings(c.name)), FileSystem::File);
        EXPECT_NE(Log(c.name), "") << "the log beside the settings";
    }
}

// The program's folder is the one the shell found the program file in: a bare name is looked up
// in PATH, where only an executable file counts, and links, in PATH or named by the command, are
// followed to the file. The data is then read from that folder. A bare name that PATH does not
// hold keeps the folder as named, none: the run stays in the working folder.
TEST_F(EntryTest, TheProgramFolderIsWhereTheShellFoundTheProgramFilePastItsLinks)
{
    TempFolder installed, other;
    installed.Write("bin/Fennowick", "program");
    std::filesystem::permissions(installed.Path("bin/Fennowick"), std::filesystem::perms::owner_all);
    installed.Write("bin/data.txt", "installed");
    work.Write("data.txt", "working");
    // Earlier in PATH than the program: a file of its name that cannot run, and a folder of its name.
    other.Write("plain/Fennowick", "not a program");
    std::filesystem::create_directories(other.Path("folder/Fennowick"));
    // Links to the program in another folder: to the file, absolute and relative, and to its folder.
    std::filesystem::create_directories(other.Path("links"));
    std::filesystem::create_symlink(installed.Path("bin/Fennowick"), other.Path("links/Fennowick"));
    std::filesystem::create_symlink(
        std::filesystem::relative(installed.Path("bin/Fennowick"), other.Path("links")),
        other.Path("links/relative"));
    std::filesystem::create_directory_symlink(installed.Path("bin"), other.Path("folderlink"));

    const std::string bin = std::filesystem::canonical(installed.Path("bin")).string();
    const std::string skipped = other.Path("plain") + ":" + other.Path("folder");
    struct Case
    {
        std::string program, path, folder, data;
    };
    const Case cases[] = {
        {"Fennowick", skipped + ":" + installed.Path("bin"), bin, "installed"},
        {"Fennowick", skipped + ":" + other.Path("links") + ":" + installed.Path("bin"), bin, "installed"},
        {"Fennowick", skipped + "::" + other.Path("links"), bin, "installed"},
        {other.Path("links/Fennowick"), "", bin, "installed"},
        {std::filesystem::relative(other.Path("links/relative"), work.Path()).string(), "", bin, "installed"},
        {other.Path("folderlink/Fennowick"), "", bin, "installed"},
        {"Fennowick", skipped, "", "working"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program + " PATH=" + c.path);
        ChildResult result = RunChild(
            work.Path(), {{"XDG_DATA_HOME", home.Path("data")}, {"HOME", home.Path()}, {"PATH", c.path}},
            [&]
            {
                const char* argv[] = {c.program.c_str(), nullptr};
                return Entry::Run<RecordingApp>(1, argv);
            });
        EXPECT_EQ(result.code, 0) << result.output;
        EXPECT_NE(result.output.find("app: start name=Fennowick path=" + c.folder + " sandbox=0\n"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("app: data=" + c.data + "\n"), std::string::npos) << result.output;
    }
}

TEST_F(EntryTest, TheSandboxIsAskedForByTheCommandLineOrTheSettingsAndTheCommandLineWins)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string settings;
        bool sandbox;
    };
    const Case cases[] = {
        {{"Fennowick"}, "", false},
        {{"Fennowick", "-sandbox"}, "", true},
        {{"Fennowick", "+sandbox", "1"}, "", true},
        {{"Fennowick"}, "sandbox=1\n", true},
        {{"Fennowick", "+sandbox", "0"}, "sandbox=1\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : c.settings);
        WriteSettings(c.settings);
        ChildResult result = Run(c.arguments);
        EXPECT_EQ(result.code, 0) << result.output;
        EXPECT_NE(result.output.find(std::string("sandbox=") + (c.sandbox ? "1" : "0")), std::string::npos)
            << result.output;
    }
}

TEST_F(EntryTest, AMissingGamePackageEndsTheProgramBeforeTheApplicationLeavingTheSettingsAlone)
{
    const std::string settings = "keep = this \n";
    WriteSettings(settings);
    ChildResult result = Run({"Fennowick", "+game", "missing.zip"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output.find("app:"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Error: Failed to load package \"" + work.Path("missing.zip") + "\""),
              std::string::npos)
        << result.output;
    EXPECT_EQ(home.Read("data/Fennowick/Fennowick.cfg"), settings);
}

TEST_F(EntryTest, TheFoldersPackagesAreMountedInListingOrderOverTheGamePackage)
{
    TempFolder elsewhere;
    ZipBuilder().Add("data.txt", "game").Write(elsewhere.Path("game.zip"));
    // In listing order, which ignores case: "a.zip", "B.PAK", then the folder "c.pak", whose
    // failure does not stop "d.zip"; "zip" has no extension and is never tried.
    ZipBuilder().Add("data.txt", "upper").Write(work.Path("B.PAK"));
    ZipBuilder().Add("data.txt", "lower").Write(work.Path("a.zip"));
    std::filesystem::create_directory(work.Path("c.pak"));
    ZipBuilder().Add("other.txt", "more").Write(work.Path("d.zip"));
    ZipBuilder().Add("data.txt", "bare").Write(work.Path("zip"));

    ChildResult result = Run({"Fennowick", "+game", elsewhere.Path("game.zip")});
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("app: data=upper\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Error: Failed to load package \"" + work.Path("c.pak") + "\""),
              std::string::npos)
        << result.output;
    EXPECT_EQ(Count(result.output, "Error: Failed to load package"), 1) << result.output;

    // Without the folder's packages the game's entry is read.
    for (const char* name : {"B.PAK", "a.zip", "zip"})
        std::filesystem::remove(work.Path(name));
    result = Run({"Fennowick", "+game", elsewhere.Path("game.zip")});
    EXPECT_NE(result.output.find("app: data=game\n"), std::string::npos) << result.output;
}

TEST_F(EntryTest, ADebuggerThatDoesNotAnswerEndsTheProgramWithoutTheApplication)
{
    // A port nothing listens on: a host made and closed again.
    uint16_t port = 0;
    {
        TestDebugger closed([](TestDebugger&) {});
        port = closed.Port();
    }
    ChildResult result =
        Run({"Fennowick", "+debuggerhostname", "127.0.0.1", "+debuggerport", std::to_string(port)});
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(
        result.output.find("Error: Failed to connect to debugger with hostname \"127.0.0.1\" and port " +
                           std::to_string(port) + ".\n"),
        std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("app:"), std::string::npos) << result.output;
}

TEST_F(EntryTest, ADebuggerPortOutsideTheRangeIsAnErrorThatEndsTheProgram)
{
    // Its low 16 bits would name another port: 105656 would dial 40120. The port is checked whether
    // or not a host is named, and its line is printed once.
    for (const bool withhost : {true, false})
        for (const std::string port : {"65536", "105656", "-1"})
        {
            std::vector<std::string> arguments = {"Fennowick", "+debuggerport", port};
            if (withhost)
                arguments.insert(arguments.end(), {"+debuggerhostname", "127.0.0.1"});
            ChildResult result = Run(arguments);
            SCOPED_TRACE(port + (withhost ? " with a host" : " alone"));
            EXPECT_EQ(result.code, 1) << result.output;
            const std::string line = "Port " + port + " is outside 0 to 65535.\n";
            const size_t first = result.output.find("Error: " + line);
            EXPECT_NE(first, std::string::npos) << result.output;
            EXPECT_EQ(result.output.find(line, first + line.size()), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("Failed to connect"), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("app:"), std::string::npos) << result.output;
        }
}

TEST_F(EntryTest, AConnectedDebuggerReportsAMissingBreakpointsFileAndSeesTheDisconnectAtExit)
{
    TestDebugger debugger(
        [](TestDebugger& d)
        {
            d.Accept();
            d.WaitForDisconnect();
        });
    ChildResult result = Run({"Fennowick", "+debuggerhostname", "127.0.0.1", "+debuggerport",
                              std::to_string(debugger.Port()), "+breakpointsfile", "absent.txt"});
    EXPECT_EQ(result.code, 0) << result.output;
    const size_t connected = result.output.find("Successfully connected to debugger.\n");
    const size_t breakpoints = result.output.find("Error: Failed to load breakpoints file \"absent.txt\".\n");
    const size_t start = result.output.find("app: start");
    ASSERT_NE(connected, std::string::npos) << result.output;
    ASSERT_NE(breakpoints, std::string::npos) << result.output;
    EXPECT_LT(connected, breakpoints);
    EXPECT_LT(breakpoints, start);
    EXPECT_EQ(debugger.Finish(), "") << "the debugger saw the connection and the disconnect";
}

// The run goes on in the program's folder, but the files the command line names relative to the
// folder it was started from are found there: the game package and the breakpoints file.
TEST_F(EntryTest, FilesTheCommandLineNamesAreFoundFromTheFolderItWasStartedFrom)
{
    TempFolder installed;
    installed.Write("bin/Fennowick", "program");
    ZipBuilder().Add("data.txt", "game").Write(work.Path("game.zip"));
    work.Write("breakpoints.txt", "Scripts/Start.lua\n7\n");
    TestDebugger debugger(
        [](TestDebugger& d)
        {
            d.Accept();
            d.WaitForDisconnect();
        });
    ChildResult result = Run({installed.Path("bin/Fennowick"), "+game", "game.zip", "+debuggerhostname", "127.0.0.1",
                              "+debuggerport", std::to_string(debugger.Port()), "+breakpointsfile", "breakpoints.txt"});
    EXPECT_EQ(result.code, 0) << result.output;
    const std::string bin = std::filesystem::canonical(installed.Path("bin")).string();
    EXPECT_NE(result.output.find("app: start name=Fennowick path=" + bin + " sandbox=0\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("app: data=game\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Setting breakpoint scripts/start.lua (7)\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Error: Failed to load breakpoints file"), std::string::npos) << result.output;
    EXPECT_EQ(debugger.Finish(), "");
}

TEST_F(EntryTest, AFailedStartEndsWithCode1WithoutDeletingOrSaving)
{
    script.start = false;
    script.store = true;
    ChildResult result = Run({"Fennowick"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.output.find("app: start"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("app: loop"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("app: delete"), std::string::npos) << result.output;
    EXPECT_EQ(FileSystem::GetFileType(Settings()), 0) << "nothing saved";
}

TEST_F(EntryTest, ANormalRunLoopsUntilTheApplicationStopsThenDeletesItAndSavesTheSettings)
{
    script.loops = 3;
    script.store = true;
    WriteSettings("b = 2\nempty =\na=1\n");
    ChildResult result = Run({"Fennowick", "+c", "3", "-d"});
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(Count(result.output, "app: loop\n"), 3) << result.output;
    EXPECT_LT(result.output.rfind("app: loop"), result.output.find("app: delete")) << result.output;
    // The settings map of the end, CR LF, empty values and the command line left out.
    EXPECT_EQ(home.Read("data/Fennowick/Fennowick.cfg"), "a=1\r\nb=2\r\nstored=yes\r\n");

    // An unwritable settings file is reported and the exit code stays 0.
    std::filesystem::remove(Settings());
    std::filesystem::create_directory(Settings());
    result = Run({"Fennowick"});
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("Error: Failed to save settings file \"" + Settings() + "\".\n"),
              std::string::npos)
        << result.output;
}

TEST_F(EntryTest, AnErrorThatReachesTheEntryEndsTheProgramWithCode1SavingNothing)
{
    struct Case
    {
        Script::Failure failure;
        std::string line;
    };
    const Case cases[] = {
        {Script::EngineErrorInStart, "Error: Broken start."},
        {Script::EngineErrorInLoop, "Error: Broken loop."},
        {Script::OtherErrorInLoop, "Error: odd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::filesystem::remove_all(home.Path("data"));
        script.failure = c.failure;
        script.store = true;
        ChildResult result = Run({"Fennowick"});
        EXPECT_EQ(result.code, 1) << result.output;
        EXPECT_EQ(Count(Log(), c.line), 1) << Log();
        EXPECT_EQ(result.output.find("app: delete"), std::string::npos) << result.output;
        EXPECT_EQ(FileSystem::GetFileType(Settings()), 0) << "nothing saved";
    }
}

// A home the program cannot use, unwritable (the kernel's own folder: even root makes nothing there)
// or naming a regular file: the failed folder is named once, the run goes on with its settings in
// memory, and nothing is written anywhere else, the root least of all.
TEST_F(EntryTest, WithoutAUsableHomeTheSettingsStayInMemoryAndNothingIsWrittenAtTheRoot)
{
    home.Write("file", "not a folder");
    const std::string name = "TandrevelHomeless";
    const std::pair<std::string, std::string> cases[] = {{"/proc", "/proc/.local/share"},
                                                         {home.Path("file"), home.Path("file")}};
    for (const auto& [folder, failed] : cases)
    {
        SCOPED_TRACE(folder);
        script.store = true;
        ChildResult result = RunChild(work.Path(), {{"HOME", folder}, {"XDG_DATA_HOME", ""}},
                                      [&]
                                      {
                                          const char* argv[] = {name.c_str(), nullptr};
                                          return Entry::Run<RecordingApp>(1, argv);
                                      });
        EXPECT_EQ(result.code, 0) << result.output;
        EXPECT_EQ(Count(result.output, "Error: Failed to use the user data folder \"" + failed +
                                           "\"; settings and the log are not written.\n"),
                  1)
            << result.output;
        EXPECT_EQ(Count(result.output, "Error:"), 1) << result.output;
        EXPECT_EQ(Count(result.output, "fwrite error"), 0) << result.output;
        EXPECT_NE(result.output.find("app: delete"), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists("/" + name));
        EXPECT_EQ(home.Read("file"), "not a folder");
    }
}

TEST_F(EntryTest, WithoutAnArgumentTheEntryEndsAtOnceWritingNothing)
{
    ChildResult result = Run({});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(std::filesystem::exists(home.Path("data")));
}

} // namespace
} // namespace Tandrevel
