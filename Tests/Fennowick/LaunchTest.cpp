#include "RunTool.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace Tandrevel
{
namespace
{

// The launcher runs a stand-in program that shows its video driver, runtime folder and arguments,
// under a display setting; nothing it made is left in the temporary folder.
std::string Launch(const TempFolder& folder, const std::string& display)
{
    folder.Write("program/Fennowick", "#!/bin/sh\necho \"driver=$SDL_VIDEODRIVER args=$*\"\n"
                                      "test -d \"$XDG_RUNTIME_DIR\" && echo runtime\nexit 3\n");
    chmod(folder.Path("program/Fennowick").c_str(), 0755);
    std::string output;
    const int code = RunTool("env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY TMPDIR=" + folder.Path() +
                                 " DISPLAY=" + display + " bash " + LAUNCH_SCRIPT + " " +
                                 folder.Path("program") + " +sandbox 1",
                             output);
    EXPECT_EQ(code, 3) << "the program's exit code";
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename(), "program") << "left behind";
    return output;
}

TEST(LaunchTest, ADisplayThatDoesNotAnswerIsNamedAndTheProgramRunsOffscreen)
{
    TempFolder folder;
    EXPECT_EQ(Launch(folder, ":917"), "The X display \":917\" does not answer.\n"
                                      "Fennowick runs offscreen, invisible, until it is interrupted (Ctrl+C).\n"
                                      "driver=offscreen args=+sandbox 1\nruntime\n");
    EXPECT_EQ(Launch(folder, ""), "Fennowick runs offscreen, invisible, until it is interrupted (Ctrl+C).\n"
                                  "driver=offscreen args=+sandbox 1\nruntime\n");
}

} // namespace
} // namespace Tandrevel
