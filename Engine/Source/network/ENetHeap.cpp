#include "network/ENetHeap.h"

#include <enet/enet.h>

#include <cstddef>
#include <cstdlib>

namespace Tandrevel
{

// In a namespace of their own: the engine compiles in batches, where short file-local names
// could meet.
namespace HeapCharge
{

// The charge is the record's last word: the word before the bytes, where an allocation charged to
// none keeps its 0.
struct Charged
{
    ENetHeap::Account* account;
    size_t cost;
};
static_assert(sizeof(Charged) == 16 && offsetof(Charged, cost) == 8,
              "the record before each of ENet's charged allocations is 16 bytes, its charge last");

// The account ENet's allocations on this thread are charged to, and what it may still take.
struct Window
{
    ENetHeap::Account* account = nullptr;
    size_t budget = 0;
};
thread_local Window window;

} // namespace HeapCharge

using HeapCharge::Charged;
using HeapCharge::window;

// Before anything in the process asks ENet for memory: what ENet allocated before would come back
// without the record Free reads.
struct ENetHeapStart
{
    ENetHeapStart()
    {
        ENetCallbacks callbacks{};
        callbacks.malloc = ENetHeap::Allocate;
        callbacks.free = ENetHeap::Free;
        // It cannot fail with both functions given; the network driver reports ENet's start.
        enet_initialize_with_callbacks(ENET_VERSION, &callbacks);
    }
} enetheapstart;

void ENetHeap::Open(Account* account, size_t budget)
{
    window = {account, budget};
}

void ENetHeap::Close()
{
    window = {};
}

void* ENetHeap::Allocate(size_t bytes)
{
    // Most allocations are charged to none (all of what is sent): theirs is the short path.
    if (window.account)
        return Charge(bytes);
    auto* note = static_cast<unsigned char*>(std::malloc(bytes + Note));
    if (!note)
        return nullptr;
    *reinterpret_cast<size_t*>(note) = 0;
    return note + Note;
}

void* ENetHeap::Charge(size_t bytes)
{
    const size_t cost = Cost(bytes);
    if (cost > window.budget)
    {
        window = {};
        return Allocate(bytes);
    }
    auto* record = static_cast<unsigned char*>(std::malloc(bytes + Record));
    if (!record)
        return nullptr;
    window.budget -= cost;
    Account* account = window.account;
    account->bytes += cost;
    if (account->total)
        *account->total += cost;
    *reinterpret_cast<Charged*>(record) = {account, cost};
    return record + Record;
}

void ENetHeap::Free(void* memory)
{
    if (!memory)
        return;
    auto* bytes = static_cast<unsigned char*>(memory);
    // The charge, or the note's 0, is the word before the bytes.
    if (*reinterpret_cast<const size_t*>(bytes - Note) == 0)
    {
        std::free(bytes - Note);
        return;
    }
    unsigned char* record = bytes - Record;
    const Charged charged = *reinterpret_cast<const Charged*>(record);
    charged.account->bytes -= charged.cost;
    if (charged.account->total)
        *charged.account->total -= charged.cost;
    std::free(record);
}

} // namespace Tandrevel
