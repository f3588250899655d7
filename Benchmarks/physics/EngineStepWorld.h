#pragma once

#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "platform/Time.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The engine side of the step benchmarks: a world on a clock the benchmark drives, started at
// 1 s, and the pivots the scene adds. Begin takes the first update one second on, once the scene
// is built; each step then moves the clock on by one 60 Hz step before the world's update.
struct EngineStepWorld
{
    static inline uint32_t clock = 0;
    static uint32_t ReadClock() { return clock; }

    World* world = nullptr;
    std::vector<Entity*> entities;
    int32_t steps = 0;

    EngineStepWorld()
    {
        Time::SetClock(ReadClock, nullptr);
        clock = 1000;
        Time::Reset();
        Time::Update();
        world = World::Create();
    }
    ~EngineStepWorld()
    {
        for (Entity* entity : entities)
            entity->Release();
        world->Release();
        Time::SetClock(nullptr, nullptr);
    }
    void Add(Shape* shape, float mass, const Vec3& p, int32_t type)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetCollisionType(type);
        pivot->SetPosition(p, true);
        pivot->SetShape(shape);
        pivot->SetMass(mass);
        entities.push_back(pivot);
    }
    void Begin()
    {
        clock += 1000;
        Time::Update();
        world->simulation->Update();
    }
    // One update; with step, the clock has moved on by one step first.
    void Update(bool step)
    {
        if (step)
        {
            ++steps;
            clock = 2000 + uint32_t(std::floor(steps * 1000.0 / 60.0)) + 1;
            Time::Update();
        }
        world->simulation->Update();
    }
    void Step() { Update(true); }
};

} // namespace Tandrevel
