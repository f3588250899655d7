#include "RunTool.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

namespace Tandrevel
{
namespace
{

// The launcher runs a stand-in program that shows its video driver, arguments and working folder,
// and whether it has a runtime folder, under the display settings given (and through wrapper, when
// one is given). It is run from the temporary folder, and names the program's folder relative to it;
// nothing it made is left there.
std::string Launch(const TempFolder& folder, const std::string& display, const std::string& wrapper = "")
{
    folder.Write("program/Fennowick", "#!/bin/sh\necho \"driver=$SDL_VIDEODRIVER args=$* folder=$(pwd -P)\"\n"
                                      "test -d \"$XDG_RUNTIME_DIR\" && echo runtime\nexit 3\n");
    chmod(folder.Path("program/Fennowick").c_str(), 0755);
    std::string output;
    const int code = RunTool("cd " + folder.Path() + " && " + wrapper + " env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY TMPDIR=" +
                                 folder.Path() + " " + display + " bash " + LAUNCH_SCRIPT + " program +sandbox 1",
                             output);
    EXPECT_EQ(code, 3) << "the program's exit code, after:\n" << output;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename(), "program") << "left behind";
    return output;
}

// What the stand-in says when it starts in the folder the launcher was run from.
std::string Started(const TempFolder& folder, const std::string& driver)
{
    return "driver=" + driver + " args=+sandbox 1 folder=" + std::filesystem::canonical(folder.Path()).string() +
           "\nruntime\n";
}

TEST(LaunchTest, ADisplayThatDoesNotAnswerIsNamedAndTheProgramRunsOffscreen)
{
    TempFolder folder;
    EXPECT_EQ(Launch(folder, "DISPLAY=:917"),
              "The X display \":917\" does not answer.\n"
              "Fennowick runs offscreen, invisible, until it is interrupted (Ctrl+C).\n" +
                  Started(folder, "offscreen"));
    EXPECT_EQ(Launch(folder, "DISPLAY="), "Fennowick runs offscreen, invisible, until it is interrupted (Ctrl+C).\n" +
                                              Started(folder, "offscreen"));
}

// On a display that answers (a private virtual one), the launcher says it starts the program there:
// the program may still fail before it makes a window.
TEST(LaunchTest, AnAnsweringDisplayIsNamedAsTheOneTheProgramStartsOn)
{
    TempFolder folder;
    const std::string output = Launch(folder, "", std::string("/bin/sh ") + XVFB_TEST);
    EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)Fennowick starts on the X display \":[0-9]+\"\\.\n")))
        << output;
    EXPECT_NE(output.find(Started(folder, "x11")), std::string::npos) << output;
}

} // namespace
} // namespace Tandrevel
