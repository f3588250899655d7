#pragma once

#include "scene/Driver.h"

namespace Tandrevel
{

class Body;
class Simulation;

// The physics back end: the factory of each world's simulation and of the entities' bodies. No
// driver exists until a concrete one is made; the current driver is then the one made last.
class PhysicsDriver : public Driver
{
public:
    static PhysicsDriver* current;

    // The current driver, or null when none exists.
    static PhysicsDriver* GetCurrent();

    // A new driver becomes the current one; destroying the current driver leaves none.
    PhysicsDriver();
    ~PhysicsDriver() noexcept(false) override;

    std::string GetClassName() override;
    // A new simulation for a world (one reference, owned by the world).
    virtual Simulation* CreateSimulation() = 0;
    // A new body for an entity (owned and deleted by the entity).
    virtual Body* CreateBody() = 0;
};

} // namespace Tandrevel
