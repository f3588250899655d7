/*
 * Checks how an entity's body turns its shape, mass, pose, velocity and friction into a Bullet
 * rigid body, and how the simulated result comes back to the entity. Each test places pivots in
 * the fixture's world, advances it in steps of a sixtieth of a second, then compares the entity's
 * view with that of the Bullet body behind it. A Bullet body exists only once there is a shape or
 * a mass, so several tests look at what happens before, at and after that point. Expected values
 * are mostly worked out by hand from the step length, a gravity of 25 and shapes of unit size.
 */
#include "PhysicsWorld.h"

#include "EngineError.h"
#include "physics/BulletShape.h"
#include "scene/Bone.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

using namespace Tandrevel;

namespace
{

class BodyTest : public PhysicsWorld
{
};

Vec3 Position(Entity* entity)
{
    return entity->GetPosition(true);
}

} // namespace

// This pivot comes from Create instead of Make because the test releases it itself, to see its
// body leave the world's list.
TEST_F(BodyTest, EntitiesOfAWorldGetBodiesCarryingTheirCollisionType)
{
    Pivot* pivot = Pivot::Create();
    ASSERT_NE(pivot->body, nullptr);
    EXPECT_EQ(pivot->body->entity, pivot);
    EXPECT_EQ(pivot->body->collisionType, 0);
    EXPECT_EQ(pivot->body->world, world);
    // A new body is put at the front of the world's list.
    EXPECT_EQ(world->bodies.front(), pivot->body);
    // No shape and no mass: nothing for the library yet.
    EXPECT_EQ(BodyOf(pivot)->bulletBody, nullptr);
    EXPECT_FALSE(pivot->Active());
    pivot->SetPosition(1, 2, 3, true);
    EXPECT_EQ(pivot->GetPhysicsMatrix().GetTranslation(), Vec3(1, 2, 3));
    // Mass alone, still without a shape, is enough to bring the Bullet body into being; taking the
    // mass away again drops it.
    pivot->SetMass(1);
    ASSERT_NE(BodyOf(pivot)->bulletBody, nullptr);
    // Without volume the inertia is a thousandth of the mass.
    EXPECT_NEAR(BodyOf(pivot)->bulletBody->getInvInertiaDiagLocal().x(), 1000.0f, 0.1f);
    pivot->SetMass(0);
    EXPECT_EQ(BodyOf(pivot)->bulletBody, nullptr);
    // Counted before the release, since the pivot and its body must not be touched afterwards.
    const size_t count = world->bodies.size();
    pivot->Release();
    EXPECT_EQ(world->bodies.size(), count - 1);
    Bone* bone = Bone::Create(nullptr);
    EXPECT_EQ(bone->body->collisionType, 0);
    bone->Release();
}

// With neither shape nor mass, Build raises an error instead of making an empty body. Once a mass
// is set, an explicit Build is accepted and leaves a Bullet body in place.
TEST_F(BodyTest, BuildWithoutANeedForABodyRaises)
{
    Pivot* pivot = Make(nullptr, 0, Vec3());
    EXPECT_EQ(EngineError([&] { pivot->body->Build(); }), "Error: Assert failed.");
    pivot->SetMass(2);
    pivot->body->Build();
    EXPECT_NE(BodyOf(pivot)->bulletBody, nullptr);
}

TEST_F(BodyTest, MassPropertiesOfShapes)
{
    // A box of size (1, 2, 3) and mass 2: inertia 2 (13, 10, 5) / 12.
    Pivot* box = Make(Shape::Box(0, 0, 0, 0, 0, 0, 1, 2, 3), 2, Vec3());
    // Bullet keeps the inverse of the diagonal inertia, so each component is inverted again before
    // it is compared.
    const btVector3 inverse = BodyOf(box)->bulletBody->getInvInertiaDiagLocal();
    EXPECT_NEAR(1 / inverse.x(), 2 * 13 / 12.0f, 1e-4f);
    EXPECT_NEAR(1 / inverse.y(), 2 * 10 / 12.0f, 1e-4f);
    EXPECT_NEAR(1 / inverse.z(), 2 * 5 / 12.0f, 1e-4f);
    EXPECT_FLOAT_EQ(BodyOf(box)->bulletBody->getInvMass(), 0.5f);

    // A centre and inertia given before the shape wait for it.
    Pivot* waiting = Make(nullptr, 0, Vec3());
    // The arguments are the mass, the centre (0, 0.5, 0) and an inertia per unit of mass (1, 2,
    // 3), so the z component below comes out as 3 x 4 = 12.
    waiting->SetMass(4, 0, 0.5f, 0, 1, 2, 3);
    Shape* shape = Shape::Box();
    waiting->SetShape(shape);
    shape->Release();
    ASSERT_NE(BodyOf(waiting)->bulletBody, nullptr);
    EXPECT_EQ(waiting->body->centreOfMass, Vec3(0, 0.5f, 0));
    EXPECT_NEAR(1 / BodyOf(waiting)->bulletBody->getInvInertiaDiagLocal().z(), 12.0f, 1e-4f);

    // A mesh with mass stays static.
    auto* mesh = static_cast<BulletShape*>(driver->CreateShape());
    // Two triangles, nine floats each, make a 10 by 10 square at height 0.
    driver->AppendPolyMesh(mesh, {-5, 0, -5, -5, 0, 5, 5, 0, 5, -5, 0, -5, 5, 0, 5, 5, 0, -5});
    mesh->Update();
    Pivot* ground = Make(mesh, 10, Vec3());
    ASSERT_NE(BodyOf(ground)->bulletBody, nullptr);
    EXPECT_EQ(BodyOf(ground)->bulletBody->getInvMass(), 0.0f);
    // The entity still reports the mass it was given, although Bullet holds the body as static
    // with an inverse mass of 0.
    EXPECT_EQ(ground->GetMass(), 10.0f);
    Step(10);
    EXPECT_EQ(Position(ground), Vec3());
}

// Gravity is off so that the spin is the only motion. Thirty steps at 2 radians a second turn the
// box by about 1 radian, which carries the origin, one unit below the centre, to x = sin 1, about
// 0.84.
TEST_F(BodyTest, OffsetBoxTurnsAboutItsOwnCentre)
{
    world->SetGravity(0, 0, 0);
    Pivot* pivot = Make(Shape::Box(0, 1, 0, 0, 0, 0, 1, 1, 1), 1, Vec3());
    EXPECT_EQ(pivot->body->centreOfMass, Vec3(0, 1, 0));
    pivot->SetOmega(0, 0, 2);
    Step(30);
    // The entity's origin swings round the centre at (0, 1, 0), which stays where it is.
    const Mat4 m = pivot->GetPhysicsMatrix();
    const Vec3 centre = m * Vec3(0, 1, 0);
    EXPECT_NEAR(centre.x, 0, 1e-4f);
    EXPECT_NEAR(centre.y, 1, 1e-4f);
    EXPECT_GT(Position(pivot).x, 0.5f);
}

TEST_F(BodyTest, PoseConversionKeepsAxesInRows)
{
    Pivot* pivot = Make(Shape::Box(), 1, Vec3(1, 2, 3));
    pivot->SetRotation(30, 40, 50, true);
    const Mat4 m = pivot->GetMatrix(true);
    const Mat4 back = BodyOf(pivot)->GetBulletMatrix();
    // Rows 0 to 2 are the axes and row 3 is the position; the fourth column is not compared.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back.rows[r][c], m.rows[r][c], 1e-5f) << r << "," << c;
    // A matrix scaled by 3 reaches the library unscaled.
    pivot->SetScale(3);
    const Mat4 scaled = BodyOf(pivot)->GetBulletMatrix();
    EXPECT_NEAR(scaled.rows[0].xyz().Length(), 1, 1e-5f);
    EXPECT_NEAR(BodyOf(pivot)->currentMatrix.rows[1].xyz().Length(), 1, 1e-5f);
    EXPECT_EQ(scaled.GetTranslation(), Vec3(1, 2, 3));
}

TEST_F(BodyTest, NonFiniteValuesNeverReachTheLibrary)
{
    Pivot* pivot = Make(Shape::Box(), 1, Vec3(0, 5, 0));
    const Mat4 before = BodyOf(pivot)->GetBulletMatrix();
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // A zero scale leaves the axes without a length to normalise by, so it is tried along with the
    // NaN and infinite values.
    pivot->SetScale(0);
    pivot->SetPosition(nan, 0, 0, true);
    pivot->SetVelocity(inf, 0, 0);
    pivot->SetOmega(0, nan, 0);
    pivot->AddForce(nan, 0, 0);
    pivot->AddTorque(0, 0, inf);
    Step(2);
    // Height may change under gravity and need only be finite, but x must be exactly as before,
    // because the NaN position was not taken over.
    const Mat4 after = BodyOf(pivot)->GetBulletMatrix();
    EXPECT_TRUE(std::isfinite(after.rows[3].y));
    EXPECT_EQ(after.rows[3].x, before.rows[3].x);
    // A NaN mass keeps its value for the entity and reaches the library as static.
    pivot->SetMass(nan);
    EXPECT_TRUE(std::isnan(pivot->GetMass()));
    EXPECT_EQ(BodyOf(pivot)->bulletBody->getInvMass(), 0.0f);
    pivot->SetMass(-3);
    EXPECT_EQ(BodyOf(pivot)->bulletBody->getInvMass(), 0.0f);
    Step(1);
}

// Velocity is updated before position, so after n steps the drop is 25 / 3600 x n(n + 1) / 2. For
// n = 30 that is 25 x 930 / 7200 = 3.229, which leaves the sphere at 6.7708. The further 370 steps
// give it time to land, settle at its radius of 0.5 and fall asleep.
TEST_F(BodyTest, FallingSphereFollowsTheStepsAndComesToRest)
{
    Ground();
    Pivot* sphere = Make(Shape::Sphere(), 1, Vec3(0, 10, 0));
    for (int n = 1; n <= 30; ++n)
    {
        Step();
        EXPECT_NEAR(BodyOf(sphere)->currentMatrix.GetTranslation().y, 10 - 25.0 * n * (n + 1) / 7200, 1e-3) << n;
    }
    EXPECT_NEAR(BodyOf(sphere)->currentMatrix.GetTranslation().y, 6.7708f, 1e-3f);
    Step(370);
    EXPECT_NEAR(BodyOf(sphere)->currentMatrix.GetTranslation().y, 0.5f, 0.01f);
    EXPECT_FALSE(sphere->Active());
}

TEST_F(BodyTest, BoxRestsUpright)
{
    Ground();
    Pivot* box = Make(Shape::Box(), 1, Vec3(0, 2, 0));
    Step(200);
    EXPECT_NEAR(Position(box).y, 0.5f, 0.01f);
    // It lands 0.1 deep at 8.75 m/s: the solver's pass over the four corners in turn leaves a
    // turn of under a degree about the vertical, but no tilt.
    const Vec3 up = BodyOf(box)->currentMatrix.rows[1].xyz();
    EXPECT_GT(up.y, std::cos(0.5f * 3.14159265f / 180));
    // The w of a rotation is the cosine of half its angle, so this bound allows a turn of just
    // under one degree. The absolute value is needed because q and -q are the same rotation.
    const Quat q = BodyOf(box)->currentRotation;
    EXPECT_GT(std::fabs(q.w), std::cos(0.5f * 3.14159265f / 180));
}

TEST_F(BodyTest, KinematicBodiesMoveOnlyWherePlaced)
{
    Ground();
    Pivot* pusher = Make(Shape::Box(), 1, Vec3(-2, 0.5f, 0), Collision::Prop, Entity::KinematicPhysics);
    Pivot* prop = Make(Shape::Box(), 1, Vec3(0, 0.5f, 0));
    ASSERT_TRUE(BodyOf(pusher)->IsKinematic());
    EXPECT_EQ(pusher->GetMass(), 1.0f);
    Step(1);
    for (int i = 0; i < 60; ++i)
    {
        // Moves 0.05 a step, so sixty steps cover 3 units and end at x = 1. The pusher's front
        // face is then at 1.5, and the prop's centre must be beyond it.
        pusher->SetPosition(-2 + 0.05f * float(i + 1), 0.5f, 0, true);
        Step();
    }
    EXPECT_EQ(BodyOf(pusher)->GetBulletMatrix().GetTranslation(), Vec3(1, 0.5f, 0));
    // Pushed ahead by penetration alone: the pusher's velocity is the zero the engine set.
    EXPECT_GT(prop->GetPosition(true).x, 1.5f);
}

TEST_F(BodyTest, BounceKeepsTheProductOfTheElasticities)
{
    Ground();
    Pivot* sphere = Make(Shape::Sphere(), 1, Vec3(0, 5, 0));
    float landing = 0, rebound = 0;
    for (int i = 0; i < 90; ++i)
    {
        // Read before the step, because the bounce happens inside it and would replace the falling
        // speed. Only the first upward velocity is recorded, so later and smaller bounces don't
        // overwrite the pair.
        const float v = sphere->GetVelocity().y;
        Step();
        if (rebound == 0 && sphere->GetVelocity().y > 0)
        {
            landing = -v;
            rebound = sphere->GetVelocity().y;
        }
    }
    ASSERT_GT(landing, 0);
    EXPECT_NEAR(rebound / landing, 0.16f, 0.02f);
}

TEST_F(BodyTest, RampHoldsByStaticFrictionAndSlidesByKinetic)
{
    Pivot* ramp = Make(Shape::Box(0, 0, 0, 0, 0, 0, 40, 1, 4), 0, Vec3(), Collision::Scene);
    ramp->SetRotation(0, 0, 35, true);
    const Mat4 m = ramp->GetMatrix(true);
    const Vec3 normal = m.rows[1].xyz().Normalize();
    // Down the slope: gravity's part along the ramp.
    const Vec3 g(0, -1, 0);
    // Taking away the part of gravity along the normal leaves the direction down the slope.
    const Vec3 down = (g - normal * g.Dot(normal)).Normalize();
    struct Case
    {
        float staticFriction, kineticFriction, speed;
        bool slides;
    };
    const Case cases[] = {{0.9f, 0.5f, 0, false}, {0.9f, 0.5f, 2, true}, {0.5f, 0.3f, 0, true}};
    std::vector<Pivot*> boxes;
    float z = -1.2f;
    for (const Case& c : cases)
    {
        // Half the ramp's thickness plus half the box's height is 1, so the centre lies one normal
        // away from the ramp's. Boxes 0.8 wide at a spacing of 1.2 don't touch each other.
        Pivot* box = Make(Shape::Box(0, 0, 0, 0, 0, 0, 1, 1, 0.8f), 1, normal + Vec3(0, 0, z));
        box->SetRotation(0, 0, 35, true);
        box->SetFriction(c.staticFriction, c.kineticFriction);
        box->SetVelocity(down * c.speed);
        boxes.push_back(box);
        z += 1.2f;
    }
    Step(120);
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const Vec3 moved = boxes[i]->GetPosition(true) - (normal + Vec3(0, 0, -1.2f + 1.2f * float(i)));
        // A sliding box must end faster than it started, not just still be moving.
        if (cases[i].slides)
            EXPECT_GT(boxes[i]->GetVelocity().Length(), std::max(cases[i].speed, 1.0f)) << i;
        else
            EXPECT_LT(moved.Length(), 0.01f) << i;
    }
}

// The glider covers 0.5 x 10 s = 5 units and must not be put to sleep for being slow. The two
// boxes do fall asleep, and either a new position or a new velocity has to wake them. Ten steps of
// free fall are about 0.38, enough to bring the first box from 3 to below 2.9.
TEST_F(BodyTest, SleepWaitsForNearRestAndMovesWake)
{
    world->SetGravity(0, 0, 0);
    Pivot* glider = Make(Shape::Sphere(), 1, Vec3(0, 5, 0));
    glider->SetVelocity(0.5f, 0, 0);
    world->SetGravity(0, -25, 0);
    glider->SetGravityMode(false);
    Ground();
    Pivot* box = Make(Shape::Box(), 1, Vec3(10, 0.5f, 0));
    Pivot* pushed = Make(Shape::Box(), 1, Vec3(-10, 0.5f, 0));
    Step(600);
    EXPECT_TRUE(glider->Active());
    EXPECT_NEAR(glider->GetPosition(true).x, 5.0f, 0.05f);
    ASSERT_FALSE(box->Active());
    ASSERT_FALSE(pushed->Active());
    box->SetPosition(10, 3, 0, true);
    pushed->SetVelocity(0, 0, 2);
    EXPECT_TRUE(box->Active());
    Step(10);
    EXPECT_LT(box->GetPosition(true).y, 2.9f);
    EXPECT_GT(pushed->GetPosition(true).z, 0.1f);
}

// The platform's top is at height 0, where the load stands. The velocity is what friction carries
// the load by, while the position does the actual moving, so both are set each step and must
// agree: 1 unit a second is 1/60 a step.
TEST_F(BodyTest, KinematicPlatformCarriesItsLoad)
{
    Pivot* platform = Make(Shape::Box(0, 0, 0, 0, 0, 0, 4, 0.5f, 4), 1, Vec3(0, -0.25f, 0), Collision::Prop,
                           Entity::KinematicPhysics);
    Pivot* load = Make(Shape::Box(), 1, Vec3(0, 0.5f, 0));
    Step(10);
    float x = 0;
    for (int i = 0; i < 60; ++i)
    {
        platform->SetVelocity(1, 0, 0);
        x += 1.0f / 60.0f;
        platform->SetPosition(x, -0.25f, 0, true);
        Step();
    }
    EXPECT_NEAR(platform->GetPosition(true).y, -0.25f, 1e-5f);
    EXPECT_NEAR(load->GetPosition(true).x, 1.0f, 0.1f);
    EXPECT_NEAR(load->GetPosition(true).y, 0.5f, 0.02f);
}

TEST_F(BodyTest, SphereRestsInAHeightfieldValleyAtTheGridsHeights)
{
    // A valley along z: |i - 4| x 1000 + 2000 samples, range 65.535 (1 unit per 1000 samples).
    const int r = 9;
    std::vector<uint16_t> heights(r * r);
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i)
            heights[j * r + i] = uint16_t(std::abs(i - 4) * 1000 + 2000);
    // Placed at (10, 1, 5), the field has its valley floor at x = 18 and height 1 + 2 = 3. The
    // sphere is dropped half a unit to the side and has to roll down to it.
    Pivot* field = Make(driver->CreateHeightfield(r, heights.data(), 2.0f, 65.535f, 0), 0, Vec3(10, 1, 5),
                        Collision::Scene);
    // Grid point (4, j) lies at (8, 2, 2j) from the field's origin: the valley's floor.
    Pivot* sphere = Make(Shape::Sphere(), 1, Vec3(18.5f, 4, 13));
    Step(400);
    const Vec3 p = sphere->GetPosition(true);
    EXPECT_NEAR(p.x, 18, 0.02f);
    // Slopes of 1 in 2: the sphere's centre is r / cos(atan(1/2)) above the floor.
    EXPECT_NEAR(p.y, 3 + 0.5f * std::sqrt(1.25f), 0.02f);
    // A mesh or heightfield body is static whatever its mass.
    field->SetMass(5);
    EXPECT_EQ(BodyOf(field)->bulletBody->getInvMass(), 0.0f);
    // Lowering the samples moves the ground at once.
    uint16_t* samples = field->GetShape()->GetHeightData(0);
    // The lowest sample is 2000, so the subtraction ends at 0 without wrapping round. The floor
    // drops by 2, from height 3 to 1.
    for (int i = 0; i < r * r; ++i)
        samples[i] = uint16_t(samples[i] - 2000);
    sphere->SetVelocity(0, 0, 0);
    Step(60);
    EXPECT_NEAR(sphere->GetPosition(true).y, 1 + 0.5f * std::sqrt(1.25f), 0.02f);
}

TEST_F(BodyTest, HugeMassesAreReappliedToANewCollision)
{
    // Adding 1 to a mass of 2^24 or more changes nothing: the rebuild must not rely on it.
    const float mass = 33554432.0f;
    Pivot* box = Make(Shape::Box(), mass, Vec3());
    const float before = 1 / BodyOf(box)->bulletBody->getInvInertiaDiagLocal().x();
    // Doubling the size at the same mass multiplies the inertia by four. The mass is 2^25, where
    // adding 1 to a float is lost.
    box->SetScale(2);
    const float after = 1 / BodyOf(box)->bulletBody->getInvInertiaDiagLocal().x();
    EXPECT_NEAR(after / before, 4.0f, 1e-3f);
    EXPECT_FLOAT_EQ(1 / BodyOf(box)->bulletBody->getInvMass(), mass);
}

// Swept collision is remembered until there is a body to apply it to, but a force is dropped. Had
// the force been kept, one step would have given the unit mass a speed of 600 / 60 = 10; with
// gravity off, the velocity must be exactly zero.
TEST_F(BodyTest, SettingsGivenBeforeTheLibraryBodyWaitForIt)
{
    world->SetGravity(0, 0, 0);
    Pivot* pivot = Make(nullptr, 0, Vec3());
    pivot->SetSweptCollisionMode(true);
    // Without a library body a force is not kept for later.
    pivot->AddForce(0, 600, 0);
    EXPECT_EQ(pivot->body->force, Vec3());
    Shape* box = Shape::Box();
    pivot->SetShape(box);
    box->Release();
    pivot->SetMass(1);
    EXPECT_TRUE(pivot->GetSweptCollisionMode());
    EXPECT_GT(BodyOf(pivot)->bulletBody->getCcdMotionThreshold(), 0.0f);
    Step();
    EXPECT_EQ(pivot->GetVelocity(), Vec3());
}
