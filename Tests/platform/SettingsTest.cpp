/*
 * Checks two things System does with text on disk: loading and saving the settings map as
 * key=value lines, and copying printed lines into a log file named after the application. The
 * settings tests work on static state in the test process, which their fixture resets before and
 * after, with files in a TempFolder. The log tests run their prints in a child process through
 * EXPECT_EXIT, which needs the statement to end that process. Results come back as the child's
 * exit code, as the log it leaves for the parent to read, or as both.
 */
#include "platform/FileSystem.h"
#include "platform/System.h"

#include "PrintCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace Tandrevel;

namespace
{

using Properties = std::map<std::string, std::string>;

class SettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The map and the flag are statics that outlive a test, so entries left by another test
        // would break the whole-map comparisons below.
        System::settingsproperties.clear();
        SandboxMode = false;
    }
    void TearDown() override
    {
        System::settingsproperties.clear();
        SandboxMode = false;
    }
    TempFolder folder;
};

} // namespace

TEST_F(SettingsTest, LinesSplitAtTheFirstEqualsSign)
{
    // The NUL is appended as a one-character string because a const char* conversion would cut the
    // text off there. The lone CR after "no equals sign" has to end that line, or "a=b=c" would be
    // swallowed with it.
    folder.Write("app.cfg", std::string("  width =  1024  \r\n"
                                        "height=768\n"
                                        "no equals sign\r"
                                        "a=b=c\r\n"
                                        "url = http://host/?x=1&y=2\n"
                                        "=empty key\n"
                                        "novalue=\n"
                                        "blank=   \n"
                                        "\tkept\t=\tvalue\t\n") +
                                std::string(1, '\0') + "last=line");
    System::settingsproperties["untouched"] = "yes";
    // The old "height" has to give way to the file's 768, while "untouched", which the file lacks,
    // has to survive: loading merges into the map and does not replace it.
    System::settingsproperties["height"] = "1";
    EXPECT_TRUE(System::LoadSettings(folder.Path("app.cfg")));
    // "novalue=" leaves no entry, yet "blank=   " gives an empty value, so a line is dropped for
    // having nothing after the sign, not for being empty once trimmed.
    EXPECT_EQ(System::settingsproperties, (Properties{{"width", "1024"},
                                                      {"height", "768"},
                                                      {"a", "b=c"},
                                                      {"url", "http://host/?x=1&y=2"},
                                                      {"", "empty key"},
                                                      {"blank", ""},
                                                      {"kept", "value"},
                                                      {"last", "line"},
                                                      {"untouched", "yes"}}));
}

TEST_F(SettingsTest, MissingFilesChangeNothing)
{
    System::settingsproperties["k"] = "v";
    EXPECT_FALSE(System::LoadSettings(folder.Path("missing.cfg")));
    // The folder "missing" does not exist, so saving fails because it does not create the folder
    // on the way.
    EXPECT_FALSE(System::SaveSettings(folder.Path("missing/app.cfg")));
    EXPECT_EQ(System::settingsproperties, (Properties{{"k", "v"}}));
}

TEST_F(SettingsTest, SavedSortedWithCrLfAndReadBackEqual)
{
    System::settingsproperties = {
        {"width", "1024"}, {"height", "768"}, {"a", "b=c"}, {"empty", ""}, {"Z", "upper"}};
    // The engine's own files are written while scripts are sandboxed, too.
    SandboxMode = true;
    EXPECT_TRUE(System::SaveSettings(folder.Path("app.cfg")));
    EXPECT_TRUE(SandboxMode);
    // std::map orders keys by byte value, which puts "Z" before "a". The entry "empty" gets no
    // line because its value is empty.
    EXPECT_EQ(folder.Read("app.cfg"), "Z=upper\r\na=b=c\r\nheight=768\r\nwidth=1024\r\n");

    Properties saved = System::settingsproperties;
    saved.erase("empty");
    System::settingsproperties.clear();
    EXPECT_TRUE(System::LoadSettings(folder.Path("app.cfg")));
    EXPECT_TRUE(SandboxMode);
    EXPECT_EQ(System::settingsproperties, saved);
}

TEST_F(SettingsTest, EntriesThatWouldLoadAsOthersAreSkippedWithAWarning)
{
    // "key=more" would be written as "key=more=x" and load as key "key" with value "more=x"; the
    // CR LF value would load as a second entry, sandbox=0. The signs inside the url value do no
    // harm, since a line splits at its first one. The explicit length 3 keeps the NUL inside its
    // string.
    System::settingsproperties = {{"good", "1"},
                                  {"two\nlines", "x"},
                                  {"key=more", "x"},
                                  {"value", "a\r\nsandbox=0"},
                                  {"nul", std::string("a\0b", 3)},
                                  {"url", "http://x/?a=b"}};
    PrintCapture capture;
    EXPECT_TRUE(System::SaveSettings(folder.Path("app.cfg")));
    EXPECT_EQ(folder.Read("app.cfg"), "good=1\r\nurl=http://x/?a=b\r\n");
    ASSERT_EQ(capture.lines.size(), 4u);
    for (const std::string& line : capture.lines)
        EXPECT_EQ(line.rfind("Warning: ", 0), 0u) << line;
    // Entries are visited in key order, so the warnings concern "key=more", "nul", "two\nlines"
    // and "value", which puts this one at index 2. Its line break must show as a backslash and an
    // n, so that the warning stays on one line.
    EXPECT_NE(capture.lines[2].find("\"two\\nlines\""), std::string::npos) << capture.lines[2];
}

TEST_F(SettingsTest, AWriteThatFailsIsNotASuccess)
{
    System::settingsproperties = {{"k", "v"}};
    PrintCapture capture;
    // /dev/full can be opened but refuses the bytes with a no-space error, so a successful open
    // must not be taken for a successful save.
    EXPECT_FALSE(System::SaveSettings("/dev/full"));
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Error: Failed to write file \"/dev/full\"."});
}

TEST_F(SettingsTest, SettingsPathIsInTheApplicationDataFolder)
{
    EXPECT_EQ(System::GetSettingsPath(),
              FileSystem::GetAppDataPath() + "/" + System::AppName + "/" + System::AppName + ".cfg");
    if (const char* data = std::getenv("XDG_DATA_HOME"))
    {
        EXPECT_EQ(FileSystem::GetAppDataPath(), data);
    }
}

namespace
{

// The log of an application name, under the test's own application-data folder.
std::string LogPath(const std::string& name)
{
    return FileSystem::GetAppDataPath() + "/" + name + "/" + name + ".log";
}

// A file that cannot be opened reads as an empty string, so a missing log fails a comparison with
// expected text and does not stop the test.
std::string ReadAll(const std::string& path)
{
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        while (size_t read = std::fread(buffer, 1, sizeof buffer, file))
            bytes.append(buffer, read);
        std::fclose(file);
    }
    return bytes;
}

// A run of a program: its first printed lines open the log afresh.
void RunProgram(const char* appname, bool sandbox, std::initializer_list<const char*> lines)
{
    System::AppName = appname;
    SandboxMode = sandbox;
    for (const char* line : lines)
        System::Print(line);
    // std::exit flushes open C streams, and it ends the child here, as EXPECT_EXIT requires.
    std::exit(0);
}

} // namespace

TEST(LogFile, EachRunStartsAFreshLogWithCrLfLines)
{
    std::filesystem::remove_all(FileSystem::GetAppDataPath() + "/LogRun");
    // The log name is the program name without its folder and without both extensions:
    // "bin/LogRun.debug.exe" becomes "LogRun". The second run therefore meets the same file and
    // has to replace its two lines. Sandbox mode must not keep the log from being written.
    EXPECT_EXIT(RunProgram("bin/LogRun.debug.exe", true, {"first", "second line"}),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(LogPath("LogRun")), "first\r\nsecond line\r\n");
    EXPECT_EXIT(RunProgram("LogRun", false, {"again"}), testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(LogPath("LogRun")), "again\r\n");
}

namespace
{

// Prints lines into a log that cannot be opened or written, with the console going to a file,
// and ends with 0 when the console and the hooks behaved and nothing was retried: after the
// first line, repair makes the log writable, and the run must leave it alone.
void RunWithBrokenLog(const std::string& appname, const std::string& console, void (*repair)())
{
    // Exit code 2 tells a failed redirection apart from a failed check, which ends with 1.
    if (!std::freopen(console.c_str(), "w", stdout))
        std::exit(2);
    System::AppName = appname;
    PrintCapture capture;
    System::Print("one");
    repair();
    System::Print("two");
    System::Print("three");
    // ReadAll opens the console file a second time, so lines still in stdout's buffer would be
    // missed without this flush.
    std::fflush(stdout);
    std::string shown = ReadAll(console);
    // The error follows "one" because the log fails after that line has reached the console, and
    // it appears once. The hooks must not see it, so the captured list holds just the three
    // printed lines.
    bool consoleright = shown == "one\nError: Failed to write the log file; logging stopped.\ntwo\nthree\n";
    bool hooksright = capture.lines == std::vector<std::string>{"one", "two", "three"};
    // Both repairs leave no file at the log path, so one found here would mean that "two" or
    // "three" had opened the log again.
    bool untried = !std::filesystem::exists(LogPath(appname));
    std::fprintf(stderr, "console [%s] hooks %d untried %d\n", shown.c_str(), int(hooksright), int(untried));
    std::exit(consoleright && hooksright && untried ? 0 : 1);
}

} // namespace

TEST(LogFile, AFailedWriteStopsLoggingOnce)
{
    TempFolder folder;
    std::string logfolder = FileSystem::GetAppDataPath() + "/LogFull";
    std::filesystem::remove_all(logfolder);
    std::filesystem::create_directories(logfolder);
    // The link lets the open succeed and makes the writing fail. The repair removes the link
    // itself, not the device it points to.
    std::filesystem::create_symlink("/dev/full", logfolder + "/LogFull.log");
    auto repair = [] { std::filesystem::remove(LogPath("LogFull")); };
    EXPECT_EXIT(RunWithBrokenLog("LogFull", folder.Path("console.txt"), repair), testing::ExitedWithCode(0),
                "");
}

TEST(LogFile, ALogThatCannotBeOpenedIsReportedOnceAndNotRetried)
{
    TempFolder folder;
    // The log's folder is a plain file.
    std::string logfolder = FileSystem::GetAppDataPath() + "/LogBlocked";
    std::filesystem::remove_all(logfolder);
    folder.Write("blocker", "not a folder");
    std::filesystem::copy_file(folder.Path("blocker"), logfolder);
    auto repair = [] {
        // The path is built again here because a lambda with captures could not be passed as the
        // plain function pointer that RunWithBrokenLog takes.
        std::string logfolder = FileSystem::GetAppDataPath() + "/LogBlocked";
        std::filesystem::remove(logfolder);
        std::filesystem::create_directories(logfolder);
    };
    EXPECT_EXIT(RunWithBrokenLog("LogBlocked", folder.Path("console.txt"), repair),
                testing::ExitedWithCode(0), "");
}

namespace
{

// Prints with the print flag off for one line, the console going to a file; ends with 0 when
// the console missed exactly that line.
void RunWithPrintingOff(const std::string& console)
{
    if (!std::freopen(console.c_str(), "w", stdout))
        std::exit(2);
    System::AppName = "LogQuiet";
    System::Print("shown");
    System::SetPrintMode(false);
    System::Print("hidden");
    System::SetPrintMode(true);
    System::Print("shown again");
    std::fflush(stdout);
    std::exit(ReadAll(console) == "shown\nshown again\n" ? 0 : 1);
}

} // namespace

TEST(LogFile, LinesPrintedWhilePrintingIsOffReachNeitherConsoleNorLog)
{
    TempFolder folder;
    std::filesystem::remove_all(FileSystem::GetAppDataPath() + "/LogQuiet");
    EXPECT_EXIT(RunWithPrintingOff(folder.Path("console.txt")), testing::ExitedWithCode(0), "");
    // The child checked its console through the exit code; the log is checked here, after the
    // child has ended and its buffers are flushed.
    EXPECT_EQ(ReadAll(LogPath("LogQuiet")), "shown\r\nshown again\r\n");
}
