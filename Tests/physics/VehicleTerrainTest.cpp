#include "VehicleWorld.h"

#include "scene/Map.h"
#include "terrain/Terrain.h"


#include <algorithm>
#include <cfloat>
#include <functional>
#include <iterator>

namespace Tandrevel
{
namespace
{

class VehicleTerrainTest : public VehicleTest
{
protected:
    Terrain* terrain = nullptr;
    void TearDown() override
    {
        if (terrain)
            terrain->Release();
        terrain = nullptr;
        VehicleTest::TearDown();
    }
    // A terrain of 256 texels of the spacing, its heights (0 to 100) given in world x and z.
    void Land(const std::function<float(float, float)>& height, float spacing = 1)
    {
        constexpr int32_t Resolution = 256;
        terrain = Terrain::Create(Resolution);
        ASSERT_NE(terrain, nullptr);
        terrain->SetScale(spacing, 100, spacing);
        for (int32_t z = 0; z < Resolution; ++z)
            for (int32_t x = 0; x < Resolution; ++x)
            {
                const float h =
                    height(float(x - Resolution / 2) * spacing, float(z - Resolution / 2) * spacing);
                terrain->heights[size_t(z) * Resolution + size_t(x)] =
                    uint16_t(std::lround(std::clamp(h / 100.0f, 0.0f, 1.0f) * 65535.0));
            }
        terrain->UpdateCollisionShape();
        BodyOf(terrain)->SetFriction(0.9f, 0.5f);
    }
    // A hill in four strips 50 wide, centred on x = -75, -25, 25 and 75, each falling at its
    // slope from 50 along z (nose down) or along x from the strip's centre (across).
    struct Slope
    {
        float degrees;
        bool across;
    };
    void Hill(const Slope (&slopes)[4])
    {
        const auto strip = [](float x) { return std::clamp(int((x + 100) / 50), 0, 3); };
        Land(
            [&](float x, float z)
            {
                const Slope& s = slopes[strip(x)];
                const float centre = float(strip(x)) * 50 - 75;
                return 50 - (s.across ? x - centre : z) * std::tan(Math::Radians(s.degrees));
            });
    }
    // A car parked on the strip, on its springs at their sag along the slope's normal, `along`
    // down the slope from the strip's middle.
    BulletVehicle* ParkOn(const Slope& slope, int strip, float along = 0)
    {
        const float angle = Math::Radians(slope.degrees);
        const float height = 0.7f - 25 * std::cos(angle) / 2000;
        const float centre = float(strip) * 50 - 75;
        const Vec3 at = slope.across ? Vec3(centre + along, 50 - along * std::tan(angle), 0)
                                     : Vec3(centre, 50 - along * std::tan(angle), along);
        Pivot* chassis = Chassis(1000, at + Vec3(0, height / std::cos(angle), 0));
        if (slope.across)
            chassis->SetRotation(0, 0, -slope.degrees, true);
        else
            chassis->SetRotation(slope.degrees, 0, 0, true);
        return Car(chassis);
    }
    static Vec3 Downhill(const Slope& slope)
    {
        const float angle = Math::Radians(slope.degrees);
        return slope.across ? Vec3(std::cos(angle), -std::sin(angle), 0)
                            : Vec3(0, -std::sin(angle), std::cos(angle));
    }
};

// A car on its roof or its side rests on its chassis as any box does: its tires' casts meet the
// ground from behind their mounts and push nothing. Set down or dropped so beside a bare box of
// the chassis' shape and pose, the car gains no energy and sinks into the height field no deeper
// than the box does.
TEST_F(VehicleTerrainTest, ACarOnItsRoofOrSideRestsOnItsChassisAsABoxDoes)
{
    constexpr float Level = 50;
    Land([&](float, float) { return Level; });
    struct Case
    {
        float roll, drop, half;
    };
    // Off the texel lines: a box whose faces lie on them can fall through the field.
    float x = -39.63f;
    for (const Case& c : {Case{180, 0, 0.3f}, Case{90, 0, 1}, Case{180, 2, 0.3f}, Case{-90, 2, 1}})
    {
        SCOPED_TRACE(testing::Message() << "roll " << c.roll << ", drop " << c.drop);
        const Vec3 at(x, Level + c.half + 0.01f + c.drop, 0.31f);
        x += 20;
        Pivot* chassis = Chassis(1000, at);
        chassis->SetRotation(0, 0, c.roll, true);
        Pivot* box = Chassis(1000, at + Vec3(10, 0, 0));
        box->SetRotation(0, 0, c.roll, true);
        BulletVehicle* vehicle = Car(chassis);
        const float start = Energy(vehicle);
        float gain = 0, lowest = at.y, boxLowest = at.y;
        for (int step = 0; step < 120; ++step)
        {
            Step();
            gain = std::max(gain, Energy(vehicle) - start);
            lowest = std::min(lowest, Origin(chassis).y);
            boxLowest = std::min(boxLowest, Origin(box).y);
        }
        EXPECT_LE(gain, 0.001f * start);
        EXPECT_GT(lowest, boxLowest - 0.02f);
        EXPECT_GT(lowest, Level);
    }
}

// A parked car set down at rest on its springs on a hill holds while the slope's tangent stays
// under the static friction 0.9 (atan 0.9 = 42 degrees), nose down or across, from the first step:
// a load that dips while the springs settle lets no tire slide away on the kinetic grip (0.5), on
// which the car could never stop again, nor creep across on its slip. The tires stand still once
// the springs have taken the load, a third of a second, having moved by no more than the few
// steps the load dipped in (the uphill tires leave the road for a step or two across 38 degrees).
// Each case has its own strip of the terrain, falling along z (nose down) or along x (across, the
// car rolled onto the slope).
TEST_F(VehicleTerrainTest, AParkedCarSetDownOnAHillHoldsFromTheFirstStep)
{
    const Slope slopes[] = {{35, false}, {40, false}, {25, true}, {38, true}};
    Hill(slopes);
    for (int i = 0; i < 4; ++i)
    {
        const Slope& c = slopes[i];
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees" << (c.across ? " across" : " nose down"));
        BulletVehicle* vehicle = ParkOn(c, i);
        Entity* chassis = vehicle->chassis;
        const Vec3 downhill = Downhill(c);
        // Where the tires stand, as the mean of their centres: the chassis itself leans on its
        // springs toward the valley as they take the load.
        const auto stand = [&]
        {
            Vec3 sum;
            for (int tire = 0; tire < 4; ++tire)
                sum = sum + vehicle->GetTireMatrix(tire).GetTranslation() * 0.25f;
            return sum;
        };
        Step();
        const Vec3 start = stand();
        Step(20);
        const Vec3 settled = stand();
        Step(160);
        EXPECT_LT(std::abs((settled - start).Dot(downhill)), 0.03f);
        EXPECT_LT((stand() - settled).Length(), 0.001f);
        EXPECT_LT(BodyOf(chassis)->GetVelocity().Length(), 0.001f);
    }
}

// A car that lands gives back no more than the landing stored. Dropped while moving along z onto
// ground that rises ahead of it (a plane of slope s, rising under each tire at v s), flat and
// coasting, it keeps in flight the energy E it had when set free; from the step its first tire
// touches, the car's energy, its springs counted at the step's casts, stays within E.
TEST_F(VehicleTerrainTest, ALandingOnRisingGroundGivesBackNoMoreThanItStored)
{
    struct Case
    {
        float slope, speed, drop;
    };
    const Case cases[] = {{0.05f, 30, 0.5f}, {0.05f, 60, 1}, {0.1f, 40, 0.5f}, {0.1f, 60, 0.25f}};
    // Strips 50 wide centred on x = -75, -25, 25 and 75, each rising along z from 20 at z = -128.
    const auto strip = [](float x) { return std::clamp(int((x + 100) / 50), 0, 3); };
    FromEveryStart(
        [&](const Start& from)
        {
            Land([&](float x, float z) { return 20 + (z + 128) * cases[strip(x)].slope; });
            // Without friction only the springs and dampers act: no grip takes energy while the
            // tires spin up.
            BodyOf(terrain)->SetFriction(0, 0);
            for (int i = 0; i < 4; ++i)
            {
                const Case& c = cases[i];
                SCOPED_TRACE(testing::Message()
                             << "slope " << c.slope << ", " << c.speed << " m/s, drop " << c.drop);
                const float z = -110 + from.along;
                Pivot* chassis =
                    Chassis(1000, Vec3(float(i) * 50 - 75, 20 + (z + 128) * c.slope + 0.7f + c.drop, z));
                BulletVehicle* vehicle = Car(chassis);
                chassis->SetVelocity(Vec3(0, 0, c.speed * from.speed), true);
                const float start = Energy(vehicle);
                float gain = 0;
                bool landed = false;
                for (int step = 0; step < 90; ++step)
                {
                    Step();
                    for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                        landed = landed || tire.compression > 0;
                    gain = std::max(gain, Energy(vehicle) - start);
                }
                EXPECT_TRUE(landed);
                EXPECT_LE(gain, 0.001f * start);
            }
        });
}

// A car that lands gives back no more than the landing stored, over swells at speed and off a
// kicker. Coasting on frictionless ground, so that only the springs and dampers act, over swells
// of 0.3 m every 40 m (their slope at most s = 0.047) at 80 km/h, 60 and 80 m/s, and off a 15 degree
// kicker 1 m high at 25 m/s, the car's energy never rises over what it started with. Over the
// swells it stays upright and leaves the ground no faster than an elastic bounce off ground rising
// under it at v s could throw it, 2 v s.
TEST_F(VehicleTerrainTest, LandingsOverSwellsAndOffAKickerAddNoEnergy)
{
    constexpr float Swell = 0.3f, Wave = 40, Kicker = 15;
    struct Case
    {
        float speed;
        bool kicker;
    };
    const Case cases[] = {{22.2f, false}, {60, false}, {80, false}, {25, true}};
    // Strips 50 wide centred on x = -75, -25, 25 and 75; the kicker rises from z = -90 to 1 m and
    // ends.
    const auto strip = [](float x) { return std::clamp(int((x + 100) / 50), 0, 3); };
    const auto ground = [&](float x, float z)
    {
        if (cases[strip(x)].kicker)
            return 20 + (z > -90 && z < -90 + 1 / std::tan(Math::Radians(Kicker))
                             ? (z + 90) * std::tan(Math::Radians(Kicker))
                             : 0.0f);
        return 20 + Swell * std::sin(2 * float(M_PI) * z / Wave);
    };
    FromEveryStart(
        [&](const Start& from)
        {
            Land(ground);
            BodyOf(terrain)->SetFriction(0, 0);
            for (int i = 0; i < 4; ++i)
            {
                const Case& c = cases[i];
                SCOPED_TRACE(testing::Message() << c.speed << " m/s" << (c.kicker ? " off the kicker" : ""));
                const float x = float(i) * 50 - 75, z = -110 + from.along;
                Pivot* chassis = Chassis(1000, Vec3(x, ground(x, z) + 0.7f - 25.0f / 2000, z));
                BulletVehicle* vehicle = Car(chassis);
                chassis->SetVelocity(Vec3(0, 0, c.speed * from.speed), true);
                Step();
                const float start = Energy(vehicle);
                float gain = 0, thrown = 0, upright = 1;
                for (int step = 0; step < 150; ++step)
                {
                    Step();
                    gain = std::max(gain, Energy(vehicle) - start);
                    const auto& tires = vehicle->GetTires();
                    const auto off = [](const BulletVehicle::Tire& tire) { return tire.compression == 0; };
                    if (std::all_of(tires.begin(), tires.end(), off))
                        thrown = std::max(thrown, BodyOf(chassis)->GetVelocity().y);
                    upright = std::min(upright, BodyOf(chassis)->GetBulletMatrix().rows[1].y);
                }
                EXPECT_LE(gain, 0.001f * start);
                if (c.kicker)
                    continue;
                EXPECT_LE(thrown, 2 * c.speed * Swell * 2 * float(M_PI) / Wave);
                EXPECT_GT(upright, 0.9f);
            }
        });
}

// Tires of hostile sizes on a height field, their chassis rolled 30 degrees so that their travel
// slants across the field: a travel of 1e30 or the largest float reaches far past the field, a
// radius of 1e15 covers all of it. The car stays finite, as do its tires' poses and compressions.
TEST_F(VehicleTerrainTest, HostileTiresOnAHeightFieldGiveFiniteResults)
{
    struct Hostile
    {
        float radius, length;
    };
    const Hostile cases[] = {{0.4f, 1e30f}, {0.4f, FLT_MAX}, {1e15f, 0.5f}};
    Land([](float x, float z) { return 20 + 0.02f * x + 0.03f * z; });
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Hostile& c = cases[i];
        Pivot* chassis = Chassis(1000, Vec3(float(i) * 30 - 30, 22, 0));
        chassis->SetRotation(10, 0, 30, true);
        auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(chassis));
        for (float z : {1.4f, -1.4f})
            for (float x : {0.8f, -0.8f})
                static_cast<Vehicle*>(vehicle)->AddTire(x, -0.3f, z, 30, c.radius, 0.3f, z > 0, 200, 2000, c.length);
        vehicle->AddAxle(2, 3);
        ASSERT_TRUE(vehicle->Build());
    }
    for (int step = 0; step < 60; ++step)
    {
        Step();
        world->vehicles.ForEach(
            [&](Vehicle* vehicle)
            {
                SCOPED_TRACE(step);
                ASSERT_TRUE(BulletConvert::IsFinite(BodyOf(vehicle->chassis)->GetBulletMatrix()));
                for (int i = 0; i < 4; ++i)
                    EXPECT_TRUE(BulletConvert::IsFinite(vehicle->GetTireMatrix(i)));
                for (const BulletVehicle::Tire& tire : static_cast<BulletVehicle*>(vehicle)->GetTires())
                    EXPECT_TRUE(std::isfinite(tire.compression) && std::isfinite(tire.spin));
            });
    }
}

// A parked car set down at rest on its springs on a hill steeper than its static grip holds
// (tan 45 = 1 over mu_s 0.9) slides from the first step, nose down or across, and accelerates
// down the slope on the kinetic grip, g (sin t - mu_k cos t): 8.84 m/s^2 at 45 degrees and 11.12
// at 50. No tire stands on such a slope, so none holds on its static grip while it first slips.
TEST_F(VehicleTerrainTest, ACarSetDownPastItsGripSlidesOnTheKineticGripFromTheFirstStep)
{
    const Slope slopes[] = {{45, false}, {50, false}, {45, true}, {50, true}};
    FromEveryStart(
        [&](const Start& from)
        {
            Hill(slopes);
            for (int i = 0; i < 4; ++i)
            {
                const Slope& c = slopes[i];
                SCOPED_TRACE(testing::Message()
                             << c.degrees << " degrees" << (c.across ? " across" : " nose down"));
                const float angle = Math::Radians(c.degrees);
                Entity* chassis = ParkOn(c, i, -20 + from.along)->chassis;
                const Vec3 downhill = Downhill(c);
                const float expected = 25 * (std::sin(angle) - 0.5f * std::cos(angle));
                Step(30);
                EXPECT_NEAR(BodyOf(chassis)->GetVelocity().Dot(downhill) * 2, expected, expected * 0.02f);
                Step(30);
                EXPECT_NEAR(BodyOf(chassis)->GetVelocity().Dot(downhill), expected, expected * 0.01f);
            }
        },
        false);
}

// Coasting over rolling hills, 2 m from trough to crest every 40 m, at 25 m/s, a car's energy never
// rises over its start: the terrain's triangles meet at kinks, the springs follow the ground up and
// down them, and what they push back is what they stored. Whether the tires roll on grip or slide
// on a frictionless field, the car stays on the ground (the crests ask 15.4 m/s^2 of the 25 gravity
// gives) and upright.
TEST_F(VehicleTerrainTest, CoastingOverRollingHillsMakesNoEnergy)
{
    FromEveryStart(
        [&](const Start& from)
        {
            Land([](float, float z) { return 50 + std::sin(2 * float(M_PI) * z / 40); });
            for (const float friction : {0.9f, 0.0f})
            {
                SCOPED_TRACE(friction);
                BodyOf(terrain)->SetFriction(friction, friction * 0.5f / 0.9f);
                const float x = friction > 0 ? -20.0f : 20.0f, z = -100 + from.along;
                Pivot* chassis =
                    Chassis(1000, Vec3(x, 50 + std::sin(2 * float(M_PI) * z / 40) + 0.7f - 25.0f / 2000, z));
                BulletVehicle* vehicle = Car(chassis);
                vehicle->SetHandBrakes(0);
                chassis->SetVelocity(Vec3(0, 0, 25 * from.speed), true);
                const Ride ride = RideOn(vehicle, 300);
                EXPECT_LE(ride.gain, 1e-3f * ride.start);
                EXPECT_GT(ride.upright, 0.95f);
            }
        });
}

// On a plane of terrain whose every sample lies on it (a slope of 66 of the field's height steps
// a texel), the triangles' diagonal edges are no kinks: a car coasting at 40 km/h across them, along
// the diagonals or across them, is carried as on one plane, its chassis' vertical acceleration
// within 0.05 g of the plane's.
TEST_F(VehicleTerrainTest, CrossingTheTrianglesEdgesOnAPlaneDoesNotJolt)
{
    const float slope = 66 * 100.0f / 65535;
    FromEveryStart(
        [&](const Start& from)
        {
            Land([&](float x, float) { return 50 + slope * x; });
            for (const float heading : {0.0f, 45.0f, 90.0f, 135.0f})
            {
                SCOPED_TRACE(heading);
                const float angle = Math::Radians(heading);
                const Vec3 way(std::sin(angle), 0, std::cos(angle));
                const Vec3 at = Vec3(-40 + heading / 2, 0, -40) + way * from.along;
                // Set on the plane, the chassis' up axis along its normal.
                const Vec3 normal = Vec3(-slope, 1, 0).Normalize();
                Pivot* chassis = Chassis(1000, Vec3(at.x, 50 + slope * at.x, at.z) + normal * (0.7f - 25.0f / 2000));
                chassis->SetRotation(0, heading, Math::Degrees(std::atan(slope)), true);
                BulletVehicle* vehicle = Car(chassis);
                vehicle->SetHandBrakes(0);
                Step(30);
                const Vec3 forward = BodyOf(chassis)->GetBulletMatrix().rows[2].xyz();
                chassis->SetVelocity(forward * (40 / 3.6f * from.speed), true);
                Step(15);
                float velocity = BodyOf(chassis)->GetVelocity().y, jolt = 0;
                for (int step = 0; step < 120; ++step)
                {
                    Step();
                    const float now = BodyOf(chassis)->GetVelocity().y;
                    // Gravity along the plane changes the climb at g sin^2 of the slope along the path.
                    jolt = std::max(jolt, std::abs(now - velocity) * 60);
                    velocity = now;
                }
                EXPECT_LT(jolt, 0.05f * 25 + 25 * slope * slope);
            }
        });
}

// The sample program's map, as the build wrote it into the program's folder, is read from there
// unsandboxed.
class VehicleMapTest : public VehicleTerrainTest
{
protected:
    VehicleMapTest() { sandbox = false; }
};

// Five cars at full throttle sweep their steering over the sample program's own map for a minute,
// close enough to meet: nothing turns non-finite, no car goes under the ground, and no car gains
// more energy in a step than its engine can give, the most power of the default curve (1200 hp at
// 4000 RPM, 882 kW), over the step, with 1.2 kJ to spare.
TEST_F(VehicleMapTest, CarsDrivenHardOverTheSampleMapStayFiniteOnTheGroundAndMakeNoEnergy)
{
    ASSERT_TRUE(Map::Load(std::string(FENNOWICK_FOLDER) + "/Maps/terrain.map"));
    ASSERT_NE(world->terrain, nullptr);
    terrain = world->terrain;
    terrain->AddRef();
    const float power = 1200 * 735.5f;
    std::vector<BulletVehicle*> cars;
    for (int i = 0; i < 5; ++i)
    {
        const float x = 200 + 12 * float(i), z = -380;
        Pivot* chassis = Chassis(1000, Vec3(x, terrain->GetElevation(x, z) + 1.2f, z));
        BodyOf(chassis)->SetFriction(0.9f, 0.5f);
        cars.push_back(Car(chassis));
        cars.back()->SetEngineRunning(true);
        cars.back()->SetHandBrakes(0);
        cars.back()->SetAcceleration(1);
    }
    // Cars that meet trade energy: each car is held to its engine while no other is within
    // reach of its chassis (the box's diagonal, 4.5 m), the cars together always.
    const auto near = [&](size_t i)
    {
        for (size_t j = 0; j < cars.size(); ++j)
            if (j != i && (Origin(cars[j]->chassis) - Origin(cars[i]->chassis)).Length() < 4.5f)
                return true;
        return false;
    };
    std::vector<float> energies;
    for (BulletVehicle* car : cars)
        energies.push_back(Energy(car));
    for (int step = 0; step < 3600; ++step)
    {
        for (size_t i = 0; i < cars.size(); ++i)
            cars[i]->SetSteering(6 + 12 * std::sin(float(step) / 60 * (0.7f + 0.2f * float(i))));
        std::vector<bool> met(cars.size());
        for (size_t i = 0; i < cars.size(); ++i)
            met[i] = near(i);
        Step();
        float gained = 0;
        for (size_t i = 0; i < cars.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "car " << i << ", step " << step);
            const Mat4 pose = BodyOf(cars[i]->chassis)->GetBulletMatrix();
            ASSERT_TRUE(BulletConvert::IsFinite(pose));
            const Vec3 at = pose.GetTranslation();
            ASSERT_GT(at.y, terrain->GetElevation(at.x, at.z) - 0.05f);
            const float energy = Energy(cars[i]);
            ASSERT_TRUE(std::isfinite(energy));
            if (!met[i] && !near(i))
            {
                ASSERT_LT(energy - energies[i], power / 60 + 1200);
            }
            gained += energy - energies[i];
            energies[i] = energy;
        }
        ASSERT_LT(gained, float(cars.size()) * (power / 60 + 1200)) << "step " << step;
    }
}

} // namespace
} // namespace Tandrevel
