#include "ChildProcess.h"
#include "Image.h"
#include "ProgramImage.h"
#include "ProgramLog.h"
#include "TempFolder.h"

#include "App.h"
#include "Entry.h"

#include "platform/FileSystem.h"
#include "platform/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// The real application, run by the entry, with a user who presses F12 after the first frames and
// then Escape.
class ScreenshotApp : public App
{
public:
    bool Loop()
    {
        ++frames;
        if (frames == 3)
            Key(SDL_SCANCODE_F12);
        if (frames == 5)
            Key(SDL_SCANCODE_ESCAPE);
        return App::Loop();
    }

private:
    int32_t frames = 0;

    void Key(SDL_Scancode code)
    {
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP})
        {
            SDL_Event event = {};
            event.type = type;
            event.key.windowID = SDL_GetWindowID(window->hwnd);
            event.key.keysym.scancode = code;
            event.key.keysym.sym = SDL_GetKeyFromScancode(code);
            SDL_PushEvent(&event);
        }
    }
};

TEST(FennowickProgramTest, OffscreenTheEntryRunsTheApplicationInItsFolderAndF12WritesTheReferenceFrame)
{
    TempFolder home;
    const std::string program = std::string(FENNOWICK_FOLDER) + "/Fennowick";
    ChildResult result =
        RunChild(FENNOWICK_FOLDER, {{"HOME", home.Path()}, {"XDG_DATA_HOME", home.Path("data")}},
                 [&]
                 {
                     const char* argv[] = {program.c_str(), nullptr};
                     return Entry::Run<ScreenshotApp>(1, argv);
                 });
    ASSERT_EQ(result.code, 0) << result.output;
    // Without a Documents folder the screenshots go under the home folder.
    const Image screenshot = Image::ReadTGA(home.Path("Fennowick/Screenshots/screenshot1.tga"));
    ExpectProgramReference(screenshot, false);
    EXPECT_EQ(FileSystem::GetFileType(home.Path("data/Fennowick/Fennowick.cfg")), FileSystem::File);
    EXPECT_EQ(UnexpectedErrors(home.Read("data/Fennowick/Fennowick.log")), std::vector<std::string>());
}

} // namespace
} // namespace Tandrevel
