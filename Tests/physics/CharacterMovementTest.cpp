#include "HandNavTiles.h"
#include "PhysicsWorld.h"
#include "PrintCapture.h"

#include "core/Math.h"
#include "core/Transform.h"
#include "physics/BulletConvert.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

class CharacterMovementTest : public PhysicsWorld
{
protected:
    static float HorizontalSpeed(Entity* entity)
    {
        const Vec3 v = entity->GetVelocity(true);
        return std::sqrt(v.x * v.x + v.z * v.z);
    }
};

} // namespace

TEST_F(CharacterMovementTest, WithoutInputItRestsAndSleepsAfterTheFirstStep)
{
    Ground();
    Pivot* character = Character(Vec3(2, 0, 1));
    BulletCharacterController* controller = ControllerOf(character);
    Step();
    EXPECT_TRUE(controller->asleep);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_NEAR(controller->GetPosition().y, 0, 1e-4f);
        EXPECT_FALSE(character->GetAirborne());
        Step();
    }
    EXPECT_TRUE(controller->frozen);
    EXPECT_NEAR(character->GetPosition(true).x, 2, 1e-5f);
}

// Speed changes by the maximum acceleration a step toward the input, and by the maximum
// deceleration without it; move drives along the heading and strafe across it.
TEST_F(CharacterMovementTest, SpeedFollowsTheInputByTheStepsLimits)
{
    Ground();
    Pivot* character = Character(Vec3());
    character->SetInput(90, 5);
    for (float expected : {2.0f, 4.0f, 5.0f, 5.0f})
    {
        Step();
        EXPECT_NEAR(HorizontalSpeed(character), expected, 0.01f);
        EXPECT_NEAR(character->GetVelocity(true).z, 0, 0.01f);
        EXPECT_GT(character->GetVelocity(true).x, 0);
    }
    character->SetInput(90, 0);
    for (float expected : {4.5f, 4.0f, 3.5f})
    {
        Step();
        EXPECT_NEAR(HorizontalSpeed(character), expected, 0.01f);
    }
    Step(10);
    EXPECT_TRUE(character->charactercontroller->asleep);

    character->SetInput(30, 0, 2, 0, false, 10);
    Step();
    const Vec3 v = character->GetVelocity(true);
    EXPECT_NEAR(v.x, 2 * Math::Cos(30.0f), 0.01f);
    EXPECT_NEAR(v.z, -2 * Math::Sin(30.0f), 0.01f);
    EXPECT_NEAR(character->GetPosition(true).y, 0, 1e-4f);
}

TEST_F(CharacterMovementTest, OffALedgeItFallsAndKeepsMostOfItsSpeed)
{
    Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 1, 2), 0, Vec3(0, -0.5f, 0), Collision::Scene);
    Pivot* character = Character(Vec3());
    character->SetInput(90, 5, 0, 0, false, 5);
    int guard = 0;
    while (!character->GetAirborne() && ++guard < 60)
        Step();
    ASSERT_TRUE(character->GetAirborne());
    character->SetInput(90, 0);
    float previous = HorizontalSpeed(character);
    for (int i = 0; i < 10; ++i)
    {
        Step();
        EXPECT_TRUE(character->GetAirborne());
        EXPECT_NEAR(HorizontalSpeed(character), previous * 0.95f, 1e-3f);
        previous = HorizontalSpeed(character);
    }
    EXPECT_LT(character->GetVelocity(true).y, -3);
}

// A jump of 5 rises and falls by the discrete sum of the steps' velocities, and lands after the
// step count that sum gives.
TEST_F(CharacterMovementTest, AJumpFollowsTheStepSum)
{
    Ground();
    Pivot* character = Character(Vec3());
    BulletCharacterController* controller = ControllerOf(character);
    Step();
    ASSERT_TRUE(controller->asleep);
    character->SetInput(0, 0, 0, 5);
    character->SetInput(0, 0, 0, 0);
    double height = 0, speed = 5;
    int landing = 0;
    for (int n = 1; height >= 0; ++n)
    {
        speed -= 25.0 / 60.0;
        height += speed / 60.0;
        landing = n;
    }
    height = 0;
    speed = 5;
    int landed = 0;
    for (int n = 1; n <= landing + 2 && landed == 0; ++n)
    {
        Step();
        speed -= 25.0 / 60.0;
        height += speed / 60.0;
        if (n == 1)
        {
            EXPECT_NEAR(controller->velocity.y, 5 - 25.0f / 60.0f, 1e-3f);
        }
        if (speed > 0)
        {
            EXPECT_TRUE(character->GetAirborne()) << n;
            EXPECT_NEAR(controller->GetPosition().y, height, 0.002) << n;
        }
        if (!character->GetAirborne())
            landed = n;
    }
    EXPECT_NEAR(landed, landing, 1);
    Step(2);
    EXPECT_FALSE(character->GetAirborne());
    EXPECT_NEAR(controller->GetPosition().y, 0, 1e-4f);
    EXPECT_EQ(controller->input.y, 0.0f);
}

TEST_F(CharacterMovementTest, WithoutGravityOrMassItStays)
{
    Pivot* floating = Character(Vec3(0, 3, 0));
    floating->SetGravityMode(false);
    Pivot* massless = Character(Vec3(5, 3, 0), 0);
    massless->SetInput(0, 5, 0, 5);
    Step(30);
    EXPECT_NEAR(floating->GetPosition(true).y, 3, 1e-4f);
    EXPECT_EQ(massless->GetPosition(true), Vec3(5, 3, 0));
    EXPECT_EQ(massless->charactercontroller->input.y, 5.0f);
}

// Sent downhill fast on a 40 degree ramp, along either axis, the character keeps to the slope;
// uphill it is neither airborne nor launched, and its feet never rise more than a step.
TEST_F(CharacterMovementTest, OnARampItKeepsToTheSlope)
{
    struct Case
    {
        const char* name;
        float pitch, roll, heading;
    };
    for (const Case& c : {Case{"down x", 0, -40, 90}, Case{"down z", 40, 0, 0}, Case{"up x", 0, -40, 270},
                          Case{"up z", 40, 0, 180}})
    {
        SCOPED_TRACE(c.name);
        Pivot* ramp = Make(Shape::Box(0, 0, 0, 0, 0, 0, 30, 1, 30), 0, Vec3(), Collision::Scene);
        ramp->SetRotation(c.pitch, 0, c.roll);
        const Vec3 up = Transform::Normal(Vec3(0, 1, 0), ramp, nullptr);
        ramp->SetPosition(up * -0.5f, true);
        Pivot* character = Character(Vec3(0, 0.01f, 0));
        BulletCharacterController* controller = ControllerOf(character);
        Step(5);
        EXPECT_FALSE(character->GetAirborne());
        character->SetInput(c.heading, 15, 0, 0, false, 20);
        for (int i = 0; i < 20; ++i)
        {
            const float before = controller->GetPosition().y;
            Step();
            EXPECT_FALSE(character->GetAirborne()) << i;
            EXPECT_LE(controller->GetPosition().y - before, 0.51f) << i;
            EXPECT_LE(controller->velocity.y, 0.0f) << i;
        }
        EXPECT_GT(std::fabs(controller->GetPosition().y), 2.0f);
        character->SetPhysicsMode(0);
        character->Hide();
        ramp->Hide();
    }
}

// Crouched, the character walks under a ceiling too low to stand under.
TEST_F(CharacterMovementTest, CrouchedItPassesUnderALowCeiling)
{
    Ground();
    Make(Shape::Box(0, 0, 0, 0, 0, 0, 6, 1, 10), 0, Vec3(5, 2, 0), Collision::Scene);
    Pivot* standing = Character(Vec3(0, 0, -3));
    Pivot* crouching = Character(Vec3(0, 0, 3));
    standing->SetInput(90, 2);
    crouching->SetInput(90, 2, 0, 0, true);
    Step(120);
    EXPECT_LT(ControllerOf(standing)->GetPosition().x, 1.61f);
    EXPECT_GT(ControllerOf(crouching)->GetPosition().x, 3.0f);
    EXPECT_NEAR(ControllerOf(crouching)->GetPosition().y, 0, 0.02f);
    EXPECT_EQ(ControllerOf(crouching)->GetCurrentHeight(), 1.2f);
    crouching->SetInput(90, 0);
    EXPECT_EQ(ControllerOf(crouching)->GetCurrentHeight(), 1.8f);
}

// Values that are not finite never reach the controller: each entry prints its one warning and
// leaves every pose and velocity finite. A move so far out that the place's distance overflows
// is refused as well, and the character, entity and all, stays where it stood.
TEST_F(CharacterMovementTest, NonFiniteInputIsIgnored)
{
    Ground();
    Pivot* character = Character(Vec3());
    character->SetKeyValue("name", "walker");
    Pivot* target = Make(nullptr, 0, Vec3(3, 0, 0));
    BulletCharacterController* controller = ControllerOf(character);
    auto refused = [](const std::string& what)
    { return "Warning: Character controller ignored a non-finite " + what + "."; };
    auto kept = [](const std::string& call)
    {
        return "Warning: " + call +
               " of Pivot \"walker\" was given a value that is not finite; the entity stays where it was.";
    };
    using Entry = std::function<void(float)>;
    struct Case
    {
        const char* name;
        Entry entry;
        std::string warning;
    };
    const Case cases[] = {
        {"SetInput", [&](float v) { character->SetInput(0, v); }, refused("input")},
        {"AddForce", [&](float v) { character->AddForce(Vec3(v, 0, 0), true); }, refused("force")},
        {"SetPosition", [&](float v) { character->SetPosition(v, 0, 0); }, kept("SetPosition")},
        {"Move", [&](float v) { character->Move(0, v, 0); }, kept("Move")},
        {"SetMatrix",
         [&](float v)
         {
             Mat4 m;
             m.rows[3].x = v;
             character->SetMatrix(m, true);
         },
         kept("SetMatrix")},
        {"GoToPoint", [&](float v) { character->GoToPoint(1, v, 1); }, refused("destination")},
        {"Follow", [&](float v) { character->Follow(target, v); }, refused("speed")},
    };
    for (const Case& c : cases)
        for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        {
            SCOPED_TRACE(testing::Message() << c.name << " " << v);
            {
                PrintCapture capture;
                c.entry(v);
                EXPECT_EQ(capture.lines, std::vector<std::string>{c.warning});
            }
            Step(2);
            EXPECT_TRUE(BulletConvert::IsFinite(controller->GetPosition()));
            EXPECT_TRUE(BulletConvert::IsFinite(controller->velocity));
            EXPECT_TRUE(BulletConvert::IsFinite(character->GetPosition(true)));
        }
    const Vec3 before = controller->GetPosition();
    ASSERT_EQ(character->GetPosition(true), before);
    {
        PrintCapture capture;
        character->Move(1e30f, 0, 0);
        EXPECT_EQ(capture.lines, std::vector<std::string>{refused("position")});
        EXPECT_EQ(character->GetPosition(true), before);
        EXPECT_EQ(controller->GetPosition(), before);
        Step(3);
        EXPECT_TRUE(capture.lines.size() == 1u);
    }
    EXPECT_TRUE(BulletConvert::IsFinite(controller->velocity));
    EXPECT_NEAR((character->GetPosition(true) - before).Length(), 0, 1e-3f);
    EXPECT_EQ(target->GetPosition(true), Vec3(3, 0, 0));
}

// A force too large for a finite step leaves the character where it was, without speed, and
// says so once.
TEST_F(CharacterMovementTest, AStepThatIsNotFiniteIsUndone)
{
    Ground();
    Pivot* character = Character(Vec3(1, 0, 0), 0.001f);
    BulletCharacterController* controller = ControllerOf(character);
    Step();
    PrintCapture capture;
    character->AddForce(Vec3(3e38f, 0, 0), true);
    EXPECT_EQ(character->GetVelocity(true), Vec3());
    Step(3);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "Warning: Character controller ignored a non-finite step.");
    EXPECT_NEAR(controller->GetPosition().x, 1, 1e-5f);
    EXPECT_EQ(controller->velocity, Vec3());
    EXPECT_TRUE(BulletConvert::IsFinite(character->GetPosition(true)));
}

// The script rows reach the controller as C++ does: SetInput drives the character along its
// heading by the same steps and makes it jump, one on the ground is not airborne and one in
// the air (falling or jumping) is, Stop gives nothing back, and walking to a point or after
// an entity on the navigation mesh walks the character there (a target off the mesh is
// refused).
TEST_F(CharacterMovementTest, ScriptsDriveTheCharacterThroughItsEntries)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(world->navmesh, -8, -8, 8, 8, 0, 1));
    Pivot* character = Character(Vec3());
    Pivot* falling = Character(Vec3(10, 5, 10));
    Pivot* standing = Character(Vec3(-4, 0, 4));
    for (auto [name, entity] : {std::pair{"c", character}, {"d", falling}, {"e", standing}})
    {
        Interpreter::PushObject(entity);
        Interpreter::SetGlobal(name);
    }
    Interpreter::ExecuteString("c:SetInput(90, 5)");
    for (float expected : {2.0f, 4.0f, 5.0f})
    {
        Step();
        EXPECT_NEAR(HorizontalSpeed(character), expected, 0.01f);
        EXPECT_GT(character->GetVelocity(true).x, 0);
    }
    EXPECT_EQ(Eval("table.concat({tostring(c:GetAirborne()), tostring(d:GetAirborne()), select('#', c:Stop()), "
                   "tostring(c:GoToPoint(5, 0, 5)), tostring(c:GoToPoint(Vec3(5, 0, 5))), tostring(c:Follow(d)), "
                   "tostring(c:GoToPoint(Vec3(5, 0, 5), 3, 8))}, ' ')"),
              "false true 0 true true false true");
    // A jump given through the script leaves the ground at once.
    Interpreter::ExecuteString("e:SetInput(0, 0, 0, 5)");
    Step();
    EXPECT_EQ(Eval("tostring(e:GetAirborne())"), "true");
    Step(180);
    const auto apart = [](const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); };
    EXPECT_LT(apart(character->GetPosition(true), Vec3(5, 0, 5)), 0.5f);
    EXPECT_EQ(Eval("tostring(c:Follow(e, 3, 8))"), "true");
    Step(240);
    EXPECT_LT(apart(character->GetPosition(true), standing->GetPosition(true)), 1.5f);
}
