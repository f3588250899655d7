#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Tandrevel
{

// Real input on an X display through XTest, as a user would give it, for the tests that run on a
// private Xvfb server (Tools/xvfb-test.sh). The display is the test's to open and close.
class XTestInput
{
protected:
    Display* display = nullptr;

    // Asks again until the condition holds, for at most the given seconds. The X server and the
    // program deliver input asynchronously; a condition that never holds fails the test.
    static bool WaitUntil(const std::function<bool()>& condition, int seconds = 5)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The tries are a loop that sleeps between its looks and draws no frame, as a program's
        // own wait may be: the windows' queries must see the input all the same.
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    KeyCode Code(KeySym symbol)
    {
        KeyCode code = XKeysymToKeycode(display, symbol);
        EXPECT_NE(code, 0) << XKeysymToString(symbol) << " is not on the server's keyboard";
        return code;
    }

    void Key(KeyCode code, bool down)
    {
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
        XSync(display, False);
    }

    void Button(unsigned int button, bool down)
    {
        XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
        XSync(display, False);
    }

    void Click(unsigned int button)
    {
        Button(button, true);
        Button(button, false);
    }

    void MovePointer(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }

    void PointerOnScreen(int& x, int& y)
    {
        ::Window root, child;
        int windowx, windowy;
        unsigned int mask;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowx, &windowy, &mask);
    }
};

} // namespace Tandrevel
