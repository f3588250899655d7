#include "network/ENetHeap.h"

#include <enet/enet.h>

#include <cstdlib>

namespace Tandrevel
{

// In a namespace of their own: the engine compiles in batches, where short file-local names
// could meet.
namespace HeapCharge
{

struct Charged
{
    ENetHeap::Account* account;
    size_t cost;
};
static_assert(sizeof(Charged) <= 16, "the record before each of ENet's allocations is 16 bytes");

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
    auto* record = static_cast<unsigned char*>(std::malloc(bytes + Record));
    if (!record)
        return nullptr;
    Charged charged{nullptr, Cost(bytes)};
    if (window.account && charged.cost <= window.budget)
    {
        window.budget -= charged.cost;
        charged.account = window.account;
        charged.account->bytes += charged.cost;
        if (charged.account->total)
            *charged.account->total += charged.cost;
    }
    else
        window = {};
    *reinterpret_cast<Charged*>(record) = charged;
    return record + Record;
}

void ENetHeap::Free(void* memory)
{
    if (!memory)
        return;
    unsigned char* record = static_cast<unsigned char*>(memory) - Record;
    const Charged charged = *reinterpret_cast<const Charged*>(record);
    if (charged.account)
    {
        charged.account->bytes -= charged.cost;
        if (charged.account->total)
            *charged.account->total -= charged.cost;
    }
    std::free(record);
}

} // namespace Tandrevel
