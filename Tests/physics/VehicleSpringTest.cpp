#include "VehicleWorld.h"

#include "physics/Joint.h"

#include <algorithm>

namespace Tandrevel
{
namespace
{

// Cars on springs of any stiffness and on grounds that are bodies themselves, from every start of a
// sweep: the springs and dampers are solved in the library's solver in their implicit form, so that
// no spring, damper or step makes energy, and a tire stands on a moving ground at the velocity the
// ground has.
class VehicleSpringTest : public VehicleTest
{
protected:
    // A flat floor of 40 m square slabs over x from -100 to 100 and z from -20 to 100.
    void Floor()
    {
        for (float x = -80; x <= 80; x += 40)
            for (float z = 0; z < 100; z += 40)
                Make(Shape::Box(0, 0, 0, 0, 0, 0, 40, 1, 40), 0, Vec3(x, -0.5f, z), Collision::Scene)
                    ->SetFriction(0.9f, 0.5f);
    }
    static float Upright(Entity* chassis) { return BodyOf(chassis)->GetBulletMatrix().rows[1].y; }
};

// A stiff spring lightly damped, or damped hard, per unit of the carried mass.
struct StiffSpring
{
    float spring, ratio;
    float Damper() const { return 2 * ratio * std::sqrt(spring); }
};

void PrintTo(const StiffSpring& s, std::ostream* os)
{
    *os << "spring " << s.spring << " at damping ratio " << s.ratio;
}

class VehicleStiffSpringTest : public VehicleSpringTest, public testing::WithParamInterface<StiffSpring>
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(StiffSprings, VehicleStiffSpringTest,
                         testing::Values(StiffSpring{20000, 0.05f}, StiffSpring{200000, 0.3f},
                                         StiffSpring{200000, 3}));

// The test car on springs of 20,000 at a damping ratio of 0.05, or 200,000 at 0.3 or 3 (where a
// step of 1/60 s is far longer than the springs' period) makes no energy whatever it does: set
// down at rest with the engine off it stays at rest on its springs at their sag g / k; dropped half
// a metre it lands and stays on its tires; coasting at 15 m/s it rolls on upright. The car's
// energy (motion, height, tire spin and springs) never rises over its start.
TEST_P(VehicleStiffSpringTest, NoStiffnessOrDampingMakesEnergy)
{
    const StiffSpring& s = GetParam();
    const float sag = 25 / s.spring;
    struct Case
    {
        const char* name;
        float drop, speed;
    };
    for (const Case& c : {Case{"set down", 0, 0}, Case{"dropped", 0.5f, 0}, Case{"coasting", 0, 15}})
    {
        SCOPED_TRACE(c.name);
        FromEveryStart(
            [&](const Start& from)
            {
                Floor();
                Pivot* chassis = Chassis(1000, Vec3(0, 0.7f - sag + c.drop, 10 + from.along));
                BulletVehicle* vehicle = Car(chassis, true, 30, 0.3f, s.Damper(), s.spring);
                if (c.speed > 0)
                {
                    vehicle->SetHandBrakes(0);
                    chassis->SetVelocity(Vec3(0, 0, c.speed * from.speed), true);
                }
                // The springs' energy counts from their first meeting with the ground.
                const Ride ride = RideOn(vehicle, 180);
                // The tires' spin up from the chassis' motion rounds a little.
                EXPECT_LE(ride.gain, 1 + 1e-4f * std::abs(ride.start));
                EXPECT_GT(ride.upright, 0.99f);
                if (c.speed > 0)
                    return;
                EXPECT_LT(BodyOf(chassis)->GetVelocity().Length(), 0.01f);
                for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                    EXPECT_NEAR(tire.compression, sag, sag * 0.05f);
            },
            c.speed > 0);
    }
}

// A slim chassis (0.5 x 0.3 x 4 m, 1000 kg) on tires 2.4 m apart answers a push at a tire in roll
// as a mass of a few kilograms would, against the 250 kg each spring carries. Dropped half a
// metre it lands without a swing: no energy over what the drop gave, its roll rate small, and it
// comes to rest upright on its springs at their sag.
TEST_F(VehicleSpringTest, ASlimChassisOnWideTiresLandsWithoutASwing)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Floor();
            Pivot* chassis = Make(Shape::Box(0, 0, 0, 0, 0, 0, 0.5f, 0.3f, 4), 1000, Vec3(0, 1.2f, 10 + from.along));
            auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(chassis));
            for (float z : {1.4f, -1.4f})
                for (float x : {1.2f, -1.2f})
                    static_cast<Vehicle*>(vehicle)->AddTire(x, -0.3f, z, 30, 0.4f, 0.3f, z > 0);
            vehicle->AddAxle(2, 3);
            ASSERT_TRUE(vehicle->Build());
            const float start = Energy(vehicle);
            float gain = 0, roll = 0;
            for (int step = 0; step < 180; ++step)
            {
                Step();
                gain = std::max(gain, Energy(vehicle) - start);
                const Vec3 omega = BodyOf(chassis)->bulletBody ? BulletConvert::ToVec3(
                                                                     BodyOf(chassis)->bulletBody->getAngularVelocity())
                                                               : Vec3();
                roll = std::max(roll, std::abs(omega.z));
            }
            EXPECT_LE(gain, 1 + 1e-4f * std::abs(start));
            EXPECT_LT(roll, 0.5f);
            EXPECT_GT(Upright(chassis), 0.999f);
            EXPECT_LT(BodyOf(chassis)->GetVelocity().Length(), 0.01f);
            for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                EXPECT_NEAR(tire.compression, 25.0f / 2000, 25.0f / 2000 * 0.05f);
        },
        false);
}

// A soft car (spring 100, its sag 0.25 m) dropped half a metre sinks onto its belly as it lands,
// its tires pressed up by the 0.4 m the chassis' bottom hangs over their lowest point, and stands
// up on them again: its springs carry it at their sag, the belly clear of the floor.
TEST_F(VehicleSpringTest, ASoftCarThatLandsOnItsBellyStandsOnItsTiresAgain)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Floor();
            Pivot* chassis = Chassis(1000, Vec3(0, 1.2f, 10 + from.along));
            BulletVehicle* vehicle = Car(chassis, true, 30, 0.3f, 10, 100);
            float lowest = 1;
            for (int step = 0; step < 600; ++step)
            {
                Step();
                lowest = std::min(lowest, Origin(chassis).y);
            }
            // The belly sits 0.3 m under the chassis' centre.
            EXPECT_LT(lowest, 0.35f) << "the car landed on its belly";
            EXPECT_NEAR(Origin(chassis).y, 0.7f - 0.25f, 0.25f * 0.05f);
            for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                EXPECT_NEAR(tire.compression, 0.25f, 0.25f * 0.05f);
        },
        false);
}

// Ground that is a body: a 20 t deck held by a kinematic joint, or lying on the floor, carries a
// parked car on its springs at their sag, as the floor does. Rising at 3 m/s it carries the car
// up at its sag; pushed along at 0.2 g the parked car goes with it, its tires held by their brakes
// within their static grip (0.2 g of 0.9 g), its springs together at their sag.
TEST_F(VehicleSpringTest, ADeckThatIsABodyCarriesTheCarAtItsSag)
{
    enum class Deck
    {
        Held,
        Lying,
        Rising,
        Pushed
    };
    for (const Deck deck : {Deck::Held, Deck::Lying, Deck::Rising, Deck::Pushed})
    {
        SCOPED_TRACE(int(deck));
        FromEveryStart(
            [&](const Start& from)
            {
                Floor();
                const Vec3 at(0, deck == Deck::Lying ? 0.5f : 2, 10);
                Pivot* platform = Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 40), 20000, at, Collision::Scene);
                platform->SetFriction(0.9f, 0.5f);
                Joint* joint = deck == Deck::Lying ? nullptr : Joint::Kinematic(at.x, at.y, at.z, platform);
                Pivot* chassis = Chassis(1000, at + Vec3(0, 0.5f + 0.7f - 25.0f / 2000, from.along));
                BulletVehicle* vehicle = Car(chassis);
                Step(400);
                const Vec3 placed = Origin(chassis) - Origin(platform);
                Vec3 goal = at;
                for (int step = 0; step < 120; ++step)
                {
                    const float t = float(step + 1) / 60;
                    if (deck == Deck::Rising)
                        goal = at + Vec3(0, 3 * t, 0);
                    if (deck == Deck::Pushed)
                        goal = at + Vec3(0.5f * 0.2f * 25 * t * t, 0, 0);
                    if (joint)
                    {
                        Mat4 target;
                        target.MakeTranslation(goal.x, goal.y, goal.z);
                        joint->SetTargetMatrix(target, 1);
                    }
                    Step();
                    if (step < 30)
                        continue;
                    SCOPED_TRACE(step);
                    if (deck == Deck::Pushed)
                        EXPECT_NEAR(MeanCompression(vehicle), 25.0f / 2000, 25.0f / 2000 * 0.02f);
                    else
                        for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                            EXPECT_NEAR(tire.compression, 25.0f / 2000, 25.0f / 2000 * 0.02f);
                }
                const Vec3 moved = Origin(chassis) - Origin(platform) - placed;
                EXPECT_LT(Vec3(moved.x, 0, moved.z).Length(), 0.01f);
                if (joint)
                    joint->Release();
            },
            false);
    }
}

// A parked car left on a deck until it falls asleep wakes as soon as the deck moves under its tires,
// and meets it through its springs as a car that never slept does: the deck rising at 3 m/s,
// carried along at 3 m/s or pushed along at 0.2 g, the car goes with it at its springs' sag, the
// chassis where it stood over the deck. In the deck's frame (its gravity tilted by the frame's
// acceleration) the car's energy never rises over what it had asleep and what the deck's sudden
// start gave it, by more than it does for a twin on the same deck that was kept awake.
TEST_F(VehicleSpringTest, ASleepingCarWakesWhenItsDeckMoves)
{
    struct Case
    {
        const char* name;
        Vec3 speed, acceleration;
    };
    const Case cases[] = {{"rising", Vec3(0, 3, 0), Vec3()},
                          {"carried along", Vec3(3, 0, 0), Vec3()},
                          {"pushed along", Vec3(), Vec3(0.2f * 25, 0, 0)}};
    constexpr float Sag = 25.0f / 2000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FromEveryStart(
            [&](const Start& from)
            {
                Floor();
                // The sleeper's deck and its twin's, side by side, each on a kinematic joint; the
                // twin is kept awake by a steering input every step.
                struct Deck
                {
                    Vec3 at;
                    Pivot* platform;
                    Joint* joint;
                    BulletVehicle* car;
                };
                Deck decks[2];
                for (int i = 0; i < 2; ++i)
                {
                    Deck& d = decks[i];
                    d.at = Vec3(float(i) * 30 - 15, 2, 10);
                    d.platform = Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 40), 20000, d.at, Collision::Scene);
                    d.platform->SetFriction(0.9f, 0.5f);
                    d.joint = Joint::Kinematic(d.at.x, d.at.y, d.at.z, d.platform);
                    d.car = Car(Chassis(1000, d.at + Vec3(0, 0.5f + 0.7f - Sag, from.along)));
                }
                Deck &sleeper = decks[0], &twin = decks[1];
                for (int step = 0; step < 400; ++step)
                {
                    twin.car->SetSteering(0);
                    Step();
                }
                ASSERT_FALSE(BodyOf(sleeper.car->chassis)->bulletBody->isActive()) << "the car fell asleep";
                ASSERT_TRUE(BodyOf(twin.car->chassis)->bulletBody->isActive());
                const Vec3 placed = Origin(sleeper.car->chassis) - Origin(sleeper.platform);
                // The car's energy in its deck's frame, which moves at the deck's velocity and
                // accelerates as the deck is pushed.
                const auto energy = [&](const Deck& d)
                {
                    btRigidBody* body = BodyOf(d.car->chassis)->bulletBody;
                    const Vec3 v = BodyOf(d.car->chassis)->GetVelocity() - BodyOf(d.platform)->GetVelocity();
                    const btVector3 w = body->getAngularVelocity();
                    const btVector3 spin = body->getInvInertiaTensorWorld().inverse() * w;
                    float sum = 0.5f * 1000 * v.Dot(v) + 0.5f * float(w.dot(spin)) -
                                1000 * (Vec3(0, -25, 0) - c.acceleration)
                                           .Dot(Origin(d.car->chassis) - Origin(d.platform));
                    for (const BulletVehicle::Tire& tire : d.car->GetTires())
                        sum += 0.5f * tire.Inertia() * tire.spin * tire.spin +
                               0.5f * 250 * tire.spring * tire.compression * tire.compression;
                    return sum + 0.5f * 1000 * c.speed.Dot(c.speed);
                };
                const float start = energy(sleeper), twinStart = energy(twin);
                float gain = 0, twinGain = 0;
                for (int step = 0; step < 120; ++step)
                {
                    const float t = float(step + 1) / 60;
                    for (const Deck& d : decks)
                    {
                        const Vec3 goal = d.at + c.speed * t + c.acceleration * (0.5f * t * t);
                        Mat4 target;
                        target.MakeTranslation(goal.x, goal.y, goal.z);
                        d.joint->SetTargetMatrix(target, 1);
                    }
                    Step();
                    gain = std::max(gain, energy(sleeper) - start);
                    twinGain = std::max(twinGain, energy(twin) - twinStart);
                    if (step < 30)
                        continue;
                    SCOPED_TRACE(step);
                    EXPECT_NEAR(MeanCompression(sleeper.car), Sag, Sag * 0.02f);
                    EXPECT_NEAR(Origin(sleeper.car->chassis).y - Origin(sleeper.platform).y, placed.y, 0.005f);
                }
                EXPECT_LE(gain, twinGain + 1);
                const Vec3 moved = Origin(sleeper.car->chassis) - Origin(sleeper.platform) - placed;
                if (c.speed.x == 0)
                {
                    EXPECT_LT(moved.Length(), 0.01f);
                }
                EXPECT_LT((BodyOf(sleeper.car->chassis)->GetVelocity() - BodyOf(sleeper.platform)->GetVelocity()).Length(),
                          0.01f);
                for (const Deck& d : decks)
                    d.joint->Release();
            },
            false);
    }
}

} // namespace Tandrevel
