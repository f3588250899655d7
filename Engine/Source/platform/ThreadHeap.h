#pragma once

#include <cstdint>

namespace Tandrevel
{

// The heap bytes each thread holds, counted where they are taken: the engine replaces the C
// library's allocation functions for the whole process (in a sanitizer build, whose allocator
// replaces them already, it counts through the allocator's hooks), so every block counts, those of
// operator new and of every library alike. A block counts its usable size; a thread that frees
// what another took counts it as given back. A scene load measures what it makes by this count
// (LoadBudget).
class ThreadHeap
{
public:
    // What this thread has taken and not given back since it started; it falls below zero on a
    // thread that frees more than it took.
    static int64_t Held();
};

} // namespace Tandrevel
