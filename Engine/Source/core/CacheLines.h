#pragma once

#include <type_traits>

namespace Tandrevel
{

// Asks the processor for memory before it is read: a step whose reads lie far apart, each
// found only when the one before it arrives, gets its lines together this way.
class CacheLines
{
public:
    // Every line that holds a byte from begin up to end. Always inlined, and so should be any
    // function of these requests alone: such a function reads and writes nothing the compiler
    // counts, and it drops a call of one whose result goes unused.
    [[gnu::always_inline]] static void Fetch(const void* begin, const void* end)
    {
        const char* line = static_cast<const char*>(begin);
        const char* last = static_cast<const char*>(end);
        for (; line < last; line += 64)
            __builtin_prefetch(line);
        __builtin_prefetch(last - 1);
    }
    // Every line of one value: never a pointer, whose reader would take it for what it points to.
    template <class T> [[gnu::always_inline]] static void Fetch(const T& value)
    {
        static_assert(!std::is_pointer_v<T>, "for what a pointer points to, give Fetch its range");
        Fetch(&value, &value + 1);
    }
};

} // namespace Tandrevel
