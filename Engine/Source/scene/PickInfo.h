#pragma once

#include "core/Object.h"
#include "core/Vec3.h"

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

    PickInfo();
    PickInfo(const PickInfo& other);
    PickInfo& operator=(const PickInfo& other);
    ~PickInfo() noexcept(false) override;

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
    // The watched objects, each registered under a deletion hook of its own.
    Object* watched[3] = {};
    void Watch(int32_t slot, Object* object);
    static void Forget(Object* object);
};

} // namespace Tandrevel
