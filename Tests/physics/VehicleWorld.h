#pragma once

#include "PhysicsWorld.h"
#include "PrintCapture.h"

#include "core/Math.h"
#include "core/Transform.h"
#include "physics/BulletConvert.h"
#include "physics/BulletVehicle.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Tandrevel
{

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The default drive train's final ratio: the redline (4500 RPM) on a 0.4 m tire at the top speed
// (100 km/h) in the top gear (0.5).
constexpr float FinalRatio = 4500 * 0.105f * 0.4f / (100 * 0.278f * 0.5f);
// The mass a force along the road accelerates while the four tires (radius 0.4) roll with it: the
// chassis' 1000 kg and each tire's inertia I = m r^2 / 2 through I / r^2, m + 4 I / r^2.
constexpr float RollingMass(float tireMass)
{
    return 1000 + 4 * (0.5f * tireMass * 0.4f * 0.4f) / (0.4f * 0.4f);
}

class VehicleTest : public PhysicsWorld
{
protected:
    // Where a tire meets an edge, a seam or a curb, to the millimetre and the bit, decides what the
    // step does there: an outcome judged from one start judges that start. A start of a sweep moves
    // the test's own start along its path by along metres and scales its start speed by speed.
    struct Start
    {
        float along = 0;
        float speed = 1;
    };
    // Whether a sweep has run in the test's world: the next start needs a fresh one.
    bool swept = false;
    static constexpr int SweepPlaces = 16;
    static constexpr float SweepSpacing = 0.03f;
    static constexpr float SweepNudge = 1e-6f;
    // Runs the body from each start of the sweep, each in a world of its own: the test's own start
    // first, in the test's world when it is the test's first sweep, then 15 more 3 cm apart along
    // the path, each again with the start speed 1e-6 larger unless the car starts at rest, where
    // that is the same start.
    void FromEveryStart(const std::function<void(const Start&)>& body, bool moving = true)
    {
        for (int place = 0; place < SweepPlaces; ++place)
            for (const float speed : {1.0f, 1 + SweepNudge})
            {
                if (!moving && speed != 1)
                    continue;
                const Start start{SweepSpacing * float(place), speed};
                SCOPED_TRACE(testing::Message()
                             << "start " << start.along << " m along, speed x " << start.speed);
                if (swept)
                    Renew();
                swept = true;
                body(start);
            }
    }
    // A 2 x 0.6 x 4 box chassis standing on its tires over the floor, facing +z.
    Pivot* Chassis(float mass = 1000, const Vec3& at = Vec3(0, 0.7f, 0))
    {
        return Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 0.6f, 4), mass, at);
    }
    // Four tires of radius 0.4 at (+-0.8, -0.3, +-1.4), the front pair steering, the rear pair
    // driven; built.
    BulletVehicle* Car(Entity* chassis, bool build = true, float tireMass = 30, float tireWidth = 0.3f,
                       float damper = 200, float spring = 2000)
    {
        auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(chassis));
        for (float z : {1.4f, -1.4f})
            for (float x : {0.8f, -0.8f})
                static_cast<Vehicle*>(vehicle)->AddTire(x, -0.3f, z, tireMass, 0.4f, tireWidth, z > 0, damper,
                                                        spring);
        vehicle->AddAxle(2, 3);
        if (build)
        {
            EXPECT_TRUE(vehicle->Build());
        }
        return vehicle;
    }
    // A long road along +z, in slabs the size of the ground: the library's casts lose their
    // precision against a box hundreds of units long.
    std::vector<Pivot*> Road(float friction = -1, float kinetic = -1)
    {
        std::vector<Pivot*> road;
        for (float z = 0; z < 400; z += 40)
        {
            road.push_back(
                Make(Shape::Box(0, 0, 0, 0, 0, 0, 20, 1, 40), 0, Vec3(0, -0.5f, z), Collision::Scene));
            if (friction >= 0)
                road.back()->SetFriction(friction, kinetic >= 0 ? kinetic : friction);
        }
        return road;
    }
    // Gravity 25 tilted so that the flat road falls toward +z by the angle (degrees): a slope under
    // a car that stands on it as on a real one.
    void Tilt(float degrees)
    {
        const float angle = Math::Radians(degrees);
        world->SetGravity(0, -25 * std::cos(angle), 25 * std::sin(angle));
    }
    // What the engine may run past its redline in the gear (1 and up): one step's drive at most,
    // within the grip of the driven tires, 0.9 g on the 500 kg they carry, to 1000 kg of chassis.
    static float Overrun(int gear)
    {
        const float ratios[] = {2.66f, 1.78f, 1.3f, 1.0f, 0.74f, 0.5f};
        const float ratio = gear >= 1 && gear <= 6 ? ratios[gear - 1] : 0.0f;
        return 0.9f * 25 * 500 / 1000 / 60 / 0.4f * ratio * FinalRatio / 0.105f;
    }
    // n steps at full throttle: the gears it went through. The gear never goes down; each upshift
    // comes in the first step that ends above the default curve's peak power speed (4000 RPM), so
    // the engine speed before the shift lies within that step's rise of it; the engine stays
    // between idle and the redline, past which only a step's drive may take it (the limiter cuts
    // the drive, it does not brake), and the speed below the top speed.
    std::vector<int> ShiftUp(BulletVehicle* vehicle, int n)
    {
        vehicle->SetAcceleration(1);
        constexpr float PeakPowerRPM = 4000;
        std::vector<int> gears = {vehicle->GetGear()};
        float rpm = vehicle->GetRPM(), earlier = rpm;
        for (int i = 0; i < n; ++i)
        {
            Step();
            const int gear = vehicle->GetGear();
            EXPECT_GE(gear, gears.back()) << i;
            if (gear > gears.back() && gears.back() > 0)
            {
                EXPECT_GE(rpm, PeakPowerRPM) << i;
                EXPECT_LE(rpm - PeakPowerRPM, rpm - earlier) << i;
            }
            if (gear != gears.back())
                gears.push_back(gear);
            earlier = rpm;
            rpm = vehicle->GetRPM();
            EXPECT_GE(rpm, 499);
            EXPECT_LE(rpm, 4500 + Overrun(gear));
            EXPECT_LT(vehicle->GetSpeed(), 27.8f * 1.05f);
        }
        return gears;
    }
    static Vec3 Origin(Entity* entity) { return BodyOf(entity)->GetBulletMatrix().GetTranslation(); }
    // The car's energy over the height 0 under gravity 25: motion, height, and the tires' spin and
    // springs (each tire's spring per unit of the quarter of the chassis' mass it carries).
    static float Energy(BulletVehicle* vehicle)
    {
        btRigidBody* body = BodyOf(vehicle->chassis)->bulletBody;
        const float mass = BodyOf(vehicle->chassis)->mass;
        const btVector3 v = body->getLinearVelocity(), w = body->getAngularVelocity();
        const btVector3 spin = body->getInvInertiaTensorWorld().inverse() * w;
        float sum = 0.5f * mass * float(v.length2()) + 0.5f * float(w.dot(spin)) + mass * 25 * Origin(vehicle->chassis).y;
        const float share = mass / float(vehicle->GetTires().size());
        for (const BulletVehicle::Tire& tire : vehicle->GetTires())
            sum += 0.5f * tire.Inertia() * tire.spin * tire.spin +
                   0.5f * share * tire.spring * tire.compression * tire.compression;
        return sum;
    }
    // A ride of n steps after one more, from whose end the car's energy counts: the energy then,
    // the most it rose over that in the ride, and the least the chassis' up axis stood.
    struct Ride
    {
        float start = 0, gain = 0, upright = 1;
    };
    Ride RideOn(BulletVehicle* vehicle, int n)
    {
        Step();
        Ride ride;
        ride.start = Energy(vehicle);
        for (int step = 0; step < n; ++step)
        {
            Step();
            ride.gain = std::max(ride.gain, Energy(vehicle) - ride.start);
            ride.upright = std::min(ride.upright, BodyOf(vehicle->chassis)->GetBulletMatrix().rows[1].y);
        }
        return ride;
    }
    static float MeanCompression(BulletVehicle* vehicle)
    {
        float sum = 0;
        for (const BulletVehicle::Tire& tire : vehicle->GetTires())
            sum += tire.compression;
        return sum / float(vehicle->GetTires().size());
    }
    static std::vector<std::string> Lines(const PrintCapture& capture, const char* start)
    {
        std::vector<std::string> lines;
        for (const std::string& line : capture.lines)
            if (line.rfind(start, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    // The tire's turn about the chassis' up axis, degrees.
    static float SteerOf(BulletVehicle* vehicle, Entity* chassis, int tire)
    {
        Mat4 pose;
        pose.MakeRotation(vehicle->currentRotations[size_t(tire)]);
        const Vec3 axle = Transform::Vector(pose.rows[0].xyz(), Mat4(), BodyOf(chassis)->GetBulletMatrix());
        return Math::Degrees(std::atan2(-axle.z, axle.x));
    }
};

} // namespace Tandrevel
