#pragma once

#include <cstdint>

namespace Tandrevel
{

// Counts the engine's calls of a set of GL entry points: the test program defines them itself,
// counts each call and passes it on to the GL library. The set holds glTexImage2D and glGetError,
// each counted on its own too, and the calls every frame and pass begins with (errors, state,
// clears, viewport, texture binds), so a stretch of code that makes none of them touched no GL
// state.
struct GLCallCounter
{
    static int64_t teximages;
    static int64_t errorchecks;
    static int64_t calls;
};

} // namespace Tandrevel
