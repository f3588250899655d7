#pragma once

#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/Vec3.h"

#include <cstdint>

namespace Tandrevel
{

class Entity;
class PhysicsDriver;
class Shape;

// An entity's rigid body in its world's simulation. Not reference-counted: the entity that owns
// it deletes it.
class Body
{
public:
    // The driver that made the body.
    PhysicsDriver* driver = nullptr;
    // The owning entity, set by the entity's constructor.
    Entity* entity = nullptr;
    // The shape in use, or null; its box (in the entity's space) widens the entity's global box.
    Shape* shape = nullptr;

    virtual ~Body() = default;

    virtual void SetMass(float mass) = 0;
    virtual void SetMass(float mass, float cx, float cy, float cz, float ix, float iy, float iz) = 0;
    virtual void SetCollisionType(int32_t type) = 0;
    // Rebuilds the body's collision from the shape placed by the offset.
    virtual void SetShape(Shape* shape, const Mat4& offset) = 0;
    // Moves the body to the entity's global matrix and rotation.
    virtual void SetMatrix(const Mat4& matrix, const Quat& rotation) = 0;
    virtual void SetScale(const Vec3& scale) = 0;
};

} // namespace Tandrevel
