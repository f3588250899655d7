#include "platform/ThreadHeap.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TANDREVEL_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TANDREVEL_SANITIZED_HEAP 1
#endif
#endif

namespace Tandrevel
{

namespace
{

thread_local int64_t held = 0;
thread_local int32_t counting = 0;

} // namespace

ThreadHeap::Counting::Counting()
{
    ++counting;
}

ThreadHeap::Counting::~Counting()
{
    --counting;
}

int64_t ThreadHeap::Held()
{
    return held;
}

} // namespace Tandrevel

#ifdef TANDREVEL_SANITIZED_HEAP

// The sanitizer's allocator replaces the C library's and calls hooks on every block it hands out
// and takes back; their runtime has these, and GCC ships no header that declares them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*taken)(const volatile void*, size_t),
                                                         void (*given)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace Tandrevel
{

namespace
{

void Taken(const volatile void*, size_t bytes)
{
    if (counting)
        held += int64_t(bytes);
}

void Given(const volatile void* block)
{
    if (counting)
        held -= int64_t(__sanitizer_get_allocated_size(block));
}

[[maybe_unused]] const int hooks = __sanitizer_install_malloc_and_free_hooks(Taken, Given);

} // namespace

} // namespace Tandrevel

#else

// The C library's allocation functions, replaced for the whole process: each counts what it hands
// out or takes back (the block's usable size) and goes on to the C library's own. Every other
// allocator of the process (operator new, the libraries' own) reaches the heap through them.
extern "C"
{

void* __libc_malloc(size_t bytes) noexcept;
void* __libc_calloc(size_t count, size_t bytes) noexcept;
void* __libc_realloc(void* block, size_t bytes) noexcept;
void* __libc_memalign(size_t alignment, size_t bytes) noexcept;
void* __libc_valloc(size_t bytes) noexcept;
void* __libc_pvalloc(size_t bytes) noexcept;
void __libc_free(void* block) noexcept;

}

namespace Tandrevel
{

namespace
{

void* HeapTaken(void* block)
{
    if (counting && block)
        held += int64_t(malloc_usable_size(block));
    return block;
}

void HeapGiven(void* block)
{
    if (counting && block)
        held -= int64_t(malloc_usable_size(block));
}

} // namespace

} // namespace Tandrevel

using Tandrevel::HeapGiven;
using Tandrevel::HeapTaken;

extern "C"
{

void* malloc(size_t bytes) noexcept
{
    return HeapTaken(__libc_malloc(bytes));
}

void* calloc(size_t count, size_t bytes) noexcept
{
    return HeapTaken(__libc_calloc(count, bytes));
}

void* realloc(void* block, size_t bytes) noexcept
{
    const int64_t before = Tandrevel::counting && block ? int64_t(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, bytes);
    // A failed reallocation keeps the block; a size of 0 frees it.
    if (moved || bytes == 0)
        Tandrevel::held -= before;
    return moved ? HeapTaken(moved) : nullptr;
}

void* reallocarray(void* block, size_t count, size_t bytes) noexcept
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, bytes, &total))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void* memalign(size_t alignment, size_t bytes) noexcept
{
    return HeapTaken(__libc_memalign(alignment, bytes));
}

void* aligned_alloc(size_t alignment, size_t bytes) noexcept
{
    return HeapTaken(__libc_memalign(alignment, bytes));
}

int posix_memalign(void** result, size_t alignment, size_t bytes) noexcept
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    void* block = __libc_memalign(alignment, bytes);
    if (!block)
        return ENOMEM;
    *result = HeapTaken(block);
    return 0;
}

void* valloc(size_t bytes) noexcept
{
    return HeapTaken(__libc_valloc(bytes));
}

void* pvalloc(size_t bytes) noexcept
{
    return HeapTaken(__libc_pvalloc(bytes));
}

void free(void* block) noexcept
{
    HeapGiven(block);
    __libc_free(block);
}

}

#endif
