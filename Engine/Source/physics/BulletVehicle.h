#pragma once

#include "physics/Vehicle.h"

#include <LinearMath/btVector3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class btCollisionObject;
class btCylinderShapeX;
class btSphereShape;
class btDynamicsWorld;
class btRigidBody;

namespace Tandrevel
{

class BulletBody;
class BulletSimulation;

// The vehicle on Bullet, a model of the engine's own stepped inside each library step: each tire
// casts its cylinder down its suspension, pushes the chassis up by a spring and damper per unit of
// the chassis mass it carries, spins under the drive, brake and road torques and grips the road by
// its slips, within the friction of the ground. The frame is the chassis entity's space: forward
// +z, up +y, side -x.
class BulletVehicle : public Vehicle
{
public:
    struct Tire
    {
        // Where the tire's centre hangs at full extension, in the chassis entity's space.
        Vec3 location;
        float mass = 0.0f;
        float radius = 0.0f;
        float width = 0.0f;
        bool steering = false;
        float damper = 0.0f;
        float spring = 0.0f;
        float length = 0.0f;
        float lateralStiffness = 0.0f;
        float longitudinalStiffness = 0.0f;
        // Kept as given; nothing reads them.
        float trail = 0.0f;
        float friction = 0.0f;
        // State of the last step: compression, spin (rad/s) and turn about the axle (radians).
        float compression = 0.0f;
        float spin = 0.0f;
        float turn = 0.0f;
        float longitudinalSlip = 0.0f;
        float lateralSlip = 0.0f;
        Vec3 lateralForce;

        float Inertia() const { return 0.5f * mass * radius * radius; }
    };

    // The steering tires turn at most this far, in degrees.
    static constexpr float MaxSteering = 65.0f;
    // What a hand brake input becomes when the engine is switched off.
    static constexpr float ParkingBrake = 100000.0f;
    // How long the engine takes to follow the driven tires' slip against the road, in seconds.
    static constexpr float EngineLag = 0.2f;

    explicit BulletVehicle(Entity* chassis);
    ~BulletVehicle() noexcept(false) override;

    int32_t AddTire(float x, float y, float z, float mass, float radius, float width, bool steering,
                    float damper, float spring, float length, float lateralStiffness,
                    float longitudinalStiffness, float trail, float friction) override;
    void AddAxle(int32_t tire0, int32_t tire1) override;
    void SetGearRatio(const std::vector<float>& forward, float reverse) override;
    void SetTorqueCurve(float topSpeed, float idleTorque, float idleRPM, float peakTorque,
                        float peakTorqueRPM, float peakPower, float peakPowerRPM, float redlineTorque,
                        float redlineRPM) override;
    bool Build() override;
    void SetAcceleration(float throttle) override;
    void SetSteering(float angle) override;
    void SetBrakes(float torque) override;
    void SetHandBrakes(float torque) override;
    void SetGear(int32_t gear) override;
    void SetTransmissionMode(bool automatic) override;
    void SetEngineRunning(bool running) override;
    Mat4 GetTireMatrix(int32_t tire) override;
    int32_t GetGear() override;
    float GetRPM() override;
    float GetSpeed() override;
    int32_t CountTires() override;
    float GetTireLateralForce(int32_t tire) override;
    bool GetEngineRunning() override;
    float GetTireSlip(int32_t tire) override;

    // One library step of the model, before the library's solver so that the suspension meets
    // gravity in the same velocity: a parked chassis is at rest and sleeps.
    void Step(btDynamicsWorld* world, float dt);
    // After a step, with the chassis' new pose: the tires' poses move on.
    void RefreshTirePoses();
    // The tire test of the casts: whether the tire may touch the object.
    bool Touches(const btCollisionObject* object) const;

    const std::vector<Tire>& GetTires() const { return tires; }
    float GetHandBrakeInput() const { return handBrakes; }
    float GetFinalRatio() const { return finalRatio; }

private:
    std::vector<Tire> tires;
    // The cylinder each tire casts, axle along x.
    std::vector<std::unique_ptr<btCylinderShapeX>> casts;
    // The small sphere that probes the road beside a contact.
    std::unique_ptr<btSphereShape> probeShape;
    std::vector<int32_t> axles;
    std::vector<float> forwardRatios = {2.66f, 1.78f, 1.3f, 1.0f, 0.74f, 0.5f};
    float reverseRatio = 2.9f;
    std::array<float, 9> curve = {100, 1300, 500, 2000, 3000, 1200, 4000, 300, 4500};
    bool automatic = true;
    bool built = false;
    bool running = false;
    float throttle = 0.0f;
    // Degrees, as given.
    float steering = 0.0f;
    float brakes = 0.0f;
    float handBrakes = 0.0f;
    // 0 reverse, 1 neutral, 2 and up the forward gears.
    int32_t gear = 1;
    // The converted curve: speeds in rad/s, torques in N m, the top speed in m/s.
    float idleSpeed = 0, idleTorque = 0, peakTorqueSpeed = 0, peakTorque = 0, peakPowerSpeed = 0,
          powerTorque = 0, redlineSpeed = 0, redlineTorque = 0, topSpeed = 0;
    float finalRatio = 1.0f;
    float engineSpeed = 0.0f;
    // The driven tires' spin as the engine turns with it (rad/s, never negative), and the part of
    // it that they slip by against the road that the engine has taken up so far.
    float drivenSpin = 0.0f;
    float feltSlip = 0.0f;

    // What a step keeps of a tire's contact while its friction is solved.
    struct Contact
    {
        const btCollisionObject* ground = nullptr;
        btVector3 point;
        btVector3 forward;
        btVector3 side;
        float load = 0.0f;
        float grip = 0.0f;
        float sliding = 0.0f;
        // Whether the tire slides on the kinetic grip in this step, and the impulse it asked for
        // in its last pass.
        bool slides = false;
        float demand = 0.0f;
        // The tire's angular momentum at the start of the step, and what the drive and the brake
        // may add to it within the step: the drive's angular impulse and the brake's toward
        // stillness. The drive of a driven tire in gear under throttle spins it at most to the
        // redline spin, signed as the drive pushes; 0 for any other tire.
        float momentum = 0.0f;
        float drive = 0.0f;
        float redline = 0.0f;
        float brake = 0.0f;
        // The impulses of the step so far.
        float longitudinal = 0.0f;
        float lateral = 0.0f;
        // The road's normal at the contact and its cosine with the chassis' up axis; the
        // compression before the step and what the chassis' motion along the travel made of
        // it; whether the tire ran into an edge.
        btVector3 normal;
        float tilt = 1.0f;
        float previous = 0.0f;
        float moved = 0.0f;
        bool edge = false;
        // Whether the road rose under the tire deeper than the chassis' motion would seat it, by
        // less than an edge.
        bool rising = false;
        // The compression's rate between the last cast and this one, and whether the tire stood on
        // the road at both with its normal turned little.
        float rate = 0.0f;
        bool steady = false;
        // How fast the road rose under the tire between the casts, along the travel.
        float rise = 0.0f;
        // How far the tire stays sunk into its edge below where the cast seats it, and the energy
        // its edge's stops took that its spring may still be paid (J).
        float sunk = 0.0f;
        float bank = 0.0f;
        // The tire's mount and the road's point at the last cast; whether the tire was seated on
        // the plane of a seam, and where its mount was when that plane was found.
        btVector3 mount;
        btVector3 plane;
        bool mounted = false;
        bool seated = false;
        btVector3 seatedAt;
        // How fast the tire slipped over the ground at the end of its last contact (m/s), and the
        // slip its static grip takes back in a step at the car's weight where that grip holds the
        // car against gravity on the road, or 0: a tire slipping by no more stands on the road.
        float slip = 0.0f;
        float hold = 0.0f;
        // The chassis' speed along the tire over the ground at its last contact (m/s).
        float road = 0.0f;
    };
    std::vector<Contact> contacts;

    BulletBody* ChassisBody() const;
    // An error line naming the call when the vehicle is not built yet.
    bool Built(const char* call) const;
    bool ValidTire(int32_t tire, const char* call) const;
    bool Finite(std::initializer_list<float> values, const char* call) const;
    // The rule of the drive train that the settings break, or empty.
    std::string BrokenRule() const;
    float EngineTorque(float speed) const;
    float GearRatio() const;
    // The tire's turn about up, radians: the steering input scaled to the most it turns.
    float SteerAngle(const Tire& tire) const;
    // The tire's pose in the chassis entity's space.
    Mat4 TireLocal(const Tire& tire) const;
    void ShiftAutomatically(float spin);
    // After a step: the driven tires' spin as the engine turns with it.
    void FeelDrivenTires(float dt);
    // The engine's speed at the driven tires' spin.
    float EngineSpeed() const;
    // The drive torque on each driven tire, from the engine at the driven tires' spin.
    float RunEngine();
    // Casts the tire: its compression, contact and whether it ran into an edge.
    void Suspend(btDynamicsWorld* world, size_t index, float dt);
    // The compression at which the tire, its mount where given, stands on the plane through the
    // point of the normal given.
    float OnPlane(size_t index, const btVector3& mount, const btVector3& up, const btVector3& point,
                  const btVector3& normal) const;
    // Whether a cast's hit on the ground, of the normal given, shows the rounded corner of a
    // piece of a flat road, which goes on beside it in a plane: then normal becomes the plane's
    // and point lies on it. Only a hit whose normal leans from the last road's (or up, for a tire
    // that stood on none) is looked at, or one that dipped below the last road; lastPoint is a
    // point of the last road, if any, and heading the tire's.
    bool FlatBeside(btDynamicsWorld* world, const btCollisionObject* ground, const btVector3& hit,
                    const btVector3& up, const btVector3& heading, const btVector3& last,
                    const btVector3* lastPoint, bool dipped, btScalar castMargin, btVector3& normal,
                    btVector3& point) const;
    // Whether the small sphere dropped along up through the point (a probe's reach above and below
    // it) meets the ground, and where and of what normal.
    bool ProbeGround(btDynamicsWorld* world, const btVector3& at, const btVector3& up, btVector3& point,
                     btVector3& normal) const;
    // A tire on the ground, as its strut pushes the chassis in a step.
    struct Strut
    {
        size_t index = 0;
        // The push per unit of load impulse and the chassis' turn it gives.
        btVector3 push, arm, turn;
        // The spring's impulse; the rate at which the road alone closes on the tire; what the
        // damper leaves of the rate the step ends with and its inverse gain; the damper's impulse
        // and its bounds.
        float spring = 0, road = 0, kept = 1, inverseGain = 0, damper = 0, low = 0, high = 0;
        bool held = false;
    };
    std::vector<Strut> struts;
    // The rate at which the chassis closes on the road along the strut's push at the end of the
    // step.
    float Closing(const Strut& strut, float dt) const;
    // Loads the tires on the ground: each spring pushes by its compression, and the dampers are
    // solved.
    void Spring(float dt);
    // Solves the dampers together for the rates the step would end with, as the chassis moves now.
    void Damp(float dt);
    // The tires that ran into edges climb them or are stopped by them.
    void Seat(float dt);
    // The chassis' velocity over the ground at the tire's contact as it moves now, before the
    // step's forces.
    btVector3 MovingVelocity(size_t index) const;
    // The chassis' velocity over the ground at the tire's contact once the step's forces have acted.
    btVector3 ContactVelocity(size_t index, float dt) const;
    // The chassis' speeds over the ground at the tire's contact: along the tire, across it, and
    // the speed the slips are measured by.
    void Speeds(size_t index, float dt, float& along, float& across, float& scale) const;
    // The tire's spin once the road has taken the longitudinal impulse from it, the drive and the
    // brake acting in the same step.
    float SpinAfter(size_t index, float longitudinal) const;
    // Whether the tire stands on the road: it slipped over it by no more than its hold.
    static bool Stands(const Contact& contact);
    // The most the tire may spin the way its drive pushes: its redline spin, or no bound.
    static float Redline(const Contact& contact);
    // The longitudinal impulse that leaves the tire rolling at the slip its stiffness asks for,
    // with the chassis moving along the tire at along and by response per unit of impulse, as
    // far as it lies within limit either way.
    float Roll(size_t index, float along, float response, float perRolling, float limit) const;
    // The body's velocity at the point once the step's forces have acted.
    static btVector3 StepVelocity(const btRigidBody* body, const btVector3& point, float dt);
    // One pass of the tire's grip: impulses toward no slip within the ground's friction.
    void Grip(size_t index, float dt);
    // Makes the tire's impulses of the step these, the chassis, ground and spin following.
    void Apply(size_t index, float longitudinal, float lateral);
    void Push(const Contact& contact, const btVector3& impulse) const;
    void WakeChassis() const;
};

} // namespace Tandrevel
