#pragma once

#include "ScriptTest.h"
#include "TestGraphicsDriver.h"

#include "scene/World.h"

namespace Tandrevel
{

// Tests of the scene and what lives in it run without OpenGL: a test graphics driver is current
// before the first entity, and each test gets a fresh current world and Lua state.
class WorldFixture : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        driver = new TestGraphicsDriver;
        world = World::Create();
    }

    void TearDown() override
    {
        if (world)
            world->Release();
        world = nullptr;
        World::SetCurrent(nullptr);
        driver->Release();
        ScriptTest::TearDown();
    }

    TestGraphicsDriver* driver = nullptr;
    World* world = nullptr;
};

} // namespace Tandrevel
