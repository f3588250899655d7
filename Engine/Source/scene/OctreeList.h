#pragma once

#include "core/FloatBox.h"

#include <cstddef>
#include <cstdint>

namespace Tandrevel
{

class Entity;

// One of an octree node's entity lists: an array, newest first, that the walks read without
// chasing list nodes. Each listed entity keeps its slot (Entity::octreeindex). An erased entity
// leaves an empty slot, so the positions of the others and of walks in progress stay: a walk never
// visits an entity erased during it and visits the others in their order; entities added during
// a walk are not visited. The empty slots are closed up while no walk is in progress: at an
// erasure once they are half the array, and before a full array grows once they are a quarter.
// Beside the array, slot for slot, a copy of each entity's recursive box lets a walk that rejects
// on the box (a pick) read a few bytes an entity instead of the entity's lines. Each listed entity
// also keeps the address of its copy (Entity::octreebox), which a move marks stale without
// reading the node or the entity's far lines.
class OctreeList
{
public:
    // A listed entity's recursivebox, valid while not stale; stale while the entity's
    // recursiveaabbdirty is set, and in an empty slot.
    struct Box
    {
        FloatBox box;
        bool stale = true;
    };

    OctreeList() = default;
    OctreeList(const OctreeList&) = delete;
    OctreeList& operator=(const OctreeList&) = delete;
    ~OctreeList()
    {
        delete[] items;
        delete[] boxes;
    }

    // Lists the entity first and records its slot.
    void PushFront(Entity* entity);
    // Takes the entity out of its slot; false when the slot does not hold it.
    bool Erase(Entity* entity);

    size_t Size() const { return end - holes; }
    bool Empty() const { return end == holes; }
    // The arrays' memory.
    size_t Bytes() const { return capacity * (sizeof(Entity*) + sizeof(Box)); }

    // Starts fetching the array and the first records a walk reads, so that the memory reads
    // of several entities and nodes overlap.
    void FetchArray() const { __builtin_prefetch(items); }
    void FetchRecords() const
    {
        for (uint32_t i = end; i-- > 0 && end - i <= Ahead;)
            FetchRecord(items[i]);
    }

    // Calls function(entity) for each entity, newest first, under the walk rules above; stops
    // early when the function returns true, and then returns true.
    template <class Function> bool Find(Function&& function)
    {
        WalkScope scope(*this);
        for (uint32_t i = end; i-- > 0;)
        {
            // The records ahead are fetched while this one is tested.
            if (i >= Ahead)
                FetchRecord(items[i - Ahead]);
            if (Entity* entity = items[i])
                if (function(entity))
                    return true;
        }
        return false;
    }
    // Find over the entities whose recursive box passes test(box), a FloatBox, without reading
    // the others: test reads the slot's copy, or, when the entity's box went stale, the entity's
    // own once the entity brought it up to date. The same entities, in the same order, as a Find
    // that updates a dirty box and tests recursivebox.
    template <class Test, class Function> bool FindInBox(Test&& test, Function&& function)
    {
        WalkScope scope(*this);
        for (uint32_t i = end; i-- > 0;)
        {
            if (boxes[i].stale)
            {
                // An empty slot is stale too.
                Entity* entity = items[i];
                if (entity && test(CurrentBox(entity)) && function(entity))
                    return true;
            }
            else if (test(boxes[i].box) && function(items[i]))
                return true;
        }
        return false;
    }
    template <class Function> void ForEach(Function&& function)
    {
        Find(
            [&](Entity* entity)
            {
                function(entity);
                return false;
            });
    }

private:
    static constexpr uint32_t Ahead = 8;

    // The entity's recursivebox, updated first when it is dirty.
    static const FloatBox& CurrentBox(Entity* entity);

    // The fields the walks read sit in an entity's first 96 bytes (see Entity.h): two or three
    // cache lines.
    static void FetchRecord(const Entity* entity)
    {
        if (!entity)
            return;
        const char* record = reinterpret_cast<const char*>(entity);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
        __builtin_prefetch(record + 95);
    }

    // Counts the walks in progress, which keep the slots where they are.
    class WalkScope
    {
    public:
        explicit WalkScope(OctreeList& list) : list(list) { ++list.walks; }
        ~WalkScope() { --list.walks; }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        OctreeList& list;
    };

    // Closes up the empty slots, keeping the order, and tells the entities their new slots.
    void Compact();
    // Tells the entity where its slot and the slot's box are.
    void Place(Entity* entity, uint32_t slot);

    // The slots in listing order, the newest last: the walks go from the end.
    Entity** items = nullptr;
    Box* boxes = nullptr;
    uint32_t end = 0;
    uint32_t capacity = 0;
    uint32_t holes = 0;
    uint32_t walks = 0;
};

} // namespace Tandrevel
