#include "physics/BulletVehicle.h"

#include "core/Math.h"
#include "physics/BulletBody.h"
#include "physics/BulletConvert.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletSimulation.h"
#include "physics/BulletTireConstraint.h"
#include "physics/BulletVehicleContactFilter.h"
#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletDynamics/Dynamics/btDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

// The library's units: pound-feet, horsepower, revolutions per minute and km/h to SI.
constexpr float PoundFeet = 1.356f;
constexpr float Horsepower = 735.5f;
constexpr float RPM = 0.105f;
constexpr float KilometresPerHour = 0.278f;
constexpr int32_t MaxForwardGears = 13;
// pi as the steering's conversion takes it.
constexpr float SteeringPi = 3.141592f;

btQuaternion SteerTurn(float radians)
{
    return btQuaternion(btVector3(0, 1, 0), radians);
}

// The damper that the implicit form takes, per unit of mass, so that a lone mass on the spring and
// damper decays over a step as their closed form says: an underdamped one its swings, by exp(-d
// h); an overdamped one its slower root's share. The implicit form keeps the spring as it is, so
// that the spring holds its load at its sag, and damps by itself by about k h: a lighter damper
// makes up for it, down to none where the form's own damping is more than the closed form's.
float ImplicitDamper(double spring, double damper, double h)
{
    if (!(damper > 0))
        return 0.0f;
    const double kh2 = std::max(0.0, spring) * h * h;
    // The implicit form's step keeps 1 / (1 + h c + h^2 k) of the motion's determinant.
    double divisor = std::exp(damper * h);
    if (spring > 0 && damper * damper >= 4 * spring)
    {
        const double slow = std::exp(0.5 * (std::sqrt(damper * damper - 4 * spring) - damper) * h);
        divisor = (1 - (1 - kh2) * slow) / (slow * (1 - slow));
    }
    return float(std::max(0.0, (divisor - 1 - kh2) / h));
}

} // namespace

BulletVehicle::BulletVehicle(Entity* entity) : Vehicle(entity)
{
    auto* simulation =
        entity && entity->world ? dynamic_cast<BulletSimulation*>(entity->world->simulation) : nullptr;
    if (simulation)
        simulation->MakeVehicleManager();
}

BulletVehicle::~BulletVehicle() noexcept(false) = default;

// ---------------------------------------------------------------------------------------------
// Checks

BulletBody* BulletVehicle::ChassisBody() const
{
    return chassis ? static_cast<BulletBody*>(chassis->body) : nullptr;
}

bool BulletVehicle::Built(const char* call) const
{
    if (!built)
        System::Print(std::string("Error: Vehicle.") + call + " needs a built vehicle.");
    return built;
}

bool BulletVehicle::ValidTire(int32_t tire, const char* call) const
{
    const bool valid = tire >= 0 && tire < int32_t(tires.size());
    if (!valid)
        System::Print(std::string("Error: Vehicle.") + call + " has no tire " + std::to_string(tire) + ".");
    return valid;
}

bool BulletVehicle::Finite(std::initializer_list<float> values, const char* call) const
{
    for (const float value : values)
        if (!std::isfinite(value))
        {
            System::Print(std::string("Error: Vehicle.") + call + " refuses a non-finite value.");
            return false;
        }
    return true;
}

void BulletVehicle::WakeChassis() const
{
    if (BulletBody* body = ChassisBody())
        body->Wake();
}

// ---------------------------------------------------------------------------------------------
// Description

int32_t BulletVehicle::AddTire(float x, float y, float z, float mass, float radius, float width, bool steer,
                               float damper, float spring, float length, float lateralStiffness,
                               float longitudinalStiffness, float trail, float friction)
{
    if (built)
    {
        System::Print("Error: Vehicle.AddTire cannot add a tire to a built vehicle.");
        return -1;
    }
    if (!Finite({x, y, z, damper, spring, length, lateralStiffness, longitudinalStiffness, trail, friction},
                "AddTire"))
        return -1;
    // The spin divides by the inertia: one that rounds to zero or to a denormal (a tiny mass on a
    // tiny radius) is refused as a zero mass is.
    if (!(mass > 0) || !(radius > 0) || !(width > 0) || !std::isfinite(mass) || !std::isfinite(radius) ||
        !std::isfinite(width) || !std::isnormal(0.5f * mass * radius * radius))
    {
        System::Print("Error: Vehicle.AddTire needs a positive mass, radius and width.");
        return -1;
    }
    Tire tire;
    tire.location = Vec3(x, y, z);
    tire.mass = mass;
    tire.radius = radius;
    tire.width = width;
    tire.steering = steer;
    tire.damper = damper;
    tire.spring = spring;
    tire.length = std::max(length, 0.0f);
    tire.lateralStiffness = lateralStiffness;
    tire.longitudinalStiffness = longitudinalStiffness;
    tire.trail = trail;
    tire.friction = friction;
    tires.push_back(tire);
    // Sharp rims: the ground's plane at the contact gives the compression exactly, and a margin
    // would round the rims beyond the tire's size.
    casts.push_back(std::make_unique<btCylinderShapeX>(btVector3(width * 0.5f, radius, radius)));
    casts.back()->setMargin(0);
    GrowPoses();
    return int32_t(tires.size()) - 1;
}

void BulletVehicle::AddAxle(int32_t tire0, int32_t tire1)
{
    if (built)
    {
        System::Print("Error: Vehicle.AddAxle cannot add an axle to a built vehicle.");
        return;
    }
    axles.push_back(tire0);
    axles.push_back(tire1);
}

void BulletVehicle::SetGearRatio(const std::vector<float>& forward, float reverse)
{
    if (built)
    {
        System::Print("Error: Vehicle.SetGearRatio cannot change a built drive train.");
        return;
    }
    for (const float ratio : forward)
        if (!Finite({ratio}, "SetGearRatio"))
            return;
    if (!Finite({reverse}, "SetGearRatio"))
        return;
    forwardRatios = forward;
    reverseRatio = reverse;
}

void BulletVehicle::SetTorqueCurve(float a, float b, float c, float d, float e, float f, float g, float h,
                                   float i)
{
    if (built)
    {
        System::Print("Error: Vehicle.SetTorqueCurve cannot change a built drive train.");
        return;
    }
    if (Finite({a, b, c, d, e, f, g, h, i}, "SetTorqueCurve"))
        curve = {a, b, c, d, e, f, g, h, i};
}

std::string BulletVehicle::BrokenRule() const
{
    if (tires.size() < 2)
        return "it needs two tires";
    if (axles.empty())
        return "it needs an axle";
    for (const int32_t tire : axles)
        if (tire < 0 || tire >= int32_t(tires.size()))
            return "an axle names tire " + std::to_string(tire) + ", which it does not have";
    if (forwardRatios.empty() || forwardRatios.size() > size_t(MaxForwardGears))
        return "the forward gears must be 1 to 13 ratios";
    for (const float ratio : forwardRatios)
        if (!(ratio > 0))
            return "every gear ratio must be above 0";
    if (!(reverseRatio > 0))
        return "every gear ratio must be above 0";
    const float top = curve[0] * KilometresPerHour;
    const float idle = curve[2] * RPM, torqueSpeed = curve[4] * RPM, powerSpeed = curve[6] * RPM,
                redline = curve[8] * RPM;
    const float peak = curve[3] * PoundFeet, power = curve[5] * Horsepower,
                redlineTorque = curve[7] * PoundFeet;
    if (!(top > 0) || !(top < 100))
        return "the top speed must be above 0 and below 100 m/s";
    if (!(curve[1] > 0) || !(idle > 0))
        return "the idle torque and speed must be above 0";
    if (!(idle < torqueSpeed && torqueSpeed < powerSpeed && powerSpeed < redline))
        return "the speeds must rise from idle to peak torque, peak power and redline";
    if (!(peak > power / powerSpeed && power / powerSpeed > redlineTorque && redlineTorque > 0))
        return "the torques must fall from peak torque to the torque at peak power and the redline, above 0";
    if (!(peak * torqueSpeed < power))
        return "the peak torque at its speed must give less than the peak power";
    // The drive multiplies the curve's torques by a gear's ratio and the final drive.
    const float most = std::max({curve[1] * PoundFeet, peak, power / powerSpeed});
    const float final = redline * tires[size_t(axles[0])].radius / (top * forwardRatios.back());
    std::vector<float> ratios = forwardRatios;
    ratios.push_back(reverseRatio);
    for (const float ratio : ratios)
        if (const float spin = redline / (ratio * final); !std::isfinite(final) ||
                                                          !std::isfinite(ratio * final * most) ||
                                                          !(spin > 0) || !std::isfinite(spin))
            return "every gear ratio with the final drive must give a finite torque and redline spin at the "
                   "tires";
    return "";
}

bool BulletVehicle::Build()
{
    if (built)
    {
        System::Print("Error: Vehicle.Build: the vehicle is built already.");
        return false;
    }
    const std::string rule = BrokenRule();
    if (!rule.empty())
    {
        System::Print("Error: Vehicle.Build: " + rule + ".");
        return false;
    }
    topSpeed = curve[0] * KilometresPerHour;
    idleTorque = curve[1] * PoundFeet;
    idleSpeed = curve[2] * RPM;
    peakTorque = curve[3] * PoundFeet;
    peakTorqueSpeed = curve[4] * RPM;
    peakPowerSpeed = curve[6] * RPM;
    powerTorque = curve[5] * Horsepower / peakPowerSpeed;
    redlineTorque = curve[7] * PoundFeet;
    redlineSpeed = curve[8] * RPM;
    // The top gear reaches the top speed at the redline on the first driven tire.
    finalRatio = redlineSpeed * tires[size_t(axles[0])].radius / (topSpeed * forwardRatios.back());
    built = true;
    gear = 1;
    RefreshTirePoses();
    for (size_t i = 0; i < tires.size(); ++i)
    {
        previousPositions[i] = currentPositions[i];
        previousRotations[i] = currentRotations[i];
    }
    Interpolate(1.0f);
    SetEngineRunning(false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Driving

void BulletVehicle::SetAcceleration(float value)
{
    if (!Built("SetAcceleration") || !Finite({value}, "SetAcceleration"))
        return;
    if (automatic)
    {
        SetGear(value < 0 ? -1 : 1);
        value = std::abs(value);
    }
    // The torque curve is the engine at full throttle.
    throttle = std::min(std::abs(value), 1.0f);
    WakeChassis();
}

void BulletVehicle::SetSteering(float angle)
{
    if (!Finite({angle}, "SetSteering"))
        return;
    steering = angle;
    WakeChassis();
}

void BulletVehicle::SetBrakes(float torque)
{
    if (!Built("SetBrakes") || !Finite({torque}, "SetBrakes"))
        return;
    brakes = torque;
    WakeChassis();
}

void BulletVehicle::SetHandBrakes(float torque)
{
    if (!Built("SetHandBrakes") || !Finite({torque}, "SetHandBrakes"))
        return;
    handBrakes = torque;
    WakeChassis();
}

void BulletVehicle::SetGear(int32_t value)
{
    if (!Built("SetGear"))
        return;
    if (value == -1)
        gear = 0;
    else if (value == 0)
        gear = 1;
    else if (automatic)
    {
        if (gear == 0)
            gear = 1;
    }
    else if (value > 0 && value <= int32_t(forwardRatios.size()))
        gear = value + 1;
    WakeChassis();
}

void BulletVehicle::SetTransmissionMode(bool value)
{
    if (value == automatic)
        return;
    automatic = value;
    WakeChassis();
}

void BulletVehicle::SetEngineRunning(bool value)
{
    if (!Built("SetEngineRunning"))
        return;
    running = value;
    if (!value)
        SetHandBrakes(ParkingBrake);
    WakeChassis();
}

int32_t BulletVehicle::GetGear()
{
    return Built("GetGear") ? gear - 1 : 0;
}

float BulletVehicle::GetRPM()
{
    return Built("GetRPM") ? engineSpeed / RPM : 0.0f;
}

float BulletVehicle::GetSpeed()
{
    BulletBody* body = ChassisBody();
    if (!Built("GetSpeed") || !body)
        return 0.0f;
    return body->GetVelocity().Dot(body->GetBulletMatrix().rows[2].xyz());
}

bool BulletVehicle::GetEngineRunning()
{
    return Built("GetEngineRunning") && running;
}

int32_t BulletVehicle::CountTires()
{
    return int32_t(tires.size());
}

Mat4 BulletVehicle::GetTireMatrix(int32_t tire)
{
    return ValidTire(tire, "GetTireMatrix") ? BlendedTireMatrix(size_t(tire)) : Mat4();
}

float BulletVehicle::GetTireLateralForce(int32_t tire)
{
    return ValidTire(tire, "GetTireLateralForce") ? tires[size_t(tire)].lateralForce.Length() : 0.0f;
}

float BulletVehicle::GetTireSlip(int32_t tire)
{
    if (!ValidTire(tire, "GetTireSlip"))
        return 0.0f;
    const Tire& t = tires[size_t(tire)];
    return std::max(t.lateralSlip, t.longitudinalSlip);
}

// ---------------------------------------------------------------------------------------------
// The model

float BulletVehicle::GearRatio() const
{
    if (gear == 0)
        return reverseRatio;
    if (gear == 1)
        return 0.0f;
    return forwardRatios[size_t(gear - 2)];
}

float BulletVehicle::EngineTorque(float speed) const
{
    if (speed > redlineSpeed)
        return 0.0f;
    const float speeds[4] = {idleSpeed, peakTorqueSpeed, peakPowerSpeed, redlineSpeed};
    const float torques[4] = {idleTorque, peakTorque, powerTorque, redlineTorque};
    if (speed <= speeds[0])
        return torques[0];
    for (int i = 1; i < 4; ++i)
        if (speed <= speeds[i])
            return torques[i - 1] +
                   (torques[i] - torques[i - 1]) * (speed - speeds[i - 1]) / (speeds[i] - speeds[i - 1]);
    return torques[3];
}

void BulletVehicle::ShiftAutomatically(float spin)
{
    if (!automatic || !running || gear == 0)
        return;
    if (gear == 1)
    {
        if (throttle > 0)
            gear = 2;
        return;
    }
    // Up past the peak-power speed; down while even the lower gear would run below 90 % of it.
    if (spin * GearRatio() * finalRatio > peakPowerSpeed && gear < int32_t(forwardRatios.size()) + 1)
        ++gear;
    else if (gear > 2 && spin * forwardRatios[size_t(gear - 3)] * finalRatio < 0.9f * peakPowerSpeed)
        --gear;
}

float BulletVehicle::SteerAngle(const Tire& tire) const
{
    const float limit = MaxSteering * SteeringPi / 180.0f;
    return tire.steering ? std::clamp(Math::Radians(steering) * limit, -limit, limit) : 0.0f;
}

void BulletVehicle::RefreshTirePoses()
{
    BulletBody* body = ChassisBody();
    if (!body || !body->bulletBody)
        return;
    const btTransform pose = body->GetBulletPose();
    const btQuaternion chassisTurn = pose.getRotation();
    for (size_t i = 0; i < tires.size(); ++i)
    {
        const Tire& tire = tires[i];
        const float steer = SteerAngle(tire);
        const btQuaternion spin(btVector3(1, 0, 0), tire.turn);
        const btQuaternion turn = steer != 0 ? chassisTurn * SteerTurn(steer) * spin : chassisTurn * spin;
        const btVector3 at = pose * btVector3(tire.location.x, tire.location.y + tire.compression, tire.location.z);
        // The engine's quaternions turn the other way round from the library's.
        PushPose(i, BulletConvert::ToVec3(at), Quat(-turn.x(), -turn.y(), -turn.z(), turn.w()));
    }
}

bool BulletVehicle::Touches(const btCollisionObject* object) const
{
    auto* other = static_cast<BulletBody*>(object->getUserPointer());
    BulletBody* own = ChassisBody();
    if (!other || !own || other == own || !other->entity || !own->driver)
        return false;
    if (other->entity->physicsmode == Entity::CharacterPhysics)
        return false;
    return own->driver->GetCollisionResponse(own->collisionType, other->collisionType) == Collision::Collide;
}

void BulletVehicle::FeelDrivenTires(float dt)
{
    // What of the driven tires' spin the road holds changes only as fast as the whole car does and
    // reaches the engine at once. What they slip by can jump within a step (a tire that loses the
    // road for a step spins up by tens of rad/s); the engine, with far more inertia through the
    // gears than a tire, takes that up over EngineLag. A slip that ends is gone at once: the
    // engine turns neither faster than the tires nor slower than the road. The road speed is
    // taken at each tire's contact against the ground it stands on, as its slip is, so that a
    // moving ground is no slip and a chassis pitching about its tires is no road speed. A tire
    // that touches nothing has no road: it keeps the road speed of its last contact, and the
    // engine follows its spin alone, however the chassis flies or falls.
    float spin = 0, rolling = 0;
    for (const int32_t tire : axles)
    {
        spin += tires[size_t(tire)].spin;
        rolling += contacts[size_t(tire)].road / tires[size_t(tire)].radius;
    }
    spin /= float(axles.size());
    rolling /= float(axles.size());
    const float slip = spin - rolling;
    feltSlip += (slip - feltSlip) * dt / (EngineLag + dt);
    drivenSpin = std::abs(rolling + std::clamp(feltSlip, std::min(slip, 0.0f), std::max(slip, 0.0f)));
}

float BulletVehicle::EngineSpeed() const
{
    return !running    ? 0.0f
           : gear == 1 ? idleSpeed
                       : std::max(idleSpeed, drivenSpin * GearRatio() * finalRatio);
}

float BulletVehicle::RunEngine()
{
    ShiftAutomatically(drivenSpin);
    engineSpeed = EngineSpeed();
    if (!running || gear == 1)
        return 0.0f;
    // Each axle's differential splits its share equally between its two tires.
    const float drive = throttle * EngineTorque(engineSpeed) * GearRatio() * finalRatio / float(axles.size());
    return gear == 0 ? -drive : drive;
}

void BulletVehicle::Sweep(size_t index, float dt, const btTransform& pose, btVector3& low, btVector3& high)
{
    const Tire& tire = tires[index];
    Meeting& meeting = meetings[index];
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    const btVector3 up = pose.getBasis().getColumn(1);
    const float steer = SteerAngle(tire);
    const btMatrix3x3 turned = steer != 0 ? pose.getBasis() * btMatrix3x3(SteerTurn(steer)) : pose.getBasis();
    const btVector3 mount = pose * BulletConvert::ToVector(tire.location);
    // The tire's centre sweeps from a radius above the top of its travel, so that a tire pressed
    // past the top still meets the ground, to a radius below full extension and as much further
    // as the mount falls in the step: ground the tire reaches within the step is met before.
    const btVector3 mountVelocity =
        chassisBody->getVelocityInLocalPoint(mount - chassisBody->getCenterOfMassPosition());
    const float falling = std::max(0.0f, -float(mountVelocity.dot(up))) * dt;
    meeting.sweep.Set(casts[index].get(), turned, mount, up, tire.length, tire.radius, 0.5f * tire.width,
                      tire.radius + falling);
    low.setMin(meeting.sweep.low);
    high.setMax(meeting.sweep.high);
}

void BulletVehicle::Suspend(size_t index, float dt)
{
    Tire& tire = tires[index];
    Contact& contact = contacts[index];
    Meeting& meeting = meetings[index];
    BulletTireConstraint::Tire& r = rows[index];
    BulletBody* body = ChassisBody();
    btRigidBody* chassisBody = body->bulletBody;
    filter.Meet(meeting.sweep);
    const BulletVehicleContactFilter::Sweep& cast = meeting.sweep;

    // The rows join the chassis and the ground's body where it moves (dynamic or kinematic), the
    // solver's fixed body where it stands still.
    meeting.body = nullptr;
    meeting.owed = 0;
    tire.compression = 0;
    // The last step's impulses start the solve where the tire stood on the same ground then.
    meeting.again = r.touching && cast.ground && cast.ground == contact.ground;
    if (!meeting.again)
        r.spring = r.stop = r.longitudinal = r.lateral = 0;
    const bool before = contact.stepped && !body->placed &&
                        !(cast.ground && cast.ground->getUserPointer() &&
                          static_cast<const BulletBody*>(cast.ground->getUserPointer())->placed);
    const bool touched = contact.ground != nullptr;
    contact.ground = cast.ground;
    contact.stepped = true;
    r.touching = cast.ground != nullptr;
    if (!r.touching)
    {
        contact.seated = 0;
        return;
    }
    btRigidBody* ground = const_cast<btRigidBody*>(btRigidBody::upcast(cast.ground));
    if (!ground || ground->isStaticObject())
        ground = &btTypedConstraint::getFixedBody();
    meeting.body = ground;
    meeting.point = cast.point;
    meeting.normal = cast.normal;
    meeting.tilt = float(cast.normal.dot(cast.up));
    meeting.compression = float(cast.compression);
    // A tire found compressed further than the last step's motion took it (rolled onto an edge,
    // or met by a body pushed into its travel) has struck the ground: the spring's new energy is
    // owed by the chassis' motion into the ground (Strike).
    const double stiffness = Stiffness(index);
    if (!before || !(stiffness > 0))
        return;
    const btVector3 relative =
        chassisBody->getVelocityInLocalPoint(cast.point - chassisBody->getCenterOfMassPosition()) -
        ground->getVelocityInLocalPoint(cast.point - ground->getCenterOfMassPosition());
    const float closing = touched ? float(-relative.dot(contact.normal)) / contact.tilt
                                  : float(-relative.dot(cast.normal)) / meeting.tilt;
    meeting.reached = std::max(0.0f, contact.seated + closing * dt);
    const float struck = std::max(0.0f, meeting.compression);
    // A rise within the rounding of the travel's floats is none: a tire rolling on a flat road
    // would pay for the noise of its casts in every step.
    const float rounding = 16 * std::numeric_limits<float>::epsilon() * (tire.length + 2 * tire.radius);
    if (struck > meeting.reached + rounding)
    {
        meeting.owed = 0.5 * stiffness * (double(struck) * struck - double(meeting.reached) * meeting.reached);
        meeting.approach = float(relative.length());
        meeting.way = meeting.approach > 0 ? -relative / meeting.approach : btVector3(0, 0, 0);
    }
}

double BulletVehicle::Stiffness(size_t index) const
{
    return double(ChassisBody()->mass) / double(tires.size()) * std::max(0.0f, tires[index].spring);
}

void BulletVehicle::Strike()
{
    // The tires that struck pay their springs' new energy together from the chassis' motion over
    // the ground, each by an impulse against that motion at its contact in proportion to what it
    // owes, as far as the motion can pay: striking a curb takes the car's speed, and the spring
    // lifts it only by what it stored. A tire stays sunk into the ground by the compression it
    // could not pay for. Paid one by one, the first of two tires striking one edge would take all
    // the motion there was.
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    pushes.clear();
    double owed = 0, rate = 0;
    for (size_t i = 0; i < tires.size(); ++i)
    {
        const Meeting& m = meetings[i];
        if (!(m.owed > 0))
            continue;
        Push push{i, {}, {}, {}, {}};
        push.arm = (m.point - chassisBody->getCenterOfMassPosition()).cross(m.way);
        push.turn = chassisBody->getInvInertiaTensorWorld() * push.arm;
        push.groundArm = (m.point - m.body->getCenterOfMassPosition()).cross(m.way);
        push.groundTurn = m.body->getInvInertiaTensorWorld() * push.groundArm;
        pushes.push_back(push);
        owed += m.owed;
        rate += m.owed * m.approach;
    }
    if (pushes.empty())
        return;
    // The motion's energy falls by L rate - L^2 answer / 2 for impulses L times each owing.
    double answer = 0;
    for (const Push& a : pushes)
        for (const Push& b : pushes)
        {
            const Meeting &ma = meetings[a.index], &mb = meetings[b.index];
            double both = chassisBody->getInvMass() * ma.way.dot(mb.way) + a.arm.dot(b.turn);
            if (ma.body == mb.body)
                both += ma.body->getInvMass() * ma.way.dot(mb.way) + a.groundArm.dot(b.groundTurn);
            answer += ma.owed * mb.owed * both;
        }
    double scale = 0, paid = 0;
    if (rate > 0 && answer > 0)
    {
        paid = std::min(owed, 0.5 * rate * rate / answer);
        scale = (rate - std::sqrt(std::max(0.0, rate * rate - 2 * paid * answer))) / answer;
    }
    for (const Push& push : pushes)
    {
        Meeting& m = meetings[push.index];
        const float impulse = float(scale * m.owed);
        if (impulse > 0)
        {
            chassisBody->applyImpulse(m.way * impulse, m.point - chassisBody->getCenterOfMassPosition());
            if (m.body->getInvMass() > 0)
            {
                m.body->applyImpulse(-m.way * impulse, m.point - m.body->getCenterOfMassPosition());
                m.body->activate(true);
            }
        }
        if (paid < owed)
            m.compression = float(
                std::sqrt(double(m.reached) * m.reached + 2 * (m.owed * paid / owed) / Stiffness(push.index)));
    }
}

void BulletVehicle::Seat(btDynamicsWorld* world, size_t index, float dt)
{
    Tire& tire = tires[index];
    Contact& contact = contacts[index];
    const Meeting& meeting = meetings[index];
    BulletTireConstraint::Tire& r = rows[index];
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    btRigidBody* ground = meeting.body;
    const btVector3& normal = meeting.normal;
    const float tilt = meeting.tilt, compression = meeting.compression;
    contact.seated = compression;
    contact.normal = normal;
    contact.tilt = tilt;
    const float depth = compression * tilt;
    tire.compression = std::clamp(compression, 0.0f, tire.length);
    // The road meets the tire in the tire's own plane.
    const btMatrix3x3& turned = meeting.sweep.from.getBasis();
    const btVector3 axle = turned.getColumn(0), up = turned.getColumn(1);
    const btVector3 hub = meeting.sweep.mount + up * tire.compression;
    r.point = meeting.point - axle * axle.dot(meeting.point - hub);
    r.normal = normal;
    const btVector3 heading = turned.getColumn(2);
    r.forward = (heading - normal * normal.dot(heading)).normalized();
    r.side = normal.cross(r.forward);

    // The spring and damper along the normal, in the solver's implicit form: the row's impulse is
    // h (k c' + d c'') of the compression and its rate at the step's end, per unit of the mass the
    // tire carries, the compression moving by 1 / tilt of the motion along the normal.
    const double stiffness = Stiffness(index),
                 damping = double(ChassisBody()->mass) / double(tires.size()) * implicitDampers[index];
    const double implicit = dt * stiffness + damping;
    r.springCompliance =
        implicit > 0 ? float(tilt * tilt / (dt * implicit)) : std::numeric_limits<float>::infinity();
    r.springTarget = implicit > 0 ? float(stiffness * depth / implicit) : 0.0f;
    // The top of the travel: met within the step at most, pushed out of at the solver's rate.
    const float room = tire.length * tilt - depth;
    r.stopTarget = room >= 0 ? -room / dt : float(world->getSolverInfo().m_erp) * -room / dt;

    // The grip: the ground's static friction while the tire stands on the road (it slipped over
    // it by no more than its static friction under gravity takes back in a step, on ground no
    // steeper than that friction holds), the kinetic one once it slides.
    const auto* groundBody = static_cast<const BulletBody*>(contact.ground->getUserPointer());
    const float pressing = -float(gravity.dot(normal));
    const float alongSlope = float((gravity + normal * pressing).length());
    const float hold = alongSlope < groundBody->staticFriction * pressing
                           ? groundBody->staticFriction * float(gravity.length()) * dt
                           : 0.0f;
    const bool standing = hold > 0 && contact.slip <= hold;
    r.friction = standing ? groundBody->staticFriction : groundBody->kineticFriction;
    // Held still by its brake since the last step on the same ground, the tire's rubber keeps its
    // place across.
    r.holding = meeting.again && standing && r.brake > 0 && tire.spin == 0;
    if (!r.holding)
        r.drift = 0;
    const btVector3 over =
        chassisBody->getVelocityInLocalPoint(r.point - chassisBody->getCenterOfMassPosition()) -
        ground->getVelocityInLocalPoint(r.point - ground->getCenterOfMassPosition());
    r.scale = std::max(std::abs(float(over.dot(r.forward))), 1.0f);
}

void BulletVehicle::Prepare(btDynamicsWorld* world, float dt, btAlignedObjectArray<btTypedConstraint*>& constraints)
{
    prepared = false;
    BulletBody* body = ChassisBody();
    if (!built || !body || !body->IsDynamic() || !(dt > 0))
        return;
    meetings.resize(tires.size());
    GatherGround(world, dt);
    // A sleeping car's tires join no island: it wakes once ground its tires may meet moves, so
    // that they meet it through the solver from its first step.
    if (!body->bulletBody->isActive())
    {
        if (!filter.Moves())
            return;
        body->WakeWithinStep();
    }
    prepared = true;
    contacts.resize(tires.size());
    rows.resize(tires.size());
    if (dampersStep != dt)
    {
        implicitDampers.clear();
        for (const Tire& tire : tires)
            implicitDampers.push_back(ImplicitDamper(tire.spring, tire.damper, dt));
        dampersStep = dt;
    }
    // The drive, the brake and the road act on a tire's spin together within the step, so that
    // the road takes what the grip allows whatever the tire's inertia. While the throttle is on
    // in gear, the engine drives the driven tires up to the gear's redline and no further, and
    // never holds them back from the road; the brake holds a tire still only while the road's
    // torque stays within the brake's, slowing it otherwise.
    const float drive = RunEngine() * dt;
    const bool geared = running && gear != 1 && throttle > 0;
    const float redline =
        geared ? (gear == 0 ? -1.0f : 1.0f) * redlineSpeed / (GearRatio() * finalRatio) : 0.0f;
    const float braking = std::abs(brakes) * dt + std::abs(handBrakes) * dt;
    btRigidBody* chassisBody = body->bulletBody;
    gravity = chassis->world ? BulletConvert::ToVector(chassis->world->GetGravity()) : btVector3(0, 0, 0);
    for (size_t i = 0; i < tires.size(); ++i)
    {
        const Tire& tire = tires[i];
        BulletTireConstraint::Tire& r = rows[i];
        const bool driven = geared && std::find(axles.begin(), axles.end(), int32_t(i)) != axles.end();
        r.radius = tire.radius;
        r.inertia = tire.Inertia();
        r.longitudinalStiffness = tire.longitudinalStiffness;
        r.lateralStiffness = tire.lateralStiffness;
        r.momentum = tire.spin * tire.Inertia();
        r.drive = driven ? drive : 0.0f;
        r.redline = driven ? redline : 0.0f;
        r.brake = braking;
        r.solved = false;
        Suspend(i, dt);
    }
    Strike();
    for (size_t i = 0; i < tires.size(); ++i)
        if (meetings[i].body)
            Seat(world, i, dt);
    // One constraint for each ground body the tires stand on, in the order met: the last step's
    // that joins the same bodies serves again, and those no tire needs go.
    size_t used = 0;
    for (size_t i = 0; i < tires.size(); ++i)
    {
        btRigidBody* ground = meetings[i].body;
        if (!ground || std::any_of(meetings.begin(), meetings.begin() + ptrdiff_t(i),
                                   [ground](const Meeting& m) { return m.body == ground; }))
            continue;
        standing.clear();
        for (size_t k = i; k < tires.size(); ++k)
            if (meetings[k].body == ground)
                standing.push_back(&rows[k]);
        const auto same = std::find_if(grounds.begin() + ptrdiff_t(used), grounds.end(),
                                       [&](const std::unique_ptr<BulletTireConstraint>& c)
                                       { return &c->getRigidBodyA() == chassisBody && &c->getRigidBodyB() == ground; });
        if (same != grounds.end())
            std::iter_swap(grounds.begin() + ptrdiff_t(used), same);
        else
        {
            grounds.push_back(std::make_unique<BulletTireConstraint>(*chassisBody, *ground));
            std::iter_swap(grounds.begin() + ptrdiff_t(used), grounds.end() - 1);
        }
        BulletTireConstraint& constraint = *grounds[used++];
        constraint.Begin(standing.data(), standing.size(), world->getSolverInfo().m_numIterations);
        constraints.push_back(&constraint);
    }
    grounds.resize(used);
}

void BulletVehicle::GatherGround(btDynamicsWorld* world, float dt)
{
    // The ground is gathered once for the bounds of all the tires' sweeps; each tire then meets it
    // along its own travel.
    const btTransform pose = ChassisBody()->GetBulletPose();
    btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), high = -low;
    for (size_t i = 0; i < tires.size(); ++i)
        Sweep(i, dt, pose, low, high);
    filter.Gather(world, ChassisBody()->bulletBody, low, high);
}

void BulletVehicle::Finish(float dt)
{
    if (!prepared)
        return;
    prepared = false;
    const btRigidBody* chassisBody = ChassisBody()->bulletBody;
    for (size_t i = 0; i < tires.size(); ++i)
    {
        Tire& tire = tires[i];
        Contact& contact = contacts[i];
        BulletTireConstraint::Tire& r = rows[i];
        // A tire on the road is one the ground pushed in this step: one that met it only within
        // the step's reach, short of touching, has no road.
        const bool road = r.touching && r.solved && r.spring + r.stop > 0;
        tire.spin = r.SpinAfter(road ? r.longitudinal : 0.0f);
        tire.lateralForce = Vec3();
        tire.longitudinalSlip = tire.lateralSlip = 0;
        if (road)
        {
            // What slip the grip has left: none while the tire holds the road.
            const btRigidBody* ground = btRigidBody::upcast(contact.ground);
            btVector3 over = chassisBody->getVelocityInLocalPoint(r.point - chassisBody->getCenterOfMassPosition());
            if (ground)
                over -= ground->getVelocityInLocalPoint(r.point - ground->getCenterOfMassPosition());
            const float along = float(over.dot(r.forward)), across = float(over.dot(r.side));
            const float scale = std::max(std::abs(along), 1.0f);
            tire.longitudinalSlip = std::clamp((tire.spin * tire.radius - along) / scale, -1.0f, 1.0f);
            tire.lateralSlip = std::abs(std::atan2(across, scale)) / (0.5f * float(M_PI));
            tire.lateralForce = BulletConvert::ToVec3(r.side * (r.lateral / dt));
            contact.slip = std::hypot(tire.spin * tire.radius - along, across);
            if (r.holding)
                r.drift += across * dt;
            contact.road = along;
        }
        tire.turn = std::remainder(tire.turn + tire.spin * dt, 2.0f * float(M_PI));
    }
    FeelDrivenTires(dt);
    engineSpeed = EngineSpeed();
}

} // namespace Tandrevel
