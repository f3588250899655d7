#pragma once

#include "core/Object.h"

namespace Tandrevel
{

class PhysicsDriver;
class World;

// A world's physics scene, made by the physics driver.
class Simulation : public Object
{
public:
    PhysicsDriver* driver = nullptr;
    // The owning world (not a reference).
    World* world = nullptr;

    // Advances the scene in fixed steps from the elapsed time.
    virtual void Update() = 0;
};

} // namespace Tandrevel
