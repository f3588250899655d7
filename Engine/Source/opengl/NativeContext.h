#pragma once

#include <cstdint>

struct SDL_Window;

namespace Tandrevel
{

// The one place that calls SDL's OpenGL functions: native contexts, which one is current, buffer
// swaps and the swap interval. The engine's contexts and the driver's start-up work through it.
class NativeContext
{
public:
    // Buffer swaps made so far; tests read it to order their checks against a swap.
    static int32_t swapcount;

    // A context for the window, made current by SDL. Major 0 asks for no version (the plain
    // context that loads the entry points); otherwise the version is asked for, forward-
    // compatible above 2 and with no profile. With share it shares objects with the thread's
    // current context. The context attributes are put back afterwards, and any error SDL's own
    // calls left behind is cleared, so the engine's checks see only the engine's errors.
    // Null when SDL cannot make it.
    static void* Create(SDL_Window* window, int32_t major, int32_t minor, bool share);
    // A null context leaves none current.
    static bool MakeCurrent(SDL_Window* window, void* context);
    static void* GetCurrent();
    static SDL_Window* GetCurrentWindow();
    static void Delete(void* context);
    static void Swap(SDL_Window* window);
    // Refusals are ignored: under Xvfb SDL refuses any interval.
    static void SetSwapInterval(int32_t interval);
    static int32_t GetSwapInterval();
    // Whether a hidden window of 320 x 240 with that many samples and a context of the version
    // sharing with the current one can be made. Both are destroyed again; the window attributes
    // are put back, and no context is current afterwards.
    static bool TryMultisample(int32_t samples, int32_t major, int32_t minor);
};

} // namespace Tandrevel
