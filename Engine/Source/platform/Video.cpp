#include "platform/Video.h"

#include "platform/System.h"

#include <SDL.h>

#include <cstring>

namespace Tandrevel
{

bool Video::Start()
{
    static bool started = false;
    if (started)
        return true;
    // Ctrl+C and kill must still end the program, not become a quit event nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that gives a window the focus is a click like any other.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        System::Print(std::string("Error: Failed to start video: ") + SDL_GetError());
        return false;
    }
    started = true;
    return true;
}

bool Video::IsVirtual()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

} // namespace Tandrevel
