#include "VehicleWorld.h"

#include "core/Math.h"
#include "core/Transform.h"
#include "physics/BulletConvert.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletVehicle.h"
#include "physics/BulletVehicleManager.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <tolua++.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace Tandrevel;

TEST_F(VehicleTest, CreateGivesOneVehicleAnEntityOfAWorldAndTwoShareTheManager)
{
    Ground();
    {
        PrintCapture capture;
        EXPECT_EQ(Vehicle::Create(nullptr), nullptr);
        World::SetCurrent(nullptr);
        Pivot* loose = Pivot::Create();
        World::SetCurrent(world);
        EXPECT_EQ(Vehicle::Create(loose), nullptr);
        loose->Release();
        EXPECT_EQ(Lines(capture, "Error:").size(), 2u);
    }
    Pivot* a = Chassis(1000, Vec3(-4, 0.7f, 0));
    Pivot* b = Chassis(1000, Vec3(4, 0.7f, 0));
    BulletVehicle* first = Car(a);
    const BulletVehicleManager* manager = Simulation()->vehicleManager.get();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Vehicle::Create(a), nullptr);
    EXPECT_EQ(a->vehicle, first);
    EXPECT_EQ(first->GetClassName(), "Vehicle");
    BulletVehicle* second = Car(b);
    EXPECT_EQ(world->vehicles.Size(), 2u);
    EXPECT_EQ(Simulation()->vehicleManager.get(), manager);
    for (BulletVehicle* vehicle : {first, second})
    {
        vehicle->SetEngineRunning(true);
        vehicle->SetHandBrakes(0);
        vehicle->SetAcceleration(0.5f);
    }
    Step(20);
    entities.erase(std::find(entities.begin(), entities.end(), a));
    a->Release();
    EXPECT_EQ(world->vehicles.Size(), 1u);
    EXPECT_EQ(*world->vehicles.begin(), second);
    const float speed = second->GetSpeed();
    Step(20);
    EXPECT_GT(second->GetSpeed(), speed + 0.1f);

    // A vehicle another holder keeps outlives its chassis without reaching it: no step runs it,
    // and its calls find no chassis.
    second->AddRef();
    entities.erase(std::find(entities.begin(), entities.end(), b));
    b->Release();
    EXPECT_EQ(world->vehicles.Size(), 0u);
    EXPECT_EQ(second->chassis, nullptr);
    Step(2);
    second->SetAcceleration(1.0f);
    second->Release();
}

TEST_F(VehicleTest, TiresAxlesAndBuildFollowTheirRules)
{
    Pivot* chassis = Chassis();
    auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(chassis));
    EXPECT_EQ(static_cast<Vehicle*>(vehicle)->AddTire(0.8f, -0.3f, 1.4f, 30, 0.4f, 0.3f, true), 0);
    {
        PrintCapture capture;
        EXPECT_FALSE(vehicle->Build());
        // The last: a tire whose inertia rounds to zero.
        for (const Vec3& bad :
             {Vec3(0, 0.4f, 0.3f), Vec3(30, -1, 0.3f), Vec3(30, 0.4f, NaN), Vec3(1e-20f, 1e-10f, 0.3f)})
            EXPECT_EQ(static_cast<Vehicle*>(vehicle)->AddTire(0, 0, 0, bad.x, bad.y, bad.z, false), -1);
        EXPECT_EQ(vehicle->currentPositions.size(), 1u);
        EXPECT_EQ(vehicle->previousRotations.size(), 1u);
    }
    EXPECT_EQ(static_cast<Vehicle*>(vehicle)->AddTire(-0.8f, -0.3f, 1.4f, 30, 0.4f, 0.3f, true), 1);
    EXPECT_EQ(vehicle->CountTires(), 2);
    EXPECT_FALSE(vehicle->Build());
    vehicle->AddAxle(0, 1);
    EXPECT_TRUE(vehicle->Build());
    PrintCapture capture;
    EXPECT_FALSE(vehicle->Build());
    EXPECT_EQ(static_cast<Vehicle*>(vehicle)->AddTire(0, -0.3f, -1.4f, 30, 0.4f, 0.3f, false), -1);
    EXPECT_EQ(vehicle->CountTires(), 2);
    EXPECT_EQ(Lines(capture, "Error:").size(), 2u);
}

TEST_F(VehicleTest, BuildRefusesEachBrokenRuleByName)
{
    const float defaults[9] = {100, 1300, 500, 2000, 3000, 1200, 4000, 300, 4500};
    struct Case
    {
        int value;
        float set;
        std::vector<float> gears;
        int axleTire;
    };
    const std::vector<float> six = {2.66f, 1.78f, 1.3f, 1.0f, 0.74f, 0.5f};
    const Case cases[] = {
        {0, 400, six, 1},
        {0, 0, six, 1},
        {1, 0, six, 1},
        {2, 0, six, 1},
        {4, 400, six, 1},
        {6, 2900, six, 1},
        {8, 3900, six, 1},
        {3, 200, six, 1},
        {7, 0, six, 1},
        {7, 2000, six, 1},
        {5, 300, six, 1},
        {0, 60, {}, 1},
        {0, 60, std::vector<float>(14, 1.0f), 1},
        {0, 60, six, 9},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(i++);
        Pivot* chassis = Chassis();
        auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(chassis));
        static_cast<Vehicle*>(vehicle)->AddTire(0.8f, -0.3f, 1.4f, 30, 0.4f, 0.3f, true);
        static_cast<Vehicle*>(vehicle)->AddTire(-0.8f, -0.3f, 1.4f, 30, 0.4f, 0.3f, true);
        vehicle->AddAxle(0, c.axleTire);
        float curve[9];
        std::copy(defaults, defaults + 9, curve);
        curve[c.value] = c.set;
        vehicle->SetTorqueCurve(curve[0], curve[1], curve[2], curve[3], curve[4], curve[5], curve[6],
                                curve[7], curve[8]);
        vehicle->SetGearRatio(c.gears, 2.9f);
        PrintCapture capture;
        const bool broken = !(c.value == 0 && c.set == 60 && c.gears == six && c.axleTire == 1);
        EXPECT_EQ(vehicle->Build(), !broken);
        EXPECT_EQ(Lines(capture, "Error: Vehicle.Build: ").size(), broken ? 1u : 0u);
    }
}

TEST_F(VehicleTest, ABuiltVehicleStartsParkedWithItsTiresInPlace)
{
    Ground();
    Pivot* chassis = Chassis();
    chassis->SetRotation(0, 30, 0, true);
    BulletVehicle* vehicle = Car(chassis);
    EXPECT_FALSE(vehicle->GetEngineRunning());
    EXPECT_EQ(vehicle->GetGear(), 0);
    EXPECT_EQ(vehicle->GetHandBrakeInput(), 100000.0f);
    const Mat4 pose = BodyOf(chassis)->GetBulletMatrix();
    int i = 0;
    for (float z : {1.4f, -1.4f})
        for (float x : {0.8f, -0.8f})
        {
            const Mat4 tire = vehicle->GetTireMatrix(i++);
            const Vec3 expected = Transform::Point(x, -0.3f, z, pose, Mat4());
            EXPECT_NEAR((tire.GetTranslation() - expected).Length(), 0, 1e-4f);
            EXPECT_NEAR(tire.GetScale().x, 1, 1e-4f);
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR((tire.rows[r].xyz() - pose.rows[r].xyz()).Length(), 0, 1e-4f);
        }
    EXPECT_NEAR(FinalRatio, 13.6f, 0.01f);
    EXPECT_NEAR(vehicle->GetFinalRatio(), FinalRatio, 1e-3f);
}

TEST_F(VehicleTest, ItsParkingBrakeHoldsItOnASlope)
{
    // Floor and chassis turned 10 degrees about x: the road falls toward +z.
    Pivot* slope = Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 20), 0, Vec3(0, -0.5f, 0), Collision::Scene);
    slope->SetRotation(10, 0, 0, true);
    Pivot* chassis = Chassis(1000, Vec3(0, 0.75f, 0));
    chassis->SetRotation(10, 0, 0, true);
    BulletVehicle* vehicle = Car(chassis);
    Step(30);
    const Vec3 parked = Origin(chassis);
    Step(60);
    EXPECT_LT((Origin(chassis) - parked).Length(), 1e-3f);
    vehicle->SetHandBrakes(0);
    Step(30);
    EXPECT_GT((Origin(chassis) - parked).Length(), 0.1f);
}

TEST_F(VehicleTest, GearsFollowTheTransmissionMode)
{
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis, false);
    vehicle->SetTransmissionMode(true);
    ASSERT_TRUE(vehicle->Build());
    vehicle->SetTransmissionMode(true);
    vehicle->SetAcceleration(-1);
    EXPECT_EQ(vehicle->GetGear(), -1);
    vehicle->SetAcceleration(0.5f);
    EXPECT_EQ(vehicle->GetGear(), 0);
    vehicle->SetGear(3);
    EXPECT_EQ(vehicle->GetGear(), 0);
    vehicle->SetGear(-1);
    EXPECT_EQ(vehicle->GetGear(), -1);
    vehicle->SetGear(3);
    EXPECT_EQ(vehicle->GetGear(), 0);
    vehicle->SetTransmissionMode(false);
    vehicle->SetGear(2);
    EXPECT_EQ(vehicle->GetGear(), 2);
    vehicle->SetAcceleration(-0.5f);
    EXPECT_EQ(vehicle->GetGear(), 2);
    vehicle->SetGear(7);
    EXPECT_EQ(vehicle->GetGear(), 2);
    vehicle->SetGear(0);
    EXPECT_EQ(vehicle->GetGear(), 0);
    vehicle->SetGear(-1);
    EXPECT_EQ(vehicle->GetGear(), -1);
    vehicle->SetEngineRunning(true);
    EXPECT_EQ(vehicle->GetHandBrakeInput(), 100000.0f);
    vehicle->SetHandBrakes(0);
    vehicle->SetEngineRunning(false);
    EXPECT_EQ(vehicle->GetHandBrakeInput(), 100000.0f);
}

TEST_F(VehicleTest, ChassisRestsAtTheSpringsCompressionAndEngineIdles)
{
    Ground();
    for (float mass : {10.0f, 1000.0f})
    {
        SCOPED_TRACE(mass);
        Pivot* chassis = Chassis(mass, Vec3(mass > 100 ? 5 : -5, 0.7f, 0));
        BulletVehicle* vehicle = Car(chassis);
        vehicle->SetEngineRunning(true);
        Step(90);
        EXPECT_NEAR(MeanCompression(vehicle), 25.0f / 2000, 25.0f / 2000 * 0.05f);
        EXPECT_NEAR(vehicle->GetRPM(), 500, 1);
        EXPECT_NEAR(vehicle->GetSpeed(), 0, 1e-2f);
    }
}

TEST_F(VehicleTest, SteeringTurnsTheFrontTiresAndTheCar)
{
    Road();
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    // Settled on its springs first.
    Step(20);
    struct Case
    {
        float input, degrees;
    };
    for (const Case& c : {Case{57.3f, 65}, Case{1, 1.1345f}, Case{200, 65}, Case{-200, -65}, Case{0, 0}})
    {
        SCOPED_TRACE(c.input);
        vehicle->SetSteering(c.input);
        Step();
        EXPECT_NEAR(SteerOf(vehicle, chassis, 0), c.degrees, 0.05f);
        EXPECT_NEAR(SteerOf(vehicle, chassis, 1), c.degrees, 0.05f);
        EXPECT_NEAR(SteerOf(vehicle, chassis, 2), 0, 0.05f);
        EXPECT_NEAR(SteerOf(vehicle, chassis, 3), 0, 0.05f);
    }
    // Rolling at 3 m/s with the steering at 20: near the yaw rate of the bicycle model. Both front
    // tires turn by the same angle, so the inner one, which asks for a tighter turn than the
    // outer, fights it near the end of its grip, and the car turns a little wider.
    vehicle->SetHandBrakes(0);
    vehicle->SetSteering(20);
    chassis->SetVelocity(Vec3(0, 0, 3), true);
    Step(20);
    const float speed = vehicle->GetSpeed();
    const float steer = 20 * float(M_PI) / 180 * 65 * 3.141592f / 180;
    // Turned toward +x, a positive turn about up.
    const float yaw = BulletConvert::ToVec3(BodyOf(chassis)->bulletBody->getAngularVelocity()).y;
    EXPECT_NEAR(yaw, speed * std::tan(steer) / 2.8f, speed * std::tan(steer) / 2.8f * 0.2f);
}

TEST_F(VehicleTest, EngineSpeedFollowsTheDrivenTiresInEachGear)
{
    Road();
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    vehicle->SetTransmissionMode(false);
    vehicle->SetEngineRunning(true);
    vehicle->SetHandBrakes(0);
    const float ratios[] = {2.66f, 1.3f, 0.5f};
    const int gears[] = {1, 3, 6};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(gears[i]);
        vehicle->SetGear(gears[i]);
        // Rolling at a speed that runs the engine above idle, with a light throttle.
        const float speed = 60 / (ratios[i] * FinalRatio) * 0.4f * 1.5f;
        chassis->SetVelocity(Vec3(0, 0, speed), true);
        vehicle->SetAcceleration(0.02f);
        Step(30);
        const float expected = std::abs(vehicle->GetSpeed()) / 0.4f * ratios[i] * FinalRatio / 0.105f;
        EXPECT_NEAR(vehicle->GetRPM(), expected, expected * 0.02f);
        for (int t = 2; t < 4; ++t)
            EXPECT_LT(std::abs(vehicle->GetTires()[size_t(t)].longitudinalSlip), 0.01f);
    }
}

// A ground that moves with the car carries it: the engine, in gear, feels no slip of the still
// tires against it and idles as it would on a ground at rest.
TEST_F(VehicleTest, AMovingGroundThatCarriesTheCarIsNoSlip)
{
    Pivot* platform =
        Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 40), 100000, Vec3(0, -0.5f, 0), Collision::Scene);
    platform->SetGravityMode(false);
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    vehicle->SetTransmissionMode(false);
    vehicle->SetGear(1);
    vehicle->SetEngineRunning(true);
    vehicle->SetHandBrakes(0);
    Step(60);
    ASSERT_NEAR(vehicle->GetRPM(), 500, 1);
    platform->SetVelocity(Vec3(0, 0, 5), true);
    chassis->SetVelocity(Vec3(0, 0, 5), true);
    for (int step = 0; step < 30; ++step)
    {
        Step(1);
        EXPECT_NEAR(vehicle->GetRPM(), 500, 1) << step;
    }
    EXPECT_NEAR(chassis->GetVelocity(true).z, 5, 0.1f);
}

// A car in gear carried by a moving ground that it loses for a step (its tires pass through the
// ground for that step): off the ground the tires have no road, and the engine, turning with
// them, idles on; the automatic gear box shifts neither up nor back down.
TEST_F(VehicleTest, ACarCarriedByAMovingGroundThatItLosesForAStepKeepsItsGear)
{
    Pivot* platform =
        Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 40), 100000, Vec3(0, -0.5f, 0), Collision::Scene);
    platform->SetGravityMode(false);
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    vehicle->SetTransmissionMode(false);
    vehicle->SetGear(1);
    vehicle->SetTransmissionMode(true);
    vehicle->SetEngineRunning(true);
    vehicle->SetHandBrakes(0);
    Step(60);
    platform->SetVelocity(Vec3(0, 0, 10), true);
    chassis->SetVelocity(Vec3(0, 0, 10), true);
    Step(10);
    ASSERT_EQ(vehicle->GetGear(), 1);
    ASSERT_NEAR(vehicle->GetRPM(), 500, 1);
    PhysicsDriver* physics = driver.get();
    const int32_t response = physics->GetCollisionResponse(Collision::Prop, Collision::Scene);
    physics->SetCollisionResponse(Collision::Prop, Collision::Scene, 0);
    Step();
    ASSERT_EQ(MeanCompression(vehicle), 0.0f) << "the tires lost the ground";
    physics->SetCollisionResponse(Collision::Prop, Collision::Scene, response);
    for (int step = 0; step < 30; ++step)
    {
        EXPECT_EQ(vehicle->GetGear(), 1) << step;
        EXPECT_NEAR(vehicle->GetRPM(), 500, 1) << step;
        Step();
    }
    EXPECT_GT(MeanCompression(vehicle), 0.0f) << "back on the ground";
    EXPECT_NEAR(chassis->GetVelocity(true).z, 10, 0.1f);
}

// Cars coasting in gear, each well inside its gear's speeds, roll off the end of a raised road
// and fall nose first. Their tires, off the road, turn on as they were, and the automatic gear
// box keeps their gear, however fast the chassis falls along its own length.
TEST_F(VehicleTest, ACarFallingNoseDownWithoutThrottleKeepsItsGear)
{
    FromEveryStart(
        [&](const Start& from)
        {
            // The road ends at z = 20, with nothing below it.
            Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 40), 0, Vec3(0, -0.5f, 0), Collision::Scene);
            struct Case
            {
                float x;
                int gear;
                // Second gear shifts up past 6.9 m/s and fourth past 12.4 m/s.
                float speed;
                Pivot* chassis;
                BulletVehicle* vehicle;
                // The steepest nose-down pitch while no tire touched the road, degrees.
                float pitch;
            };
            Case cases[] = {{-5, 2, 5.5f, nullptr, nullptr, 0}, {5, 4, 12, nullptr, nullptr, 0}};
            for (Case& c : cases)
            {
                c.chassis = Chassis(1000, Vec3(c.x, 0.7f, 10 + from.along));
                c.vehicle = Car(c.chassis);
                c.vehicle->SetTransmissionMode(false);
                c.vehicle->SetGear(c.gear);
                c.vehicle->SetEngineRunning(true);
                c.vehicle->SetHandBrakes(0);
            }
            Step(20);
            // Rolling at the speed with a light throttle, then coasting.
            for (Case& c : cases)
            {
                c.chassis->SetVelocity(Vec3(0, 0, c.speed * from.speed), true);
                c.vehicle->SetAcceleration(0.02f);
            }
            Step(10);
            for (Case& c : cases)
            {
                c.vehicle->SetTransmissionMode(true);
                c.vehicle->SetAcceleration(0);
            }
            for (int step = 0; step < 200; ++step)
            {
                Step();
                for (Case& c : cases)
                {
                    EXPECT_EQ(c.vehicle->GetGear(), c.gear) << c.gear << " at step " << step;
                    const float down = -BodyOf(c.chassis)->GetBulletMatrix().rows[2].y;
                    if (MeanCompression(c.vehicle) == 0)
                        c.pitch = std::max(c.pitch, Math::Degrees(std::asin(down)));
                }
            }
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.gear);
                EXPECT_GT(c.pitch, 45);
                EXPECT_LT(Origin(c.chassis).y, -10) << "fell";
            }
        });
}

TEST_F(VehicleTest, FullThrottleShiftsUpAndReverseRollsBack)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road();
            Pivot* chassis = Chassis(1000, Vec3(0, 0.7f, from.along));
            BulletVehicle* vehicle = Car(chassis);
            vehicle->SetEngineRunning(true);
            vehicle->SetHandBrakes(0);
            // Parked until it sleeps, it drives off under throttle.
            Step(150);
            ASSERT_FALSE(chassis->Active());
            // Neutral, first and at least two upshifts.
            EXPECT_GE(ShiftUp(vehicle, 400).size(), 4u);
            EXPECT_GT(vehicle->GetSpeed(), 10);
            EXPECT_NEAR(vehicle->GetSpeed(),
                        BodyOf(chassis)->GetVelocity().Dot(BodyOf(chassis)->GetBulletMatrix().rows[2].xyz()),
                        1e-5f);
            // Braked hard, the tires lock and it slides to a stop on the floor's kinetic friction.
            vehicle->SetAcceleration(0);
            vehicle->SetEngineRunning(false);
            vehicle->SetHandBrakes(0);
            chassis->SetVelocity(Vec3(0, 0, 10 * from.speed), true);
            Step();
            const float start = Origin(chassis).z;
            vehicle->SetBrakes(100000);
            Step(120);
            EXPECT_NEAR(vehicle->GetSpeed(), 0, 0.05f);
            EXPECT_NEAR(Origin(chassis).z - start, 100 / (2 * 0.5f * 25), 0.4f);
            vehicle->SetBrakes(0);
            vehicle->SetEngineRunning(true);
            vehicle->SetHandBrakes(0);
            vehicle->SetAcceleration(-1);
            EXPECT_EQ(vehicle->GetGear(), -1);
            Step(60);
            EXPECT_LT(vehicle->GetSpeed(), -1);
        });
}

namespace
{

// A car driven off at full throttle along a road of 40 m slabs.
struct VehicleRide
{
    const char* name;
    float tireMass, tireWidth, height;
    // Steps parked before it drives off.
    int parked;
};

void PrintTo(const VehicleRide& ride, std::ostream* os)
{
    *os << ride.name;
}

class VehicleRideTest : public VehicleTest, public testing::WithParamInterface<VehicleRide>
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Rides, VehicleRideTest,
                         testing::Values(
                             // Dropped from 5 cm above the road and driven off at once.
                             VehicleRide{"Dropped", 30, 0.3f, 0.75f, 0},
                             // Settled on the road, then driven off: its driven tires cross the
                             // first seam near its shift into third gear.
                             VehicleRide{"OverASeam", 20, 0.25f, 0.7f, 30}),
                         [](const testing::TestParamInfo<VehicleRide>& info)
                         { return std::string(info.param.name); });

// A driven tire that meets a seam, or a car that drops onto the road, spins up for a step or a
// few: the gear box shifts on the engine's speed, which takes such a spin up only slowly, and goes
// through the six gears without a shift down.
TEST_P(VehicleRideTest, SpinningUpForAFewStepsShiftsNoGearDown)
{
    const VehicleRide& ride = GetParam();
    FromEveryStart(
        [&](const Start& from)
        {
            for (float z = -40; z < 200; z += 40)
                Make(Shape::Box(0, 0, 0, 0, 0, 0, 40, 1, 40), 0, Vec3(0, -0.5f, z), Collision::Scene);
            Pivot* chassis = Make(Shape::Box(0, 0, 0, 0, 0, 0, 1.8f, 0.5f, 4), 1000,
                                  Vec3(0, ride.height, -30 + from.along));
            BulletVehicle* vehicle = Car(chassis, true, ride.tireMass, ride.tireWidth);
            Step(ride.parked);
            vehicle->SetEngineRunning(true);
            vehicle->SetHandBrakes(0);
            EXPECT_EQ(ShiftUp(vehicle, 420), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
        },
        false);
}

TEST_F(VehicleTest, TiresGripByTheirSlips)
{
    const std::vector<Pivot*> road = Road(0.1f);
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    vehicle->SetEngineRunning(true);
    vehicle->SetHandBrakes(0);
    vehicle->SetAcceleration(1);
    Step(10);
    EXPECT_GT(vehicle->GetTireSlip(2), 0.5f);
    EXPECT_GT(vehicle->GetTireSlip(3), 0.5f);
    // Rolling straight without input on a good road: no slip, no side force.
    for (Pivot* slab : road)
        slab->SetFriction(0.9f, 0.5f);
    vehicle->SetAcceleration(0);
    Step(60);
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_LT(std::abs(vehicle->GetTireSlip(t)), 0.01f);
        EXPECT_LT(vehicle->GetTireLateralForce(t), 10);
    }
}

// A tire that slipped over the road by less than its static friction times gravity over a step
// stands: it holds on its static grip at most and slides on the kinetic grip only once it slips
// faster, driven or not. Launched at full throttle in first gear from rest, the driven tires ask
// far more than their grip (the idle torque through 2.66 x 13.6). In the first step they stand
// and push the car on their static grip: mu_s times at least half its weight (the rear carries
// more as the car squats), over the mass the push moves, the chassis and the front tires' spin,
// m + 2 I / r^2. Spun up past their hold, they then slide and push it on the kinetic grip, less.
TEST_F(VehicleTest, ADrivenTireThatStandsHoldsOnItsStaticGrip)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road(0.9f, 0.5f);
            BulletVehicle* vehicle = Car(Chassis(1000, Vec3(0, 0.7f, 10 + from.along)));
            vehicle->SetEngineRunning(true);
            vehicle->SetHandBrakes(0);
            Step(60);
            const auto speed = [&] { return BodyOf(vehicle->chassis)->GetVelocity().z; };
            const float rest = speed();
            vehicle->SetAcceleration(1);
            Step();
            const float first = speed();
            Step();
            const float standing = 0.9f * 25 * 0.5f * 1000 / (1000 + 2 * 0.5f * 30);
            EXPECT_GT((first - rest) * 60, standing);
            EXPECT_LT((speed() - first) * 60, standing);
        },
        false);
}

// A car pushed with its brakes off spins its tires up from its own momentum: m v0 = (m + 4 I /
// r^2) v, so 5 m/s become 1000 x 5 / 1060 = 4.717 m/s, each tire turning at v / r. Nothing else
// takes momentum along the road, so the car keeps that speed within what its pitching on the
// springs reads along its length.
TEST_F(VehicleTest, APushedCarSpinsItsTiresUpAndRollsOn)
{
    Road();
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    Step(20);
    vehicle->SetHandBrakes(0);
    chassis->SetVelocity(Vec3(0, 0, 5), true);
    Step(30);
    const float speed = 1000 * 5 / RollingMass(30);
    EXPECT_NEAR(vehicle->GetSpeed(), speed, speed * 0.005f);
    for (int t = 0; t < 4; ++t)
        EXPECT_NEAR(vehicle->GetTires()[size_t(t)].spin, speed / 0.4f, speed / 0.4f * 0.005f) << t;
    // Six steps, the same fraction of a step apart as the frames' blends: the tire's matrix turns
    // about its axle by six steps of its spin.
    const Mat4 before = vehicle->GetTireMatrix(0);
    Step(6);
    const Mat4 after = vehicle->GetTireMatrix(0);
    const float turned = std::atan2(before.rows[1].xyz().Cross(after.rows[1].xyz()).Length(),
                                    before.rows[1].xyz().Dot(after.rows[1].xyz()));
    EXPECT_NEAR(turned, 6 * speed / 0.4f / 60, 6 * speed / 0.4f / 60 * 0.05f);
}

// Driven forward or backward, the undriven front tires roll with the car: spin v / r, no slip.
TEST_F(VehicleTest, UndrivenTiresRollWithTheCarEitherWay)
{
    Road();
    struct Case
    {
        float x, throttle, speed;
        Pivot* chassis;
        BulletVehicle* vehicle;
    };
    Case cases[] = {{-5, 1, 7, nullptr, nullptr}, {5, -1, -3, nullptr, nullptr}};
    for (Case& c : cases)
    {
        c.chassis = Chassis(1000, Vec3(c.x, 0.7f, 0));
        c.vehicle = Car(c.chassis);
    }
    Step(20);
    for (Case& c : cases)
    {
        c.vehicle->SetEngineRunning(true);
        c.vehicle->SetHandBrakes(0);
        c.vehicle->SetAcceleration(c.throttle);
    }
    Step(120);
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.throttle);
        const float speed = c.vehicle->GetSpeed();
        EXPECT_GT(speed / c.speed, 1) << "drove off";
        for (int t = 0; t < 2; ++t)
        {
            EXPECT_NEAR(c.vehicle->GetTires()[size_t(t)].spin, speed / 0.4f, std::abs(speed / 0.4f) * 0.01f)
                << t;
            EXPECT_LT(c.vehicle->GetTireSlip(t), 0.01f) << t;
        }
    }
}

// A brake weaker than the road's torque on its tire slows the tire without holding it still.
// Under a brake of 100 N m the road turns the front tires of a car driven off at full throttle.
// On a 10 degree slope, under gravity 25, a hand brake of 200 N m on each tire lets the car roll
// down with its tires turning at (m g sin 10 - 4 x 200 / r) / (m + 4 I / r^2) = (4341 - 2000) /
// 1060 = 2.21 m/s per second; the car reads it along its length, which lies along the slope.
TEST_F(VehicleTest, ABrakeWeakerThanTheRoadSlowsItsTireWithoutHoldingIt)
{
    Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 200), 0, Vec3(-10, -0.5f, 90), Collision::Scene);
    Pivot* slope = Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 20), 0, Vec3(20, -0.5f, 0), Collision::Scene);
    slope->SetRotation(10, 0, 0, true);
    Pivot* driven = Chassis(1000, Vec3(-10, 0.7f, 0));
    Pivot* rolling = Chassis(1000, Vec3(20, 0.75f, 0));
    rolling->SetRotation(10, 0, 0, true);
    BulletVehicle* car = Car(driven);
    BulletVehicle* roller = Car(rolling);
    Step(30);
    car->SetEngineRunning(true);
    car->SetHandBrakes(0);
    car->SetBrakes(100);
    car->SetAcceleration(1);
    roller->SetHandBrakes(200);
    Step(30);
    const float start = roller->GetSpeed();
    Step(60);
    EXPECT_GT(car->GetSpeed(), 3);
    for (int t = 0; t < 2; ++t)
        EXPECT_NEAR(car->GetTires()[size_t(t)].spin, car->GetSpeed() / 0.4f, car->GetSpeed() / 0.4f * 0.01f)
            << t;
    const float acceleration = (1000 * 25 * std::sin(Math::Radians(10)) - 4 * 200 / 0.4f) / RollingMass(30);
    EXPECT_NEAR(roller->GetSpeed() - start, acceleration, acceleration * 0.01f);
    for (int t = 0; t < 4; ++t)
        EXPECT_NEAR(roller->GetTires()[size_t(t)].spin, roller->GetSpeed() / 0.4f,
                    roller->GetSpeed() / 0.4f * 0.01f)
            << t;
}

// Launched at full throttle, a car's driving force is bounded by the grip of its driven tires,
// not by their inertia; the tires' mass enters only through their inertia, as part of the mass
// the force accelerates, m + 4 I / r^2: 1030, 1060 and 1120 kg for tires of 15, 30 and 60 kg. A
// car on heavier tires reaches 20 m/s later by at most the ratio of those masses, and never
// sooner; each time is read to a step.
TEST_F(VehicleTest, TheTiresMassSlowsTheLaunchOnlyThroughTheirInertia)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road();
            struct Case
            {
                float tireMass, x;
                BulletVehicle* vehicle;
                int steps;
            };
            Case cases[] = {{15, -6, nullptr, 0}, {30, 0, nullptr, 0}, {60, 6, nullptr, 0}};
            for (Case& c : cases)
                c.vehicle = Car(Chassis(1000, Vec3(c.x, 0.7f, from.along)), true, c.tireMass);
            Step(20);
            for (Case& c : cases)
            {
                c.vehicle->SetEngineRunning(true);
                c.vehicle->SetHandBrakes(0);
                c.vehicle->SetAcceleration(1);
            }
            for (int step = 1; step <= 900; ++step)
            {
                Step();
                for (Case& c : cases)
                    if (c.steps == 0 && c.vehicle->GetSpeed() >= 20)
                        c.steps = step;
            }
            for (int i = 0; i < 2; ++i)
            {
                const Case& light = cases[i];
                const Case& heavy = cases[i + 1];
                SCOPED_TRACE(heavy.tireMass);
                ASSERT_GT(light.steps, 0);
                ASSERT_GT(heavy.steps, 0);
                EXPECT_GE(heavy.steps, light.steps - 1);
                EXPECT_LE(float(heavy.steps),
                          float(light.steps) * RollingMass(heavy.tireMass) / RollingMass(light.tireMass) + 1);
            }
        },
        false);
}

TEST_F(VehicleTest, TiresTouchOnlyBodiesTheyCollideWith)
{
    PhysicsDriver* physics = driver.get();
    struct Case
    {
        int32_t response;
        bool character;
        bool raw;
        bool rests;
    };
    for (const Case& c :
         {Case{Collision::Collide, false, false, true}, Case{0, false, false, false},
          Case{Collision::Trigger, false, false, false}, Case{Collision::Collide, true, false, false},
          Case{Collision::Collide, false, true, false}})
    {
        SCOPED_TRACE(std::to_string(c.response) + (c.character ? " character" : "") + (c.raw ? " raw" : ""));
        physics->SetCollisionResponse(Collision::Prop, 50, c.response);
        Pivot* floor = nullptr;
        std::unique_ptr<btBoxShape> box;
        std::unique_ptr<btRigidBody> raw;
        if (c.raw)
        {
            box = std::make_unique<btBoxShape>(btVector3(10, 0.5f, 10));
            btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, box.get());
            raw = std::make_unique<btRigidBody>(info);
            raw->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)));
            Simulation()->bulletWorld->addRigidBody(raw.get());
        }
        else if (c.character)
            floor = Character(Vec3(0.8f, -1.2f, 1.4f));
        else
            floor = Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 20), 0, Vec3(0, -0.5f, 0), 50);
        Pivot* chassis = Chassis();
        BulletVehicle* vehicle = Car(chassis);
        Step(3);
        EXPECT_EQ(MeanCompression(vehicle) > 0, c.rests);
        if (raw)
            Simulation()->bulletWorld->removeRigidBody(raw.get());
        for (Entity* entity : {static_cast<Entity*>(chassis), static_cast<Entity*>(floor)})
            if (entity)
            {
                entities.erase(std::find(entities.begin(), entities.end(), entity));
                entity->Release();
            }
    }
}

TEST_F(VehicleTest, TirePosesBlendBetweenStepsAndFollowANewChassisShape)
{
    Road();
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis);
    vehicle->SetEngineRunning(true);
    vehicle->SetHandBrakes(0);
    vehicle->SetAcceleration(1);
    vehicle->SetSteering(10);
    Step(30);
    // The frame's blend of each tire's last two poses.
    for (float t : {0.25f, 0.5f, 0.75f})
    {
        chassis->InterpolatePhysics(t);
        for (int i = 0; i < 4; ++i)
        {
            Mat4 blend;
            blend.MakeTransform(
                vehicle->previousPositions[size_t(i)] * (1 - t) + vehicle->currentPositions[size_t(i)] * t,
                vehicle->previousRotations[size_t(i)].Slerp(vehicle->currentRotations[size_t(i)], t),
                Vec3(1));
            const Mat4 tire = vehicle->GetTireMatrix(i);
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR((tire.rows[r].xyz() - blend.rows[r].xyz()).Length(), 0, 1e-5f) << t;
        }
        EXPECT_GT((vehicle->currentPositions[0] - vehicle->previousPositions[0]).Length(), 0.01f);
    }
    // A new chassis shape gives it a new library body: the vehicle drives on.
    const float speed = vehicle->GetSpeed();
    chassis->SetShape(Shape::Box(0, 0.1f, 0, 0, 0, 0, 2, 0.6f, 4));
    chassis->GetShape()->Release();
    Step(30);
    EXPECT_GT(vehicle->GetSpeed(), speed + 1);
    // Parked, it sleeps and keeps its tire matrices.
    vehicle->SetAcceleration(0);
    vehicle->SetBrakes(100000);
    Step(200);
    ASSERT_FALSE(chassis->Active());
    const Mat4 kept = vehicle->GetTireMatrix(0);
    Step(10);
    EXPECT_EQ(vehicle->GetTireMatrix(0), kept);
}

TEST_F(VehicleTest, UnbuiltCallsBadIndicesAndNonFiniteInputsAreRefused)
{
    Ground();
    Pivot* chassis = Chassis();
    BulletVehicle* vehicle = Car(chassis, false);
    {
        PrintCapture capture;
        vehicle->SetAcceleration(1);
        vehicle->SetBrakes(1);
        vehicle->SetHandBrakes(1);
        vehicle->SetGear(1);
        vehicle->SetEngineRunning(true);
        EXPECT_EQ(vehicle->GetGear(), 0);
        EXPECT_EQ(vehicle->GetRPM(), 0.0f);
        EXPECT_EQ(vehicle->GetSpeed(), 0.0f);
        EXPECT_FALSE(vehicle->GetEngineRunning());
        EXPECT_EQ(Lines(capture, "Error: Vehicle.").size(), 9u);
    }
    ASSERT_TRUE(vehicle->Build());
    {
        PrintCapture capture;
        EXPECT_EQ(vehicle->GetTireMatrix(4), Mat4());
        EXPECT_EQ(vehicle->GetTireSlip(-1), 0.0f);
        EXPECT_EQ(vehicle->GetTireLateralForce(9), 0.0f);
        EXPECT_EQ(Lines(capture, "Error: Vehicle.").size(), 3u);
    }
    const std::function<void()> inputs[] = {
        [&] { vehicle->SetAcceleration(NaN); },
        [&] { vehicle->SetSteering(NaN); },
        [&] { vehicle->SetBrakes(-INFINITY); },
        [&] { vehicle->SetHandBrakes(NaN); },
    };
    vehicle->SetHandBrakes(7);
    for (const auto& input : inputs)
    {
        PrintCapture capture;
        input();
        EXPECT_EQ(Lines(capture, "Error: Vehicle.").size(), 1u);
    }
    EXPECT_EQ(vehicle->GetHandBrakeInput(), 7.0f) << "the last value kept";
    Step(10);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(BulletConvert::IsFinite(vehicle->GetTireMatrix(i)));
    EXPECT_TRUE(BulletConvert::IsFinite(BodyOf(chassis)->GetBulletMatrix()));
}

// Above its redline the engine gives no torque: the limiter cuts the drive and never brakes. The
// model has no rolling resistance, air drag or engine braking, so a car under throttle is never
// slower than the same car coasting. In first gear the redline is reached at 4500 x 0.105 x 0.4
// / (2.66 x 13.6) = 5.22 m/s; pushed to 9.4 m/s, a car coasts on at m v0 / (m + 4 I / r^2) =
// 1000 x 9.4 / 1060 = 8.87 m/s, throttle or not. Down a 10 degree slope the coasting car
// accelerates at g sin 10 m / (m + 4 I / r^2) = 25 x 0.1736 x 1000 / 1060 = 4.10 m/s^2, 41 m/s
// after 10 s, past the top gear's 27.8 m/s at the redline; the car flat out in automatic passes
// that too, and is at least as fast at every step.
TEST_F(VehicleTest, TheRedlineCutsTheDriveWithoutBraking)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road();
            struct Driven
            {
                float x, throttle;
                BulletVehicle* vehicle;
            };
            Driven flat[] = {{-5, 0.05f, nullptr}, {5, 0, nullptr}};
            for (Driven& c : flat)
            {
                Pivot* chassis = Chassis(1000, Vec3(c.x, 0.7f, 10 + from.along));
                c.vehicle = Car(chassis);
                c.vehicle->SetTransmissionMode(false);
                c.vehicle->SetGear(1);
                c.vehicle->SetEngineRunning(true);
                c.vehicle->SetHandBrakes(0);
            }
            Step(20);
            for (Driven& c : flat)
            {
                c.vehicle->chassis->SetVelocity(Vec3(0, 0, 9.4f * from.speed), true);
                c.vehicle->SetAcceleration(c.throttle);
            }
            const float coasting = 1000 * 9.4f * from.speed / RollingMass(30);
            // How far the car under throttle falls behind the coasting one at worst.
            float behind = 0;
            for (int step = 0; step < 60; ++step)
            {
                Step();
                behind = std::max(behind, flat[1].vehicle->GetSpeed() - flat[0].vehicle->GetSpeed());
            }
            EXPECT_LT(behind, 0.01f);
            EXPECT_NEAR(flat[1].vehicle->GetSpeed(), coasting, coasting * 0.005f);
            EXPECT_NEAR(flat[0].vehicle->GetSpeed(), coasting, coasting * 0.01f);
        });
}

TEST_F(VehicleTest, DownASlopeFullThrottleIsNeverSlowerThanCoasting)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road();
            Tilt(10);
            BulletVehicle* driven = Car(Chassis(1000, Vec3(-5, 0.7f, 10 + from.along)));
            BulletVehicle* coasting = Car(Chassis(1000, Vec3(5, 0.7f, 10 + from.along)));
            for (BulletVehicle* vehicle : {driven, coasting})
            {
                vehicle->SetEngineRunning(true);
                vehicle->SetHandBrakes(0);
            }
            driven->SetAcceleration(1);
            float behind = 0;
            for (int step = 0; step < 600; ++step)
            {
                Step();
                behind = std::max(behind, coasting->GetSpeed() - driven->GetSpeed());
            }
            EXPECT_LT(behind, 0.01f);
            const float expected = 10 * 25 * std::sin(Math::Radians(10)) * 1000 / RollingMass(30);
            EXPECT_NEAR(coasting->GetSpeed(), expected, expected * 0.01f);
            EXPECT_GT(driven->GetSpeed(), expected);
        },
        false);
}

namespace
{

// A car on its fresh build's hand brake on a slope of the angle, on ground of the frictions.
struct VehicleSlope
{
    float degrees, friction, kinetic;
    bool holds;
};

void PrintTo(const VehicleSlope& slope, std::ostream* os)
{
    *os << slope.degrees << " degrees, friction " << slope.friction << " / " << slope.kinetic;
}

class VehicleSlopeTest : public VehicleTest, public testing::WithParamInterface<VehicleSlope>
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Slopes, VehicleSlopeTest,
    testing::Values(VehicleSlope{34, 0.9f, 0.5f, true}, VehicleSlope{40, 0.9f, 0.5f, true},
                    VehicleSlope{35, 0.9f, 0.1f, true}, VehicleSlope{41, 0.9f, 0.9f, true},
                    VehicleSlope{45, 0.9f, 0.5f, false}, VehicleSlope{50, 0.9f, 0.5f, false}));

// Locked tires that together can hold the car hold it: below atan(0.9) = 42 degrees the static
// friction holds it, whatever the kinetic. Above, the tires slide on the kinetic friction and
// the car accelerates down the slope at g (sin t - 0.5 cos t).
TEST_P(VehicleSlopeTest, AParkedCarHoldsWhileItsTiresTogetherCan)
{
    const VehicleSlope& slope = GetParam();
    FromEveryStart(
        [&](const Start& from)
        {
            Road(slope.friction, slope.kinetic);
            Pivot* chassis = Chassis(1000, Vec3(0, 0.7f, 10 + from.along));
            BulletVehicle* vehicle = Car(chassis);
            // Settled on the flat, then tilted a degree at a time.
            Step(30);
            for (float degrees = 1; degrees <= slope.degrees; ++degrees)
            {
                Tilt(degrees);
                BodyOf(chassis)->Wake();
                Step(3);
            }
            Step(30);
            const Vec3 parked = Origin(chassis);
            const float start = vehicle->GetSpeed();
            Step(120);
            if (slope.holds)
            {
                EXPECT_LT((Origin(chassis) - parked).Length(), 1e-2f);
            }
            else
            {
                const float angle = Math::Radians(slope.degrees);
                const float acceleration = 25 * (std::sin(angle) - slope.kinetic * std::cos(angle));
                EXPECT_NEAR((vehicle->GetSpeed() - start) / 2, acceleration, acceleration * 0.01f);
            }
        },
        false);
}

// Finite inputs of any size give finite results: a brake of any size locks the tires, and the car
// slides to a stop from 10 m/s in v^2 / (2 mu g) = 100 / (2 x 0.5 x 25) = 4 m; a throttle of any
// size is full load; a tire's spring, damper and stiffnesses of any size keep the car finite. The drive train refuses gear ratios whose torques at the tires overflow.
TEST_F(VehicleTest, FiniteExtremesGiveFiniteResults)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road();
            BulletVehicle* braked = Car(Chassis(1000, Vec3(-6, 0.7f, 10 + from.along)));
            BulletVehicle* flatOut = Car(Chassis(1000, Vec3(0, 0.7f, 10 + from.along)));
            BulletVehicle* full = Car(Chassis(1000, Vec3(6, 0.7f, 10 + from.along)));
            Step(20);
            braked->SetHandBrakes(0);
            braked->chassis->SetVelocity(Vec3(0, 0, 10 * from.speed), true);
            Step();
            const float start = Origin(braked->chassis).z;
            braked->SetBrakes(FLT_MAX);
            braked->SetHandBrakes(FLT_MAX);
            for (BulletVehicle* vehicle : {flatOut, full})
            {
                vehicle->SetEngineRunning(true);
                vehicle->SetHandBrakes(0);
            }
            flatOut->SetAcceleration(FLT_MAX);
            full->SetAcceleration(1);
            Step(120);
            for (BulletVehicle* vehicle : {braked, flatOut, full})
            {
                EXPECT_TRUE(BulletConvert::IsFinite(BodyOf(vehicle->chassis)->GetBulletMatrix()));
                for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                    EXPECT_TRUE(std::isfinite(tire.spin));
            }
            EXPECT_NEAR(braked->GetSpeed(), 0, 0.05f);
            EXPECT_NEAR(Origin(braked->chassis).z - start, 100 / (2 * 0.5f * 25), 0.4f);
            EXPECT_GT(full->GetSpeed(), 10);
            EXPECT_NEAR(flatOut->GetSpeed(), full->GetSpeed(), full->GetSpeed() * 0.002f);
        });

    // A tire's spring, damper and slip stiffnesses of the largest finite size, and a chassis of
    // 1e30 kg (a bare box of that mass stays finite): the spring times the chassis' mass it carries
    // overflowed a float, and so did the square of the grip's bound under that load, and the
    // chassis' pose turned NaN in the first step.
    struct Extreme
    {
        float mass;
        std::function<void(Vehicle*, float, float)> tires;
    };
    const Extreme extremes[] = {
        {1000, [](Vehicle* v, float x, float z) { v->AddTire(x, -0.3f, z, 30, 0.4f, 0.3f, z > 0, 200, FLT_MAX); }},
        {1000, [](Vehicle* v, float x, float z) { v->AddTire(x, -0.3f, z, 30, 0.4f, 0.3f, z > 0, FLT_MAX, 2000); }},
        {1000, [](Vehicle* v, float x, float z)
         { v->AddTire(x, -0.3f, z, 30, 0.4f, 0.3f, z > 0, 200, 2000, 0.5f, FLT_MAX, FLT_MAX); }},
        {1e30f, [](Vehicle* v, float x, float z) { v->AddTire(x, -0.3f, z, 30, 0.4f, 0.3f, z > 0, 200, 2000); }},
    };
    for (const Extreme& extreme : extremes)
    {
        SCOPED_TRACE(extreme.mass);
        Renew();
        Road();
        Pivot* chassis = Chassis(extreme.mass, Vec3(0, 0.7f, 10));
        auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(chassis));
        for (float z : {1.4f, -1.4f})
            for (float x : {0.8f, -0.8f})
                extreme.tires(vehicle, x, z);
        vehicle->AddAxle(2, 3);
        ASSERT_TRUE(vehicle->Build());
        vehicle->SetEngineRunning(true);
        vehicle->SetHandBrakes(0);
        vehicle->SetAcceleration(1);
        chassis->SetVelocity(Vec3(0, 0, 5), true);
        Step(60);
        EXPECT_TRUE(BulletConvert::IsFinite(BodyOf(chassis)->GetBulletMatrix()));
        EXPECT_GT(Origin(chassis).y, 0.3f) << "the car stands on its tires";
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(BulletConvert::IsFinite(vehicle->GetTireMatrix(i)));
    }

    BulletVehicle* geared = Car(Chassis(1000, Vec3(0, 0.7f, 30)), false);
    geared->SetGearRatio({1e20f, 1e-20f}, 2.9f);
    PrintCapture capture;
    EXPECT_FALSE(geared->Build());
    EXPECT_EQ(Lines(capture, "Error: Vehicle.Build:").size(), 1u);
}

// The torque curve is the engine at full throttle: a larger throttle gives no more. In top gear
// from rest the engine runs at idle (the tires reach 52.5 / (0.5 x 13.6) x 0.4 = 3.1 m/s first),
// where this curve gives 100 pound-feet: the car accelerates at throttle x 100 x 1.356 x 0.5 x
// 13.6 / 0.4 / (m + 4 I / r^2) = throttle x 2.175 m/s^2, within the grip, with the throttle's
// magnitude held to 1.
TEST_F(VehicleTest, TheThrottleIsHeldToFullLoad)
{
    Road();
    struct Case
    {
        float throttle, load;
        BulletVehicle* vehicle;
    };
    Case cases[] = {{0.5f, 0.5f, nullptr}, {1, 1, nullptr}, {2, 1, nullptr}, {-3, 1, nullptr}};
    float x = -9;
    for (Case& c : cases)
    {
        c.vehicle = Car(Chassis(1000, Vec3(x, 0.7f, 10)), false);
        x += 6;
        c.vehicle->SetTorqueCurve(100, 100, 500, 150, 3000, 100, 4000, 20, 4500);
        ASSERT_TRUE(c.vehicle->Build());
        c.vehicle->SetTransmissionMode(false);
        c.vehicle->SetGear(6);
        c.vehicle->SetEngineRunning(true);
        c.vehicle->SetHandBrakes(0);
    }
    Step(20);
    for (Case& c : cases)
        c.vehicle->SetAcceleration(c.throttle);
    Step(60);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.throttle);
        const float expected = c.load * 100 * 1.356f * 0.5f * FinalRatio / 0.4f / RollingMass(30);
        EXPECT_NEAR(c.vehicle->GetSpeed(), expected, expected * 0.02f);
    }
}

namespace
{

// A car dropped onto the ground on tires of the spring and damper (per unit of the carried mass).
struct VehicleSuspension
{
    float spring, damper, height;
};

void PrintTo(const VehicleSuspension& suspension, std::ostream* os)
{
    *os << "spring " << suspension.spring << ", damper " << suspension.damper;
}

class VehicleSuspensionTest : public VehicleTest, public testing::WithParamInterface<VehicleSuspension>
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Suspensions, VehicleSuspensionTest,
                         testing::Values(VehicleSuspension{2000, 200, 0.7f}, VehicleSuspension{200, 8, 0.7f},
                                         VehicleSuspension{500, 10, 0.7f}));

// The chassis rides its four springs k and dampers d in heave, sagging g / k. Damped by a ratio
// z = d / (2 sqrt k) below 1, it swings at sqrt(k (1 - z^2)) rad/s and its swings shrink as
// exp(-z sqrt(k) t); above 1 it settles without passing its sag. The defaults give z = 200 / (2
// sqrt 2000) = 2.24: let down onto its springs from rest, the chassis sinks toward its sag by the
// roots -10.6 and -189.4 and never passes it.
TEST_P(VehicleSuspensionTest, TheChassisSettlesOnItsSpringsAsTheirClosedFormsSay)
{
    const VehicleSuspension& suspension = GetParam();
    Ground();
    BulletVehicle* vehicle = Car(Chassis(1000, Vec3(0, suspension.height, 0)), true, 30, 0.3f,
                                 suspension.damper, suspension.spring);
    const float sag = 25 / suspension.spring;
    std::vector<float> compressions;
    for (int step = 0; step < 240; ++step)
    {
        Step();
        compressions.push_back(MeanCompression(vehicle));
    }
    const float ratio = suspension.damper / (2 * std::sqrt(suspension.spring));
    if (ratio >= 1)
    {
        EXPECT_LE(*std::max_element(compressions.begin(), compressions.end()), sag * 1.002f);
        EXPECT_NEAR(compressions.back(), sag, sag * 0.01f);
        return;
    }
    // The swings' peaks past the sag, each placed by the parabola through it and its neighbours.
    std::vector<float> times, heights;
    for (size_t i = 1; i + 1 < compressions.size(); ++i)
    {
        const float a = compressions[i - 1], b = compressions[i], c = compressions[i + 1];
        if (b > a && b >= c && b > sag)
        {
            const float shift = 0.5f * (a - c) / (a - 2 * b + c);
            times.push_back((float(i) + shift) / 60);
            heights.push_back(b - 0.25f * (a - c) * shift - sag);
        }
    }
    ASSERT_GE(times.size(), 3u);
    const float period = 2 * float(M_PI) / (std::sqrt(suspension.spring) * std::sqrt(1 - ratio * ratio));
    for (size_t i = 1; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const float swing = times[i] - times[i - 1];
        EXPECT_NEAR(swing, period, period * 0.05f);
        const float decay = std::exp(-ratio * std::sqrt(suspension.spring) * swing);
        EXPECT_NEAR(heights[i] / heights[i - 1], decay, decay * 0.05f);
    }
}

// A car rolling at v into a curb of height h, engine and brakes off, has only its motion to climb
// with: the chassis' m rises by h once the car is on top, while the tires' spin I / r^2 rolls
// along, so it climbs only above v = sqrt(2 g h m / (m + 4 I / r^2)) (3.43 m/s for h = 0.25 at
// g = 25) and rolls on at no more than sqrt(v^2 - 2 g h m / (m + 4 I / r^2)). A wheel that
// struck the edge rigidly, its centre keeping (r - h) / r = 0.375 of its speed, would climb only
// above 9.16 m/s. The tires are rigid wheels on a stiff, overdamped strut (2,000 and 200 per unit
// of the mass carried): the damper meets the edge's leaning normal, which compresses the strut
// 2.5 times as fast as the car approaches, almost as a rigid link would, and each axle in turn
// strikes so; between 3 and 14 m/s whether the car climbs is the model's. From 3 m/s down it does
// not climb, and from 14 m/s up it does, from every start. The suspension never adds energy: the
// car's motion, height, tire spins and springs (m k c^2 / 8 for each of the four) together never
// rise, the car stays upright, and it ends on top of the curb or with its rear tires in front of
// it. A car too slow to climb never leaves the ground higher than the curb; one that climbs is
// thrown by the strike as a rigid wheel is, up the edge at 0.35 of its speed.
TEST_F(VehicleTest, ACurbTakesEnergyToClimbAndNeverGivesAny)
{
    constexpr float Curb = 0.25f, Edge = 14, Gravity = 25;
    const float climb = std::sqrt(2 * Gravity * Curb * 1000 / RollingMass(30));
    enum class Climbs
    {
        No,
        Either,
        Yes
    };
    struct Case
    {
        float speed;
        Climbs climbs;
    };
    for (const Case& c : {Case{1, Climbs::No}, Case{3, Climbs::No}, Case{6, Climbs::Either},
                          Case{11.5f, Climbs::Either}, Case{14, Climbs::Yes}})
    {
        SCOPED_TRACE(c.speed);
        FromEveryStart(
            [&](const Start& from)
            {
                Road(0.9f, 0.5f);
                Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, Curb, 40), 0, Vec3(0, 0.5f * Curb, Edge + 20),
                     Collision::Scene)
                    ->SetFriction(0.9f, 0.5f);
                Pivot* chassis = Chassis(1000, Vec3(0, 0.7f, 10 + from.along));
                BulletVehicle* vehicle = Car(chassis);
                Step(30);
                vehicle->SetHandBrakes(0);
                btRigidBody* body = BodyOf(chassis)->bulletBody;
                const float rest = Origin(chassis).y;
                // The car's energy over its rest on the road.
                const auto energy = [&]
                {
                    const btVector3 v = body->getLinearVelocity(), w = body->getAngularVelocity();
                    const btVector3 spin = body->getInvInertiaTensorWorld().inverse() * w;
                    float sum = 0.5f * 1000 * float(v.length2()) + 0.5f * float(w.dot(spin)) +
                                1000 * Gravity * (Origin(chassis).y - rest);
                    for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                        sum += 0.5f * tire.Inertia() * tire.spin * tire.spin +
                               1000 * tire.spring * tire.compression * tire.compression / 8;
                    return sum;
                };
                // The road spins the tires up within a few steps, taking the chassis' speed down to
                // the rolling one.
                const float speed = c.speed * from.speed;
                chassis->SetVelocity(Vec3(0, 0, speed * RollingMass(30) / 1000), true);
                Step(6);
                const float start = energy();
                // The most the energy rose, the chassis rose with no tire on the ground and the
                // front tires' centres went forward; the least the chassis' up axis stood.
                float gain = 0, thrown = 0, reach = 0, upright = 1;
                for (int step = 0; step < 180; ++step)
                {
                    Step();
                    gain = std::max(gain, energy() - start);
                    const auto& tires = vehicle->GetTires();
                    const auto off = [](const BulletVehicle::Tire& tire) { return tire.compression == 0; };
                    if (std::all_of(tires.begin(), tires.end(), off))
                        thrown = std::max(thrown, Origin(chassis).y - rest);
                    reach = std::max(reach, Origin(chassis).z + 1.4f);
                    upright = std::min(upright, BodyOf(chassis)->GetBulletMatrix().rows[1].y);
                }
                EXPECT_LE(gain, 0.01f * start);
                EXPECT_GT(upright, 0.5f);
                const float rear = Origin(chassis).z - 1.4f;
                if (c.climbs == Climbs::No)
                {
                    EXPECT_LE(thrown, Curb);
                    EXPECT_LT(rear + 0.4f, Edge);
                    if (c.speed < 2)
                    {
                        EXPECT_LT(reach, Edge);
                    }
                    return;
                }
                if (c.climbs == Climbs::Either)
                {
                    EXPECT_TRUE(rear - 0.4f > Edge || rear + 0.4f < Edge + 0.1f) << rear;
                    return;
                }
                // The rear tires are on top.
                EXPECT_GT(rear - 0.4f, Edge);
                EXPECT_LE(vehicle->GetSpeed(), std::sqrt(speed * speed - climb * climb) * 1.01f);
            });
    }
}

// ---------------------------------------------------------------------------------------------
// Scripts

TEST_F(VehicleTest, ScriptsBuildAndDriveAVehicleTheirChassisHolds)
{
    ASSERT_TRUE(Interpreter::ExecuteString("chassis = Pivot:Create() chassis:SetPosition(0, 0.7, 0, true)"));
    Entity* chassis = world->entities.Front();
    chassis->SetShape(Shape::Box(0, 0, 0, 0, 0, 0, 2, 0.6f, 4));
    chassis->GetShape()->Release();
    chassis->SetMass(1000);
    ASSERT_TRUE(Interpreter::ExecuteString("car = Vehicle:Create(chassis)"));
    EXPECT_EQ(Eval("tolua.type(car)"), "Vehicle");
    // The chassis holds the only reference.
    EXPECT_EQ(Eval("car:GetRefCount()"), "1");
    EXPECT_EQ(Eval("car:GetClassName()"), "Vehicle");
    {
        PrintCapture capture;
        EXPECT_EQ(Eval("tostring(Vehicle:Create(chassis))"), "nil");
        EXPECT_EQ(Eval("tostring(Vehicle:Create(nil))"), "nil");
    }
    // Six numbers and a steering flag, false or nil: the seven values after them are the defaults.
    EXPECT_EQ(Eval("car:AddTire(0.8, -0.3, 1.4, 30, 0.4, 0.3, false)"), "0");
    EXPECT_EQ(Eval("car:AddTire(-0.8, -0.3, 1.4, 30, 0.4, 0.3, nil)"), "1");
    EXPECT_EQ(Eval("pcall(car.AddTire, car, 0, -0.3, -1.4, 30, 0.4, 0.3)"), "false");
    auto* vehicle = static_cast<BulletVehicle*>(chassis->vehicle);
    ASSERT_EQ(vehicle->CountTires(), 2);
    for (const BulletVehicle::Tire& tire : vehicle->GetTires())
    {
        EXPECT_FALSE(tire.steering);
        const float values[] = {
            tire.damper, tire.spring,  tire.length, tire.lateralStiffness, tire.longitudinalStiffness,
            tire.trail,  tire.friction};
        const float defaults[] = {200, 2000, 1.2f, 20, 100000, 1.5f, 1};
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(values[i], defaults[i]) << i;
    }
    // Only a list of the host's type is a gear list; the vehicle keeps a copy of it.
    EXPECT_EQ(Eval("pcall(car.SetGearRatio, car, {1, 2}, 2.9)"), "false");
    EXPECT_EQ(Eval("pcall(car.SetGearRatio, car, nil, 2.9)"), "false");
    std::vector<float> gears(14, 1.0f);
    tolua_pushusertype(Interpreter::L, &gears, "std::vector<float>");
    lua_setglobal(Interpreter::L, "gears");
    ASSERT_TRUE(Interpreter::ExecuteString("car:SetGearRatio(gears, 3) car:AddAxle(0, 1.9)"));
    gears.resize(6);
    {
        PrintCapture capture;
        EXPECT_EQ(Eval("car:Build()"), "false");
        EXPECT_EQ(capture.lines.size(), 1u);
    }
    ASSERT_TRUE(Interpreter::ExecuteString("car:SetGearRatio(gears, 3)"));
    EXPECT_EQ(Eval("car:Build()"), "true");
    EXPECT_EQ(Eval("car:GetGear()"), "0");
    ASSERT_TRUE(Interpreter::ExecuteString("car:SetGear(-1.9)"));
    EXPECT_EQ(Eval("car:GetGear()"), "-1");
    EXPECT_EQ(Eval("pcall(car.SetEngineRunning, car)"), "false");
    ASSERT_TRUE(Interpreter::ExecuteString("car:SetEngineRunning(true) car:SetEngineRunning(nil)"));
    EXPECT_EQ(Eval("car:GetEngineRunning()"), "false");
    EXPECT_EQ(Eval("tolua.type(car:GetTireMatrix(1))"), "Mat4");
    EXPECT_EQ(Eval("rawequal(car:GetTireMatrix(1), car:GetTireMatrix(1))"), "false");
    // The vehicle goes with its chassis.
    ASSERT_TRUE(Interpreter::ExecuteString("car = nil gears = nil chassis:Release() chassis = nil"));
    EXPECT_TRUE(world->vehicles.Empty());
}

// ---------------------------------------------------------------------------------------------
// Flat roads of slabs

namespace
{

// A car on the flat road of 40 m slabs, or on a floor of 40 m square slabs, crossing their seams:
// the seams are no edges, and the closed forms of the flat hold across them.
class VehicleSeamTest : public VehicleTest
{
protected:
    // Square slabs of 40 m over x from -100 to 100 and z from -20 to 220 (or the length given),
    // seams on both axes.
    void Floor(float length = 240)
    {
        for (float x = -80; x <= 80; x += 40)
            for (float z = 0; z < length - 20; z += 40)
                Make(Shape::Box(0, 0, 0, 0, 0, 0, 40, 1, 40), 0, Vec3(x, -0.5f, z), Collision::Scene)
                    ->SetFriction(0.9f, 0.5f);
    }
    // The chassis of a 1.8 x 0.5 x 4 m box of 1000 kg at z, on tires of 20 kg and 0.25 m wide:
    // in roll it answers a push at a tire as about 114 kg would, against the quarter of its mass
    // each damper carries.
    BulletVehicle* LightInRoll(float z)
    {
        return Car(Make(Shape::Box(0, 0, 0, 0, 0, 0, 1.8f, 0.5f, 4), 1000, Vec3(0, 0.7f, z)), true, 20,
                   0.25f);
    }
};

} // namespace

// Full throttle from rest in automatic reaches the top speed at the redline in sixth gear, 4500
// RPM on 0.4 m tires through 0.5 x 13.6, 27.8 m/s, and nothing on the flat takes it further: the
// drive stops at the redline and the seams push nothing. Cars set off at several places so that
// their tires meet the seams at every phase of a step.
TEST_F(VehicleSeamTest, FullThrottleOnAFlatRoadHoldsTheTopSpeedOverTheSeams)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road(0.9f, 0.5f);
            const float top = 4500 * 0.105f * 0.4f / (0.5f * FinalRatio);
            std::vector<BulletVehicle*> cars;
            for (int i = 0; i < 5; ++i)
            {
                cars.push_back(
                    Car(Chassis(1000, Vec3(-8 + 4 * float(i), 0.7f, -15 + 0.37f * float(i) + from.along))));
                cars.back()->SetEngineRunning(true);
                cars.back()->SetHandBrakes(0);
                cars.back()->SetAcceleration(1);
            }
            std::vector<float> fastest(cars.size(), 0.0f);
            for (int step = 0; step < 780; ++step)
            {
                Step();
                for (size_t i = 0; i < cars.size(); ++i)
                    fastest[i] = std::max(fastest[i], cars[i]->GetSpeed());
            }
            for (size_t i = 0; i < cars.size(); ++i)
            {
                SCOPED_TRACE(i);
                EXPECT_GT(Origin(cars[i]->chassis).z, 280);
                EXPECT_NEAR(cars[i]->GetSpeed(), top, top * 0.002f);
                EXPECT_LT(fastest[i], top * 1.002f);
            }
        },
        false);
}

// A car parked with its rear tires on a seam of the road stands on its springs as on the flat,
// each at the sag g / k: the cylinder dips into the groove the slabs' rounded corners leave, or
// meets a corner leaning along the road, but is seated on the plane the road goes on in.
TEST_F(VehicleSeamTest, TiresStandingOnASeamSitAtTheirSag)
{
    Road(0.9f, 0.5f);
    const float offsets[] = {-0.03f, -0.015f, -0.005f, 0.005f, 0.015f, 0.03f};
    std::vector<BulletVehicle*> cars;
    for (size_t i = 0; i < std::size(offsets); ++i)
        cars.push_back(Car(Chassis(1000, Vec3(-7.5f + 3 * float(i), 0.7f, 20 + 1.4f + offsets[i]))));
    Step(90);
    for (size_t i = 0; i < cars.size(); ++i)
    {
        SCOPED_TRACE(offsets[i]);
        for (const BulletVehicle::Tire& tire : cars[i]->GetTires())
            EXPECT_NEAR(tire.compression, 25.0f / 2000, 25.0f / 2000 * 0.04f);
        EXPECT_LT(BodyOf(cars[i]->chassis)->GetVelocity().Length(), 0.01f);
    }
}

// A car coasting straight over the seams of the road keeps its speed and its ride: the seams are
// no edges, so neither the rounded corners the library gives the slabs nor the groove between
// them push the car along or jolt it up. Cars at several speeds and places meet the seams at
// every phase of a step.
TEST_F(VehicleSeamTest, ACarCoastingOverTheSeamsKeepsItsSpeedAndRide)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Road(0.9f, 0.5f);
            struct Case
            {
                float speed, x, z;
                BulletVehicle* vehicle;
            };
            Case cases[] = {{8, -7, 12, nullptr},
                            {15, -2.5f, 8.3f, nullptr},
                            {22, 2.5f, 5.1f, nullptr},
                            {30, 7, 3.7f, nullptr}};
            for (Case& c : cases)
                c.vehicle = Car(Chassis(1000, Vec3(c.x, 0.7f, c.z + from.along)));
            Step(30);
            for (Case& c : cases)
            {
                c.vehicle->SetHandBrakes(0);
                c.vehicle->chassis->SetVelocity(Vec3(0, 0, c.speed * from.speed * RollingMass(30) / 1000),
                                                true);
            }
            // The road spins the tires up within a few steps.
            Step(15);
            std::vector<float> start, most(std::size(cases), 0.0f), rising(std::size(cases), 0.0f);
            for (const Case& c : cases)
                start.push_back(c.vehicle->GetSpeed());
            for (int step = 0; step < 150; ++step)
            {
                Step();
                for (size_t i = 0; i < std::size(cases); ++i)
                {
                    most[i] = std::max(most[i], std::abs(cases[i].vehicle->GetSpeed() - start[i]));
                    rising[i] =
                        std::max(rising[i], std::abs(BodyOf(cases[i].vehicle->chassis)->GetVelocity().y));
                }
            }
            for (size_t i = 0; i < std::size(cases); ++i)
            {
                SCOPED_TRACE(cases[i].speed);
                EXPECT_GT(Origin(cases[i].vehicle->chassis).z, 25);
                EXPECT_LT(most[i], 0.01f);
                EXPECT_LT(rising[i], 0.01f);
            }
        });
}

// Tires turned 10 degrees, pushed to 20 m/s on a floor of slabs and left to run: the turn asks
// v^2 tan(10) / L = 25 m/s^2 of the grip, more than mu_s g = 22.5, so the car slides wide; its
// static stability factor, track / 2 h = 1.16, over the friction 0.9 keeps it on its tires, the
// inside ones keeping at least 1 - 0.9 / 1.16 = 22 % of their load. Its horizontal acceleration
// never passes what the grip gives, and no tire leaves the floor.
TEST_F(VehicleSeamTest, ASkidPadCarSlidesWideAndStaysOnItsTires)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Floor();
            Pivot* chassis = Chassis(1000, Vec3(0, 0.7f, 10 + from.along));
            BulletVehicle* vehicle = Car(chassis);
            Step(30);
            vehicle->SetHandBrakes(0);
            vehicle->SetSteering(10 * 57.29578f / 65);
            chassis->SetVelocity(Vec3(0, 0, 20 * from.speed), true);
            Vec3 velocity = BodyOf(chassis)->GetVelocity();
            float hardest = 0, highest = 0, least = 1;
            int lifted = 0;
            for (int step = 0; step < 120; ++step)
            {
                Step();
                const Vec3 now = BodyOf(chassis)->GetVelocity();
                hardest = std::max(hardest, Vec3(now.x - velocity.x, 0, now.z - velocity.z).Length() * 60);
                velocity = now;
                highest = std::max(highest, Origin(chassis).y);
                for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                {
                    lifted += tire.compression == 0;
                    least = std::min(least, tire.compression / (25.0f / 2000));
                }
            }
            EXPECT_LT(hardest, 0.9f * 25 * 1.05f);
            EXPECT_LT(highest, 0.75f);
            EXPECT_EQ(lifted, 0);
            EXPECT_GT(least, 1 - 0.9f / 1.16f);
        });
}

// The dampers push on one chassis, solved together through its response, so that a chassis that
// answers a push at a tire more readily than the quarter of its mass each damper carries does not
// swing. Coasting straight at 20 m/s, or driven at full throttle, over a floor of slabs for 10 s,
// such a chassis rides on springs that carry the car's weight (their mean compression at the sag
// g / k), keeps its heading and runs straight.
TEST_F(VehicleSeamTest, AChassisLightInRollRunsStraightOnItsSprings)
{
    for (const float throttle : {0.0f, 1.0f})
    {
        SCOPED_TRACE(throttle);
        FromEveryStart(
            [&](const Start& from)
            {
                Floor(440);
                BulletVehicle* vehicle = LightInRoll(10 + from.along);
                Step(30);
                vehicle->SetEngineRunning(true);
                vehicle->SetHandBrakes(0);
                vehicle->chassis->SetVelocity(Vec3(0, 0, 20 * from.speed), true);
                vehicle->SetAcceleration(throttle);
                float sum = 0, heading = 0;
                int count = 0;
                for (int step = 0; step < 600; ++step)
                {
                    Step();
                    const Vec3 forward = BodyOf(vehicle->chassis)->GetBulletMatrix().rows[2].xyz();
                    heading = std::max(heading, std::abs(Math::Degrees(std::atan2(forward.x, forward.z))));
                    if (step >= 60)
                    {
                        sum += MeanCompression(vehicle);
                        ++count;
                    }
                }
                EXPECT_NEAR(sum / float(count), 25.0f / 2000, 25.0f / 2000 * 0.01f);
                EXPECT_LT(heading, 0.1f);
                EXPECT_LT(std::abs(Origin(vehicle->chassis).x), 0.1f);
            });
    }
}

// Braked to locked tires from 20 m/s, a car decelerates at a = mu_k g and shifts its weight to the
// front as a rigid body does: with its centre h over the road and its axles L apart, each front
// spring takes up a h / L of the weight's share more and each rear one as much less, front minus
// rear 4 a h / (L k), while the front and rear together carry the weight, 2 g / k. Once the
// overdamped springs have taken the shift up (0.5 s), every step until the car stops holds the
// three, for a chassis light in roll as for the standard one.
TEST_F(VehicleSeamTest, BrakingShiftsTheWeightToTheFrontAsARigidBodysDoes)
{
    for (const bool light : {true, false})
    {
        SCOPED_TRACE(light ? "light in roll" : "standard");
        FromEveryStart(
            [&](const Start& from)
            {
                Floor();
                BulletVehicle* vehicle =
                    light ? LightInRoll(10 + from.along) : Car(Chassis(1000, Vec3(0, 0.7f, 10 + from.along)));
                Step(30);
                vehicle->SetHandBrakes(0);
                vehicle->chassis->SetVelocity(Vec3(0, 0, 20 * from.speed), true);
                Step(2);
                vehicle->SetBrakes(100000);
                const float a = 0.5f * 25, h = Origin(vehicle->chassis).y, k = 2000;
                const float shift = 4 * a * h / (2.8f * k), weight = 2 * 25 / k;
                float speed = vehicle->GetSpeed();
                for (int step = 0; step < 120 && vehicle->GetSpeed() > 0.5f; ++step)
                {
                    Step();
                    const float now = vehicle->GetSpeed();
                    const auto& tires = vehicle->GetTires();
                    if (step >= 30 && now > 0.5f)
                    {
                        SCOPED_TRACE(step);
                        EXPECT_NEAR((speed - now) * 60, a, a * 0.01f);
                        for (size_t side = 0; side < 2; ++side)
                        {
                            const float front = tires[side].compression, rear = tires[side + 2].compression;
                            EXPECT_NEAR(front - rear, shift, shift * 0.02f);
                            EXPECT_NEAR(front + rear, weight, weight * 0.005f);
                        }
                    }
                    speed = now;
                }
                EXPECT_LT(vehicle->GetSpeed(), 0.5f);
            });
    }
}
