/*
 * Drives real SDL windows through their life: opening in each style, placement, layout, input
 * state, release and process exit. Most tests open a window through the fixture, act on it or push
 * an SDL event, and then compare the window's answers with SDL's own state and with the events
 * left in the shared queue. SDL's events reach a window when it is queried, so a query often
 * stands between an action and the look at the queue. The current window, the event queue and the
 * clock are shared by the whole program, so tests put back what they change.
 */
#include "platform/Window.h"

#include "core/Object.h"
#include "graphics/Context.h"
#include "platform/Event.h"
#include "platform/EventQueue.h"
#include "platform/Key.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Time.h"

#include "PrintCapture.h"
#include "TestContext.h"
#include "QueuedEvents.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

// These run on SDL's offscreen driver: real SDL windows without a display. What needs a
// display (focus, real key and button presses, full-screen modes) is tested under a virtual
// X server by the X11 test program.

namespace Tandrevel
{
namespace
{

// Gives each test an empty event queue and releases the windows it made. The queue is flushed at
// both ends because it outlives a single test, and in TearDown only after the releases, so that
// nothing they leave behind reaches the next test.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override { EventQueue::Flush(); }
    void TearDown() override
    {
        for (Window* window : windows)
            window->Release();
        EventQueue::Flush();
    }

    // A refused window is handed back as null but not recorded, so TearDown never calls through
    // null. A test must not release a window made here itself, or TearDown would release it a
    // second time.
    Window* Make(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height, int32_t style)
    {
        Window* window = Window::Create(title, x, y, width, height, style);
        if (window)
            windows.push_back(window);
        return window;
    }

    std::vector<Window*> windows;
};

struct StyleCase
{
    int32_t style;
    Uint32 sdlflags;  // must be set
    Uint32 sdlabsent; // must not be set
    bool hidden;
};

TEST_F(WindowTest, OpensInEachStyleAndReportsItsRectangle)
{
    const StyleCase cases[] = {
        {Window::Titlebar, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN, SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE,
         false},
        {Window::Titlebar | Window::Resizable, SDL_WINDOW_RESIZABLE, SDL_WINDOW_BORDERLESS, false},
        {0, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN, SDL_WINDOW_RESIZABLE, false},
        {Window::Titlebar | Window::Hidden, SDL_WINDOW_HIDDEN, SDL_WINDOW_SHOWN, true},
    };
    for (const StyleCase& c : cases)
    {
        SCOPED_TRACE(c.style);
        // Windows of earlier cases stay open until TearDown. When the hidden fourth case runs, the
        // third window is current and must remain so, which is why the current window is noted
        // before each creation.
        Window* before = Window::GetCurrent();
        Window* window = Make("Main", 30, 40, 320, 240, c.style);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetClassName(), "Window");
        EXPECT_EQ(window->style, c.style);
        EXPECT_FALSE(window->wrapped);
        EXPECT_EQ(window->context, nullptr);
        Uint32 flags = SDL_GetWindowFlags(window->hwnd);
        // Comparing with the mask itself demands every listed bit, while the next line demands
        // that none of the unwanted bits is set.
        EXPECT_EQ(flags & c.sdlflags, c.sdlflags);
        EXPECT_EQ(flags & c.sdlabsent, 0u);
        EXPECT_EQ(window->GetHidden(), c.hidden);
        // A hidden window is neither activated nor made current.
        EXPECT_EQ(Window::GetCurrent(), c.hidden ? before : window);

        // No frame without a window manager: the client area is the whole window.
        EXPECT_EQ(window->GetX(), 30);
        EXPECT_EQ(window->GetY(), 40);
        EXPECT_EQ(window->GetWidth(), 320);
        EXPECT_EQ(window->GetHeight(), 240);
        EXPECT_EQ(window->GetClientWidth(), 320);
        EXPECT_EQ(window->GetClientHeight(), 240);
        EXPECT_EQ(window->Debug(), "{title=\"Main\",shape=_{30,40,320,240}}");
        EXPECT_EQ(SDL_GetWindowTitle(window->hwnd), std::string("Main"));
    }
}

TEST_F(WindowTest, CenteredWindowStartsInTheMiddleOfThePrimaryDisplay)
{
    SDL_Rect screen;
    Window* window = Make("Centered", 5, 5, 333, 201, Window::Titlebar | Window::Center);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    // The 5, 5 passed in must be ignored. The odd sizes make the rounding count: on a display 1024
    // wide at origin 0, (1024 - 333) / 2 is 345.
    EXPECT_EQ(window->GetX(), screen.x + (screen.w - 333) / 2);
    EXPECT_EQ(window->GetY(), screen.y + (screen.h - 201) / 2);
    EXPECT_EQ(window->GetWidth(), 333);
    EXPECT_EQ(window->GetHeight(), 201);
}

TEST_F(WindowTest, CentringUsesTheDisplaysOriginOnAMultiMonitorDesktop)
{
    // The offscreen and virtual X displays both start at (0, 0), so the placement is checked
    // on the bounds a multi-monitor desktop reports.
    constexpr int32_t low = std::numeric_limits<int32_t>::min();
    constexpr int32_t high = std::numeric_limits<int32_t>::max();
    struct Case
    {
        iVec4 display;
        int32_t width, height;
        int32_t x, y;
    };
    // Each corner is the display's origin plus half the space left over. The first case gives
    // (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240. In the fourth the space is negative: 100
    // + (640 - 1000) / 2 = -80. In the last, x passes the top of int32 and y the bottom, so both
    // stop at the limit.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 800, 600, 560, 240},
        {{1920, 0, 1280, 1024}, 800, 600, 2160, 212},       // right of the first display
        {{-1280, -300, 1280, 1024}, 400, 300, -840, 62},    // left of and above it
        {{100, 50, 640, 480}, 1000, 800, -80, -110},        // larger than the display
        {{high - 100, low + 10, 200, 0}, low, high, high, low}, // clamped, not wrapped
    };
    for (const Case& c : cases)
    {
        iVec2 corner = Window::CenteredPosition(c.display, c.width, c.height);
        EXPECT_EQ(corner.x, c.x) << c.display.x << "," << c.display.y;
        EXPECT_EQ(corner.y, c.y) << c.display.x << "," << c.display.y;
    }
}

TEST_F(WindowTest, ExtremeRectanglesAreClampedInsteadOfOverflowing)
{
    // Centring subtracts the size from the display's: the extremes of int32 must not overflow.
    constexpr int32_t low = std::numeric_limits<int32_t>::min();
    constexpr int32_t high = std::numeric_limits<int32_t>::max();
    for (int32_t size : {low, high})
    {
        // A window of such a size may be refused or opened with a clamped size, and both are
        // accepted, so creation is tested with an if and not asserted.
        PrintCapture capture;
        if (Window* window = Make("Extreme", 0, 0, size, size, Window::Titlebar | Window::Center))
        {
            EXPECT_GE(window->GetClientWidth(), 1);
        }
    }
    Window* window = Make("Layout", 0, 0, 320, 240, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    // Negative sizes must be raised to at least one pixel, even with the position at the far end
    // of the range.
    window->SetLayout(high, high, low, low);
    EXPECT_GE(window->GetClientWidth(), 1);
    EXPECT_GE(window->GetClientHeight(), 1);
    window->SetLayout(low, low, high, high);
    EXPECT_GE(window->GetClientWidth(), 1);
}

TEST_F(WindowTest, OpenGLSurfaceHasDepthStencilAndNoMultisampling)
{
    Window* window = Make("GL", 0, 0, 64, 64, Window::Titlebar | Window::Hidden);
    ASSERT_NE(window, nullptr);
    // The attributes are read back from a context on the window's default framebuffer.
    SDL_GLContext context = SDL_GL_CreateContext(window->hwnd);
    // SDL makes a new context current on the creating thread, and the attribute queries below read
    // from the current context.
    ASSERT_NE(context, nullptr) << SDL_GetError();
    // Offscreen surfaces are single-buffered whatever was asked; the X11 tests read that one.
    const std::pair<SDL_GLattr, int> attributes[] = {{SDL_GL_DEPTH_SIZE, 24},
                                                     {SDL_GL_STENCIL_SIZE, 8},
                                                     {SDL_GL_MULTISAMPLEBUFFERS, 0},
                                                     {SDL_GL_MULTISAMPLESAMPLES, 0}};
    for (auto [attribute, expected] : attributes)
    {
        // None of the expected values is -1, so a query that writes nothing cannot pass by
        // accident.
        int value = -1;
        EXPECT_EQ(SDL_GL_GetAttribute(attribute, &value), 0);
        EXPECT_EQ(value, expected) << attribute;
    }
    SDL_GL_DeleteContext(context);
}

TEST_F(WindowTest, EmptyTitleShowsTheApplicationNameInTheCaptionOnly)
{
    Window* window = Make("", 0, 0, 200, 100, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    // The empty title is kept as given and only SDL's caption is replaced, so Debug also prints it
    // empty.
    EXPECT_EQ(window->title, "");
    EXPECT_EQ(SDL_GetWindowTitle(window->hwnd), System::AppName);
    EXPECT_EQ(window->Debug(), "{title=\"\",shape=_{0,0,200,100}}");
}

TEST_F(WindowTest, RefusedWindowsReturnNullAndSayWhy)
{
    // Each of the three refused creations must print one line, so the indices below follow the
    // order of the calls.
    PrintCapture capture;
    // The offscreen display lists no full-screen mode at all.
    EXPECT_EQ(Window::Create("Full", 0, 0, 1024, 768, Window::FullScreen), nullptr);
    // There is no head-mounted display; the window made for it is released again.
    EXPECT_EQ(Window::Create("VR", 0, 0, 320, 240, Window::Titlebar | Window::VRDisplay), nullptr);
    // The window that was opened before the missing head-mounted display was noticed must not stay
    // behind as the current one.
    EXPECT_EQ(Window::GetCurrent(), nullptr);
    // Nothing here to wrap: the offscreen driver cannot adopt native windows.
    EXPECT_EQ(Window::Create(12345ul), nullptr);
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0], "Error: The display has no 1024x768 mode.");
    EXPECT_EQ(capture.lines[1], "Error: No head-mounted display is present.");
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(capture.lines[2].rfind("Error: Failed to wrap window: ", 0), 0u) << capture.lines[2];
}

TEST_F(WindowTest, ShowsAndHides)
{
    Window* window = Make("Toggle", 0, 0, 100, 100, Window::Titlebar | Window::Hidden);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->GetHidden());
    window->Show();
    EXPECT_FALSE(window->GetHidden());
    window->Hide();
    EXPECT_TRUE(window->GetHidden());
}

TEST_F(WindowTest, SetLayoutMovesAndSizesAndEmitsTheNewClientSizeOnce)
{
    Window* window = Make("Layout", 0, 0, 320, 240, Window::Titlebar | Window::Resizable);
    ASSERT_NE(window, nullptr);
    // Creation itself reports nothing.
    window->Closed();
    // The answer of the Closed call above is dropped: the query is there so that the window takes
    // in whatever SDL queued during creation.
    EXPECT_TRUE(TakeEvents().empty());

    window->SetLayout(15, 25, 400, 300);
    EXPECT_FALSE(window->Minimized());
    EXPECT_EQ(window->GetX(), 15);
    EXPECT_EQ(window->GetY(), 25);
    EXPECT_EQ(window->GetWidth(), 400);
    EXPECT_EQ(window->GetHeight(), 300);
    std::vector<Event> events = TakeEvents();
    // One resize must give one event, even if both the call itself and SDL's own notice tell of
    // the new size. The size travels in x and y.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::WindowSize);
    EXPECT_EQ(events[0].source, window);
    EXPECT_EQ(events[0].data, 0);
    EXPECT_EQ(events[0].x, 400);
    EXPECT_EQ(events[0].y, 300);
    EXPECT_EQ(events[0].z, 0);

    // Moving without resizing changes no size.
    window->SetLayout(50, 60, 400, 300);
    // Queried again so that a size event wrongly caused by the move would be in the queue before
    // it is checked.
    window->Closed();
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(window->GetX(), 50);
}

TEST_F(WindowTest, MinimizeMaximizeAndRestoreKeepTheirFlags)
{
    Window* window = Make("States", 0, 0, 200, 200, Window::Titlebar | Window::Resizable);
    ASSERT_NE(window, nullptr);
    window->Minimize();
    EXPECT_TRUE(window->Minimized());
    EXPECT_FALSE(window->Maximized());
    // Goes straight from minimized to maximized without a Restore, so Maximize itself has to clear
    // the minimized flag.
    window->Maximize();
    EXPECT_TRUE(window->Maximized());
    EXPECT_FALSE(window->Minimized());
    window->Restore();
    EXPECT_FALSE(window->Maximized());
    EXPECT_FALSE(window->Minimized());
}

TEST_F(WindowTest, IndicesOutsideTheKeyAndButtonRangesAreFalseAndChangeNothing)
{
    Window* window = Make("Range", 0, 0, 100, 100, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    // With every slot set, a read that strays into a neighbouring array would probably answer
    // true, and a hit query that clears the wrong slot would change a byte. The copies below are
    // there to show such a change.
    std::memset(window->keydown, 1, sizeof window->keydown);
    std::memset(window->keyhit, 1, sizeof window->keyhit);
    std::memset(window->mousedown, 1, sizeof window->mousedown);
    std::memset(window->mousehit, 1, sizeof window->mousehit);
    uint8_t keydown[256], keyhit[256], mousedown[6], mousehit[6];
    std::memcpy(keydown, window->keydown, sizeof keydown);
    std::memcpy(keyhit, window->keyhit, sizeof keyhit);
    std::memcpy(mousedown, window->mousedown, sizeof mousedown);
    std::memcpy(mousehit, window->mousehit, sizeof mousehit);

    for (int32_t key :
         {-1, 256, 1000, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
    {
        EXPECT_FALSE(window->KeyDown(key)) << key;
        EXPECT_FALSE(window->KeyHit(key)) << key;
    }
    // Buttons count from 1 to 5. Slot 0 exists in the six-entry arrays but is not a button, so it
    // is refused although it was set to 1.
    for (int32_t button : {-1, 0, 6, 256, std::numeric_limits<int32_t>::max()})
    {
        EXPECT_FALSE(window->MouseDown(button)) << button;
        EXPECT_FALSE(window->MouseHit(button)) << button;
    }
    // Compared before the valid queries below, because a valid hit query clears its slot.
    EXPECT_EQ(std::memcmp(keydown, window->keydown, sizeof keydown), 0);
    EXPECT_EQ(std::memcmp(keyhit, window->keyhit, sizeof keyhit), 0);
    EXPECT_EQ(std::memcmp(mousedown, window->mousedown, sizeof mousedown), 0);
    EXPECT_EQ(std::memcmp(mousehit, window->mousehit, sizeof mousehit), 0);

    // The edges of the ranges are inside them; hits read once.
    EXPECT_TRUE(window->KeyDown(0));
    EXPECT_TRUE(window->KeyHit(255));
    EXPECT_FALSE(window->KeyHit(255));
    EXPECT_TRUE(window->MouseDown(Key::XButton1));
    EXPECT_TRUE(window->MouseHit(Key::LButton));
    EXPECT_FALSE(window->MouseHit(Key::LButton));
    window->FlushKeys();
    window->FlushMouse();
    // Key 0 was still down a few lines above, since reading a down state does not clear it. Only
    // the flush can have done so.
    EXPECT_FALSE(window->KeyDown(0));
    EXPECT_FALSE(window->KeyHit(Key::A));
    EXPECT_FALSE(window->MouseDown(Key::XButton1));
    EXPECT_FALSE(window->MouseHit(Key::XButton2));
}

// The hook is a plain function that cannot capture a test's locals, so it counts in a variable at
// namespace scope. The test sets it to zero just before the release it measures.
int deletedcontexts = 0;
void ContextDeleted(Object*)
{
    ++deletedcontexts;
}

TEST_F(WindowTest, ReleasedWindowLeavesNothingPointingAtIt)
{
    // Created directly and not through Make, because the test releases this window itself.
    Window* window = Window::Create("Gone", 0, 0, 320, 240, Window::Titlebar);
    // Hidden, so that it does not take over as the current window from the one about to be
    // released.
    Window* other = Make("Stays", 0, 0, 100, 100, Window::Titlebar | Window::Hidden);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Window::GetCurrent(), window);
    // The test keeps no claim on this context: releasing the window must also delete it, which the
    // hook counts.
    window->context = new TestContext;
    window->context->AddHook(1, reinterpret_cast<void*>(&ContextDeleted));
    window->SetLayout(0, 0, 300, 200);
    window->Closed();
    // An event naming the window must really be queued before the release, or the check of its
    // source afterwards would prove nothing.
    ASSERT_TRUE(EventQueue::Peek());
    // Read while the SDL window still exists, since the id is needed after the release.
    uint32_t id = SDL_GetWindowID(window->hwnd);

    deletedcontexts = 0;
    window->Release();
    EXPECT_EQ(deletedcontexts, 1);
    EXPECT_EQ(Window::GetCurrent(), nullptr);
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::WindowSize);
    // The size event is kept, but its source is cleared so that no reader follows a pointer to a
    // deleted window.
    EXPECT_EQ(events[0].source, nullptr);

    // An SDL event still addressed to the released window reaches nobody.
    SDL_Event close = {};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = id;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&close), 1);
    // The remaining window is asked, because its query takes in the pushed event. It must neither
    // treat the close as its own nor put anything in the event queue.
    EXPECT_FALSE(other->Closed());
    EXPECT_FALSE(EventQueue::Peek());
}

// The system is asked for its events once a frame, but an event queued meanwhile, on this
// thread or another, reaches the window at the next query of the same frame.
TEST_F(WindowTest, EventsQueuedWithinAFrameReachTheNextQuery)
{
    Window* window = Make("Queued", 0, 0, 320, 240, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    const uint32_t id = SDL_GetWindowID(window->hwnd);
    // Builds a key event when button is 0 and a mouse button event otherwise. Both are members of
    // one union in SDL_Event, so only the one that fits the type may be filled in.
    auto push = [id](uint32_t type, SDL_Keycode key, uint8_t button)
    {
        SDL_Event event = {};
        event.type = type;
        if (button)
        {
            event.button.windowID = id;
            event.button.button = button;
        }
        else
        {
            event.key.windowID = id;
            event.key.keysym.sym = key;
        }
        SDL_PushEvent(&event);
    };
    Window::EndFrame();
    // The first query after EndFrame uses up this frame's request to the system. EndFrame is not
    // called again in this test, so every later event arrives within the same frame.
    ASSERT_FALSE(window->KeyDown(Key::W));
    struct Case
    {
        const char* name;
        bool fromthread;
        std::function<void()> send;
        std::function<void()> check;
    };
    // The order matters: the second case releases the key that the first one pressed, and would
    // pass without any event if it ran alone.
    const Case cases[] = {
        {"key down", false, [&] { push(SDL_KEYDOWN, SDLK_w, 0); },
         [&]
         {
             EXPECT_TRUE(window->KeyDown(Key::W));
             EXPECT_TRUE(window->KeyHit(Key::W));
             EXPECT_FALSE(window->KeyHit(Key::W));
         }},
        {"key up from a thread", true, [&] { push(SDL_KEYUP, SDLK_w, 0); },
         [&] { EXPECT_FALSE(window->KeyDown(Key::W)); }},
        {"button from a thread", true, [&] { push(SDL_MOUSEBUTTONDOWN, 0, SDL_BUTTON_LEFT); },
         [&]
         {
             EXPECT_TRUE(window->MouseDown(1));
             EXPECT_TRUE(window->MouseHit(1));
             EXPECT_FALSE(window->MouseHit(1));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sending thread is joined before the check, so its event is surely queued by then and
        // only the delivery to the window is being tested.
        if (c.fromthread)
            std::thread(c.send).join();
        else
            c.send();
        c.check();
    }
    EventQueue::Flush();
}

// A worker thread may wait with Time::Delay while the main thread runs frames that read the window:
// the wait and the frames share nothing that either writes, which ThreadSanitizer checks.
TEST_F(WindowTest, AThreadWaitingWithDelayBesideAFrameLoopSharesNothingWithIt)
{
    Window* window = Make("Frames", 0, 0, 320, 240, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    struct Worker
    {
        std::atomic<bool> stop{false};
        std::atomic<int32_t> waits{0};
    } worker;
    // Only a lambda without captures converts to a plain function pointer, so the worker's state
    // goes in through the extra argument.
    Thread* thread = Thread::Create(
        [](void* extra)
        {
            auto* self = static_cast<Worker*>(extra);
            while (!self->stop)
            {
                Time::Delay(1);
                ++self->waits;
            }
            // The return type is deduced from this expression, and the cast makes it the int32_t
            // an entry function returns.
            return int32_t(0);
        },
        &worker);
    ASSERT_NE(thread, nullptr);
    int32_t frames = 0;
    // Runs until both sides have done 50 rounds. Counting only the frames could end the loop
    // before the worker had run beside it at all.
    while (frames < 50 || worker.waits < 50)
    {
        window->KeyDown(Key::W);
        window->KeyHit(Key::W);
        window->MouseDown(1);
        window->MouseHit(1);
        window->GetMousePosition();
        window->Closed();
        Time::Update();
        Window::EndFrame();
        Time::Delay(1);
        ++frames;
    }
    worker.stop = true;
    // Release waits for the function to end, so stop has to be set first or this would never
    // return. The wait also keeps the worker struct on the stack for as long as the thread uses
    // it.
    thread->Release();
    // The loop's updates started the program-wide clock, so it is reset for the tests that follow.
    Time::Reset();
    EXPECT_GE(worker.waits, 50);
}

TEST_F(WindowTest, SetMousePositionTruncatesOrRoundsAndNeverConvertsNaN)
{
    Window* window = Make("Mouse", 0, 0, 320, 240, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    // With two arguments the position is rounded to the nearest pixel: 10.5 becomes 11 and 20.4
    // becomes 20.
    window->SetMousePosition(10.5f, 20.4f);
    EXPECT_EQ(window->MouseX(), 11);
    EXPECT_EQ(window->MouseY(), 20);
    // With three arguments the fractions are cut off, so 30.9 becomes 30 and not 31. The 7 does
    // not show up in the z of GetMousePosition, which stays 0.
    window->SetMousePosition(30.9f, 40.9f, 7.0f);
    EXPECT_EQ(window->MouseX(), 30);
    EXPECT_EQ(window->MouseY(), 40);
    Vec3 position = window->GetMousePosition();
    EXPECT_EQ(position.x, 30.0f);
    EXPECT_EQ(position.y, 40.0f);
    EXPECT_EQ(position.z, 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the
    // conversion. Here it counts as 0.
    window->SetMousePosition(nan, nan);
    EXPECT_EQ(window->MouseX(), 0);
    EXPECT_EQ(window->MouseY(), 0);
    // Moves away from the origin first, so that the zeros below come from the next call and are
    // not left over from the last one.
    window->SetMousePosition(50.0f, 60.0f);
    window->SetMousePosition(nan, nan, nan);
    EXPECT_EQ(window->MouseX(), 0);
    EXPECT_EQ(window->MouseY(), 0);
    EXPECT_EQ(window->MouseZ(), 0);
}

TEST_F(WindowTest, CursorIsHiddenAndShownOncePerWindow)
{
    Window* window = Make("Cursor", 0, 0, 100, 100, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->mousevisible);
    window->HideMouse();
    // Hiding twice must not count twice: the single ShowMouse below has to bring the cursor back.
    window->HideMouse();
    EXPECT_FALSE(window->mousevisible);
    // SDL_QUERY returns the cursor's state without changing it.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    window->ShowMouse();
    EXPECT_TRUE(window->mousevisible);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    window->ShowMouse();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(WindowTest, HasNoTouchInput)
{
    Window* window = Make("Touch", 0, 0, 100, 100, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    // Touch queries may still be called, but answer with a zero position and false.
    Vec2 touch = window->GetTouchPosition(0);
    EXPECT_EQ(touch.x, 0.0f);
    EXPECT_EQ(touch.y, 0.0f);
    EXPECT_FALSE(window->TouchDown(0));
    EXPECT_FALSE(window->TouchHit(0));
}

TEST_F(WindowTest, InterruptAndTerminateStillEndTheProgram)
{
    for (int signal : {SIGINT, SIGTERM})
    {
        // The statement runs in a child process, so the signal kills the child and not the test
        // program. SDL can install handlers that turn these two signals into a quit event. With
        // such a handler in place the child would live on to exit(0), and the expectation would
        // fail.
        EXPECT_EXIT(
            {
                Window::Create("Signal", 0, 0, 100, 100, Window::Titlebar);
                std::raise(signal);
                std::exit(0);
            },
            ::testing::KilledBySignal(signal), "")
            << signal;
    }
}

TEST_F(WindowTest, SDLQuitRequestsAreIgnored)
{
    Window* window = Make("Quit", 0, 0, 100, 100, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    // A quit event names no window, so it must not be read as a request to close this one, nor be
    // passed on to the event queue.
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(window->Closed());
    EXPECT_FALSE(EventQueue::Peek());
}

// A window nobody releases must be in LeakSanitizer's report at exit: the suppressions for the
// system libraries' own allocations may not hide it. The check runs in a fresh copy of the
// program, which ends with AddressSanitizer's exit code, 1, when it finds a leak.
TEST_F(WindowTest, ForgottenWindowIsReportedAsALeak)
{
#ifndef __SANITIZE_ADDRESS__
    // Without the sanitizer nothing would look for the leak, so the test is reported as skipped
    // and not as passed.
    GTEST_SKIP() << "Leaks are reported only under the sanitizers.";
#else
    // The child asks for exit code 0, so a 1 has to come from the leak check. The pattern also
    // wants Window::Create named after the report's heading, so a leak from elsewhere does not
    // satisfy it by itself.
    EXPECT_EXIT(
        {
            // Hidden, so that it never becomes the current window: only the list of windows,
            // gone at exit, still points at it.
            Window::Create("Forgotten", 0, 0, 64, 64, Window::Titlebar | Window::Hidden);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "LeakSanitizer: detected memory leaks.*Window::Create");
#endif
}

} // namespace
} // namespace Tandrevel
