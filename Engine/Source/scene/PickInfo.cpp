/*
 * Stores a ray hit's position, normal and triangle beside three watched links, which the accessors
 * reach by fixed index: 0 for the entity, 1 for the surface, 2 for the face.
 */
#include "scene/PickInfo.h"

#include "scene/Entity.h"

namespace Tandrevel
{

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
    // The downcast holds because only SetEntity writes slot 0.
    return static_cast<Entity*>(watched[0].Get());
}

void PickInfo::SetEntity(Entity* entity)
{
    watched[0] = entity;
}

Object* PickInfo::GetSurface() const
{
    return watched[1].Get();
}

void PickInfo::SetSurface(Object* surface)
{
    watched[1] = surface;
}

Object* PickInfo::GetFace() const
{
    return watched[2].Get();
}

void PickInfo::SetFace(Object* face)
{
    watched[2] = face;
}

} // namespace Tandrevel
