#include "CurrentFolder.h"
#include "FakeClock.h"
#include "Image.h"
#include "ProgramImage.h"
#include "ProgramLog.h"
#include "TempFolder.h"

#include "App.h"

#include "graphics/GraphicsDriver.h"
#include "platform/Window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <gtest/gtest.h>

#include "XTestInput.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// These run on a private Xvfb server with SDL's X11 driver (Tools/xvfb-test.sh): the mouse is
// moved and keys are pressed through XTest, as a user would. There is no window manager.

namespace Tandrevel
{
namespace
{

class FennowickX11Test : public ::testing::Test, protected XTestInput
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display";
    }

    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    // Where the window's client area's top-left corner lies on the screen.
    void ClientOrigin(::Window window, int& x, int& y)
    {
        ::Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    }
};

TEST_F(FennowickX11Test, TheMouseTurnsTheCameraByATenthOfADegreePerPixelFromTheCentre)
{
    CurrentFolder folder;
    for (const char* entry : {"Shaders", "Materials", "Scripts", "Maps"})
        std::filesystem::create_directory_symlink(std::filesystem::path(FENNOWICK_FOLDER) / entry,
                                                  folder.Path(entry));
    FakeClock clock;
    {
        App app;
        ASSERT_TRUE(app.Start());
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_EQ(SDL_GetWindowWMInfo(app.window->hwnd, &info), SDL_TRUE);
        int left = 0, top = 0;
        ClientOrigin(info.info.x11.window, left, top);
        ASSERT_TRUE(WaitUntil([&] { return app.window->GetMousePosition() == Vec3(512, 384, 0); }));

        MovePointer(left + 512 + 50, top + 384 - 30);
        ASSERT_TRUE(WaitUntil([&] { return app.window->GetMousePosition() == Vec3(562, 354, 0); }));
        ASSERT_TRUE(app.Loop());
        EXPECT_EQ(camerarotation, Vec3(-3, 5, 0));
        // The frame put the pointer back at the centre: the next one turns nothing.
        ASSERT_TRUE(WaitUntil([&] { return app.window->GetMousePosition() == Vec3(512, 384, 0); }));
        ASSERT_TRUE(app.Loop());
        EXPECT_EQ(camerarotation, Vec3(-3, 5, 0));
    }
    GraphicsDriver::current->Release();
}

// The program's top-level window, found by its title; 0 when there is none.
::Window FindWindow(Display* display, ::Window parent, const std::string& title)
{
    ::Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        // SDL stores the title as UTF-8, which XFetchName does not return.
        XTextProperty name;
        // The driver's own hidden window has the application's name too.
        XWindowAttributes attributes;
        if (XGetWMName(display, children[i], &name) && name.value)
        {
            if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            XFree(name.value);
        }
        if (!found)
            found = FindWindow(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

TEST_F(FennowickX11Test, TheProgramWritesTheReferenceScreenshotOnF12AndEndsOnEscape)
{
    TempFolder home;
    const std::string log = "data/Fennowick/Fennowick.log";
    pid_t pid = fork();
    if (pid == 0)
    {
        setenv("HOME", home.Path().c_str(), 1);
        setenv("XDG_DATA_HOME", home.Path("data").c_str(), 1);
        if (chdir(FENNOWICK_FOLDER) == 0)
            execl("./Fennowick", "./Fennowick", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    auto logged = [&](const std::string& part) { return home.Read(log).find(part) != std::string::npos; };

    // The first frame's text loads the font; the program is then in its frame loop.
    ::Window window = 0;
    bool running = WaitUntil(
        [&] {
            return logged("Loading font") &&
                   (window = FindWindow(display, DefaultRootWindow(display), "Fennowick"));
        },
        300);
    if (running)
    {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        Key(Code(XK_F12), true);
        Key(Code(XK_F12), false);
        EXPECT_TRUE(WaitUntil([&] { return logged("Saved screenshot"); }, 300));
        Key(Code(XK_Escape), true);
        Key(Code(XK_Escape), false);
    }
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120);
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(running) << "window " << window << ", log:\n" << home.Read(log);
    ASSERT_TRUE(ended) << home.Read(log);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << home.Read(log);

    ExpectProgramReference(Image::ReadTGA(home.Path("Fennowick/Screenshots/screenshot1.tga")), true);
    EXPECT_EQ(std::filesystem::exists(home.Path("data/Fennowick/Fennowick.cfg")), true);
    EXPECT_EQ(UnexpectedErrors(home.Read(log)), std::vector<std::string>());
}

} // namespace
} // namespace Tandrevel
