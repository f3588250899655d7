#pragma once

#include "core/Vec3.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Body;

// One contact point (or one trigger touch) of a simulation step, written by the physics step and
// read by the collision dispatch after it. Also the holder of the collision types and responses
// that scripts see as constants of the class: types are 0 to 99, the named ones below; a response
// is None (the pair is skipped), Collide (full contact, every point reported) or Trigger (no
// contact response, one record with zero values per step in which the two shapes touch).
class Collision
{
public:
    // Collision types.
    static constexpr int32_t None = 0;
    static constexpr int32_t Prop = 1;
    static constexpr int32_t Scene = 2;
    static constexpr int32_t Character = 3;
    static constexpr int32_t Trigger = 4;
    static constexpr int32_t Debris = 5;
    static constexpr int32_t Projectile = 6;
    static constexpr int32_t LineOfSight = 7;
    static constexpr int32_t Fluid = 8;
    // Responses besides None and Trigger.
    static constexpr int32_t Collide = 1;

    Body* bodyA = nullptr;
    Body* bodyB = nullptr;
    // World position of the contact point; zero for a trigger record.
    Vec3 position;
    // Contact normal as seen from bodyA; zero for a trigger record.
    Vec3 normal;
    // Speed of approach along the normal; 0 for a trigger record.
    float speed = 0.0f;

    Collision() = default;
    Collision(const Collision& other) = default;
    Collision& operator=(const Collision& other) = default;
    virtual ~Collision() = default;

    virtual std::string GetClassName();

    // Sets the response of a pair of types in the current physics driver's table, making the
    // driver when there is none yet.
    static void SetResponse(int32_t type1, int32_t type2, int32_t response);
};

} // namespace Tandrevel
