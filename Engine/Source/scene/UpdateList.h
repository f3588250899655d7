#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Entity;

// The entities one of a world's per-frame walks calls, newest first. They sit in an array, each
// slot beside the entity's only handler when the walk can call it without reading the entity (no
// script, exactly one function under the walk's hook, not released): a walk over many hooked
// entities then reads the array alone. Each entity keeps its slot number in the member the list
// was made with.
//
// Walks are safe against their callbacks as a WalkList's are: an entity taken out before the walk
// reaches it is not visited, and those listed during a walk stand before it and are not visited.
class UpdateList
{
public:
    UpdateList(int32_t hook, size_t Entity::*slot) : hook(hook), slot(slot) {}
    UpdateList(const UpdateList&) = delete;
    UpdateList& operator=(const UpdateList&) = delete;

    // A walk in progress, from the newest entity to the oldest. The list is not compacted while
    // any walk runs, so slot numbers stay put.
    class Walk
    {
    public:
        explicit Walk(UpdateList& list) : list(list), position(list.slots.size()) { ++list.walks; }
        ~Walk();
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        // The entity to visit next, or null at the end: a slot emptied meanwhile is passed over.
        Entity* Current()
        {
            while (position > 0 && !list.slots[position - 1].entity)
                --position;
            return position > 0 ? list.slots[position - 1].entity : nullptr;
        }
        // The handler the walk may call for the current entity without reading it, or null.
        void* Function() const { return list.slots[position - 1].function; }
        void Advance()
        {
            if (position > 0)
                --position;
        }

    private:
        UpdateList& list;
        size_t position;
    };

    void PushFront(Entity* entity);
    void Erase(Entity* entity);
    // Reads the entity's script and hooks again into its slot; released, it gets no handler.
    void Refresh(Entity* entity, bool released = false);

    size_t Size() const { return count; }
    bool Empty() const { return count == 0; }
    // The newest entity, or null.
    Entity* Front() const;

private:
    struct Slot
    {
        Entity* entity;
        void* function;
    };
    // Oldest first; emptied slots are removed when no walk runs and they are many.
    std::vector<Slot> slots;
    size_t count = 0;
    int32_t walks = 0;
    int32_t hook;
    size_t Entity::*slot;

    void* HandlerOf(Entity* entity) const;
    void Compact();
};

} // namespace Tandrevel
