#pragma once

#include "FreshDriver.h"
#include "ScriptTest.h"
#include "TestGraphicsDriver.h"

#include "physics/BulletBody.h"
#include "physics/BulletCharacterController.h"
#include "physics/BulletSimulation.h"
#include "physics/Shape.h"
#include "platform/Time.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// A world on a fresh driver whose game clock the test moves by hand: Step runs exactly one
// physics step per world update, so no test waits for real time. Scripts run in a fresh state.
class PhysicsWorld : public ScriptTest
{
protected:
    static inline uint32_t clock = 0;
    FreshDriver driver;
    // Worlds take the current graphics driver: one without GL.
    TestGraphicsDriver* graphics = nullptr;
    World* world = nullptr;
    uint32_t base = 0;
    int32_t steps = 0;
    std::vector<Entity*> entities;

    static uint32_t ReadClock() { return clock; }

    void SetUp() override
    {
        ScriptTest::SetUp();
        clock = 5000;
        Time::SetClock(ReadClock, nullptr);
        Time::Resume();
        Time::Reset();
        Time::Update();
        graphics = new TestGraphicsDriver;
        world = World::Create();
        // The first update only notes the time: game time 1000 is the start of the steps.
        SetGameTime(1000);
        base = 1000;
    }

    void TearDown() override
    {
        for (Entity* entity : entities)
            entity->Release();
        world->Release();
        World::SetCurrent(nullptr);
        graphics->Release();
        Time::Reset();
        Time::SetClock(nullptr, nullptr);
        ScriptTest::TearDown();
    }

    // Everything the test made goes, and it goes on in a fresh world on the same driver, as from
    // its own start.
    void Renew()
    {
        TearDown();
        entities.clear();
        steps = 0;
        SetUp();
    }

    BulletSimulation* Simulation() const { return static_cast<BulletSimulation*>(world->simulation); }

public:
    // Game time t (ms).
    static void SetClock(uint32_t t)
    {
        clock = 5000 + t;
        Time::Update();
    }

protected:
    // Game time t (ms), then one world update.
    void SetGameTime(uint32_t t)
    {
        SetClock(t);
        world->Update();
    }

    // n updates of one step each. A millisecond past each step's time keeps the count clear of
    // the rounding in the carried remainder.
    void Step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            ++steps;
            SetGameTime(base + uint32_t(std::floor(steps * 1000.0 / 60.0)) + 1);
        }
    }

    // A pivot of the collision type with the shape (one reference dropped) and mass, at p. The
    // mode comes first: the kind of library body is chosen when it is made.
    Pivot* Make(Shape* shape, float mass, const Vec3& p, int32_t type = Collision::Prop,
                int32_t mode = Entity::RigidBodyPhysics)
    {
        Pivot* pivot = Pivot::Create();
        entities.push_back(pivot);
        pivot->SetPhysicsMode(mode);
        pivot->SetCollisionType(type);
        pivot->SetPosition(p, true);
        if (shape)
        {
            pivot->SetShape(shape);
            shape->Release();
        }
        pivot->SetMass(mass);
        return pivot;
    }

    // The static ground: a 60 x 1 x 60 box whose top is y = 0.
    Pivot* Ground()
    {
        return Make(Shape::Box(0, 0, 0, 0, 0, 0, 60, 1, 60), 0, Vec3(0, -0.5f, 0), Collision::Scene);
    }

    // A character of the mass with its feet at p.
    Pivot* Character(const Vec3& p, float mass = 1)
    {
        Pivot* pivot = Make(nullptr, 0, p, Collision::Character, Entity::CharacterPhysics);
        pivot->SetMass(mass);
        return pivot;
    }

    static BulletCharacterController* ControllerOf(Entity* entity)
    {
        return static_cast<BulletCharacterController*>(entity->charactercontroller);
    }

    static BulletBody* BodyOf(Entity* entity) { return static_cast<BulletBody*>(entity->body); }
};

} // namespace Tandrevel
