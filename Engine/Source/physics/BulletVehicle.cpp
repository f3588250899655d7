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
// How far the road's normal at a tire may turn in a step for the rate between its casts to tell
// how fast the road rises under it.
constexpr float Steady = 0.05f;
// How far a tire seated on a seam's plane may move and stay on it.
constexpr float SeatHold = 0.2f;
// How far deeper than the chassis' motion would seat it a tire must be seated, and how far the
// road's normal must turn from the last road's where it is seated deeper by less, to have run into
// an edge.
constexpr float EdgeDrop = 0.02f;
constexpr float Corner = 0.2f;
// The cosine with the chassis' up axis below which a road's normal is an edge's corner, against
// which a strut stands along its travel.
constexpr float CornerTilt = 0.9f;
// How far along its heading a tire casts again where the sweep missed it at a seam.
constexpr float SeamShift = 0.002f;
// The sideways creep (m/s) that a tire's slip may give a parked car before its rubber holds.
constexpr float Creep = 0.001f;
// How far a road's normal must lean from the last road's and from the chassis' up axis before
// the road beside the contact is probed, and how far beside it and above and below it the probe
// looks: past the library's rounding of corners (0.04 on either shape), short of any curb.
constexpr float Lean = 0.005f;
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

// What a damper per unit of mass leaves of the rate the suspension would have at the end of a step
// of dt, with the spring and gravity acting, for a lone mass: the step's new rate, which moves the
// mass, is kept times that. An underdamped pair keeps its exact decay, exp(-damper dt), a step's
// two rates turning by close to its period. An overdamped one keeps the share at which the step's
// slower decay is the closed form's slower root, exp(s dt), with s = (sqrt(damper^2 - 4 spring) -
// damper) / 2: the step's other decay is then real and positive too, and the mass settles without
// passing the spring's balance.
float DamperKept(double spring, double damper, double dt)
{
    if (!(damper > 0))
        return 1.0f;
    if (!(spring > 0) || damper * damper < 4 * spring)
        return float(std::exp(-damper * dt));
    const double slow = std::exp(0.5 * (std::sqrt(damper * damper - 4 * spring) - damper) * dt);
    return float((1 - slow) * slow / (1 - slow + spring * dt * dt * slow));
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
    return !running    ? 0.0f
           : gear == 1 ? idleSpeed
                       : std::max(idleSpeed, drivenSpin * GearRatio() * finalRatio);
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
    BulletVehicleContactFilter first(this, body->bulletBody, top, mount);
    world->convexSweepTest(casts[index].get(), btTransform(turned, top), btTransform(turned, mount), first);
    // The library's sweep can miss a cylinder that lies along the line where two pieces of the
    // road meet, as a tire over a seam does: a tire that stood on the road casts again a little
    // further along its heading and axle, off a seam either way.
    const btVector3 shift = (turned.getColumn(2) + turned.getColumn(0)) * SeamShift;
    BulletVehicleContactFilter again(this, body->bulletBody, top + shift, mount + shift);
    if (!first.hasHit() && contact.ground)
        world->convexSweepTest(casts[index].get(), btTransform(turned, top + shift),
                               btTransform(turned, mount + shift), again);
    const BulletVehicleContactFilter& cast = first.hasHit() ? first : again;
    const float previous = tire.compression;
    tire.compression = 0;
    // The road the tire stood on at the last cast, or where the mount was over none, for the
    // edges.
    const bool mounted = contact.mounted, grounded = contact.ground != nullptr;
    const btVector3 before = contact.mount, plane = contact.plane, planeNormal = contact.normal;
    const float sunk = contact.sunk;
    // Whether the last road was a road, not an edge's corner the tire met afresh.
    const bool road = grounded && contact.steady && !contact.edge;
    contact.mount = mount;
    contact.mounted = true;
    contact.ground = nullptr;
    contact.sunk = 0;
    if (!(sunk > 0))
        contact.bank = 0;
    // A tire stands only on ground below its mount and met from the front: the casts of a car on
    // its roof or side, or of one sunk into the ground, meet the ground above the mounts or from
    // behind, and a spring pushing there would drive the chassis into it. Such a car rests on its
    // chassis as any box does.
    if (!cast.hasHit() || (cast.m_hitPointWorld - mount).dot(up) > 0 || FromBehind(cast))
        return;
    tire.compression =
        std::min(tire.length, (tire.length + tire.radius) * (1.0f - float(cast.m_closestHitFraction)));
    contact.ground = cast.m_hitCollisionObject;
    contact.forward = turned.getColumn(2);
    contact.side = turned.getColumn(0);
    // At a seam of a flat road the cylinder dips into the groove the pieces' rounded corners
    // leave: it is seated on the plane the road goes on in instead, as far as its rim reaches
    // down toward it.
    // A tire seated so stays on that plane while it stands where the plane was found and its cast
    // meets the groove within the roundings: over the groove the cast meets the flat and either
    // corner in turn, a few millimetres apart, and a parked car would tremble.
    btVector3 normal = cast.m_hitNormalWorld.normalized(), onPlane;
    const float rounding =
        float(contact.ground->getCollisionShape()->getMargin() + casts[index]->getMargin()) + EdgeJump;
    bool seated = contact.seated && grounded && (mount - contact.seatedAt).length2() < SeatHold * SeatHold &&
                  std::abs(float((cast.m_hitPointWorld - plane).dot(planeNormal))) < rounding;
    if (seated)
    {
        normal = planeNormal;
        onPlane = plane;
    }
    else
    {
        // The library may also give a hit in the groove the normal of the flat: a tire seated
        // below the road it stood on, as far as the roundings reach, looks for the road beside.
        const bool dipped = grounded && planeNormal.dot(up) > 0.1f &&
                            tire.compression < OnPlane(index, mount, up, plane, planeNormal) - EdgeJump &&
                            std::abs(float((cast.m_hitPointWorld - plane).dot(planeNormal))) < rounding;
        seated = FlatBeside(world, contact.ground, cast.m_hitPointWorld, up, contact.forward,
                            grounded ? planeNormal : up, grounded ? &plane : nullptr, dipped,
                            casts[index]->getMargin(), normal, onPlane);
        contact.seatedAt = mount;
    }
    contact.seated = seated && normal.dot(up) > 0.01f;
    if (contact.seated)
        tire.compression = std::clamp(OnPlane(index, mount, up, onPlane, normal), 0.0f, tire.length);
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
    // Where the chassis' motion alone would have seated the tire: on the last road, extended
    // flat, where it stood on one (the chassis' turning and roll, and its motion along a road it
    // is tilted to, move the compression beyond the mount's motion along the travel), or at its
    // compression carried by the mount's motion. A tire's first cast finds it as the car was set
    // down.
    contact.previous = previous;
    const bool flat = grounded && (planeNormal.dot(up) > 0.99f || (road && planeNormal.dot(up) > 0.8f));
    contact.moved = flat      ? OnPlane(index, mount, up, plane, planeNormal) - sunk
                    : mounted ? previous - float((mount - before).dot(up))
                              : previous;
    // A tire that ran into an edge (a curb) is seated deeper than that: the chassis moved into the
    // edge unopposed. Seat climbs it or stops the chassis first. A road that curves under a fast
    // car seats the tire a few millimetres deeper each step, its normal turning little; the
    // corner of an edge turns it at once, or seats the tire deeper by far.
    const float jump = tire.compression - contact.moved;
    contact.edge =
        grounded &&
        (jump > EdgeDrop ||
         (jump > EdgeJump && (normal - planeNormal * normal.dot(planeNormal)).length2() >= Corner * Corner));
    // Deeper by less, the road rose under the tire: what the spring takes up beyond the chassis'
    // motion is paid all the same.
    contact.rising = mounted && !contact.edge && jump > EdgeJump;
    if (contact.edge)
    {
        // A wheel meets an edge's corner along the line from the corner to its centre, in its own
        // plane: the library's normal on a rounded corner leans by where its cast happened to
        // seat the cylinder, and two tires on one straight edge would meet it along different
        // normals.
        const btVector3 radial = centre - contact.point;
        const btVector3 inPlane = radial - contact.side * radial.dot(contact.side);
        if (inPlane.length2() > 0 && inPlane.normalized().dot(up) > 0.1f)
        {
            contact.normal = inPlane.normalized();
            contact.tilt = float(contact.normal.dot(up));
        }
    }
    contact.plane = contact.seated ? onPlane : hit;
    contact.rate = (tire.compression - previous) / dt;
    contact.steady = grounded && (contact.normal - planeNormal).length2() < Steady * Steady;
}

float BulletVehicle::OnPlane(size_t index, const btVector3& mount, const btVector3& up,
                             const btVector3& point, const btVector3& normal) const
{
    // The cylinder reaches down to the plane with its rim, as far as its tilt across the plane
    // lowers it; the library rounds the rims by its margin.
    const Tire& tire = tires[index];
    const float slant = std::min(1.0f, std::abs(float(contacts[index].side.dot(normal))));
    const float margin = float(casts[index]->getMargin());
    const float reach =
        (tire.radius - margin) * std::sqrt(1 - slant * slant) + (0.5f * tire.width - margin) * slant + margin;
    return (reach - float((mount - point).dot(normal))) / float(normal.dot(up));
}

bool BulletVehicle::ProbeGround(btDynamicsWorld* world, const btVector3& at, const btVector3& up,
                                btVector3& point, btVector3& normal) const
{
    const btVector3 from = at + up * Probe, to = at - up * Probe;
    BulletVehicleContactFilter probe(this, ChassisBody()->bulletBody, from, to);
    world->convexSweepTest(probeShape.get(), btTransform(btQuaternion::getIdentity(), from),
                           btTransform(btQuaternion::getIdentity(), to), probe);
    point = probe.m_hitPointWorld;
    normal = probe.m_hitNormalWorld.normalized();
    return probe.hasHit();
}

bool BulletVehicle::FlatBeside(btDynamicsWorld* world, const btCollisionObject* ground, const btVector3& hit,
                               const btVector3& up, const btVector3& heading, const btVector3& last,
                               const btVector3* lastPoint, bool dipped, btScalar castMargin,
                               btVector3& normal, btVector3& point) const
{
    // A cast that meets the rounded corner of a piece of the road shows a normal leaning toward
    // the corner's side. Where the road goes on there in the plane of the ground beside the
    // contact, as at the seam of two coplanar slabs or the edge of two level triangles, the corner
    // is no edge. Otherwise, as on a curb, it is.
    const btVector3 lean = normal - up * normal.dot(up);
    const bool leaning =
        (normal - last * normal.dot(last)).length2() >= Lean * Lean && lean.length2() >= Lean * Lean;
    if (!leaning && !dipped)
        return false;
    // The hit lies on the rounding of the corner, as deep under the plane as the two shapes'
    // margins reach.
    const float rounding = float(ground->getCollisionShape()->getMargin() + castMargin) + EdgeJump;
    btVector3 beside, plane;
    // Where the road the tire stood on goes on flush beside the hit, the tire rides its plane,
    // however deep in the groove the cast met the corner. The library may lean the hit's normal
    // along the seam, where the ground beside is the same piece's rounding: the road is looked
    // for the way the normal leans, and across a seam ahead of the tire or behind it.
    if (lastPoint && std::abs(float((hit - *lastPoint).dot(last))) < rounding)
        for (const btVector3& way : {leaning ? lean.normalized() : heading, heading, -heading})
            if (ProbeGround(world, hit + way * Probe, up, beside, plane) &&
                (plane - last).length2() < Lean * Lean &&
                std::abs(float((beside - *lastPoint).dot(last))) < EdgeJump)
            {
                normal = last;
                point = *lastPoint;
                return true;
            }
    if (!leaning)
        return false;
    // Otherwise the ground beside must be flatter than the corner: a probe that lands on a
    // rounding itself (two seams crossing, or the probe beside a seam) tells nothing.
    if (!ProbeGround(world, hit + lean.normalized() * Probe, up, beside, plane) ||
        !(std::abs(float((hit - beside).dot(plane))) < rounding) || !(plane.dot(up) > normal.dot(up)) ||
        (plane - normal).length2() < Lean * Lean)
        return false;
    normal = plane;
    point = beside;
    return true;
}

float BulletVehicle::Closing(const Strut& strut, float dt) const
{
    return -float(ContactVelocity(strut.index, dt).dot(strut.push));
}

void BulletVehicle::Spring(float dt)
{
    // Each damper is sized for the share of the chassis' mass its tire carries, but they all push
    // on one chassis, whose roll and pitch answer a push at a tire as a lighter mass would: pushed
    // one by one, each by the rate it read, they stop more than the chassis' motion between them
    // and it swings every step, or a landing throws it off the ground. The springs push first, by
    // their compressions; the dampers are then solved together (Damp).
    const BulletBody* body = ChassisBody();
    const btRigidBody* chassisBody = body->bulletBody;
    const float share = body->mass / float(tires.size());
    struts.clear();
    for (size_t i = 0; i < tires.size(); ++i)
    {
        const Contact& contact = contacts[i];
        if (!contact.ground)
            continue;
        const Tire& tire = tires[i];
        Strut strut;
        strut.index = i;
        // The road pushes along its normal, the strut's links taking what is not along the
        // travel; at an edge the strut stands along its travel, the edge's own reaction being its
        // stop or the motion that paid the tire's climb.
        const bool corner = contact.edge || contact.tilt < CornerTilt;
        strut.push =
            corner ? chassisBody->getWorldTransform().getBasis().getColumn(1) : contact.normal / contact.tilt;
        strut.arm = (contact.point - chassisBody->getCenterOfMassPosition()).cross(strut.push);
        strut.turn = chassisBody->getInvInertiaTensorWorld() * strut.arm;
        // A spring that took an edge's height up in this step pushes from the next: the step's
        // push is of the compression the chassis' motion gave it.
        const float pushing =
            contact.edge ? std::min(tire.compression, std::max(0.0f, contact.moved)) : tire.compression;
        strut.spring = std::max(0.0f, share * tire.spring * pushing * dt);
        strut.road = corner ? 0.0f : contact.rise;
        strut.kept = DamperKept(tire.spring, tire.damper, dt);
        strut.inverseGain = strut.kept / (share * (1 - strut.kept));
        struts.push_back(strut);
    }
    for (const Strut& strut : struts)
        Push(contacts[strut.index], strut.push * strut.spring);
    Damp(dt);
}

void BulletVehicle::Damp(float dt)
{
    // Each push is what its damper makes of the rate the step would end with at its tire, after
    // gravity, the springs, the grip and the dampers of all, with the gain that leaves a lone
    // share of the mass DamperKept of it. A push is held within what its damper would push alone
    // and the spring's load (a strut pushes, never pulls), and those found past their bounds are
    // held there while the rest are solved again: a strut never pushes the chassis off the road
    // faster than it extends.
    const BulletBody* body = ChassisBody();
    const float inverseMass = float(body->bulletBody->getInvMass());
    const float share = body->mass / float(tires.size());
    const size_t n = struts.size();
    // The rate at a strut falls by response times each push.
    const auto response = [&](const Strut& a, const Strut& b)
    { return inverseMass * float(a.push.dot(b.push)) + float(a.arm.dot(b.turn)); };
    // The rates the step would end with without the dampers' pushes.
    std::vector<float> rates(n), applied(n);
    for (size_t i = 0; i < n; ++i)
    {
        applied[i] = struts[i].damper;
        rates[i] = struts[i].road + Closing(struts[i], dt);
        for (size_t j = 0; j < n; ++j)
            rates[i] += response(struts[i], struts[j]) * struts[j].damper;
    }
    for (size_t i = 0; i < n; ++i)
    {
        Strut& strut = struts[i];
        const float alone = share * (1 - strut.kept) * rates[i];
        strut.low = std::max(-strut.spring, std::min(0.0f, alone));
        strut.high = std::max(0.0f, alone);
        strut.held = !(strut.kept < 1) || !(strut.high > strut.low);
        strut.damper = 0;
    }
    std::vector<double> matrix(n * n), rhs(n);
    std::vector<size_t> free;
    for (size_t round = 0; round <= n; ++round)
    {
        free.clear();
        for (size_t i = 0; i < n; ++i)
            if (!struts[i].held)
                free.push_back(i);
        if (free.empty())
            break;
        const size_t m = free.size();
        for (size_t a = 0; a < m; ++a)
        {
            const Strut& strut = struts[free[a]];
            double right = rates[free[a]];
            for (size_t k = 0; k < n; ++k)
                if (struts[k].held)
                    right -= double(response(strut, struts[k])) * struts[k].damper;
            rhs[a] = right;
            for (size_t b = 0; b < m; ++b)
                matrix[a * m + b] = response(strut, struts[free[b]]) + (a == b ? strut.inverseGain : 0.0f);
        }
        // Gaussian elimination; the matrix is symmetric and positive definite.
        for (size_t c = 0; c < m; ++c)
            for (size_t r = c + 1; r < m; ++r)
            {
                const double f = matrix[r * m + c] / matrix[c * m + c];
                for (size_t k = c; k < m; ++k)
                    matrix[r * m + k] -= f * matrix[c * m + k];
                rhs[r] -= f * rhs[c];
            }
        for (size_t c = m; c-- > 0;)
        {
            double value = rhs[c];
            for (size_t k = c + 1; k < m; ++k)
                value -= matrix[c * m + k] * struts[free[k]].damper;
            struts[free[c]].damper = float(value / matrix[c * m + c]);
        }
        bool past = false;
        for (const size_t i : free)
        {
            Strut& strut = struts[i];
            if (strut.damper < strut.low || strut.damper > strut.high)
            {
                strut.damper = std::clamp(strut.damper, strut.low, strut.high);
                strut.held = past = true;
            }
        }
        if (!past)
            break;
    }
    for (size_t i = 0; i < n; ++i)
    {
        const Strut& strut = struts[i];
        Contact& contact = contacts[strut.index];
        contact.load = (strut.spring + strut.damper) / dt;
        Push(contact, strut.push * (strut.damper - applied[i]));
    }
}

void BulletVehicle::Seat(float dt)
{
    // A tire the cast seats on an edge further than its spring stands, the mount's motion
    // counted, climbs it as the strut takes the edge's height up: its spring's compression to
    // the cast is paid from the chassis' motion over the ground at the tire, as rolling up onto
    // the edge takes it, and the strut lifts the chassis. Where that motion cannot pay, the tire
    // is blocked by the edge: the edges that block stop the chassis' approach along their
    // normals together, in passes that let each see the others' stops, as rigid links would,
    // and what the stops take of the motion the chassis had at the step's start is lost. Such a
    // tire stays sunk into the edge by the rest, against its face, its spring standing on the
    // road below; what its stops took is kept for it, and its spring is paid from that its way
    // up onto the edge, by no more than its sag in a step.
    btRigidBody* chassisBody = ChassisBody()->bulletBody;
    const float share = ChassisBody()->mass / float(tires.size());
    const float gravity = chassis->world ? chassis->world->GetGravity().Length() : 0.0f;
    std::vector<float> stops(contacts.size(), 0.0f);
    std::vector<char> blocked(contacts.size(), 0);
    for (size_t i = 0; i < contacts.size(); ++i)
        if (contacts[i].ground && (contacts[i].edge || contacts[i].rising))
        {
            Tire& tire = tires[i];
            Contact& contact = contacts[i];
            const float base = std::max(0.0f, contact.moved);
            const float need =
                0.5f * share * tire.spring * (tire.compression * tire.compression - base * base);
            float owed = need - contact.bank;
            if (owed > 0)
            {
                const btVector3 velocity = MovingVelocity(i);
                const float speed = float(velocity.length());
                const btVector3 way = speed > 0 ? velocity / speed : btVector3(0, 0, 0);
                const float response =
                    speed > 0 ? float(chassisBody->computeImpulseDenominator(contact.point, way)) : 0.0f;
                if (speed > 0 && speed * speed >= 2 * owed * response)
                {
                    Push(contact,
                         -way * ((speed - std::sqrt(speed * speed - 2 * owed * response)) / response));
                    owed = 0;
                }
            }
            if (owed > 0)
                blocked[i] = 1;
            else
                contact.bank = std::max(0.0f, contact.bank - need);
            contact.edge = contact.edge || blocked[i];
        }
    const btVector3 linear = chassisBody->getLinearVelocity(), angular = chassisBody->getAngularVelocity();
    constexpr int Passes = 8;
    float stopped = 0;
    for (int pass = 0; pass < Passes; ++pass)
        for (size_t i = 0; i < contacts.size(); ++i)
            if (blocked[i])
            {
                const Contact& contact = contacts[i];
                const float approach = -float(ContactVelocity(i, dt).dot(contact.normal));
                const float response =
                    float(chassisBody->computeImpulseDenominator(contact.point, contact.normal));
                const float stop = std::max(0.0f, stops[i] + approach / response);
                Push(contact, contact.normal * (stop - stops[i]));
                stopped += stop - stops[i];
                stops[i] = stop;
            }
    // The motion the stops took: the chassis' energy as it moved, less its energy with the stops'
    // change of its velocity.
    const btMatrix3x3 inertia = chassisBody->getInvInertiaTensorWorld().inverse();
    const auto energy = [&](const btVector3& v, const btVector3& w)
    { return 0.5f * float(v.length2() / chassisBody->getInvMass() + w.dot(inertia * w)); };
    const float lost = std::max(0.0f, energy(linear, angular) - energy(chassisBody->getLinearVelocity(),
                                                                       chassisBody->getAngularVelocity()));
    for (size_t i = 0; i < contacts.size(); ++i)
        if (contacts[i].ground && contacts[i].edge)
        {
            Tire& tire = tires[i];
            Contact& contact = contacts[i];
            const float base = std::max(0.0f, contact.moved);
            const float cast = tire.compression;
            if (blocked[i])
            {
                if (stopped > 0)
                    contact.bank += lost * stops[i] / stopped;
                tire.compression = base;
                if (tire.spring > 0)
                {
                    tire.compression =
                        std::min({cast, base + gravity / tire.spring,
                                  std::sqrt(base * base + 2 * contact.bank / (share * tire.spring))});
                    contact.bank = std::max(
                        0.0f, contact.bank - 0.5f * share * tire.spring *
                                                 (tire.compression * tire.compression - base * base));
                }
            }
            contact.sunk = cast - tire.compression;
            // The strut stands along its travel, the rise the edge gave it taken as the road's.
            contact.rate = (tire.compression - contact.previous) / dt;
        }
}

btVector3 BulletVehicle::MovingVelocity(size_t index) const
{
    const Contact& contact = contacts[index];
    const btRigidBody* chassisBody = ChassisBody()->bulletBody;
    btVector3 velocity =
        chassisBody->getVelocityInLocalPoint(contact.point - chassisBody->getCenterOfMassPosition());
    if (const btRigidBody* ground = btRigidBody::upcast(contact.ground))
        velocity -= ground->getVelocityInLocalPoint(contact.point - ground->getCenterOfMassPosition());
    return velocity;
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

bool BulletVehicle::Stands(const Contact& contact)
{
    return contact.hold > 0 && contact.slip <= contact.hold;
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
        lateral = std::clamp(lateral - (across + lateral / perAcross) / (acrossResponse + 1 / perAcross),
                             -most, most);
        // A tire its brake holds still on the road has no slip angle to grip across by: where
        // the slip would let it creep sideways, its rubber holds the road across as it does
        // along, and a parked car does not creep down a hill it stands across.
        if (contact.brake > 0 && Stands(contact) && std::abs(lateral) > perAcross * Creep &&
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
    // never holds them back from the road; the brake holds a tire still only while the road's torque stays
    // within the brake's, slowing it otherwise.
    const float drive = RunEngine() * dt;
    const bool geared = running && gear != 1 && throttle > 0;
    const float redline =
        geared ? (gear == 0 ? -1.0f : 1.0f) * redlineSpeed / (GearRatio() * finalRatio) : 0.0f;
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
    // The casts' rate is the chassis' closing as it moves at the step's start and what the road
    // did. Where the tire met the road afresh, or its normal turned (an edge's corner), the rate
    // between the casts tells nothing of the road: it is taken as still.
    for (size_t i = 0; i < tires.size(); ++i)
    {
        Contact& contact = contacts[i];
        contact.rise = contact.ground && contact.steady && !contact.edge
                           ? contact.rate + float(MovingVelocity(i).dot(contact.normal)) / contact.tilt
                           : 0.0f;
    }
    Seat(dt);
    Spring(dt);
    bool touching = false;
    for (const Contact& contact : contacts)
        touching = touching || (contact.ground && contact.load > 0);
    // The tires share the chassis: a few passes let each one's grip see the others', each within
    // its static grip, so that what one cannot hold moves to the others (the first asked would
    // otherwise carry most of the car). A tire asking more than its static grip slides on the
    // kinetic one when the tires' demands together exceed their static grips together, or when
    // its own drive asks it (a spinning driven tire), and the others pass again over what it no
    // longer holds. Only a tire already slipping over the road slides, driven or not: one that
    // held it in the last step, or slipped by less than its static grip takes back in a step at
    // the car's weight, stands and holds on its static grip at most, so that a load that dips for
    // a step while the springs settle (a car set down on a hill) lets the car creep for that step
    // instead of sliding away on the kinetic grip, which on a slope steeper than its atan could
    // never stop the car again. On ground steeper than its static grip holds, no tire stands: it
    // slides as soon as it asks for more.
    const Vec3 down = chassis->world ? chassis->world->GetGravity() : Vec3();
    const btVector3 pull = BulletConvert::ToVector(down);
    for (Contact& contact : contacts)
    {
        const float pressing = -float(pull.dot(contact.normal));
        const float along = float((pull + contact.normal * pressing).length());
        contact.hold =
            contact.ground && along < contact.grip * pressing ? contact.grip * down.Length() * dt : 0.0f;
    }
    constexpr int Passes = 16;
    for (bool solving = touching; solving;)
    {
        for (int pass = 0; pass < Passes; ++pass)
        {
            // The grip pitches and rolls the chassis, and the dampers' pushes move the contacts
            // over the road: each answers the other's last pass. A tire whose load went to nothing
            // lets go of what it gripped.
            if (pass > 0)
                Damp(dt);
            for (size_t i = 0; i < tires.size(); ++i)
                if (contacts[i].ground &&
                    (contacts[i].load > 0 || contacts[i].longitudinal != 0 || contacts[i].lateral != 0))
                    Grip(i, dt);
        }
        float demand = 0, grip = 0;
        for (const Contact& contact : contacts)
            if (contact.ground && contact.load > 0)
            {
                demand += contact.demand;
                grip += contact.grip * contact.load * dt;
            }
        solving = false;
        for (Contact& contact : contacts)
            if ((demand > grip || contact.drive != 0) && contact.ground && contact.load > 0 &&
                !contact.slides && contact.demand > contact.grip * contact.load * dt && !Stands(contact))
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
