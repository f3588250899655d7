#include "platform/Window.h"

#include "core/Math.h"
#include "core/String.h"
#include "graphics/Context.h"
#include "graphics/VR.h"
#include "platform/Event.h"
#include "platform/EventQueue.h"
#include "platform/Key.h"
#include "platform/System.h"
#include "platform/Video.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

namespace Tandrevel
{

Window* Window::current = nullptr;

namespace
{

// The windows that receive events, by SDL window id. SDL has one event queue for the process:
// events of any other id (a released window, a wrapped one) are dropped.
std::map<uint32_t, Window*> windows;

// Size kinds of a WindowSize change, as the window's state at that moment.
constexpr int32_t RestoredKind = 0;
constexpr int32_t MinimizedKind = 1;
constexpr int32_t MaximizedKind = 2;

struct Borders
{
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// The frame around the client area; none where SDL cannot tell (no window manager).
Borders GetBorders(SDL_Window* window)
{
    Borders borders;
    if (SDL_GetWindowBordersSize(window, &borders.top, &borders.left, &borders.bottom, &borders.right) != 0)
        return Borders();
    return borders;
}

// Places and sizes the client area inside the outer rectangle x, y, width, height. Computed
// wide, then clamped: extreme rectangles must not overflow.
void PlaceClientArea(SDL_Window* window, const Borders& borders, int32_t x, int32_t y, int32_t width,
                     int32_t height)
{
    SDL_SetWindowPosition(window, Math::ToInt(double(x) + borders.left), Math::ToInt(double(y) + borders.top));
    SDL_SetWindowSize(window, std::max(1, Math::ToInt(double(width) - borders.left - borders.right)),
                      std::max(1, Math::ToInt(double(height) - borders.top - borders.bottom)));
}

// The display mode of exactly width by height at 4 bytes per pixel, if the display lists one.
bool FindFullScreenMode(int32_t width, int32_t height, SDL_DisplayMode& found)
{
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i)
    {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) == 0 && mode.w == width && mode.h == height &&
            SDL_BYTESPERPIXEL(mode.format) == 4)
        {
            found = mode;
            return true;
        }
    }
    return false;
}

// Virtual-key codes of the keys that are found by their position on the keyboard. Codes
// that the Key table does not name are written as numbers, with the key's name beside them.
constexpr std::pair<SDL_Scancode, int32_t> PositionKeys[] = {
    {SDL_SCANCODE_0, Key::D0},
    {SDL_SCANCODE_RETURN, Key::Enter},
    {SDL_SCANCODE_ESCAPE, Key::Escape},
    {SDL_SCANCODE_BACKSPACE, Key::BackSpace},
    {SDL_SCANCODE_TAB, Key::Tab},
    {SDL_SCANCODE_SPACE, Key::Space},
    {SDL_SCANCODE_MINUS, Key::Subtract},
    {SDL_SCANCODE_EQUALS, Key::Equals},
    {SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket},
    {SDL_SCANCODE_RIGHTBRACKET, Key::CloseBracket},
    {SDL_SCANCODE_BACKSLASH, Key::Backslash},
    {SDL_SCANCODE_NONUSHASH, Key::Backslash},
    {SDL_SCANCODE_SEMICOLON, Key::Semicolon},
    {SDL_SCANCODE_APOSTROPHE, Key::Quotes},
    {SDL_SCANCODE_GRAVE, Key::Tilde},
    {SDL_SCANCODE_COMMA, Key::Comma},
    {SDL_SCANCODE_PERIOD, Key::Period},
    {SDL_SCANCODE_SLASH, Key::Slash},
    {SDL_SCANCODE_CAPSLOCK, Key::CapsLock},
    {SDL_SCANCODE_PRINTSCREEN, 44}, // print screen
    {SDL_SCANCODE_SCROLLLOCK, 145}, // scroll lock
    {SDL_SCANCODE_PAUSE, 19},       // pause
    {SDL_SCANCODE_INSERT, Key::Insert},
    {SDL_SCANCODE_HOME, Key::Home},
    {SDL_SCANCODE_PAGEUP, Key::PageUp},
    {SDL_SCANCODE_DELETE, Key::Delete},
    {SDL_SCANCODE_END, Key::End},
    {SDL_SCANCODE_PAGEDOWN, Key::PageDown},
    {SDL_SCANCODE_RIGHT, Key::Right},
    {SDL_SCANCODE_LEFT, Key::Left},
    {SDL_SCANCODE_DOWN, Key::Down},
    {SDL_SCANCODE_UP, Key::Up},
    {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock},
    {SDL_SCANCODE_KP_DIVIDE, Key::NumPadDivide},
    {SDL_SCANCODE_KP_MULTIPLY, Key::NumPadMultiply},
    {SDL_SCANCODE_KP_MINUS, Key::NumPadSubtract},
    {SDL_SCANCODE_KP_PLUS, Key::NumPadAddition},
    {SDL_SCANCODE_KP_ENTER, Key::Enter},
    {SDL_SCANCODE_KP_0, Key::NumPad0},
    {SDL_SCANCODE_KP_PERIOD, Key::NumPadPeriod},
    {SDL_SCANCODE_NONUSBACKSLASH, 226}, // the extra key beside left Shift
    {SDL_SCANCODE_APPLICATION, 93},     // menu
    {SDL_SCANCODE_MENU, 93},            // menu
    {SDL_SCANCODE_EXECUTE, 43},         // execute
    {SDL_SCANCODE_HELP, 47},            // help
    {SDL_SCANCODE_SELECT, 41},          // select
    {SDL_SCANCODE_CANCEL, 3},           // cancel
    {SDL_SCANCODE_CLEAR, 12},           // clear
    {SDL_SCANCODE_SEPARATOR, 108},      // keypad separator
    {SDL_SCANCODE_CRSEL, 247},          // cursor select
    {SDL_SCANCODE_EXSEL, 248},          // extend selection
    {SDL_SCANCODE_LANG1, 21},           // Hangul
    {SDL_SCANCODE_LANG2, 25},           // Hanja
    {SDL_SCANCODE_SLEEP, 95},           // sleep
    {SDL_SCANCODE_LCTRL, Key::ControlKey},
    {SDL_SCANCODE_RCTRL, Key::ControlKey},
    {SDL_SCANCODE_LSHIFT, Key::Shift},
    {SDL_SCANCODE_RSHIFT, Key::Shift},
    {SDL_SCANCODE_LALT, Key::Alt},
    {SDL_SCANCODE_RALT, Key::Alt},
    {SDL_SCANCODE_LGUI, Key::WindowsKey},
    {SDL_SCANCODE_RGUI, 92},          // right Windows key
    {SDL_SCANCODE_MUTE, 173},         // volume mute
    {SDL_SCANCODE_AUDIOMUTE, 173},    // volume mute
    {SDL_SCANCODE_VOLUMEDOWN, 174},   // volume down
    {SDL_SCANCODE_VOLUMEUP, 175},     // volume up
    {SDL_SCANCODE_AUDIONEXT, 176},    // next track
    {SDL_SCANCODE_AUDIOPREV, 177},    // previous track
    {SDL_SCANCODE_AUDIOSTOP, 178},    // stop
    {SDL_SCANCODE_AUDIOPLAY, 179},    // play or pause
    {SDL_SCANCODE_MAIL, 180},         // mail
    {SDL_SCANCODE_MEDIASELECT, 181},  // media select
    {SDL_SCANCODE_COMPUTER, 182},     // first application
    {SDL_SCANCODE_CALCULATOR, 183},   // second application
    {SDL_SCANCODE_AC_BACK, 166},      // browser back
    {SDL_SCANCODE_AC_FORWARD, 167},   // browser forward
    {SDL_SCANCODE_AC_REFRESH, 168},   // browser refresh
    {SDL_SCANCODE_AC_STOP, 169},      // browser stop
    {SDL_SCANCODE_AC_SEARCH, 170},    // browser search
    {SDL_SCANCODE_AC_BOOKMARKS, 171}, // browser favourites
    {SDL_SCANCODE_AC_HOME, 172},      // browser home
};

// The virtual-key code of a key by its position, 0 for a key that has none. Letters and
// digits are looked up by their keycode first (KeyCode), so their positions only decide them
// on layouts where the key types something else (the digit row of a French keyboard).
int32_t ScancodeKey(SDL_Scancode scancode)
{
    static const std::array<uint8_t, SDL_NUM_SCANCODES> codes = []
    {
        std::array<uint8_t, SDL_NUM_SCANCODES> table{};
        auto range = [&](SDL_Scancode first, SDL_Scancode last, int32_t code)
        {
            for (int scancode = first; scancode <= last; ++scancode)
                table[scancode] = uint8_t(code + (scancode - first));
        };
        range(SDL_SCANCODE_A, SDL_SCANCODE_Z, Key::A);
        range(SDL_SCANCODE_1, SDL_SCANCODE_9, Key::D1);
        range(SDL_SCANCODE_F1, SDL_SCANCODE_F12, Key::F1);
        range(SDL_SCANCODE_F13, SDL_SCANCODE_F24, 124); // F13 to F24
        range(SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_9, Key::NumPad1);
        for (auto [scancode, code] : PositionKeys)
            table[scancode] = uint8_t(code);
        return table;
    }();
    return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? codes[scancode] : 0;
}

// The key's virtual-key code, or 0 for a key that has none. Letters and digits follow the
// keyboard layout, as the virtual-key codes do, and so does SDL's keycode.
int32_t KeyCode(const SDL_Keysym& key)
{
    if (key.sym >= SDLK_a && key.sym <= SDLK_z)
        return Key::A + (key.sym - SDLK_a);
    if (key.sym >= SDLK_0 && key.sym <= SDLK_9)
        return Key::D0 + (key.sym - SDLK_0);
    return ScancodeKey(key.scancode);
}

// The window's number of an SDL mouse button, or 0. SDL numbers middle 2 and right 3, and
// its first extra button is the window's 5.
int32_t ButtonNumber(uint8_t button)
{
    switch (button)
    {
    case SDL_BUTTON_LEFT:
        return Key::LButton;
    case SDL_BUTTON_RIGHT:
        return Key::RButton;
    case SDL_BUTTON_MIDDLE:
        return Key::MButton;
    case SDL_BUTTON_X1:
        return Key::XButton1;
    case SDL_BUTTON_X2:
        return Key::XButton2;
    default:
        return 0;
    }
}

// The id of the window an event belongs to; 0 for events of no window (quit requests, which
// the program decides for itself through Closed).
uint32_t EventWindow(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_WINDOWEVENT:
        return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return event.key.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return event.button.windowID;
    case SDL_MOUSEWHEEL:
        return event.wheel.windowID;
    default:
        return 0;
    }
}

} // namespace

iVec2 Window::CenteredPosition(const iVec4& display, int32_t width, int32_t height)
{
    // Computed wide, then clamped: no size can overflow it.
    return iVec2(Math::ToInt(display.x + (double(display.z) - width) / 2),
                 Math::ToInt(display.y + (double(display.w) - height) / 2));
}

Window* Window::Create(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t style)
{
    if (!Video::Start())
        return nullptr;
    std::string caption = title.empty() ? System::AppName : title;
    if (style & Center)
    {
        SDL_Rect screen;
        if (SDL_GetDisplayBounds(0, &screen) == 0)
        {
            iVec2 corner = CenteredPosition(iVec4(screen.x, screen.y, screen.w, screen.h), width, height);
            x = corner.x;
            y = corner.y;
        }
    }

    Uint32 flags = SDL_WINDOW_OPENGL;
    SDL_DisplayMode mode;
    if (style & FullScreen)
    {
        x = 0;
        y = 0;
        if (!FindFullScreenMode(width, height, mode))
        {
            System::Print("Error: The display has no " + String(width) + "x" + String(height) + " mode.");
            return nullptr;
        }
        // Made hidden so that it switches to exactly this mode when shown.
        flags |= SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN;
    }
    else
    {
        if (!(style & Titlebar))
            flags |= SDL_WINDOW_BORDERLESS;
        if (style & Resizable)
            flags |= SDL_WINDOW_RESIZABLE;
        flags |= (style & Hidden) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    }

    // The OpenGL library stays loaded for the rest of the run once a window has asked for it:
    // SDL would unload it with the last window, leaving the renderer's function pointers
    // pointing into an unmapped driver should the program open another window.
    static bool glloaded = false;
    if (!glloaded)
        glloaded = SDL_GL_LoadLibrary(nullptr) == 0;
    // Multisampling comes from the renderer's offscreen buffers, not the default framebuffer.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    SDL_Window* native = SDL_CreateWindow(caption.c_str(), x, y, width, height, flags);
    if (!native)
    {
        System::Print(std::string("Error: Failed to create window: ") + SDL_GetError());
        return nullptr;
    }

    Window* window = new Window;
    window->hwnd = native;
    window->title = title;
    window->style = style;
    if (style & FullScreen)
    {
        window->displaymode = iVec2(width, height);
        SDL_SetWindowDisplayMode(native, &mode);
        SDL_ShowWindow(native);
    }
    else
    {
        // SDL sizes and places the client area; the given rectangle is the outer one.
        Borders borders = GetBorders(native);
        if (borders.left || borders.top || borders.right || borders.bottom)
        {
            PlaceClientArea(native, borders, x, y, width, height);
        }
    }
    window->reportedsize = iVec2(window->GetClientWidth(), window->GetClientHeight());
    // The watch lives while windows receive events; SDL calls it as each event is queued.
    if (windows.empty())
        SDL_AddEventWatch(MarkEventQueued, nullptr);
    windows[SDL_GetWindowID(native)] = window;
    eventspending = true;

    if (!(style & Hidden))
        window->Activate();
    if ((style & VRDisplay) && !VR::Initialize(window))
    {
        window->Release();
        return nullptr;
    }
    return window;
}

Window* Window::Create(unsigned long nativewindow)
{
    if (!Video::Start())
        return nullptr;
    // So that the graphics layer can make an OpenGL context for it.
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    SDL_Window* native = SDL_CreateWindowFrom(reinterpret_cast<const void*>(uintptr_t(nativewindow)));
    if (!native)
    {
        System::Print(std::string("Error: Failed to wrap window: ") + SDL_GetError());
        return nullptr;
    }
    Window* window = new Window;
    window->hwnd = native;
    window->wrapped = true;
    return window;
}

Window* Window::GetCurrent()
{
    return current;
}

Window::~Window() noexcept(false)
{
    delete context;
    context = nullptr;
    if (hwnd)
    {
        windows.erase(SDL_GetWindowID(hwnd));
        if (windows.empty())
            SDL_DelEventWatch(MarkEventQueued, nullptr);
        // SDL gives a changed display mode back, and leaves a wrapped native window alone.
        SDL_DestroyWindow(hwnd);
        hwnd = nullptr;
    }
    if (current == this)
        current = nullptr;
}

std::string Window::GetClassName()
{
    return "Window";
}

std::string Window::Debug()
{
    return "{title=\"" + title + "\",shape=_{" + String(GetX()) + "," + String(GetY()) + "," +
           String(GetWidth()) + "," + String(GetHeight()) + "}}";
}

void Window::EndFrame()
{
    // A query that asks meanwhile on another thread may put its own next ask back: its ask comes
    // after this, which is all a frame end needs.
    nextask.store(0, std::memory_order_relaxed);
}

bool Window::PumpSystemEvents()
{
    const auto now = Now();
    if (!AskDue(now))
        return false;
    nextask.store(now + AskInterval.count(), std::memory_order_relaxed);
    SDL_PumpEvents();
    return true;
}

int Window::MarkEventQueued(void*, SDL_Event*)
{
    eventspending.store(true, std::memory_order_relaxed);
    return 0;
}

void Window::ProcessMessages()
{
    if (wrapped)
        return;
    // The system is asked first: the events it queues are taken with the rest. An event queued
    // after the flag is cleared sets it again for the next query, except one that another thread
    // pushes while this drain runs: the system calls the watch before the event enters its queue,
    // so it may wait for the next ask (late by at most a millisecond, never lost).
    bool pumped = PumpSystemEvents();
    if (!eventspending.exchange(false) && !pumped)
        return;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    {
        auto it = windows.find(EventWindow(event));
        if (it != windows.end())
            it->second->Handle(event);
    }
}

void Window::Handle(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_KEYDOWN:
    {
        int32_t key = KeyCode(event.key.keysym);
        // Repeats while the key is held change nothing.
        if (key && !keydown[key])
        {
            keydown[key] = true;
            keyhit[key] = true;
        }
        break;
    }
    case SDL_KEYUP:
        if (int32_t key = KeyCode(event.key.keysym))
            keydown[key] = false;
        break;
    case SDL_MOUSEBUTTONDOWN:
    {
        // SDL captures the mouse while a button is held.
        int32_t button = ButtonNumber(event.button.button);
        if (!button)
            break;
        mousedown[button] = true;
        mousehit[button] = true;
        EventQueue::Emit(Event(Event::MouseDown, this, button));
        if (!(SDL_GetWindowFlags(hwnd) & SDL_WINDOW_INPUT_FOCUS))
            SDL_SetWindowInputFocus(hwnd);
        break;
    }
    case SDL_MOUSEBUTTONUP:
    {
        int32_t button = ButtonNumber(event.button.button);
        if (!button)
            break;
        mousedown[button] = false;
        EventQueue::Emit(Event(Event::MouseUp, this, button));
        break;
    }
    case SDL_MOUSEWHEEL:
    {
        // Whole notches of each event count; part of a notch counts for nothing.
        float notches = event.wheel.preciseY;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            notches = -notches;
        wheel += Math::ToInt(notches);
        break;
    }
    case SDL_WINDOWEVENT:
        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            UpdateSize();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Already focused: activating it again could only take the focus back from a
            // window that got it after this event was queued.
            current = this;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            FlushKeys();
            FlushMouse();
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // The window stays open until the program releases it.
            closerequested = true;
            EventQueue::Emit(Event(Event::WindowClose, this));
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

void Window::UpdateSize()
{
    Uint32 flags = SDL_GetWindowFlags(hwnd);
    int32_t kind = (flags & SDL_WINDOW_MINIMIZED)   ? MinimizedKind
                   : (flags & SDL_WINDOW_MAXIMIZED) ? MaximizedKind
                                                    : RestoredKind;
    minimized = kind == MinimizedKind;
    maximized = kind == MaximizedKind;
    iVec2 size(GetClientWidth(), GetClientHeight());
    if (kind == reportedkind && size.x == reportedsize.x && size.y == reportedsize.y)
        return;
    reportedkind = kind;
    reportedsize = size;
    EventQueue::Emit(Event(Event::WindowSize, this, 0, float(size.x), float(size.y)));
}

bool Window::GetHidden()
{
    return (SDL_GetWindowFlags(hwnd) & SDL_WINDOW_SHOWN) == 0;
}

void Window::Show()
{
    SDL_ShowWindow(hwnd);
}

void Window::Hide()
{
    SDL_HideWindow(hwnd);
}

int32_t Window::GetX()
{
    int x = 0;
    SDL_GetWindowPosition(hwnd, &x, nullptr);
    return x - GetBorders(hwnd).left;
}

int32_t Window::GetY()
{
    int y = 0;
    SDL_GetWindowPosition(hwnd, nullptr, &y);
    return y - GetBorders(hwnd).top;
}

int32_t Window::GetWidth()
{
    Borders borders = GetBorders(hwnd);
    return GetClientWidth() + borders.left + borders.right;
}

int32_t Window::GetHeight()
{
    Borders borders = GetBorders(hwnd);
    return GetClientHeight() + borders.top + borders.bottom;
}

int32_t Window::GetClientWidth()
{
    int width = 0;
    SDL_GetWindowSize(hwnd, &width, nullptr);
    return width;
}

int32_t Window::GetClientHeight()
{
    int height = 0;
    SDL_GetWindowSize(hwnd, nullptr, &height);
    return height;
}

void Window::SetLayout(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (style & FullScreen)
    {
        SDL_DisplayMode mode;
        if (!FindFullScreenMode(width, height, mode))
            return;
        displaymode = iVec2(width, height);
        SDL_RestoreWindow(hwnd);
        // Changes the display mode at once while the window is full screen.
        SDL_SetWindowDisplayMode(hwnd, &mode);
        SDL_SetWindowInputFocus(hwnd);
        return;
    }
    PlaceClientArea(hwnd, GetBorders(hwnd), x, y, width, height);
    Restore();
}

void Window::Minimize()
{
    SDL_MinimizeWindow(hwnd);
    minimized = true;
    maximized = false;
}

void Window::Maximize()
{
    SDL_MaximizeWindow(hwnd);
    maximized = true;
    minimized = false;
}

void Window::Restore()
{
    SDL_RestoreWindow(hwnd);
    minimized = false;
    maximized = false;
    SDL_SetWindowInputFocus(hwnd);
}

bool Window::Minimized()
{
    TakeEvents();
    return minimized;
}

bool Window::Maximized()
{
    TakeEvents();
    return maximized;
}

bool Window::Closed()
{
    TakeEvents();
    bool closed = closerequested;
    closerequested = false;
    return closed;
}

bool Window::Active()
{
    TakeEvents();
    return (SDL_GetWindowFlags(hwnd) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void Window::Activate()
{
    SDL_RaiseWindow(hwnd);
    // Raising asks a window manager for the focus; without one only this gives it.
    SDL_SetWindowInputFocus(hwnd);
    current = this;
}

void Window::FlushKeys()
{
    std::fill(std::begin(keydown), std::end(keydown), false);
    std::fill(std::begin(keyhit), std::end(keyhit), false);
}

void Window::HideMouse()
{
    if (!mousevisible)
        return;
    mousevisible = false;
    SDL_ShowCursor(SDL_DISABLE);
}

void Window::ShowMouse()
{
    if (mousevisible)
        return;
    mousevisible = true;
    SDL_ShowCursor(SDL_ENABLE);
}

void Window::SetMousePosition(float x, float y, float)
{
    SDL_WarpMouseInWindow(hwnd, Math::ToInt(x), Math::ToInt(y));
}

void Window::SetMousePosition(float x, float y)
{
    SetMousePosition(Math::Round(x), Math::Round(y), 0.0f);
}

iVec2 Window::GetCursor()
{
    // Brings SDL's record of the pointer up to date when the ask is due, without handing out any
    // events: those the ask queues wait for the next key or button query.
    if (!wrapped)
        PumpSystemEvents();
    int x = 0;
    int y = 0;
    if (Video::IsVirtual())
    {
        SDL_GetMouseState(&x, &y);
        return iVec2(x, y);
    }
    SDL_GetGlobalMouseState(&x, &y);
    int left = 0;
    int top = 0;
    SDL_GetWindowPosition(hwnd, &left, &top);
    return iVec2(x - left, y - top);
}

Vec3 Window::GetMousePosition()
{
    iVec2 cursor = GetCursor();
    return Vec3(float(cursor.x), float(cursor.y), float(wheel));
}

int32_t Window::MouseX()
{
    return GetCursor().x;
}

int32_t Window::MouseY()
{
    return GetCursor().y;
}

int32_t Window::MouseZ()
{
    return 0;
}

void Window::FlushMouse()
{
    std::fill(std::begin(mousedown), std::end(mousedown), false);
    std::fill(std::begin(mousehit), std::end(mousehit), false);
}

Vec2 Window::GetTouchPosition(int32_t)
{
    return Vec2(0.0f, 0.0f);
}

bool Window::TouchDown(int32_t)
{
    return false;
}

bool Window::TouchHit(int32_t)
{
    return false;
}

} // namespace Tandrevel
