#pragma once

#include <cstdint>

namespace Tandrevel
{

// Counts the glTexImage2D calls the engine makes: the test program defines the GL entry point
// itself, counts each call and passes it on to the GL library.
struct TexImageCounter
{
    static int64_t calls;
};

} // namespace Tandrevel
