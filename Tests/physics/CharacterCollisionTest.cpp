#include "PhysicsWorld.h"

#include "core/Math.h"
#include "physics/BulletShape.h"
#include "terrain/Terrain.h"

#include <cmath>
#include <vector>

using namespace Tandrevel;

namespace
{

class CharacterCollisionTest : public PhysicsWorld
{
protected:
    // A static box whose face toward -x stands at x, as high as given, 10 wide along z.
    Pivot* Block(float x, float height)
    {
        return Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, height, 10), 0, Vec3(x + 1, height * 0.5f, 0), Collision::Scene);
    }

    // A static ramp rising along +x at the angle from the ground line at x = 1.
    Pivot* Ramp(float angle)
    {
        const float length = 12, thickness = 1;
        const Vec3 along(Math::Cos(angle), Math::Sin(angle), 0);
        const Vec3 up(-Math::Sin(angle), Math::Cos(angle), 0);
        const Vec3 centre = Vec3(1, 0, 0) + along * (length * 0.5f) - up * (thickness * 0.5f);
        Pivot* ramp = Make(Shape::Box(0, 0, 0, 0, 0, 0, length, thickness, 10), 0, centre, Collision::Scene);
        ramp->SetRotation(0, 0, angle);
        return ramp;
    }

    // A staircase as one triangle mesh: three risers of the height from x = 2, each tread 1 deep,
    // the last running on to x = 8, all 10 wide along z.
    Pivot* MeshStairs(float riser)
    {
        auto* mesh = static_cast<BulletShape*>(driver->CreateShape());
        std::vector<float> triangles;
        auto quad = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
        {
            for (const Vec3& p : {a, b, c, a, c, d})
                triangles.insert(triangles.end(), {p.x, p.y, p.z});
        };
        for (int k = 0; k < 3; ++k)
        {
            const float x = 2.0f + float(k), low = riser * float(k), high = low + riser, end = k == 2 ? 8 : x + 1;
            quad(Vec3(x, low, -5), Vec3(x, high, -5), Vec3(x, high, 5), Vec3(x, low, 5));
            quad(Vec3(x, high, -5), Vec3(end, high, -5), Vec3(end, high, 5), Vec3(x, high, 5));
        }
        driver->AppendPolyMesh(mesh, triangles);
        mesh->Update();
        return Make(mesh, 0, Vec3(), Collision::Scene);
    }

    // Takes an entity of a case out of the next cases' way.
    static void Retire(Entity* entity)
    {
        entity->SetPhysicsMode(0);
        entity->Hide();
    }

    // Walks along +x at the speed for the steps; the highest the feet reached.
    float Walk(Pivot* character, float speed, int count)
    {
        character->SetInput(90, speed, 0, 0, false, 20);
        float highest = ControllerOf(character)->GetPosition().y;
        for (int i = 0; i < count; ++i)
        {
            const float before = ControllerOf(character)->GetPosition().y;
            Step();
            const float after = ControllerOf(character)->GetPosition().y;
            EXPECT_LE(after - before, 0.51f + 1e-4f) << i;
            highest = std::max(highest, after);
        }
        return highest;
    }
};

} // namespace

TEST_F(CharacterCollisionTest, AWallStopsTheCharacterAtItsRadius)
{
    Ground();
    Block(3, 3);
    Pivot* character = Character(Vec3());
    Walk(character, 5, 60);
    EXPECT_NEAR(ControllerOf(character)->GetPosition().x, 2.6f, 0.005f);
    EXPECT_NEAR(character->GetVelocity(true).x, 0, 0.05f);
    EXPECT_FALSE(character->GetAirborne());
}

// Along a wall the speed left is the part of the input along it.
TEST_F(CharacterCollisionTest, AtAnAngleItSlidesAlongTheWall)
{
    Ground();
    Block(1, 3);
    for (float angle : {30.0f, 45.0f, 60.0f})
    {
        SCOPED_TRACE(angle);
        Pivot* character = Character(Vec3(0, 0, -4));
        character->SetInput(angle, 5, 0, 0, false, 100);
        Step(20);
        EXPECT_NEAR(ControllerOf(character)->GetPosition().x, 0.6f, 0.005f);
        EXPECT_NEAR(character->GetVelocity(true).z, 5 * Math::Cos(angle), 5 * Math::Cos(angle) * 0.02f);
        Retire(character);
    }
}

TEST_F(CharacterCollisionTest, StepsUpToItsStepHeightAreClimbedWithoutAJump)
{
    Ground();
    for (float riser : {0.2f, 0.4f, 0.5f, 0.6f})
    {
        SCOPED_TRACE(riser);
        Pivot* block = Block(2, riser);
        Pivot* character = Character(Vec3());
        Walk(character, 2, 90);
        const Vec3 feet = ControllerOf(character)->GetPosition();
        if (riser < 0.51f)
        {
            EXPECT_NEAR(feet.y, riser, 0.002f);
            EXPECT_GT(feet.x, 2.5f);
        }
        else
        {
            EXPECT_NEAR(feet.y, 0, 1e-4f);
            EXPECT_LT(feet.x, 1.61f);
        }
        Retire(character);
        Retire(block);
    }
    // Stairs of one triangle mesh, whose faces Bullet reports triangle by triangle.
    for (float riser : {0.4f, 0.6f})
    {
        SCOPED_TRACE(testing::Message() << "mesh " << riser);
        Pivot* stairs = MeshStairs(riser);
        Pivot* character = Character(Vec3());
        Walk(character, 2, 150);
        const Vec3 feet = ControllerOf(character)->GetPosition();
        if (riser < 0.51f)
        {
            EXPECT_NEAR(feet.y, 3 * riser, 0.002f);
            EXPECT_GT(feet.x, 4.5f);
        }
        else
        {
            EXPECT_NEAR(feet.y, 0, 1e-4f);
            EXPECT_LT(feet.x, 1.61f);
        }
        Retire(character);
        Retire(stairs);
    }
}

// Walked at, a ramp up to the maximum slope is climbed and a steeper one is not; set down on
// it, a character stays on a walkable ramp and slides back down a steeper one to its foot.
TEST_F(CharacterCollisionTest, RampsUpToTheMaximumSlopeAreClimbed)
{
    Ground();
    for (float angle : {30.0f, 45.0f, 46.0f, 50.0f})
    {
        SCOPED_TRACE(angle);
        const bool walkable = angle < 45.1f;
        Pivot* ramp = Ramp(angle);
        Pivot* character = Character(Vec3());
        const float highest = Walk(character, 2, 90);
        if (walkable)
            EXPECT_GT(highest, 1.0f);
        else
            EXPECT_LE(highest, 0.51f);
        EXPECT_LT(character->GetVelocity(true).y, 2.0f);
        Retire(character);

        // The foot's uphill edge just above the ramp, 1.5 along it.
        const float x = 2.5f;
        Pivot* standing = Character(Vec3(x, (x + 0.4f - 1) * Math::Tan(angle) + 0.01f, 0));
        Step(120);
        const Vec3 feet = ControllerOf(standing)->GetPosition();
        if (walkable)
        {
            EXPECT_NEAR(feet.x, x, 0.05f);
            EXPECT_GT(feet.y, 1.4f * Math::Tan(angle));
        }
        else
        {
            EXPECT_LT(feet.x, 1.0f);
            EXPECT_NEAR(feet.y, 0, 0.002f);
        }
        Retire(standing);
        Retire(ramp);
    }
}

// Deep inside a static wall, each pass pushes out by at most the largest push-out; one step
// of passes takes it out.
TEST_F(CharacterCollisionTest, DeepPenetrationIsResolvedOverPasses)
{
    Ground();
    Block(3, 3);
    Pivot* character = Character(Vec3(2.9f, 0, 0));
    BulletCharacterController* controller = ControllerOf(character);
    controller->GatherNearby();
    ASSERT_TRUE(controller->Collide());
    EXPECT_NEAR(controller->GetPosition().x, 2.85f, 0.002f);
    controller->nearby.clear();
    Step();
    EXPECT_NEAR(controller->GetPosition().x, 2.6f, 0.005f);
}

// One pass moves the character out of a dynamic box by half the penetration and pushes the box
// at the contact; a static one moves it by all of it.
TEST_F(CharacterCollisionTest, DynamicBoxesShareThePushOut)
{
    for (float mass : {0.0f, 4.0f})
    {
        SCOPED_TRACE(mass);
        Pivot* box = Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2), mass, Vec3(1.4f, 1.5f, 0));
        box->SetGravityMode(false);
        Pivot* character = Character(Vec3(0.03f, 0, 0), 2);
        character->SetGravityMode(false);
        BulletCharacterController* controller = ControllerOf(character);
        controller->GatherNearby();
        ASSERT_TRUE(controller->Collide());
        EXPECT_NEAR(controller->GetPosition().x, mass > 0 ? 0.015f : 0.0f, 0.002f);
        if (mass > 0)
        {
            EXPECT_NEAR(BodyOf(box)->force.x, 0.03f * 60 * 2 * 0.5f, 0.01f);
            controller->nearby.clear();
            const float before = box->GetPosition(true).x;
            Step(5);
            EXPECT_GT(box->GetPosition(true).x, before);
        }
        Retire(character);
        Retire(box);
    }
}

// Standing on a dynamic box, the ground test gives scenery the character's weight and props none.
TEST_F(CharacterCollisionTest, TheGroundTestWeighsOnDynamicScenery)
{
    for (int32_t type : {Collision::Scene, Collision::Prop})
    {
        SCOPED_TRACE(type);
        Pivot* box = Make(Shape::Box(0, 0, 0, 0, 0, 0, 4, 1, 4), 5, Vec3(0, -0.5f, 0), type);
        // The feet a little below the top: the sweep's hit is not below them.
        Pivot* character = Character(Vec3(0.5f, -0.01f, 0.25f), 2);
        BulletCharacterController* controller = ControllerOf(character);
        controller->velocity = Vec3(0, -3, 0);
        BodyOf(box)->force = Vec3();
        EXPECT_TRUE(controller->CheckGround());
        const Vec3 force = BodyOf(box)->force;
        EXPECT_NEAR(force.x, 0, 1e-4f);
        EXPECT_NEAR(force.y, type == Collision::Scene ? -6 : 0, 1e-3f);
        EXPECT_NEAR(force.z, 0, 1e-4f);
        Retire(character);
        Retire(box);
    }
}

// A terrain sloping 40 degrees is walked on, pushing only upward, and holds a resting character
// where it stands.
TEST_F(CharacterCollisionTest, ATerrainSlopeIsWalkedOnAndHoldsTheCharacter)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    terrain->SetScale(1, 100, 1);
    const double rise = std::tan(40.0 * M_PI / 180.0);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->heights[size_t(z) * 64 + size_t(x)] = uint16_t(std::lround(x * rise / 100.0 * 65535.0));
    terrain->UpdateCollisionShape();
    // Texel x stands at x - 32.
    const auto ground = [&](float x) { return float((x + 32) * rise); };
    Pivot* character = Character(Vec3(0, ground(0) + 0.05f, 0));
    BulletCharacterController* controller = ControllerOf(character);
    Step(20);
    EXPECT_FALSE(character->GetAirborne());
    const Vec3 rest = controller->GetPosition();
    for (int i = 0; i < 120; ++i)
    {
        Step();
        const Vec3 p = controller->GetPosition();
        EXPECT_NEAR(p.x, rest.x, 0.001f) << i;
        EXPECT_NEAR(p.y, rest.y, 0.001f) << i;
        EXPECT_NEAR(p.z, rest.z, 0.001f) << i;
    }
    character->SetInput(90, 2);
    for (int i = 0; i < 60; ++i)
    {
        Step();
        EXPECT_FALSE(character->GetAirborne()) << i;
    }
    const Vec3 p = controller->GetPosition();
    // Uphill the walk loses the slope's share of its speed; the foot's rim stands on the ground.
    EXPECT_GT(p.x, rest.x + 1.0f);
    EXPECT_NEAR(p.y, ground(p.x + 0.36f), 0.05f);
    terrain->Release();
}

// The foot's push on what it stands in goes to scenery and props alike; only the ground test's
// weight tells them apart.
TEST_F(CharacterCollisionTest, ThePushOfAContactReachesScenesAndPropsAlike)
{
    for (int32_t type : {Collision::Scene, Collision::Prop})
    {
        SCOPED_TRACE(type);
        Pivot* box = Make(Shape::Box(0, 0, 0, 0, 0, 0, 4, 1, 4), 5, Vec3(0, -0.5f, 0), type);
        Pivot* character = Character(Vec3(0.5f, -0.01f, 0.25f), 2);
        BulletCharacterController* controller = ControllerOf(character);
        controller->GatherNearby();
        BodyOf(box)->force = Vec3();
        ASSERT_TRUE(controller->Collide());
        EXPECT_NEAR(BodyOf(box)->force.y, -0.01f * 60 * 2 * 0.5f, 0.05f);
        EXPECT_NEAR(controller->GetPosition().y, 0, 1e-3f);
        controller->nearby.clear();
        Retire(character);
        Retire(box);
    }
}
