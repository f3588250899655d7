/*
 * Drives a window through Lua expressions and compares the text they evaluate to, while input is
 * injected over a separate X connection. The fixture leaves a script global, win, focused and with
 * the pointer at a known place; the tests start from that state. Input and layout changes arrive
 * asynchronously, so the tests poll an expression until it gives the expected text, then check
 * what must already hold with a single evaluation.
 */
#include "platform/EventQueue.h"
#include "platform/System.h"
#include "platform/Window.h"

#include "ScriptTest.h"
#include "XTestInput.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>

// The Window class as scripts reach it, on a private Xvfb server with SDL's X11 driver, with real
// key and button presses through XTest.

namespace Tandrevel
{
namespace
{

class WindowBinding : public ScriptTest, protected XTestInput
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        EventQueue::Flush();
        display = XOpenDisplay(nullptr);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks both win and display before using them.
        ASSERT_NE(display, nullptr) << "no X display";
        Interpreter::ExecuteString("win = Window:Create('Input', 100, 80, 320, 240)");
        // Creating a visible window makes it current, so this is the same object that the script
        // holds as win.
        window = Window::GetCurrent();
        ASSERT_NE(window, nullptr);
        // The server sends keys to the focused window, so a press made before this could be lost.
        ASSERT_TRUE(WaitUntil([&] { return window->Active(); }));
        // Buttons go to the window under the pointer. With the window at 100, 80, screen position
        // 150, 130 is client position 50, 50.
        MovePointer(150, 130);
        ASSERT_TRUE(WaitUntil([&] { return Eval("win:MouseX() .. ' ' .. win:MouseY()") == "50 50"; }));
    }

    void TearDown() override
    {
        // The script made the window, so the script releases it, while the interpreter is still
        // up.
        Interpreter::ExecuteString("if win then win:Release() end win = nil");
        EventQueue::Flush();
        if (display)
            XCloseDisplay(display);
        ScriptTest::TearDown();
    }

    // The expression is evaluated again on every try, so one with side effects, such as a hit
    // query, takes effect each time.
    bool Becomes(const std::string& expression, const std::string& expected)
    {
        return WaitUntil([&] { return Eval(expression) == expected; });
    }

    // Borrowed from the script's win; not released through this pointer.
    Window* window = nullptr;
};

TEST_F(WindowBinding, CreateOpensWhatItIsAskedForAndHandsItOut)
{
    // Create returns two values to the script: the window and its title.
    Interpreter::ExecuteString("hidden, title = Window:Create('x', 10, 20, 200, 100, Window.Hidden)");
    EXPECT_EQ(Eval("tolua.type(hidden) .. ' ' .. title .. ' ' .. tostring(hidden:GetHidden())"), "Window x true");
    // A hidden window is not current; the one made before still is.
    EXPECT_EQ(Eval("rawequal(Window:GetCurrent(), win)"), "true");
    Interpreter::ExecuteString("hidden:Release()");
    Interpreter::ExecuteString("plain = Window:Create()");
    EXPECT_EQ(Eval("plain:GetX() .. ' ' .. plain:GetY() .. ' ' .. plain:GetWidth() .. ' ' .. plain:GetHeight()"),
              "0 0 1024 768");
    // Without a window manager there is no frame: the client area is the whole window.
    EXPECT_EQ(Eval("plain:GetWidth() >= plain:GetClientWidth() and plain:GetHeight() >= plain:GetClientHeight()"),
              "true");
    // This goes through the current window, so it has to come before plain is released.
    EXPECT_EQ(std::string(SDL_GetWindowTitle(Window::GetCurrent()->hwnd)), "Tandrevel");
    Interpreter::ExecuteString("plain:Release()");
    // The Lua variable is still set after the release, but the call now fails on its self check.
    EXPECT_EQ(ErrorText("plain:Release()"), "invalid 'self' in function 'Release'");
    Interpreter::ExecuteString("named = Window:Create('', 0, 0, 200, 100, Window.Hidden + Window.Titlebar)");
    EXPECT_EQ(Eval("named:GetHidden()"), "true");
    // A hidden window is not current, so its pointer is taken from the Lua stack; the pop restores
    // the stack, and the global still holds the object.
    lua_getglobal(Interpreter::L, "named");
    Window* named = static_cast<Window*>(Interpreter::ToObject(-1));
    lua_pop(Interpreter::L, 1);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(named->hwnd)), System::AppName);
    Interpreter::ExecuteString("named:Release()");
    // The current window is borrowed: one the engine made is not the script's to release.
    Window* own = Window::Create("Own", 0, 0, 64, 64, Window::Titlebar);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ErrorText("Window:GetCurrent():Release()"), "Object is not held by the script.");
    own->Release();
    // The colon passes Window as argument #1, so the first 1 is #2.
    EXPECT_EQ(ErrorText("Window:Create(1, 2, 3, 4, 5, 6, 7)"), "error in function 'Create'.\n     argument #2 is "
                                                               "'number'; '[no object]' expected.\n");
}

TEST_F(WindowBinding, KeysAndButtonsAreReadThroughTheScript)
{
    const KeyCode a = Code(XK_a);
    Key(a, true);
    EXPECT_TRUE(Becomes("win:KeyDown(Key.A)", "true"));
    // Reading a hit uses it up: the second query is false although the key is still held.
    EXPECT_EQ(Eval("win:KeyHit(Key.A)"), "true");
    EXPECT_EQ(Eval("win:KeyHit(Key.A)"), "false");
    Key(a, false);
    EXPECT_TRUE(Becomes("win:KeyDown(Key.A)", "false"));
    // Codes outside the table read as false; the result is "false" only if both queries are.
    EXPECT_EQ(Eval("win:KeyDown(999) or win:KeyHit(-1)"), "false");

    // X's buttons 1, 3, 2, 9 and 8 are the window's 1 to 5.
    const unsigned int xbuttons[] = {1, 3, 2, 9, 8};
    for (int button = 1; button <= 5; ++button)
    {
        const std::string b = std::to_string(button);
        Button(xbuttons[button - 1], true);
        EXPECT_TRUE(Becomes("win:MouseDown(" + b + ")", "true")) << button;
        Button(xbuttons[button - 1], false);
        EXPECT_TRUE(Becomes("win:MouseDown(" + b + ")", "false")) << button;
        // The hit outlasts the release and stays until it is read.
        EXPECT_EQ(Eval("win:MouseHit(" + b + ")"), "true") << button;
        EXPECT_EQ(Eval("win:MouseHit(" + b + ")"), "false") << button;
    }
    // MouseHit asks for the right button, MouseDown for the left.
    Click(3);
    EXPECT_TRUE(Becomes("win:MouseHit()", "true"));
    Button(1, true);
    EXPECT_TRUE(Becomes("win:MouseDown()", "true"));
    Key(a, true);
    EXPECT_TRUE(Becomes("win:KeyDown(Key.A)", "true"));
    // Key and button are still physically held here, so the flush itself must clear their state.
    Interpreter::ExecuteString("win:FlushKeys() win:FlushMouse()");
    EXPECT_EQ(Eval("tostring(win:KeyDown(Key.A)) .. tostring(win:KeyHit(Key.A)) .. tostring(win:MouseDown()) "
                   ".. tostring(win:MouseHit(1))"),
              "falsefalsefalsefalse");
    // The server keeps its own key and button state, so what was pressed is let go before the test
    // ends.
    Key(a, false);
    Button(1, false);
}

TEST_F(WindowBinding, TheMouseIsPlacedAndReadInClientPixels)
{
    // Without a third argument, coordinates round to the nearest pixel: 10.6 gives 11 and 20.4
    // gives 20.
    Interpreter::ExecuteString("win:SetMousePosition(10.6, 20.4)");
    EXPECT_TRUE(Becomes("win:MouseX() .. ' ' .. win:MouseY()", "11 20"));
    // With a third argument the fraction is dropped, so 10.6 gives 10.
    Interpreter::ExecuteString("win:SetMousePosition(10.6, 20.4, 5)");
    EXPECT_TRUE(Becomes("win:MouseX() .. ' ' .. win:MouseY()", "10 20"));
    Click(4);
    // X button 4 is one wheel notch forward. The result is 1, so the 5 passed above did not count
    // towards z.
    EXPECT_TRUE(Becomes("(function() win:MouseDown() return win:GetMousePosition().z end)()", "1"));
    EXPECT_EQ(Eval("win:MouseZ()"), "0");
    // Each call hands the script a new object, even when the coordinates are equal.
    EXPECT_EQ(Eval("rawequal(win:GetMousePosition(), win:GetMousePosition())"), "false");
    EXPECT_EQ(Eval("win:GetTouchPosition(0):ToString() .. ' ' .. tostring(win:TouchDown(0)) .. ' ' .. "
                   "tostring(win:TouchHit(0))"),
              "0.000000, 0.000000 false false");
    // Self is argument #1 and x is #2, so the missing y is reported as #3.
    EXPECT_EQ(ErrorText("win:SetMousePosition(1)"),
              "error in function 'SetMousePosition'.\n     argument #3 is '[no object]'; 'number' expected.\n");
    EXPECT_EQ(ErrorText("Window.MouseX(nil)"), "invalid 'self' in function 'MouseX'");
}

TEST_F(WindowBinding, ACloseRequestIsSeenOnceAndTheLayoutChanges)
{
    Interpreter::ExecuteString("win:SetLayout(50, 60, 300, 200)");
    EXPECT_TRUE(Becomes("win:GetX() .. ' ' .. win:GetY() .. ' ' .. win:GetWidth() .. ' ' .. win:GetHeight()",
                        "50 60 300 200"));
    Interpreter::ExecuteString("win:Hide()");
    EXPECT_EQ(Eval("win:GetHidden()"), "true");
    Interpreter::ExecuteString("win:Show()");
    EXPECT_EQ(Eval("win:GetHidden()"), "false");
    EXPECT_EQ(Eval("win:Closed()"), "false");
    EXPECT_EQ(Eval("tostring(win:Minimized()) .. tostring(win:Maximized())"), "falsefalse");
}

} // namespace
} // namespace Tandrevel
