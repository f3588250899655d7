/*
 * Keeps entities in an array with the newest at the end, so PushFront appends and walks run
 * backwards. Erase only empties a slot, and Compact closes the gaps later. Erase and Refresh index
 * by the slot number stored in the entity, so it must be listed.
 */
#include "scene/UpdateList.h"

#include "scene/Entity.h"

#include <algorithm>

namespace Tandrevel
{

UpdateList::Walk::~Walk()
{
    if (--list.walks == 0)
        list.Compact();
}

void* UpdateList::HandlerOf(Entity* entity) const
{
    if (entity->component || !entity->hooks || entity->refcount == 0)
        return nullptr;
    const Object::HookTable& table = *entity->hooks;
    auto first =
        std::lower_bound(table.begin(), table.end(), hook,
                         [](const std::pair<int32_t, void*>& entry, int32_t id) { return entry.first < id; });
    // The search needs entries sorted by hook id; a second handler for the hook then follows the
    // first, and null sends the walk to the entity itself.
    if (first == table.end() || first->first != hook || (first + 1 != table.end() && first[1].first == hook))
        return nullptr;
    return first->second;
}

void UpdateList::PushFront(Entity* entity)
{
    Compact();
    entity->*slot = slots.size();
    slots.push_back({entity, HandlerOf(entity)});
    ++count;
}

void UpdateList::Erase(Entity* entity)
{
    slots[entity->*slot] = {nullptr, nullptr};
    --count;
    Compact();
}

void UpdateList::Refresh(Entity* entity, bool released)
{
    slots[entity->*slot].function = released ? nullptr : HandlerOf(entity);
}

Entity* UpdateList::Front() const
{
    for (size_t i = slots.size(); i > 0; --i)
        if (slots[i - 1].entity)
            return slots[i - 1].entity;
    return nullptr;
}

// Squeezes out the emptied slots once they outnumber the listed entities, keeping the order and
// telling each moved entity its new slot; never while a walk runs.
void UpdateList::Compact()
{
    // With 12 entities listed, 28 empty slots are tolerated (12 + 16) and a 29th starts the
    // squeeze.
    if (walks > 0 || slots.size() - count <= count + 16)
        return;
    size_t kept = 0;
    for (const Slot& entry : slots)
        if (entry.entity)
        {
            // The write index never passes the read index, so no unread slot is overwritten.
            entry.entity->*slot = kept;
            slots[kept++] = entry;
        }
    slots.resize(kept);
}

} // namespace Tandrevel
