#include "core/WatchedLink.h"

#include "core/Object.h"

#include <unordered_map>

namespace Tandrevel
{

namespace
{

// The hook id under which an object calls its functions as it is destroyed.
constexpr int32_t DeletionHook = 1;

// Watched object -> the links that name it. An object carries one deletion hook while watched.
std::unordered_multimap<Object*, WatchedLink*>& Watchers()
{
    static std::unordered_multimap<Object*, WatchedLink*> watchers;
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
        auto range = watchers.equal_range(old);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == this)
            {
                watchers.erase(it);
                break;
            }
        if (watchers.find(old) == watchers.end())
            old->RemoveHook(DeletionHook, reinterpret_cast<void*>(&WatchedLink::Forget));
    }
    object = watched;
    if (watched)
    {
        if (watchers.find(watched) == watchers.end())
            watched->AddHook(DeletionHook, reinterpret_cast<void*>(&WatchedLink::Forget));
        watchers.emplace(watched, this);
    }
}

void WatchedLink::Forget(Object* destroyed)
{
    auto& watchers = Watchers();
    auto range = watchers.equal_range(destroyed);
    for (auto it = range.first; it != range.second; ++it)
        it->second->object = nullptr;
    watchers.erase(destroyed);
}

} // namespace Tandrevel
