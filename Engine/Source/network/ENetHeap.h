#pragma once

#include <algorithm>
#include <cstddef>

namespace Tandrevel
{

// ENet takes every allocation through the functions it is started with: from the moment the
// engine library loads, these. Each allocation is charged to the account open on its thread when
// it was made (or to none) and given back to that account when ENet frees it, so that what ENet
// holds for a connection is known exactly, as the heap counts it, without walking ENet's lists.
class ENetHeap
{
    // The account and the charge, kept before the bytes ENet is given; the charge is never 0.
    static constexpr size_t Record = 16;
    // An allocation charged to none keeps only a charge of 0 before its bytes, where a charged one
    // keeps its charge: most of ENet's allocations (all of what is sent) take 8 bytes more than
    // they ask for rather than 16, and ENet's records need no more than 8-byte alignment.
    static constexpr size_t Note = 8;

public:
    // What ENet holds for one owner, and the sum of the owner's host it also counts in.
    struct Account
    {
        size_t bytes = 0;
        size_t* total = nullptr;
    };

    // The bytes a charged allocation of this many bytes by ENet takes of the heap (one charged to
    // none takes no more): the record kept before it here, and the C library's chunk header and
    // rounding (16-byte steps, 32 bytes at least). The engine's heap settings map no block under
    // 32 MB on its own, and none of ENet's is that large; a sanitizer's allocator counts only the
    // bytes asked for, fewer.
    static constexpr size_t Cost(size_t bytes)
    {
        return std::max<size_t>(32, (bytes + Record + 8 + 15) / 16 * 16);
    }
    // The most an allocation takes beyond the bytes asked for.
    static constexpr size_t Rounding = Record + 8 + 15;

    // From now on ENet's allocations on this thread are charged to the account, as long as they
    // take no more than budget bytes between them; an allocation past that, and every one after
    // it, to none. Close charges none from now on.
    static void Open(Account* account, size_t budget);
    static void Close();

private:
    static void* Allocate(size_t bytes);
    // An allocation charged to the open account, or to none past its budget; apart, so that the
    // short path saves nothing for it.
    [[gnu::noinline]] static void* Charge(size_t bytes);
    static void Free(void* memory);
    friend struct ENetHeapStart;
};

} // namespace Tandrevel
