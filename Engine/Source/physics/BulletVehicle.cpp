#include "physics/BulletVehicle.h"

#include "core/Math.h"
#include "physics/BulletBody.h"
#include "physics/BulletConvert.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletSimulation.h"
#include "physics/BulletVehicleContactFilter.h"
#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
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
// How much further than the mount moved along the travel a step may seat a tire before it counts
// as run into an edge: above the casts' rounding.
constexpr float EdgeJump = 0.001f;
// The sideways creep (m/s) that a tire's slip may give a parked car before its rubber holds.
constexpr float Creep = 0.001f;
// How far a road's normal must lean from the last road's and from the chassis' up axis before
// the road beside the contact is probed, and how far beside it and above and below it the probe
// looks: past the library's rounding of corners (0.04 on either shape), short of any curb.
constexpr float Lean = 0.02f;
constexpr float Probe = 0.1f;
constexpr float ProbeRadius = 0.01f;
// pi as the steering's conversion takes it.
constexpr float SteeringPi = 3.141592f;

btQuaternion SteerTurn(float radians)
{
    return btQuaternion(btVector3(0, 1, 0), radians);
}

// The spin of a tire of the inertia whose angular momentum, without its drive and brake, comes
// to momentum within a step: the drive adds at most drive, the brake takes at most brake toward
// stillness, turning it neither way. Mirrored so that the drive pushes toward a positive spin
// (drive and redline are not negative). The brake holds the tire still while what turns it
// stays within the brake. The drive spins the tire up to the redline at most and never holds it
// below: past the redline only the road turns it, as an engine that gives no torque there.
float Spin(float momentum, float inertia, float drive, float redline, float brake)
{
    if (momentum + drive + brake < 0)
        return (momentum + drive + brake) / inertia;
    if (momentum + drive <= brake)
        return 0.0f;
    return std::max(std::min(redline, (momentum + drive - brake) / inertia), (momentum - brake) / inertia);
}

// A brake and a drive beyond what can matter while the tire's momentum, before them, stays within
// reach of 0 become the least that gives the same spins: a brake that holds the tire still
// whatever turns it, a drive that spins it to the redline (held, an angular momentum) whatever
// the brake takes. Inputs of any finite size then give impulses whose products stay finite.
void Bound(float reach, float held, float& drive, float& brake)
{
    if (brake >= reach + drive)
    {
        brake = reach;
        drive = 0;
        return;
    }
    // Past reach, the brake only takes from the drive what exceeds it.
    if (brake > reach)
    {
        drive = reach + (drive - brake);
        brake = reach;
    }
    drive = std::min(drive, brake + reach + held);
}

// What a damper per unit of mass takes of the suspension's rate over a step of dt beside its
// spring: its exact decay, exp(-damper dt), for a light damper. The chassis moves by the step's
// new velocity, so a stiff spring and a heavy damper would still swing past the spring's balance
// on steps that long; an overdamped pair keeps at most the share at which the step's two decays
// meet and stay real, (1 - sqrt(spring) dt)^2, and settles without passing it.
float DamperRate(double spring, double damper, double dt)
{
    double kept = std::exp(-damper * dt);
    if (spring > 0 && damper * damper >= 4 * spring)
    {
        const double turn = std::sqrt(spring) * dt;
        if (turn < 1)
            kept = std::min(kept, (1 - turn) * (1 - turn));
    }
    return float((1 - kept) / dt);
}

// Whether the cast met a height field's surface from below it. The library turns a hit's normal
// toward the cast, so a cast that came up through the surface shows a normal against the field's
// up. A body keeps its height field as its shape or as a part of a compound.
bool FromBehind(const btCollisionWorld::ClosestConvexResultCallback& cast)
{
    const btCollisionObject* object = cast.m_hitCollisionObject;
    const btCollisionShape* shape = object->getCollisionShape();
    btMatrix3x3 basis = object->getWorldTransform().getBasis();
    if (const auto* compound = dynamic_cast<const btCompoundShape*>(shape);
        compound && compound->getNumChildShapes() == 1)
    {
        shape = compound->getChildShape(0);
        basis = basis * compound->getChildTransform(0).getBasis();
    }
    const auto* field = dynamic_cast<const btHeightfieldTerrainShape*>(shape);
    return field && cast.m_hitNormalWorld.dot(basis.getColumn(field->getUpAxis())) < 0;
}

} // namespace

BulletVehicle::BulletVehicle(Entity* entity) : Vehicle(entity)
{
    auto* simulation = entity && entity->world ? dynamic_cast<BulletSimulation*>(entity->world->simulation) : nullptr;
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
    casts.push_back(std::make_unique<btCylinderShapeX>(btVector3(width * 0.5f, radius, radius)));
    if (!probeShape)
        probeShape = std::make_unique<btSphereShape>(ProbeRadius);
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

void BulletVehicle::SetTorqueCurve(float a, float b, float c, float d, float e, float f, float g, float h, float i)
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
    const float peak = curve[3] * PoundFeet, power = curve[5] * Horsepower, redlineTorque = curve[7] * PoundFeet;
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
        if (const float spin = redline / (ratio * final);
            !std::isfinite(final) || !std::isfinite(ratio * final * most) || !(spin > 0) || !std::isfinite(spin))
            return "every gear ratio with the final drive must give a finite torque and redline spin at the tires";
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
    return ValidTire(tire, "GetTireMatrix") ? tireMatrices[size_t(tire)] : Mat4();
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
            return torques[i - 1] + (torques[i] - torques[i - 1]) * (speed - speeds[i - 1]) / (speeds[i] - speeds[i - 1]);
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

Mat4 BulletVehicle::TireLocal(const Tire& tire) const
{
    const float steer = SteerAngle(tire);
    const btTransform local(SteerTurn(steer) * btQuaternion(btVector3(1, 0, 0), tire.turn),
                            btVector3(tire.location.x, tire.location.y + tire.compression, tire.location.z));
    return BulletConvert::ToMat4(local);
}

void BulletVehicle::RefreshTirePoses()
{
    BulletBody* body = ChassisBody();
    if (!body)
        return;
    const btTransform pose = BulletConvert::ToTransform(body->GetBulletMatrix());
    for (size_t i = 0; i < tires.size(); ++i)
        PushPose(i, BulletConvert::ToMat4(pose * BulletConvert::ToTransform(TireLocal(tires[i]))));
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
        Contact& contact = contacts[size_t(tire)];
        if (contact.ground)
            contact.road = ContactVelocity(size_t(tire), dt).dot(contact.forward);
        spin += tires[size_t(tire)].spin;
        rolling += contact.road / tires[size_t(tire)].radius;
    }
    spin /= float(axles.size());
    rolling /= float(axles.size());
    const float slip = spin - rolling;
    feltSlip += (slip - feltSlip) * dt / (EngineLag + dt);
    drivenSpin = std::abs(rolling + std::clamp(feltSlip, std::min(slip, 0.0f), std::max(slip, 0.0f)));
}

float BulletVehicle::EngineSpeed() const
{
    return !running ? 0.0f : gear == 1 ? idleSpeed : std::max(idleSpeed, drivenSpin * GearRatio() * finalRatio);
}

btVector3 BulletVehicle::StepVelocity(const btRigidBody* body, const btVector3& point, float dt)
{
    // The library's solver adds the step's forces, gravity among them, after the vehicles.
    const btVector3 linear = body->getLinearVelocity() + body->getTotalForce() * (body->getInvMass() * dt);
    const btVector3 angular =
        body->getAngularVelocity() + body->getInvInertiaTensorWorld() * body->getTotalTorque() * dt;
    return linear + angular.cross(point - body->getCenterOfMassPosition());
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

void BulletVehicle::Push(const Contact& contact, const btVector3& impulse) const
{
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    chassisBody->applyImpulse(impulse, contact.point - chassisBody->getCenterOfMassPosition());
    auto* ground = const_cast<btRigidBody*>(btRigidBody::upcast(contact.ground));
    if (ground && ground->getInvMass() > 0)
    {
        ground->applyImpulse(-impulse, contact.point - ground->getCenterOfMassPosition());
        ground->activate(true);
    }
}

void BulletVehicle::Suspend(btDynamicsWorld* world, size_t index, float dt)
{
    Tire& tire = tires[index];
    Contact& contact = contacts[index];
    BulletBody* body = ChassisBody();
    const btTransform pose = BulletConvert::ToTransform(body->GetBulletMatrix());
    const btVector3 up = pose.getBasis().getColumn(1);
    const float steer = SteerAngle(tire);
    const btMatrix3x3 turned = pose.getBasis() * btMatrix3x3(SteerTurn(steer));
    const btVector3 mount = pose * BulletConvert::ToVector(tire.location);
    // The cylinder falls from a radius above the top of its travel to full extension.
    const btVector3 top = mount + up * (tire.length + tire.radius);
    BulletVehicleContactFilter cast(this, body->bulletBody, top, mount);
    world->convexSweepTest(casts[index].get(), btTransform(turned, top), btTransform(turned, mount), cast);
    const float previous = tire.compression;
    tire.compression = 0;
    // The road the tire stood on at the last cast, or where the mount was over none, for the
    // edges.
    const bool mounted = contact.mounted, grounded = contact.ground != nullptr;
    const btVector3 before = contact.mount, plane = contact.plane, planeNormal = contact.normal;
    contact.mount = mount;
    contact.mounted = true;
    contact.ground = nullptr;
    // A tire stands only on ground below its mount and met from the front: the casts of a car on
    // its roof or side, or of one sunk into the ground, meet the ground above the mounts or from
    // behind, and a spring pushing there would drive the chassis into it. Such a car rests on its
    // chassis as any box does.
    if (!cast.hasHit() || (cast.m_hitPointWorld - mount).dot(up) > 0 || FromBehind(cast))
        return;
    tire.compression = std::min(tire.length, (tire.length + tire.radius) * (1.0f - float(cast.m_closestHitFraction)));
    contact.ground = cast.m_hitCollisionObject;
    contact.forward = turned.getColumn(2);
    contact.side = turned.getColumn(0);
    // At a seam of a flat road the cylinder dips into the groove the pieces' rounded corners
    // leave: it is seated on the plane the road goes on in instead, as far as its rim reaches
    // down toward it.
    btVector3 normal = cast.m_hitNormalWorld.normalized(), onPlane;
    if (FlatBeside(world, contact.ground, cast.m_hitPointWorld, up, grounded ? planeNormal : up,
                   casts[index]->getMargin(), normal, onPlane) &&
        normal.dot(up) > 0.01f)
    {
        // The library rounds the cylinder's rims by its margin.
        const float slant = std::min(1.0f, std::abs(float(contact.side.dot(normal))));
        const float margin = float(casts[index]->getMargin());
        const float reach = (tire.radius - margin) * std::sqrt(1 - slant * slant) +
                            (0.5f * tire.width - margin) * slant + margin;
        tire.compression = std::clamp((reach - float((mount - onPlane).dot(normal))) / float(normal.dot(up)), 0.0f,
                                      tire.length);
    }
    // The tire meets the road in its own plane, whichever edge of the cylinder the cast touched.
    const btVector3 centre = mount + up * tire.compression;
    const btVector3 hit = cast.m_hitPointWorld;
    contact.point = hit - contact.side * contact.side.dot(hit - centre);
    // The road's normal, or the chassis' up axis against a wall facing away from the travel.
    contact.normal = normal;
    const float tilt = float(contact.normal.dot(up));
    if (!(tilt > 0.01f))
        contact.normal = up;
    contact.tilt = tilt > 0.01f ? std::max(tilt, 0.1f) : 1.0f;
    auto* ground = static_cast<const BulletBody*>(contact.ground->getUserPointer());
    contact.grip = ground->staticFriction;
    contact.sliding = ground->kineticFriction;
    contact.slides = false;
    contact.demand = 0;
    contact.longitudinal = contact.lateral = 0;
    // A tire that ran into an edge (a curb) is seated on it by the cast further than the chassis
    // moved along its travel over the last step: the chassis moved into the edge unopposed. Seat
    // takes the edge's stop first.
    contact.previous = previous;
    contact.moved = mounted ? previous - float((mount - before).dot(up)) : previous;
    contact.edge = tire.compression > contact.moved + EdgeJump;
    // Over a flat road the chassis' turning moves the compression beyond its mount's motion too:
    // from one, the tire ran into an edge only where that road, extended flat, would not seat it
    // so deep.
    if (contact.edge && grounded && planeNormal.dot(up) > 0.99f)
        contact.edge = tire.compression > (tire.radius - float((mount - plane).dot(planeNormal))) /
                                                  float(planeNormal.dot(up)) +
                                              EdgeJump;
    contact.plane = hit;
    if (!contact.edge)
        Load(index, (tire.compression - previous) / dt, dt);
}

bool BulletVehicle::FlatBeside(btDynamicsWorld* world, const btCollisionObject* ground, const btVector3& hit,
                               const btVector3& up, const btVector3& last, btScalar castMargin, btVector3& normal,
                               btVector3& point) const
{
    // A cast that meets the rounded corner of a piece of the road shows a normal leaning toward
    // the corner's side. Where the road goes on there in the plane of the ground beside the
    // contact, as at the seam of two coplanar slabs or the edge of two level triangles, the corner
    // is no edge. Otherwise, as on a curb, it is.
    const btVector3 lean = normal - up * normal.dot(up);
    if ((normal - last * normal.dot(last)).length2() < Lean * Lean || lean.length2() < Lean * Lean)
        return false;
    const btVector3 beside = hit + lean.normalized() * Probe;
    const btVector3 from = beside + up * Probe, to = beside - up * Probe;
    BulletVehicleContactFilter probe(this, ChassisBody()->bulletBody, from, to);
    world->convexSweepTest(probeShape.get(), btTransform(btQuaternion::getIdentity(), from),
                           btTransform(btQuaternion::getIdentity(), to), probe);
    if (!probe.hasHit())
        return false;
    // The hit lies on the rounding of the corner, as deep under the plane as the two shapes'
    // margins reach.
    const btVector3 plane = probe.m_hitNormalWorld.normalized();
    const float rounding = float(ground->getCollisionShape()->getMargin() + castMargin) + EdgeJump;
    // The ground beside must be flatter than the corner: a probe that lands on a rounding itself
    // (two seams crossing, or the probe beside a seam) tells nothing.
    if (!(std::abs(float((hit - probe.m_hitPointWorld).dot(plane))) < rounding) ||
        !(plane.dot(up) > normal.dot(up)) || (plane - normal).length2() < Lean * Lean)
        return false;
    normal = plane;
    point = probe.m_hitPointWorld;
    return true;
}

void BulletVehicle::Load(size_t index, float rate, float dt)
{
    Tire& tire = tires[index];
    Contact& contact = contacts[index];
    // Per unit of the carried mass.
    const float share = ChassisBody()->mass / float(tires.size());
    const float damping = DamperRate(tire.spring, tire.damper, dt) * rate;
    contact.load = std::max(0.0f, share * (tire.spring * tire.compression + damping));
    // The road pushes along its normal, the strut's links taking what is not along the travel.
    float push = contact.load * dt / contact.tilt;
    if (contact.edge && tire.damper > 0)
    {
        // An overdamped strut lets the spring push the chassis off the edge no faster than the
        // damper lets it extend.
        const btRigidBody* chassisBody = ChassisBody()->bulletBody;
        push = std::min(push, tire.spring * tire.compression / tire.damper * contact.tilt /
                                  float(chassisBody->computeImpulseDenominator(contact.point, contact.normal)));
    }
    Push(contact, contact.normal * push);
}

void BulletVehicle::Seat(float dt)
{
    // The edges stop the chassis' approach along their normals together, in passes that let
    // each see the others' stops; the motion stopped at each is what its spring may store, on
    // top of what the chassis' motion along the travel gave it.
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    std::vector<float> approaches(contacts.size(), 0.0f), stops(contacts.size(), 0.0f);
    for (size_t i = 0; i < contacts.size(); ++i)
        if (contacts[i].ground && contacts[i].edge)
            approaches[i] = std::max(0.0f, -float(ContactVelocity(i, dt).dot(contacts[i].normal)));
    constexpr int Passes = 8;
    for (int pass = 0; pass < Passes; ++pass)
        for (size_t i = 0; i < contacts.size(); ++i)
            if (contacts[i].ground && contacts[i].edge)
            {
                const Contact& contact = contacts[i];
                const float approach = -float(ContactVelocity(i, dt).dot(contact.normal));
                const float response = float(chassisBody->computeImpulseDenominator(contact.point, contact.normal));
                const float stop = std::max(0.0f, stops[i] + approach / response);
                Push(contact, contact.normal * (stop - stops[i]));
                stops[i] = stop;
            }
    const float share = ChassisBody()->mass / float(tires.size());
    for (size_t i = 0; i < contacts.size(); ++i)
        if (contacts[i].ground && contacts[i].edge)
        {
            Tire& tire = tires[i];
            const Contact& contact = contacts[i];
            const float base = std::max(0.0f, contact.moved);
            if (tire.spring > 0)
                tire.compression = std::min(tire.compression,
                                            std::sqrt(base * base + approaches[i] * stops[i] / (share * tire.spring)));
            Load(i, std::min(0.0f, (tire.compression - contact.previous) / dt), dt);
        }
}

btVector3 BulletVehicle::ContactVelocity(size_t index, float dt) const
{
    const Contact& contact = contacts[index];
    btVector3 velocity = StepVelocity(ChassisBody()->bulletBody, contact.point, dt);
    if (const btRigidBody* ground = btRigidBody::upcast(contact.ground))
        velocity -= StepVelocity(ground, contact.point, dt);
    return velocity;
}

void BulletVehicle::Speeds(size_t index, float dt, float& along, float& across, float& scale) const
{
    const Contact& contact = contacts[index];
    const btVector3 velocity = ContactVelocity(index, dt);
    along = velocity.dot(contact.forward);
    across = velocity.dot(contact.side);
    scale = std::max(std::abs(along), 1.0f);
}

float BulletVehicle::Redline(const Contact& contact)
{
    return contact.redline != 0 ? std::abs(contact.redline) : std::numeric_limits<float>::infinity();
}

float BulletVehicle::SpinAfter(size_t index, float longitudinal) const
{
    const Tire& tire = tires[index];
    const Contact& contact = contacts[index];
    const float sign = contact.redline < 0 ? -1.0f : 1.0f;
    const float momentum = sign * (contact.momentum - longitudinal * tire.radius);
    float drive = std::abs(contact.drive), brake = contact.brake;
    Bound(std::abs(momentum), Redline(contact) * tire.Inertia(), drive, brake);
    return sign * Spin(momentum, tire.Inertia(), drive, Redline(contact), brake);
}

float BulletVehicle::Roll(size_t index, float along, float response, float perRolling, float limit) const
{
    // What the impulse leaves of the rolling speed (the spin's minus the chassis') beyond the
    // slip the stiffness asks for falls as the impulse grows, in straight pieces between the
    // impulses at which the brake starts or stops holding the tire still and the spin reaches
    // and leaves the redline: it is 0 at one point, found on its piece. Mirrored as Spin is. The
    // impulse is taken within limit, where a brake or drive larger than the road can turn
    // against acts as the least that does.
    const Tire& tire = tires[index];
    const Contact& contact = contacts[index];
    const float sign = contact.redline < 0 ? -1.0f : 1.0f;
    const float inertia = tire.Inertia(), radius = tire.radius, redline = Redline(contact);
    float brake = contact.brake, drive = std::abs(contact.drive);
    Bound(std::abs(contact.momentum) + radius * limit, redline * inertia, drive, brake);
    const float momentum = sign * contact.momentum;
    const float moving = sign * along, applied = sign * contact.longitudinal;
    const auto left = [&](float impulse)
    {
        return radius * Spin(momentum - impulse * radius, inertia, drive, redline, brake) - moving -
               (impulse - applied) * response - impulse / perRolling;
    };
    // The ends of the pieces, largest impulse first: the tire turns freely beyond the first,
    // between the second and the third, and beyond the last, where the road turns it past the
    // redline.
    const float ends[4] = {(momentum + drive + brake) / radius, (momentum + drive - brake) / radius,
                           (momentum + drive - brake - redline * inertia) / radius,
                           (momentum - brake - redline * inertia) / radius};
    const int count = contact.redline != 0 ? 4 : 2;
    const float free = radius * radius / inertia + response + 1 / perRolling;
    float end = ends[0], value = left(end);
    if (value >= 0)
        return sign * (end + value / free);
    for (int i = 1; i < count; ++i)
    {
        const float next = left(ends[i]);
        if (next >= 0)
            return sign * (ends[i] + (end - ends[i]) * (next / (next - value)));
        end = ends[i];
        value = next;
    }
    return sign * (end + value / free);
}

void BulletVehicle::Grip(size_t index, float dt)
{
    const Tire& tire = tires[index];
    Contact& contact = contacts[index];
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    float along = 0, across = 0, scale = 1;
    Speeds(index, dt, along, across, scale);
    // The stiffnesses turn the speeds the slips are made of into impulses over the step, taken at
    // the end of the step so that stiff tires cannot overshoot: each pass moves toward the
    // balance of that impulse and what it leaves of the slip, through the chassis' response at
    // the contact and the tire's spin under its drive and brake. A slip counts at most 1.
    const float perRolling = tire.longitudinalStiffness * contact.load * dt / scale;
    const float perAcross = tire.lateralStiffness * contact.load * dt / scale;
    const float alongResponse = float(chassisBody->computeImpulseDenominator(contact.point, contact.forward));
    const float acrossResponse = float(chassisBody->computeImpulseDenominator(contact.point, contact.side));
    float longitudinal = contact.longitudinal;
    if (perRolling > 0)
        longitudinal = std::clamp(Roll(index, along, alongResponse, perRolling, perRolling * scale),
                                  -perRolling * scale, perRolling * scale);
    float lateral = contact.lateral;
    if (perAcross > 0)
    {
        const float most = perAcross * scale * 0.5f * float(M_PI);
        lateral = std::clamp(lateral - (across + lateral / perAcross) / (acrossResponse + 1 / perAcross), -most, most);
        // A tire its brake holds still on the road has no slip angle to grip across by: where
        // the slip would let it creep sideways, its rubber holds the road across as it does
        // along, and a parked car does not creep down a hill it stands across.
        if (contact.brake > 0 && contact.slip <= contact.hold && std::abs(lateral) > perAcross * Creep &&
            SpinAfter(index, longitudinal) == 0)
            lateral = contact.lateral - across / acrossResponse;
    }
    // Together within the ground's grip: the static one while the tire holds, the kinetic one
    // once it slides (Step decides which).
    contact.demand = std::sqrt(longitudinal * longitudinal + lateral * lateral);
    const float most = (contact.slides ? contact.sliding : contact.grip) * contact.load * dt;
    if (contact.demand > most)
    {
        longitudinal *= most / contact.demand;
        lateral *= most / contact.demand;
    }
    Apply(index, longitudinal, lateral);
}

void BulletVehicle::Apply(size_t index, float longitudinal, float lateral)
{
    Tire& tire = tires[index];
    Contact& contact = contacts[index];
    const float pushed = longitudinal - contact.longitudinal;
    Push(contact, contact.forward * pushed + contact.side * (lateral - contact.lateral));
    tire.spin = SpinAfter(index, longitudinal);
    contact.longitudinal = longitudinal;
    contact.lateral = lateral;
}

void BulletVehicle::Step(btDynamicsWorld* world, float dt)
{
    BulletBody* body = ChassisBody();
    if (!built || !body || !body->IsDynamic() || !body->bulletBody->isActive() || !(dt > 0))
        return;
    contacts.resize(tires.size());
    // The drive, the brake and the road act on a tire's spin together within the step, so that
    // the road takes what the grip allows whatever the tire's inertia. While the throttle is on
    // in gear, the engine drives the driven tires up to the gear's redline and no further, and
    // never holds them back from the road; the brake holds a tire still only while the road's torque stays within the brake's,
    // slowing it otherwise.
    const float drive = RunEngine() * dt;
    const bool geared = running && gear != 1 && throttle > 0;
    const float redline = geared ? (gear == 0 ? -1.0f : 1.0f) * redlineSpeed / (GearRatio() * finalRatio) : 0.0f;
    const float braking = std::abs(brakes) * dt + std::abs(handBrakes) * dt;
    for (size_t i = 0; i < tires.size(); ++i)
    {
        Tire& tire = tires[i];
        Contact& contact = contacts[i];
        const bool driven = geared && std::find(axles.begin(), axles.end(), int32_t(i)) != axles.end();
        contact.momentum = tire.spin * tire.Inertia();
        contact.drive = driven ? drive : 0.0f;
        contact.redline = driven ? redline : 0.0f;
        contact.brake = braking;
        // Without the road, the drive and the brake alone.
        tire.spin = SpinAfter(i, 0.0f);
        tire.lateralForce = Vec3();
        tire.longitudinalSlip = tire.lateralSlip = 0;
        Suspend(world, i, dt);
    }
    Seat(dt);
    bool touching = false;
    for (const Contact& contact : contacts)
        touching = touching || (contact.ground && contact.load > 0);
    // The tires share the chassis: a few passes let each one's grip see the others', each within
    // its static grip, so that what one cannot hold moves to the others (the first asked would
    // otherwise carry most of the car). A tire asking more than its static grip slides on the
    // kinetic one when the tires' demands together exceed their static grips together, or when
    // its own drive asks it (a spinning driven tire), and the others pass again over what it no
    // longer holds. Only a tire already slipping over the road slides: one that held it in the
    // last step, or slipped by less than its static grip takes back in a step at the car's
    // weight, holds on its static grip at most, so that a load that dips for a step while the
    // springs settle (a car set down on a hill) lets the car creep for that step instead of
    // sliding away on the kinetic grip, which on a slope steeper than its atan could never stop
    // the car again.
    const float gravity = chassis->world ? chassis->world->GetGravity().Length() : 0.0f;
    for (Contact& contact : contacts)
        contact.hold = contact.grip * gravity * dt;
    constexpr int Passes = 8;
    for (bool solving = touching; solving;)
    {
        for (int pass = 0; pass < Passes; ++pass)
            for (size_t i = 0; i < tires.size(); ++i)
                if (contacts[i].ground && contacts[i].load > 0)
                    Grip(i, dt);
        float demand = 0, grip = 0;
        for (const Contact& contact : contacts)
            if (contact.ground && contact.load > 0)
            {
                demand += contact.demand;
                grip += contact.grip * contact.load * dt;
            }
        solving = false;
        for (Contact& contact : contacts)
            if ((demand > grip || contact.drive != 0) && contact.ground && contact.load > 0 && !contact.slides &&
                contact.demand > contact.grip * contact.load * dt &&
                (contact.drive != 0 || contact.slip > contact.hold))
                solving = contact.slides = true;
    }
    for (size_t i = 0; i < tires.size(); ++i)
    {
        Tire& tire = tires[i];
        Contact& contact = contacts[i];
        if (contact.ground)
        {
            // What slip the grip has left: none while the tire holds the road.
            float along = 0, across = 0, scale = 1;
            Speeds(i, dt, along, across, scale);
            tire.longitudinalSlip = std::clamp((tire.spin * tire.radius - along) / scale, -1.0f, 1.0f);
            tire.lateralSlip = std::abs(std::atan2(across, scale)) / (0.5f * float(M_PI));
            contact.slip = std::hypot(tire.spin * tire.radius - along, across);
            tire.lateralForce = BulletConvert::ToVec3(contact.side * (contact.lateral / dt));
        }
        tire.turn = std::remainder(tire.turn + tire.spin * dt, 2.0f * float(M_PI));
    }
    FeelDrivenTires(dt);
    engineSpeed = EngineSpeed();
}

} // namespace Tandrevel
