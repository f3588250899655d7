#include "opengl/NativeContext.h"

#include <GL/glew.h>
#include <SDL.h>

namespace Tandrevel
{

int32_t NativeContext::swapcount = 0;

namespace
{

// The context attributes that Create sets, kept to be put back afterwards.
constexpr SDL_GLattr ContextAttributes[] = {SDL_GL_CONTEXT_MAJOR_VERSION, SDL_GL_CONTEXT_MINOR_VERSION,
                                            SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_PROFILE_MASK,
                                            SDL_GL_SHARE_WITH_CURRENT_CONTEXT};
constexpr int ContextAttributeCount = int(sizeof(ContextAttributes) / sizeof(ContextAttributes[0]));

} // namespace

void* NativeContext::Create(SDL_Window* window, int32_t major, int32_t minor, bool share)
{
    if (!window)
        return nullptr;
    int saved[ContextAttributeCount] = {};
    for (int i = 0; i < ContextAttributeCount; ++i)
        SDL_GL_GetAttribute(ContextAttributes[i], &saved[i]);
    if (major > 0)
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, major > 2 ? SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    for (int i = 0; i < ContextAttributeCount; ++i)
        SDL_GL_SetAttribute(ContextAttributes[i], saved[i]);
    if (!context)
        return nullptr;
    // SDL's own calls may leave an error behind (on EGL, a context below 3.0 leaves
    // GL_INVALID_ENUM); it is not the engine's. glGetError is a GL 1.1 entry point, there
    // before GLEW has loaded anything.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    return context;
}

bool NativeContext::MakeCurrent(SDL_Window* window, void* context)
{
    return SDL_GL_MakeCurrent(context ? window : nullptr, context) == 0;
}

void* NativeContext::GetCurrent()
{
    return SDL_GL_GetCurrentContext();
}

SDL_Window* NativeContext::GetCurrentWindow()
{
    return SDL_GL_GetCurrentWindow();
}

void NativeContext::Delete(void* context)
{
    if (context)
        SDL_GL_DeleteContext(context);
}

void NativeContext::Swap(SDL_Window* window)
{
    SDL_GL_SwapWindow(window);
    ++swapcount;
}

void NativeContext::SetSwapInterval(int32_t interval)
{
    SDL_GL_SetSwapInterval(interval);
}

int32_t NativeContext::GetSwapInterval()
{
    return SDL_GL_GetSwapInterval();
}

bool NativeContext::TryMultisample(int32_t samples, int32_t major, int32_t minor)
{
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // Every window of the engine is single-sampled.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    if (!window)
        return false;
    void* context = Create(window, major, minor, true);
    MakeCurrent(nullptr, nullptr);
    Delete(context);
    SDL_DestroyWindow(window);
    // SDL's EGL back end (the offscreen driver) makes every new context with the configuration it
    // chose for the last window made: after the probe that is a multisampled one, which no window
    // made before the driver started matches. A single-sampled window chooses it back.
    SDL_DestroyWindow(SDL_CreateWindow("", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN));
    return context != nullptr;
}

} // namespace Tandrevel
