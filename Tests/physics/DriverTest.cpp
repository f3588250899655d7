/*
 * Pins down the physics driver's table of collision responses, the rules for which driver is
 * current, and what a newly created driver holds. The table tests work through FreshDriver, which
 * makes a new driver current and releases it at the end of the scope, because a changed table
 * would otherwise carry over into later tests. The singleton test calls GetCurrent, SetCurrent and
 * Release directly, so there the order of the calls matters.
 */
#include "FreshDriver.h"

#include "physics/BulletShape.h"

#include <gtest/gtest.h>

using namespace Tandrevel;

TEST(PhysicsDriverTest, DefaultResponsesAreExactlyTheTwelvePairs)
{
    FreshDriver driver;
    // A row is two types and their response, with the types in no set order: {5, 2, 1} is met by
    // the loops as a = 2, b = 5, which is why the match below sorts the pair.
    const int pairs[12][3] = {{2, 3, 1}, {3, 3, 1}, {1, 3, 1}, {5, 2, 1}, {5, 1, 1}, {2, 1, 1},
                              {1, 1, 1}, {3, 4, 4}, {3, 8, 4}, {6, 1, 1}, {6, 2, 1}, {7, 2, 1}};
    int nonzero = 0;
    for (int a = 0; a < 100; ++a)
        for (int b = a; b < 100; ++b)
        {
            const int response = driver->GetCollisionResponse(a, b);
            EXPECT_EQ(response, driver->GetCollisionResponse(b, a)) << a << "," << b;
            if (response == 0)
                continue;
            ++nonzero;
            bool listed = false;
            for (const auto& pair : pairs)
                if (std::min(pair[0], pair[1]) == a && std::max(pair[0], pair[1]) == b)
                {
                    listed = true;
                    EXPECT_EQ(response, pair[2]) << a << "," << b;
                }
            EXPECT_TRUE(listed) << a << "," << b;
        }
    // The twelve rows are distinct and a nonzero pair has to be found among them, so a count of 12
    // also proves that no listed pair is missing.
    EXPECT_EQ(nonzero, 12);
    EXPECT_EQ(driver->GetCollisionResponse(Collision::Prop, Collision::Prop), 1);
    EXPECT_EQ(driver->GetCollisionResponse(Collision::Scene, Collision::Scene), 0);
    EXPECT_EQ(driver->GetCollisionResponse(Collision::Trigger, Collision::Character), 4);
}

TEST(PhysicsDriverTest, OnePairCellAndOutOfRangeTypes)
{
    FreshDriver driver;
    // Written as (3, 2) and read as (2, 3): both orders share one value, whose default is 1.
    driver->SetCollisionResponse(3, 2, 0);
    EXPECT_EQ(driver->GetCollisionResponse(2, 3), 0);
    // Types outside 0 to 99 have no cell: setting changes nothing, reading answers 0.
    for (int type : {-1, 100, 150, 1 << 30})
    {
        driver->SetCollisionResponse(type, 1, 1);
        driver->SetCollisionResponse(1, type, 1);
        EXPECT_EQ(driver->GetCollisionResponse(type, 1), 0) << type;
        EXPECT_EQ(driver->GetCollisionResponse(type, type), 0) << type;
    }
    driver->ClearCollisionResponses();
    EXPECT_EQ(driver->GetCollisionResponse(Collision::Prop, Collision::Prop), 0);
}

TEST(PhysicsDriverTest, CurrentDriverIsMadeOnceAndForgottenWhenReleased)
{
    PhysicsDriver* first = PhysicsDriver::GetCurrent();
    EXPECT_EQ(PhysicsDriver::GetCurrent(), first);
    // Marks the first table, so that the default 1 read below can only come from a second driver.
    first->SetCollisionResponse(1, 1, 0);
    // Drops the current pointer without releasing the driver, which is why first is released by
    // hand afterwards.
    PhysicsDriver::SetCurrent(nullptr);
    PhysicsDriver* second = PhysicsDriver::GetCurrent();
    EXPECT_EQ(second->GetCollisionResponse(1, 1), 1);
    first->Release();
    // Releasing the current driver leaves no dangling current pointer.
    second->Release();
    PhysicsDriver* third = PhysicsDriver::GetCurrent();
    EXPECT_NE(third, nullptr);
    third->Release();
}

TEST(PhysicsDriverTest, CreateGivesADriverThatIsNotCurrent)
{
    FreshDriver fresh;
    PhysicsDriver* current = PhysicsDriver::GetCurrent();
    BulletPhysicsDriver* made = BulletPhysicsDriver::Create();
    EXPECT_EQ(made->GetRefCount(), 1);
    EXPECT_EQ(made->GetClassName(), "NewtonDynamicsPhysicsDriver");
    EXPECT_EQ(PhysicsDriver::GetCurrent(), current);
    auto* pick = dynamic_cast<BulletShape*>(made->pickShape);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->kind, Shape::SphereKind);
    EXPECT_EQ(pick->size.x, 1.0f);
    EXPECT_EQ(pick->aabb.max.x, 0.5f);
    made->Release();
}

TEST(PhysicsDriverTest, CollisionListsRecordPerThreadAndKeepTheirRoom)
{
    FreshDriver driver;
    Collision record;
    EXPECT_EQ(record.GetClassName(), "Collision");
    EXPECT_EQ(record.bodyA, nullptr);
    EXPECT_EQ(record.speed, 0.0f);
    // Records need bodies with entities, which the body tests supply; a bad thread index
    // records nothing and touches no list.
    driver->AddCollision(nullptr, nullptr, Vec3(), Vec3(), 0, -1);
    driver->AddCollision(nullptr, nullptr, Vec3(), Vec3(), 0, 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(driver->collisionCounts[i], 0);
}
