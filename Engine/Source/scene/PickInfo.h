#pragma once

#include "core/Object.h"
#include "core/Vec3.h"
#include "core/WatchedLink.h"

namespace Tandrevel
{

class Entity;

// The result of a ray pick. It takes no references, but the objects it names are watched: once
// one is destroyed, the record reads null for it.
class PickInfo : public Object
{
public:
    Vec3 position;
    Vec3 normal;
    int32_t triangle = -1;

    std::string GetClassName() override;
    std::string Debug() override;

    Entity* GetEntity() const;
    void SetEntity(Entity* entity);
    // The surface and the brush face hit (their classes derive from Object).
    Object* GetSurface() const;
    void SetSurface(Object* surface);
    Object* GetFace() const;
    void SetFace(Object* face);

private:
    // The entity, the surface and the face.
    WatchedLink watched[3];
};

} // namespace Tandrevel
