#pragma once

#include "core/Object.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class PhysicsDriver;
class World;

// The physics of one world, made by the driver when the world is made and deleted by the world
// after its entities: it advances in fixed steps of 1/60 s of game time and shows the moved
// entities between their last two physics states every frame.
class Simulation : public Object
{
public:
    PhysicsDriver* driver = nullptr;
    // The owning world, set by it right after creation.
    World* world = nullptr;
    // Number of the step being run; the first step is 0.
    int32_t stepCounter = -1;

    virtual bool SerializePhysics(const std::string& path) = 0;
    virtual void SetPhysicsDetail(int32_t level) = 0;
    virtual void Update() = 0;
    virtual int32_t GetMaxThreads() = 0;
    virtual int32_t GetThreadCount() = 0;
    virtual void SetThreadCount(int32_t count) = 0;
};

} // namespace Tandrevel
