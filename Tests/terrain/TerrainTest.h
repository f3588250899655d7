#pragma once

#include "PrintCapture.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"

#include "core/Vec3.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Tandrevel
{

// Terrain suites run without OpenGL, on the test graphics driver and the real physics driver,
// in a fresh current world and a temporary working folder (where the terrain shaders are
// missing, so the terrain loads none).
class TerrainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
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
        std::filesystem::current_path(previous);
    }

    // A terrain of the world at the scale; the world holds the creation reference.
    Terrain* Make(int32_t resolution, const Vec3& scale = Vec3(1, 1, 1))
    {
        Terrain* terrain = Terrain::Create(resolution);
        EXPECT_NE(terrain, nullptr) << resolution;
        if (terrain)
            terrain->SetScale(scale.x, scale.y, scale.z);
        return terrain;
    }

    static uint16_t& SampleAt(Terrain* terrain, int32_t x, int32_t z)
    {
        return terrain->heights[size_t(z) * size_t(terrain->resolution) + size_t(x)];
    }

    TempFolder folder;
    std::filesystem::path previous;
    TestGraphicsDriver* driver = nullptr;
    World* world = nullptr;
};

inline void ExpectVec3Near(const Vec3& actual, const Vec3& expected, float tolerance,
                           const std::string& what = "")
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

} // namespace Tandrevel
