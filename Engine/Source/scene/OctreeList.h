#pragma once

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
class OctreeList
{
public:
    OctreeList() = default;
    OctreeList(const OctreeList&) = delete;
    OctreeList& operator=(const OctreeList&) = delete;
    ~OctreeList() { delete[] items; }

    // Lists the entity first and records its slot.
    void PushFront(Entity* entity);
    // Takes the entity out of its slot; false when the slot does not hold it.
    bool Erase(Entity* entity);

    size_t Size() const { return end - holes; }
    bool Empty() const { return end == holes; }
    // The array's memory.
    size_t Bytes() const { return capacity * sizeof(Entity*); }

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

    // The slots in listing order, the newest last: the walks go from the end.
    Entity** items = nullptr;
    uint32_t end = 0;
    uint32_t capacity = 0;
    uint32_t holes = 0;
    uint32_t walks = 0;
};

} // namespace Tandrevel
