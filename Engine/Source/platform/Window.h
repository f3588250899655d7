#pragma once

#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/iVec2.h"
#include "core/iVec4.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace Tandrevel
{

class Context;

// A top-level desktop window with the keyboard and mouse state gathered from its events.
// There is no separate message loop: the queries that report input process the pending
// events first. Mouse-button, size and close events also go to the EventQueue.
// Nothing derives from it: a call through a Window pointer is a direct call, and the key and
// button queries below are read in line while nothing is pending and the system was asked for
// its events less than a millisecond ago.
class Window final : public Object
{
public:
    // Style flags; 4 and 8 are unused.
    static constexpr int32_t Titlebar = 1;
    static constexpr int32_t Resizable = 2;
    static constexpr int32_t Center = 16;
    static constexpr int32_t Hidden = 32;
    static constexpr int32_t FullScreen = 64;
    static constexpr int32_t Fullscreen = 64;
    static constexpr int32_t VRDisplay = 128;

    // The native window: an SDL window with OpenGL support.
    SDL_Window* hwnd = nullptr;
    // Whether this window has shown the cursor. The cursor is one switch for the process, so
    // each window hides or shows it at most once in a row.
    bool mousevisible = true;
    // Width and height of the display mode this window asks for in full screen.
    iVec2 displaymode;
    int32_t style = 0;
    bool minimized = false;
    bool maximized = false;
    // Set by a close request, cleared when Closed reports it.
    bool closerequested = false;
    // Indexed by key code: held, and pressed since KeyHit last read it. One byte each, 1 for true.
    bool keydown[256] = {};
    bool keyhit[256] = {};
    // Indexed by button 1 to 5; entry 0 is unused.
    bool mousedown[6] = {};
    bool mousehit[6] = {};
    // The native window was made by someone else: it is neither destroyed nor fed events here.
    bool wrapped = false;
    std::string title;
    // The drawing context the graphics layer makes for this window; destroyed with it.
    Context* context = nullptr;
    // Sum of the mouse-wheel notches received.
    int32_t wheel = 0;

    // Width and height are the outer size, frame included. Null, after printing why, when the
    // display lacks the full-screen mode, the window cannot be made, or a head-mounted display
    // is asked for and none can be attached.
    static Window* Create(const std::string& title = "Tandrevel", int32_t x = 0, int32_t y = 0,
                          int32_t width = 1024, int32_t height = 768, int32_t style = Titlebar);
    // Top-left corner of a width by height window centred on a display whose bounds (x, y,
    // width, height) are in desktop coordinates: a display need not start at the origin.
    static iVec2 CenteredPosition(const iVec4& display, int32_t width, int32_t height);
    // Wraps a window another program made, by its X11 window id.
    static Window* Create(unsigned long nativewindow);
    static Window* GetCurrent();

    ~Window() noexcept(false) override;
    std::string GetClassName() override;
    // {title="Main",shape=_{0,0,1024,768}}
    std::string Debug() override;

    virtual bool GetHidden();
    virtual void Show();
    virtual void Hide();
    // The outer rectangle in screen coordinates.
    virtual int32_t GetX();
    virtual int32_t GetY();
    virtual int32_t GetWidth();
    virtual int32_t GetHeight();
    virtual int32_t GetClientWidth();
    virtual int32_t GetClientHeight();
    // Moves and sizes the outer rectangle, then restores the window. In full screen it
    // changes the display mode instead, when the display has that size.
    virtual void SetLayout(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual void Minimize();
    virtual void Maximize();
    virtual void Restore();
    virtual bool Minimized();
    virtual bool Maximized();
    // True once per close request.
    virtual bool Closed();
    virtual bool Active();
    // Raises the window, gives it the keyboard focus and makes it the current window.
    virtual void Activate();
    // Keys 0 to 255; any other index is false and changes nothing.
    virtual bool KeyDown(int32_t key) { return Held(keydown, ValidKey(key), uint32_t(key)); }
    // True once per press.
    virtual bool KeyHit(int32_t key) { return TakeHit(keyhit, ValidKey(key), uint32_t(key)); }
    virtual void FlushKeys();
    virtual void HideMouse();
    virtual void ShowMouse();
    // Client coordinates, truncated; z is unused.
    virtual void SetMousePosition(float x, float y, float z);
    // Client coordinates, rounded half up.
    virtual void SetMousePosition(float x, float y);
    // The cursor in client coordinates (also outside the window), and the wheel sum as z.
    virtual Vec3 GetMousePosition();
    // Buttons 1 to 5; any other index is false and changes nothing.
    virtual bool MouseDown(int32_t button) { return Held(mousedown, ValidButton(button), uint32_t(button)); }
    // True once per press.
    virtual bool MouseHit(int32_t button) { return TakeHit(mousehit, ValidButton(button), uint32_t(button)); }
    virtual int32_t MouseX();
    virtual int32_t MouseY();
    virtual int32_t MouseZ();
    virtual void FlushMouse();
    // The end of a frame (Context::Sync): the next query of any window asks the system for its
    // events however little time passed since the last ask. From any thread.
    static void EndFrame();
    // There is no touch input on this platform.
    virtual Vec2 GetTouchPosition(int32_t index);
    virtual bool TouchDown(int32_t index);
    virtual bool TouchHit(int32_t index);

private:
    static Window* current;
    // Whether SDL's queue may hold events: set whenever an event enters it, from any thread;
    // cleared by the query that empties the queue.
    static inline std::atomic<bool> eventspending{true};
    // Asking the system for its events (an X round trip and more) is what a query costs: a query
    // asks when the last ask is a millisecond old, so that every query sees what reached the system
    // a millisecond before it in any loop (frames, waits, sleeps or none), and the others read
    // what the last ask gathered. The time of the next ask, on a steady clock of the windows'
    // own: the game clock may be a test's. Atomic only so that EndFrame may come from any thread.
    static constexpr std::chrono::steady_clock::duration AskInterval = std::chrono::milliseconds(1);
    static inline std::atomic<std::chrono::steady_clock::rep> nextask{0};

    Window() = default;
    // Compared and indexed unsigned: a negative number is out of range as a large one is.
    static bool ValidKey(int32_t key) { return uint32_t(key) <= 255; }
    static bool ValidButton(int32_t button) { return uint32_t(button) - 1 < 5; }
    // What every query that reports input does first: processes the messages when any may wait.
    void TakeEvents()
    {
        if (eventspending.load(std::memory_order_relaxed) || AskDue(Now())) [[unlikely]]
            ProcessMessages();
    }
    static std::chrono::steady_clock::rep Now()
    {
        return std::chrono::steady_clock::now().time_since_epoch().count();
    }
    static bool AskDue(std::chrono::steady_clock::rep now)
    {
        return now >= nextask.load(std::memory_order_relaxed);
    }
    // Asks the system for its events when the ask is due; whether it asked.
    static bool PumpSystemEvents();
    // A held flag, false for an index out of range.
    bool Held(const bool* flags, bool valid, uint32_t index)
    {
        TakeEvents();
        return valid && flags[index];
    }
    // A hit flag, cleared as it is read; false for an index out of range, which changes nothing.
    bool TakeHit(bool* flags, bool valid, uint32_t index)
    {
        TakeEvents();
        if (!valid)
            return false;
        bool hit = flags[index];
        flags[index] = false;
        return hit;
    }
    // Hands every pending event of the process to the window it belongs to. Nothing for a
    // wrapped window: its owner handles its events.
    void ProcessMessages();
    // Marks SDL's queue as holding events; SDL calls it as each event is queued.
    static int MarkEventQueued(void*, SDL_Event*);
    void Handle(const SDL_Event& event);
    // Reports a change of the client size or of the minimised or maximised state.
    void UpdateSize();
    iVec2 GetCursor();

    // What the last WindowSize event (or the creation) reported.
    iVec2 reportedsize;
    int32_t reportedkind = 0;
};

} // namespace Tandrevel
