#include "core/WatchedLink.h"

#include "core/Object.h"

#include <cstddef>
#include <functional>
#include <new>
#include <unordered_map>

namespace Tandrevel
{

namespace
{

// The hook id under which an object calls its functions as it is destroyed.
constexpr int32_t DeletionHook = 1;

// Storage for one node at a time that is kept for the next node when freed: the table's entries
// come and go with an object's first and last link (a pick record names its entity and face for a
// moment), and would otherwise cost an allocation each time. Larger blocks (the buckets) come and
// go as usual.
template <class T> struct Recycling
{
    using value_type = T;
    Recycling() = default;
    template <class U> Recycling(const Recycling<U>&) {}
    T* allocate(size_t n)
    {
        if (n == 1 && spare)
        {
            void* node = spare;
            spare = *static_cast<void**>(node);
            return static_cast<T*>(node);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* node, size_t n)
    {
        if (n == 1 && sizeof(T) >= sizeof(void*))
        {
            *reinterpret_cast<void**>(node) = spare;
            spare = node;
            return;
        }
        ::operator delete(node);
    }
    template <class U> bool operator==(const Recycling<U>&) const { return true; }
    template <class U> bool operator!=(const Recycling<U>&) const { return false; }
    // The freed nodes, each holding the next.
    static inline void* spare = nullptr;
};

// Watched object -> its first link. An object carries one deletion hook while watched.
using WatcherTable = std::unordered_map<Object*, WatchedLink*, std::hash<Object*>, std::equal_to<Object*>,
                                        Recycling<std::pair<Object* const, WatchedLink*>>>;

WatcherTable& Watchers()
{
    // Never destroyed: links that other statics hold (events still queued when the program ends)
    // let go after every function's statics are gone, and must still find their table.
    static WatcherTable& watchers = *new WatcherTable;
    return watchers;
}

} // namespace

WatchedLink::WatchedLink(Object* object)
{
    Set(object);
}

WatchedLink::WatchedLink(const WatchedLink& other)
{
    Set(other.object);
}

WatchedLink& WatchedLink::operator=(const WatchedLink& other)
{
    Set(other.object);
    return *this;
}

WatchedLink& WatchedLink::operator=(Object* object)
{
    Set(object);
    return *this;
}

WatchedLink::~WatchedLink()
{
    Set(nullptr);
}

void WatchedLink::Set(Object* watched)
{
    Object* old = object;
    if (old == watched)
        return;
    auto& watchers = Watchers();
    if (old)
    {
        if (previous)
            previous->next = next;
        else if (next)
            watchers.find(old)->second = next;
        else
        {
            watchers.erase(old);
            old->RemoveHook(DeletionHook, reinterpret_cast<void*>(&WatchedLink::Forget));
        }
        if (next)
            next->previous = previous;
        previous = next = nullptr;
    }
    object = watched;
    if (watched)
    {
        auto first = watchers.find(watched);
        if (first == watchers.end())
        {
            watched->AddHook(DeletionHook, reinterpret_cast<void*>(&WatchedLink::Forget));
            watchers.emplace(watched, this);
        }
        else
        {
            next = first->second;
            next->previous = this;
            first->second = this;
        }
    }
}

void WatchedLink::Forget(Object* destroyed)
{
    auto& watchers = Watchers();
    auto first = watchers.find(destroyed);
    if (first == watchers.end())
        return;
    for (WatchedLink* link = first->second; link;)
    {
        WatchedLink* following = link->next;
        link->object = nullptr;
        link->previous = link->next = nullptr;
        link = following;
    }
    watchers.erase(first);
}

} // namespace Tandrevel
