#include "scene/OctreeList.h"

#include "scene/Entity.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace Tandrevel
{

void OctreeList::PushFront(Entity* entity)
{
    // A full array makes room by closing up its empty slots when they are a quarter of it.
    if (end == capacity && walks == 0 && holes * 4 >= end && holes > 0)
        Compact();
    if (end == capacity)
    {
        if (capacity > UINT32_MAX / 2)
            throw std::length_error("Too many entities in one octree node.");
        uint32_t grown = std::max<uint32_t>(2, capacity * 2);
        std::unique_ptr<Entity*[]> larger(new Entity*[grown]);
        std::unique_ptr<Box[]> largerboxes(new Box[grown]);
        std::copy(items, items + end, larger.get());
        std::copy(boxes, boxes + end, largerboxes.get());
        delete[] items;
        delete[] boxes;
        items = larger.release();
        boxes = largerboxes.release();
        capacity = grown;
        // The boxes moved: every listed entity learns its copy's new address.
        for (uint32_t i = 0; i < end; ++i)
            if (items[i])
                items[i]->octreebox = &boxes[i];
    }
    boxes[end].box = entity->recursivebox;
    boxes[end].stale = entity->recursiveaabbdirty;
    Place(entity, end);
    items[end++] = entity;
}

bool OctreeList::Erase(Entity* entity)
{
    const uint32_t slot = entity->octreeindex;
    if (slot >= end || items[slot] != entity)
        return false;
    items[slot] = nullptr;
    boxes[slot].stale = true;
    entity->octreebox = nullptr;
    ++holes;
    // Empty slots at the end are simply dropped, unless a walk stands beyond them.
    if (walks == 0)
    {
        while (end > 0 && !items[end - 1])
        {
            --end;
            --holes;
        }
        if (holes * 2 > end)
            Compact();
    }
    return true;
}

void OctreeList::Compact()
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < end; ++i)
        if (Entity* entity = items[i])
        {
            boxes[kept] = boxes[i];
            Place(entity, kept);
            items[kept++] = entity;
        }
    end = kept;
    holes = 0;
}

void OctreeList::Place(Entity* entity, uint32_t slot)
{
    entity->octreeindex = slot;
    entity->octreebox = &boxes[slot];
}

const FloatBox& OctreeList::CurrentBox(Entity* entity)
{
    if (entity->recursiveaabbdirty)
        entity->UpdateAABB(Entity::RecursiveAABB);
    return entity->recursivebox;
}

} // namespace Tandrevel
