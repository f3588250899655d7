#include "platform/Event.h"
#include "platform/EventQueue.h"
#include "platform/Key.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "platform/Window.h"

#include "PrintCapture.h"
#include "QueuedEvents.h"
#include "XTestInput.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

// These run on a private Xvfb server with SDL's X11 driver (Tools/xvfb-test.sh). Keys and
// buttons are pressed through XTest, as a user would press them, so what is tested is the
// whole path from the X server through SDL to the window's state. There is no window
// manager: the engine's own Activate gives the window the keyboard focus.

namespace Tandrevel
{
namespace
{

// The Xvfb screen the tests run on.
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;

// Where the tests' window sits on the screen.
constexpr int Left = 100;
constexpr int Top = 80;

class WindowInput : public ::testing::Test, protected XTestInput
{
protected:
    void SetUp() override
    {
        EventQueue::Flush();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display";
        window = Make("Input", Left, Top, 320, 240, Window::Titlebar);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return window->Active(); }));
        // Buttons go to the window under the pointer.
        MovePointer(Left + 50, Top + 50);
        ASSERT_TRUE(WaitUntil([&] { return window->MouseX() == 50 && window->MouseY() == 50; }));
        window->Closed();
        EventQueue::Flush();
    }

    void TearDown() override
    {
        for (Window* made : windows)
            made->Release();
        EventQueue::Flush();
        if (display)
            XCloseDisplay(display);
    }

    Window* Make(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height, int32_t style)
    {
        Window* made = Window::Create(title, x, y, width, height, style);
        if (made)
            windows.push_back(made);
        return made;
    }

    void Forget(Window* made) { std::erase(windows, made); }

    static ::Window NativeWindow(Window* made)
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_EQ(SDL_GetWindowWMInfo(made->hwnd, &info), SDL_TRUE);
        return info.info.x11.window;
    }

    Window* window = nullptr;
    std::vector<Window*> windows;
};

struct KeyCase
{
    KeySym symbol;
    int32_t code;
};

TEST_F(WindowInput, KeysAreRecordedUnderTheirVirtualKeyCodes)
{
    const KeyCase cases[] = {
        {XK_a, Key::A},
        {XK_m, Key::M},
        {XK_z, Key::Z},
        {XK_0, Key::D0},
        {XK_5, Key::D5},
        {XK_9, Key::D9},
        {XK_F1, Key::F1},
        {XK_F12, Key::F12},
        {XK_Return, Key::Enter},
        {XK_Escape, Key::Escape},
        {XK_BackSpace, Key::BackSpace},
        {XK_Tab, Key::Tab},
        {XK_space, Key::Space},
        // Left and right Shift, Control and Alt all report the generic codes.
        {XK_Shift_L, Key::Shift},
        {XK_Shift_R, Key::Shift},
        {XK_Control_L, Key::ControlKey},
        {XK_Control_R, Key::RControlKey},
        {XK_Alt_L, Key::Alt},
        {XK_Alt_R, Key::Alt},
        {XK_Left, Key::Left},
        {XK_Up, Key::Up},
        {XK_Right, Key::Right},
        {XK_Down, Key::Down},
        {XK_Insert, Key::Insert},
        {XK_Delete, Key::Delete},
        {XK_Home, Key::Home},
        {XK_End, Key::End},
        {XK_Prior, Key::PageUp},
        {XK_Next, Key::PageDown},
        {XK_KP_0, Key::NumPad0},
        {XK_KP_7, Key::NumPad7},
        {XK_KP_9, Key::NumPad9},
        {XK_KP_Multiply, Key::NumPadMultiply},
        {XK_KP_Add, Key::NumPadAddition},
        {XK_KP_Subtract, Key::NumPadSubtract},
        {XK_KP_Decimal, Key::NumPadPeriod},
        {XK_KP_Divide, Key::NumPadDivide},
        {XK_KP_Enter, Key::Enter},
        {XK_semicolon, Key::Semicolon},
        {XK_equal, Key::Equals},
        {XK_comma, Key::Comma},
        {XK_minus, Key::Subtract},
        {XK_period, Key::Period},
        {XK_slash, Key::Slash},
        {XK_grave, Key::Tilde},
        {XK_bracketleft, Key::OpenBracket},
        {XK_backslash, Key::Backslash},
        {XK_bracketright, Key::CloseBracket},
        {XK_apostrophe, Key::Quotes},
        {XK_Super_L, Key::WindowsKey},
        // Keys with a virtual-key code that the Key table does not name.
        {XK_Super_R, 92},
        {XK_Menu, 93},
        {XK_Pause, 19},
        {XK_Scroll_Lock, 145},
        {XK_Print, 44},
        {XK_less, 226},
    };
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(XKeysymToString(c.symbol));
        KeyCode code = Code(c.symbol);
        Key(code, true);
        EXPECT_TRUE(WaitUntil([&] { return window->KeyDown(c.code); }));
        EXPECT_TRUE(window->KeyHit(c.code));
        EXPECT_FALSE(window->KeyHit(c.code));
        Key(code, false);
        EXPECT_TRUE(WaitUntil([&] { return !window->KeyDown(c.code); }));
    }
    // No key event reaches the queue.
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(WindowInput, LockAndExtendedFunctionKeysAreRecordedToo)
{
    // Caps Lock and Num Lock toggle the server's state: each is pressed twice to leave it
    // as it was. F13 has no key symbol on the server's keymap, so it goes by its key code.
    const KeyCase cases[] = {{XK_Caps_Lock, Key::CapsLock}, {XK_Num_Lock, Key::NumLock}};
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(XKeysymToString(c.symbol));
        for (int i = 0; i < 2; ++i)
        {
            Key(Code(c.symbol), true);
            EXPECT_TRUE(WaitUntil([&] { return window->KeyHit(c.code); }));
            Key(Code(c.symbol), false);
            EXPECT_TRUE(WaitUntil([&] { return !window->KeyDown(c.code); }));
        }
    }
    const KeyCode f13 = 191;
    Key(f13, true);
    EXPECT_TRUE(WaitUntil([&] { return window->KeyDown(124); }));
    Key(f13, false);
    EXPECT_TRUE(WaitUntil([&] { return !window->KeyDown(124); }));
}

TEST_F(WindowInput, KeyHitIsTrueOncePerPressHoweverLongTheKeyIsHeld)
{
    KeyCode a = Code(XK_a);
    Key(a, true);
    ASSERT_TRUE(WaitUntil([&] { return window->KeyDown(Key::A); }));
    // Further presses of the held key are repeats.
    Key(a, true);
    Key(a, true);
    EXPECT_TRUE(window->KeyHit(Key::A));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(window->KeyHit(Key::A));
    EXPECT_TRUE(window->KeyDown(Key::A));
    Key(a, false);
    ASSERT_TRUE(WaitUntil([&] { return !window->KeyDown(Key::A); }));
    EXPECT_FALSE(window->KeyHit(Key::A));

    // A second press is a second hit.
    Key(a, true);
    Key(a, false);
    EXPECT_TRUE(WaitUntil([&] { return window->KeyHit(Key::A); }));
}

struct ButtonCase
{
    unsigned int xbutton;
    int32_t button;
};

TEST_F(WindowInput, ButtonsAreRecordedUnderTheirNumbersAndEmitTheirEvents)
{
    // X numbers middle 2, right 3, back 8 and forward 9.
    const ButtonCase cases[] = {
        {1, Key::LButton}, {3, Key::RButton}, {2, Key::MButton}, {9, Key::XButton2}, {8, Key::XButton1}};
    for (const ButtonCase& c : cases)
    {
        SCOPED_TRACE(c.xbutton);
        Button(c.xbutton, true);
        EXPECT_TRUE(WaitUntil([&] { return window->MouseDown(c.button); }));
        EXPECT_TRUE(window->MouseHit(c.button));
        EXPECT_FALSE(window->MouseHit(c.button));
        Button(c.xbutton, false);
        EXPECT_TRUE(WaitUntil([&] { return !window->MouseDown(c.button); }));

        std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].id, Event::MouseDown);
        EXPECT_EQ(events[1].id, Event::MouseUp);
        for (const Event& event : events)
        {
            EXPECT_EQ(event.source, window);
            EXPECT_EQ(event.data, c.button);
            EXPECT_EQ(event.x, 0);
            EXPECT_EQ(event.y, 0);
            EXPECT_EQ(event.z, 0);
        }
    }
    // A click is a hit even when it is over before the window looks.
    Click(1);
    EXPECT_TRUE(WaitUntil([&] { return window->MouseHit(Key::LButton); }));
    EXPECT_FALSE(window->MouseDown(Key::LButton));
}

// A program that polls without drawing frames: a "press a key" wait, a tool's loop, a script
// that sleeps between its looks. Nothing ends a frame, yet every press is seen, once, and the
// pointer where it went.
TEST_F(WindowInput, LoopsThatDrawNoFramesStillSeeKeysButtonsAndThePointer)
{
    struct PollCase
    {
        const char* name;
        // Between two rounds of queries.
        std::function<void()> between;
    };
    const PollCase cases[] = {
        {"busy", [] {}},
        {"with Time::Delay", [] { Time::Delay(1); }},
        {"with Time::Update",
         []
         {
             Time::Update();
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }},
    };
    const KeyCode a = Code(XK_a);
    // One case's loop; a case that misses an input ends there and the next one runs.
    auto poll = [&](const PollCase& c)
    {
        int keyhits = 0;
        int buttonhits = 0;
        bool buttondown = false;
        Vec3 pointer;
        // Rounds of queries until the input shows, for at most five seconds so that a failure ends.
        auto until = [&](const std::function<bool()>& seen, bool pointeronly = false)
        {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < deadline)
            {
                if (!pointeronly)
                {
                    keyhits += window->KeyHit(Key::A);
                    buttonhits += window->MouseHit(Key::LButton);
                    buttondown = window->MouseDown(Key::LButton);
                }
                pointer = window->GetMousePosition();
                if (seen())
                    return true;
                c.between();
            }
            return false;
        };
        for (int press = 1; press <= 3; ++press)
        {
            SCOPED_TRACE(press);
            Key(a, true);
            Key(a, false);
            ASSERT_TRUE(until([&] { return keyhits == press; }));
            Button(1, true);
            ASSERT_TRUE(until([&] { return buttondown; }));
            Button(1, false);
            ASSERT_TRUE(until([&] { return !buttondown; }));
            EXPECT_EQ(keyhits, press);
            EXPECT_EQ(buttonhits, press);
            const int x = 20 + 10 * press;
            const int y = 30 + 5 * press;
            MovePointer(Left + x, Top + y);
            ASSERT_TRUE(until([&] { return pointer.x == float(x) && pointer.y == float(y); }));
        }
        EXPECT_EQ(keyhits, 3);
        EXPECT_EQ(buttonhits, 3);
        // A loop that only follows the pointer sees it move too.
        MovePointer(Left + 5, Top + 5);
        EXPECT_TRUE(until([&] { return pointer.x == 5.0f && pointer.y == 5.0f; }, true));
    };
    for (const PollCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        poll(c);
        EventQueue::Flush();
    }
}

// A frame reads the input; then the user moves the pointer, presses a key or a button while the
// program sleeps an ordinary sleep (not Time::Delay), and one query after the sleep sees it.
TEST_F(WindowInput, OneQueryAfterAnOrdinarySleepSeesWhatCameSinceTheLastFrame)
{
    struct LateCase
    {
        const char* name;
        std::function<void(bool)> give;
        std::function<bool()> seen;
    };
    const KeyCode a = Code(XK_a);
    const LateCase cases[] = {
        {"pointer",
         [&](bool on) { on ? MovePointer(Left + 70, Top + 60) : MovePointer(Left + 50, Top + 50); },
         [&]
         {
             Vec3 pointer = window->GetMousePosition();
             return pointer.x == 70.0f && pointer.y == 60.0f;
         }},
        {"key", [&](bool on) { Key(a, on); }, [&] { return window->KeyDown(Key::A); }},
        {"button", [&](bool on) { Button(1, on); }, [&] { return window->MouseDown(Key::LButton); }},
    };
    for (const LateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Window::EndFrame();
        ASSERT_FALSE(c.seen());
        c.give(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(c.seen());
        c.give(false);
        ASSERT_TRUE(WaitUntil([&] { return !c.seen(); }));
    }
}

// A loop that looks every 5 ms with an ordinary sleep sees each press at its first look that comes
// at least a millisecond after the press reached the server. The presses come from a connection of
// their own at times of their own, so they land at every point between two looks. Each press is of
// a key or button of its own, so that two presses between two looks of a slow loop (a loaded
// machine) are still two hits.
TEST_F(WindowInput, ALoopSleepingBetweenLooksSeesEachPressAtItsNextLook)
{
    using Clock = std::chrono::steady_clock;
    constexpr int Presses = 10;
    // Every third press is of a mouse button (X numbers them left, middle, right), the rest of the
    // keys A to G.
    constexpr int Buttons = 3;
    constexpr int Keys = Presses - Buttons;
    const int buttons[Buttons][2] = {{1, Key::LButton}, {2, Key::MButton}, {3, Key::RButton}};
    KeyCode keys[Keys];
    for (int k = 0; k < Keys; ++k)
        keys[k] = Code(XK_a + k);
    // Written by the presser, read once it is done.
    std::vector<Clock::time_point> pressed(Presses);
    std::atomic<bool> done{false};
    std::thread presser(
        [&]
        {
            Display* own = XOpenDisplay(nullptr);
            for (int i = 0; i < Presses; ++i)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(12000 + 1300 * i));
                // Each press is over at once, so only a hit shows it.
                if (i % 3 == 1)
                {
                    XTestFakeButtonEvent(own, buttons[i / 3][0], True, CurrentTime);
                    XTestFakeButtonEvent(own, buttons[i / 3][0], False, CurrentTime);
                }
                else
                {
                    XTestFakeKeyEvent(own, keys[i - (i + 1) / 3], True, CurrentTime);
                    XTestFakeKeyEvent(own, keys[i - (i + 1) / 3], False, CurrentTime);
                }
                XSync(own, False);
                pressed[i] = Clock::now();
            }
            XCloseDisplay(own);
            done = true;
        });
    struct Look
    {
        Clock::time_point at;
        int hits;
    };
    std::vector<Look> looks;
    int hits = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline)
    {
        const Clock::time_point at = Clock::now();
        for (int k = 0; k < Keys; ++k)
            hits += window->KeyHit(Key::A + k);
        for (const auto& button : buttons)
            hits += window->MouseHit(button[1]);
        looks.push_back({at, hits});
        if (done && at > pressed.back() + std::chrono::milliseconds(1))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    presser.join();
    for (int i = 0; i < Presses; ++i)
    {
        SCOPED_TRACE(i);
        auto next = std::find_if(looks.begin(), looks.end(),
                                 [&](const Look& look)
                                 { return look.at >= pressed[i] + std::chrono::milliseconds(1); });
        ASSERT_NE(next, looks.end());
        EXPECT_GE(next->hits, i + 1)
            << "missed by the look "
            << std::chrono::duration<double, std::milli>(next->at - pressed[i]).count()
            << " ms after the press";
    }
    EXPECT_EQ(hits, Presses);
}

TEST_F(WindowInput, ClicksCountOnAWindowJustFocusedAndGiveItTheFocus)
{
    Window* other = Make("Other", 500, 300, 200, 150, Window::Titlebar);
    ASSERT_NE(other, nullptr);
    window->Activate();
    ASSERT_TRUE(WaitUntil([&] { return window->Active() && !other->Active(); }));
    MovePointer(550, 350);

    // The focus moves and the click follows at once: the click is not swallowed.
    XSetInputFocus(display, NativeWindow(other), RevertToNone, CurrentTime);
    Click(1);
    EXPECT_TRUE(WaitUntil([&] { return other->MouseHit(Key::LButton); }));
    EXPECT_EQ(Window::GetCurrent(), other);

    // A click on a window without the focus gives it the focus.
    MovePointer(Left + 10, Top + 10);
    Click(3);
    EXPECT_TRUE(WaitUntil([&] { return window->MouseHit(Key::RButton); }));
    EXPECT_TRUE(WaitUntil([&] { return window->Active() && !other->Active(); }));
    EXPECT_EQ(Window::GetCurrent(), window);
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].source, other);
    EXPECT_EQ(events[2].source, window);
    EXPECT_EQ(events[2].data, Key::RButton);
}

TEST_F(WindowInput, WheelNotchesAddUpAndEmitNothing)
{
    EXPECT_EQ(window->GetMousePosition().z, 0.0f);
    // Buttons 4 and 5 are one notch forward and back.
    for (int i = 0; i < 3; ++i)
        Click(4);
    EXPECT_TRUE(WaitUntil([&] { return window->MouseDown(1), window->GetMousePosition().z == 3.0f; }));
    Click(5);
    EXPECT_TRUE(WaitUntil([&] { return window->MouseDown(1), window->GetMousePosition().z == 2.0f; }));
    EXPECT_EQ(window->wheel, 2);
    EXPECT_EQ(window->MouseZ(), 0);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(WindowInput, MousePositionIsInClientCoordinatesInsideAndOutsideTheWindow)
{
    MovePointer(Left + 200, Top + 30);
    EXPECT_TRUE(WaitUntil([&] { return window->MouseX() == 200 && window->MouseY() == 30; }));
    MovePointer(20, 10);
    EXPECT_TRUE(WaitUntil([&] { return window->MouseX() == 20 - Left && window->MouseY() == 10 - Top; }));
    Vec3 position = window->GetMousePosition();
    EXPECT_EQ(position.x, float(20 - Left));
    EXPECT_EQ(position.y, float(10 - Top));

    // A read right after moving the cursor sees the new place, and so does the server.
    int x, y;
    window->SetMousePosition(10.5f, 20.4f);
    EXPECT_EQ(window->MouseX(), 11);
    EXPECT_EQ(window->MouseY(), 20);
    PointerOnScreen(x, y);
    EXPECT_EQ(x, Left + 11);
    EXPECT_EQ(y, Top + 20);
    window->SetMousePosition(30.9f, 40.9f, 1.0f);
    EXPECT_EQ(window->MouseX(), 30);
    EXPECT_EQ(window->MouseY(), 40);

    // NaN goes to the client origin. Huge values clamp to the int32 range; where the server
    // then puts the pointer is its own affair, but it stays on the screen.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    window->SetMousePosition(nan, nan);
    PointerOnScreen(x, y);
    EXPECT_EQ(x, Left);
    EXPECT_EQ(y, Top);
    for (float huge : {1e30f, -1e30f, std::numeric_limits<float>::infinity()})
    {
        window->SetMousePosition(huge, -huge, 0.0f);
        window->SetMousePosition(-huge, huge);
        PointerOnScreen(x, y);
        EXPECT_TRUE(x >= 0 && x < ScreenWidth && y >= 0 && y < ScreenHeight) << x << "," << y;
    }
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(WindowInput, LosingTheFocusClearsKeysAndButtonsAndActivateTakesItBack)
{
    KeyCode a = Code(XK_a);
    Key(a, true);
    Button(1, true);
    ASSERT_TRUE(WaitUntil([&] { return window->KeyDown(Key::A) && window->MouseDown(Key::LButton); }));

    // A new window takes the focus and becomes the current one.
    Window* other = Make("Other", 500, 300, 200, 150, Window::Titlebar);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Window::GetCurrent(), other);
    EXPECT_TRUE(WaitUntil([&] { return other->Active() && !window->Active(); }));
    EXPECT_FALSE(window->KeyDown(Key::A));
    EXPECT_FALSE(window->KeyHit(Key::A));
    EXPECT_FALSE(window->MouseDown(Key::LButton));
    EXPECT_FALSE(window->MouseHit(Key::LButton));
    Key(a, false);
    Button(1, false);

    window->Activate();
    EXPECT_EQ(Window::GetCurrent(), window);
    EXPECT_TRUE(WaitUntil([&] { return window->Active() && !other->Active(); }));
    EXPECT_EQ(Window::GetCurrent(), window);
    // Only the button press and release were events.
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, Event::MouseDown);
    EXPECT_EQ(events[1].id, Event::MouseUp);
}

TEST_F(WindowInput, ACloseRequestIsReportedOnceAndTheWindowStaysOpen)
{
    // What a window manager sends when the close box is clicked.
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = NativeWindow(window);
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, close.xclient.window, False, NoEventMask, &close);
    XSync(display, False);

    EXPECT_TRUE(WaitUntil([&] { return window->Closed(); }));
    EXPECT_FALSE(window->Closed());
    EXPECT_FALSE(window->GetHidden());
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::WindowClose);
    EXPECT_EQ(events[0].source, window);
    EXPECT_EQ(events[0].data, 0);

    // Releasing the window is what closes it.
    window->Release();
    Forget(window);
    XWindowAttributes attributes;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    EXPECT_TRUE(
        WaitUntil([&] { return XGetWindowAttributes(display, close.xclient.window, &attributes) == 0; }));
    XSetErrorHandler(previous);
}

TEST_F(WindowInput, StateChangesEmitTheClientSizeWithTheWindowsState)
{
    // A window manager announces maximising and minimising through the window's state.
    ::Window native = NativeWindow(window);
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    auto setstate = [&](std::vector<const char*> names)
    {
        std::vector<Atom> atoms;
        for (const char* name : names)
            atoms.push_back(XInternAtom(display, name, False));
        XChangeProperty(display, native, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
        XSync(display, False);
    };

    setstate({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
    EXPECT_TRUE(WaitUntil([&] { return window->Maximized(); }));
    EXPECT_FALSE(window->Minimized());
    setstate({});
    EXPECT_TRUE(WaitUntil([&] { return !window->Maximized(); }));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const Event& event : events)
    {
        EXPECT_EQ(event.id, Event::WindowSize);
        EXPECT_EQ(event.source, window);
        EXPECT_EQ(event.data, 0);
        EXPECT_EQ(event.x, 320);
        EXPECT_EQ(event.y, 240);
    }

    setstate({"_NET_WM_STATE_HIDDEN"});
    EXPECT_TRUE(WaitUntil([&] { return window->Minimized(); }));
    EXPECT_FALSE(window->Maximized());
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::WindowSize);
}

TEST_F(WindowInput, FullScreenOpensOnlyInAModeTheDisplayLists)
{
    ASSERT_EQ(System::CountGraphicsModes(), 1);
    iVec2 mode = System::GetGraphicsMode(0);
    EXPECT_EQ(mode.x, ScreenWidth);
    EXPECT_EQ(mode.y, ScreenHeight);

    PrintCapture capture;
    EXPECT_EQ(Make("Small", 0, 0, 800, 600, Window::FullScreen), nullptr);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "Error: The display has no 800x600 mode.");

    Window* full = Make("Full", 50, 60, mode.x, mode.y, Window::FullScreen);
    ASSERT_NE(full, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(full->hwnd) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_FALSE(full->GetHidden());
    EXPECT_EQ(full->displaymode.x, mode.x);
    EXPECT_EQ(full->displaymode.y, mode.y);
    EXPECT_EQ(Window::GetCurrent(), full);
    EXPECT_TRUE(WaitUntil([&] { return full->GetX() == 0 && full->GetY() == 0; }));
    EXPECT_EQ(full->GetClientWidth(), mode.x);
    EXPECT_EQ(full->GetClientHeight(), mode.y);

    // In full screen a new layout is a new display mode: one the display lacks changes nothing.
    full->SetLayout(10, 10, 800, 600);
    EXPECT_EQ(full->displaymode.x, mode.x);
    EXPECT_EQ(full->GetClientWidth(), mode.x);
    EXPECT_EQ(full->GetClientHeight(), mode.y);
    full->SetLayout(10, 10, mode.x, mode.y);
    EXPECT_TRUE(WaitUntil([&] { return full->Active(); }));
    EXPECT_EQ(full->GetX(), 0);
    EXPECT_EQ(full->GetClientWidth(), mode.x);
    full->Release();
    Forget(full);
}

TEST_F(WindowInput, CenteredWindowIsPlacedInTheMiddleOfTheScreen)
{
    Window* centered = Make("Centered", 0, 0, 640, 480, Window::Titlebar | Window::Center);
    ASSERT_NE(centered, nullptr);
    ::Window child;
    int x = -1, y = -1;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            XTranslateCoordinates(display, NativeWindow(centered), DefaultRootWindow(display), 0, 0, &x, &y,
                                  &child);
            return x == (ScreenWidth - 640) / 2 && y == (ScreenHeight - 480) / 2;
        }))
        << x << "," << y;
    EXPECT_EQ(centered->GetX(), (ScreenWidth - 640) / 2);
    EXPECT_EQ(centered->GetY(), (ScreenHeight - 480) / 2);
}

TEST_F(WindowInput, WrappedWindowGetsNoEventsAndOutlivesItsWrapper)
{
    ::Window root = DefaultRootWindow(display);
    ::Window foreign = XCreateSimpleWindow(display, root, 600, 400, 200, 100, 0, 0, 0);
    XMapWindow(display, foreign);
    XSync(display, False);

    Window* wrapper = Window::Create(foreign);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->wrapped);
    EXPECT_EQ(wrapper->GetClientWidth(), 200);
    EXPECT_EQ(wrapper->GetClientHeight(), 100);
    EXPECT_EQ(wrapper->title, "");
    // Wrapping neither activates it nor makes it current.
    EXPECT_EQ(Window::GetCurrent(), window);

    // A click on it reaches neither the wrapper nor the queue.
    MovePointer(650, 450);
    Click(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(window->Closed());
    EXPECT_FALSE(wrapper->MouseHit(Key::LButton));
    EXPECT_TRUE(TakeEvents().empty());

    wrapper->Release();
    XWindowAttributes attributes;
    EXPECT_NE(XGetWindowAttributes(display, foreign, &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    XDestroyWindow(display, foreign);
}

TEST_F(WindowInput, DefaultFramebufferIsDoubleBufferedWithDepthAndStencil)
{
    SDL_GLContext context = SDL_GL_CreateContext(window->hwnd);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    const std::pair<SDL_GLattr, int> attributes[] = {{SDL_GL_DEPTH_SIZE, 24},
                                                     {SDL_GL_STENCIL_SIZE, 8},
                                                     {SDL_GL_DOUBLEBUFFER, 1},
                                                     {SDL_GL_MULTISAMPLEBUFFERS, 0},
                                                     {SDL_GL_MULTISAMPLESAMPLES, 0}};
    for (auto [attribute, expected] : attributes)
    {
        int value = -1;
        EXPECT_EQ(SDL_GL_GetAttribute(attribute, &value), 0);
        EXPECT_EQ(value, expected) << attribute;
    }
    SDL_GL_DeleteContext(context);
}

TEST_F(WindowInput, MessageBoxesSwitchedOffArePrinted)
{
    // Xvfb is a real display: a box would wait for a click.
    PrintCapture capture;
    System::SetMessageBoxMode(false);
    System::MessageBox("Out of ammunition.");
    System::SetMessageBoxMode(true);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "Out of ammunition.");
}

} // namespace
} // namespace Tandrevel
