#pragma once

#include <cstdint>

namespace Tandrevel
{

// The heap bytes a thread takes and gives back while it counts them, counted where they are
// taken: the engine replaces the C library's allocation functions for the whole process (in a
// sanitizer build, whose allocator replaces them already, it counts through the allocator's
// hooks), so every block counts, those of operator new and of every library alike. A block counts
// its usable size; a thread that frees what another took counts it as given back. A scene load
// measures what it makes by this count (LoadBudget). A thread counts only while a Counting lives
// on it: outside, an allocation pays one check.
class ThreadHeap
{
public:
    // Counts this thread's heap for its lifetime; nested ones count as one.
    class Counting
    {
    public:
        Counting();
        ~Counting();
        Counting(const Counting&) = delete;
        Counting& operator=(const Counting&) = delete;
    };

    // What this thread has taken and not given back while it counted; it falls below zero where
    // the thread freed more than it took.
    static int64_t Held();
};

} // namespace Tandrevel
