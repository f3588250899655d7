#include "scene/PickInfo.h"

#include "scene/Entity.h"

#include <unordered_map>

namespace Tandrevel
{

namespace
{

// Watched object -> the records that name it. An object gets one deletion hook while watched.
std::unordered_multimap<Object*, PickInfo*>& Watchers()
{
    static std::unordered_multimap<Object*, PickInfo*> watchers;
    return watchers;
}

} // namespace

PickInfo::PickInfo() = default;

PickInfo::PickInfo(const PickInfo& other)
    : Object(other), position(other.position), normal(other.normal), triangle(other.triangle)
{
    for (int32_t slot = 0; slot < 3; ++slot)
        Watch(slot, other.watched[slot]);
}

PickInfo& PickInfo::operator=(const PickInfo& other)
{
    if (this == &other)
        return *this;
    Object::operator=(other);
    position = other.position;
    normal = other.normal;
    triangle = other.triangle;
    for (int32_t slot = 0; slot < 3; ++slot)
        Watch(slot, other.watched[slot]);
    return *this;
}

PickInfo::~PickInfo() noexcept(false)
{
    for (int32_t slot = 0; slot < 3; ++slot)
        Watch(slot, nullptr);
}

std::string PickInfo::GetClassName()
{
    return "PickInfo";
}

std::string PickInfo::Debug()
{
    return "{position=" + position.Debug() + ",normal=" + normal.Debug() +
           ",entity=" + GetAddress(watched[0]) + ",surface=" + GetAddress(watched[1]) +
           ",triangle=" + std::to_string(triangle) + "}";
}

Entity* PickInfo::GetEntity() const
{
    return static_cast<Entity*>(watched[0]);
}

void PickInfo::SetEntity(Entity* entity)
{
    Watch(0, entity);
}

Object* PickInfo::GetSurface() const
{
    return watched[1];
}

void PickInfo::SetSurface(Object* surface)
{
    Watch(1, surface);
}

Object* PickInfo::GetFace() const
{
    return watched[2];
}

void PickInfo::SetFace(Object* face)
{
    Watch(2, face);
}

void PickInfo::Watch(int32_t slot, Object* object)
{
    Object* old = watched[slot];
    if (old == object)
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
            old->RemoveHook(Entity::DeleteHook, reinterpret_cast<void*>(&PickInfo::Forget));
    }
    watched[slot] = object;
    if (object)
    {
        if (watchers.find(object) == watchers.end())
            object->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(&PickInfo::Forget));
        watchers.emplace(object, this);
    }
}

void PickInfo::Forget(Object* object)
{
    auto& watchers = Watchers();
    auto range = watchers.equal_range(object);
    for (auto it = range.first; it != range.second; ++it)
        for (Object*& slot : it->second->watched)
            if (slot == object)
                slot = nullptr;
    watchers.erase(object);
}

} // namespace Tandrevel
