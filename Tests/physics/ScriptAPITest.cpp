/*
 * Checks the physics part of the script API from both sides: scripts run through Interpreter or
 * Eval change the collision responses and the current driver, and C++ reads the result back
 * through PhysicsDriver::GetCurrent. That current driver is state shared between tests, so the
 * fixture clears it before each test and releases whatever is current afterwards.
 */
#include "ScriptTest.h"

#include "physics/BulletPhysicsDriver.h"

using namespace Tandrevel;

namespace
{

class PhysicsScriptTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        PhysicsDriver::SetCurrent(nullptr);
    }
    void TearDown() override
    {
        // The driver a script made current is the test's to release.
        if (PhysicsDriver* driver = PhysicsDriver::GetCurrent())
            driver->Release();
        ScriptTest::TearDown();
    }
};

} // namespace

TEST_F(PhysicsScriptTest, CollisionConstantsAndResponses)
{
    // One table holds two kinds of value, so numbers repeat: Collide is a response and Prop a
    // collision type, yet both are 1.
    const std::pair<const char*, int> constants[] = {{"None", 0},    {"Collide", 1},    {"Prop", 1},
                                                     {"Scene", 2},   {"Character", 3},  {"Trigger", 4},
                                                     {"Debris", 5},  {"Projectile", 6}, {"LineOfSight", 7},
                                                     {"Fluid", 8}};
    for (const auto& [name, value] : constants)
        EXPECT_EQ(Eval(std::string("Collision.") + name), std::to_string(value)) << name;
    // Before any world, the call makes the driver; its arguments are truncated to integers.
    Interpreter::ExecuteString("Collision:SetResponse(2.9, 2.2, 1.7)");
    PhysicsDriver* driver = PhysicsDriver::GetCurrent();
    // Truncation turns 2.9, 2.2 and 1.7 into 2, 2 and 1, which is Scene, Scene, Collide; rounding
    // would have given 3, 2 and 2.
    EXPECT_EQ(driver->GetCollisionResponse(Collision::Scene, Collision::Scene), Collision::Collide);
    Interpreter::ExecuteString("Collision:SetResponse(Collision.Prop, Collision.Prop, Collision.None)");
    EXPECT_EQ(driver->GetCollisionResponse(Collision::Prop, Collision::Prop), 0);
    Interpreter::ExecuteString("Collision:SetResponse(150, 1, 1)");
    // The response of 1 set for type 150 is not kept: the pair still reads 0.
    EXPECT_EQ(driver->GetCollisionResponse(150, 1), 0);
}

TEST_F(PhysicsScriptTest, DriversReachScriptsUnderTheirFamilyAndConcreteNames)
{
    Interpreter::ExecuteString("made = NewtonDynamicsPhysicsDriver:Create()");
    EXPECT_EQ(Eval("tolua.type(made)"), "NewtonDynamicsPhysicsDriver");
    EXPECT_EQ(Eval("made:GetClassName()"), "NewtonDynamicsPhysicsDriver");
    EXPECT_EQ(Eval("made:GetRefCount()"), "1");
    EXPECT_EQ(Eval("rawequal(made, PhysicsDriver:GetCurrent())"), "false");
    EXPECT_EQ(Eval("tolua.type(PhysicsDriver:GetCurrent())"), "PhysicsDriver");
    // Asking twice must give the same Lua value, or scripts could not compare drivers.
    EXPECT_EQ(Eval("rawequal(PhysicsDriver:GetCurrent(), PhysicsDriver:GetCurrent())"), "true");
    // Made current, then released by the script: the next request makes a new driver.
    PhysicsDriver* first = PhysicsDriver::GetCurrent();
    Interpreter::ExecuteString("PhysicsDriver:SetCurrent(made)");
    PhysicsDriver* made = PhysicsDriver::GetCurrent();
    EXPECT_EQ(made->GetClassName(), "NewtonDynamicsPhysicsDriver");
    Interpreter::ExecuteString("made:Release() made = nil");
    EXPECT_NE(PhysicsDriver::GetCurrent(), nullptr);
    EXPECT_EQ(Eval("tolua.type(PhysicsDriver:GetCurrent())"), "PhysicsDriver");
    // Replaced as current by SetCurrent above, this driver is out of TearDown's reach, so it is
    // released here.
    first->Release();
}
