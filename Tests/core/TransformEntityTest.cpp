/*
 * Checks the Transform overloads that take entities, where a null entity stands for world space.
 * The fixture makes the driver before the test creates its pivots, and the test releases them
 * before TearDown releases the driver.
 */
#include "TestGraphicsDriver.h"

#include "core/Transform.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tandrevel
{

namespace
{

// Entities without a world, made under a test graphics driver.
class TransformEntityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        World::SetCurrent(nullptr);
        driver = new TestGraphicsDriver;
    }
    void TearDown() override { driver->Release(); }

    TestGraphicsDriver* driver = nullptr;
};

void ExpectVec3(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

TEST_F(TransformEntityTest, EntityForms)
{
    Pivot* moved = Pivot::Create();
    moved->SetPosition(0, 2, 0);
    Pivot* scaled = Pivot::Create();
    scaled->SetScale(2, 1, 1);
    ExpectVec3(Transform::Vector(Vec3(1, 0, 0), moved, nullptr), Vec3(1, 0, 0));
    ExpectVec3(Transform::Vector(Vec3(1, 0, 0), scaled, nullptr), Vec3(2, 0, 0));
    ExpectVec3(Transform::Normal(Vec3(1, 0, 0), scaled, nullptr), Vec3(1, 0, 0));
    // The scale turns (1, 1, 0) into (2, 1, 0), which is then made unit; an inverse-transpose
    // normal would lean towards y instead.
    ExpectVec3(Transform::Normal(1, 1, 0, scaled, nullptr), Vec3(2, 1, 0).Normalize());
    Plane plane = Transform::Plane(0, 1, 0, -5, moved, nullptr);
    // The plane y = 5 rises by 2 to y = 7, so d goes from -5 to -7.
    EXPECT_NEAR(plane.d, -7, 1e-5);
    EXPECT_NEAR(plane.b, 1, 1e-5);
    dVec3 wide = Transform::Point(dVec3(1, 1, 1), moved, nullptr);
    EXPECT_EQ(wide.y, 3);

    AABB box(-1, -1, -1, 1, 1, 1);
    AABB same = Transform::AABB(box, nullptr, nullptr, false);
    // With two null entities the box comes back unchanged, whereas two identity matrices would
    // still grow it to the fast cube.
    EXPECT_EQ(same.min, box.min);
    EXPECT_EQ(same.max, box.max);
    AABB cube = Transform::AABB(box, moved, nullptr, false);
    // The fast cube's half side is the box's half diagonal, sqrt(3), around the moved centre (0,
    // 2, 0).
    ExpectVec3(cube.min, Vec3(-std::sqrt(3.0f), 2 - std::sqrt(3.0f), -std::sqrt(3.0f)));
    Pivot* turned = Pivot::Create();
    turned->SetRotation(0, 45, 0);
    AABB exact = Transform::AABB(box, nullptr, turned);
    ExpectVec3(exact.max, Vec3(std::sqrt(2.0f), 1, std::sqrt(2.0f)));
    moved->Release();
    scaled->Release();
    turned->Release();
}

} // namespace Tandrevel
