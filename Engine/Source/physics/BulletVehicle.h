#pragma once

#include "physics/BulletTireConstraint.h"
#include "physics/BulletVehicleContactFilter.h"
#include "physics/Vehicle.h"

#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <typename T> class btAlignedObjectArray;
class btCollisionObject;
class btCylinderShapeX;
class btDynamicsWorld;
class btRigidBody;

namespace Tandrevel
{

class BulletBody;

// The vehicle on Bullet: each tire meets the ground once a step along its travel and joins the
// library's solver as rows between the chassis and that ground (BulletTireConstraint), a spring
// and damper per unit of the chassis mass it carries, the top of its travel, and a grip by its
// slips within the friction of the ground, its spin under the drive, brake and road torques. The
// engine, gear box and brakes are the vehicle's own. The frame is the chassis entity's space:
// forward +z, up +y, side -x.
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

    // Before each library step's islands are found: the engine and gear box, each tire's meeting
    // with the ground, and the tires' rows added to the constraints the solver takes.
    void Prepare(btDynamicsWorld* world, float dt, btAlignedObjectArray<btTypedConstraint*>& constraints);
    // After the solver: the tires' spins, slips and forces, and the engine's speed.
    void Finish(float dt);
    // After a step, with the chassis' new pose: the tires' poses move on.
    void RefreshTirePoses();
    // The tire test of the casts: whether the tire may touch the object.
    bool Touches(const btCollisionObject* object) const;

    const std::vector<Tire>& GetTires() const { return tires; }
    float GetHandBrakeInput() const { return handBrakes; }
    float GetFinalRatio() const { return finalRatio; }

private:
    std::vector<Tire> tires;
    // The cylinder each tire casts, axle along x, its rims sharp.
    std::vector<std::unique_ptr<btCylinderShapeX>> casts;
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

    // What a step keeps of each tire's contact between steps: the ground it stood on (null for
    // none), how fast it slipped over the ground at the end of its last contact (m/s), and the
    // chassis' speed along the tire over the ground there; the compression its spring took (0
    // where it met nothing), the ground's normal and its cosine with the chassis' up axis there,
    // and whether that follows on from a step of the model.
    struct Contact
    {
        const btCollisionObject* ground = nullptr;
        float slip = 0.0f;
        float road = 0.0f;
        float seated = 0.0f;
        btVector3 normal;
        float tilt = 1.0f;
        bool stepped = false;
    };
    std::vector<Contact> contacts;
    // Each tire's rows, kept from step to step, and the constraints that give them to the solver:
    // one for each ground body the tires stand on, joining it to the chassis, made anew when either
    // body changes. They reach the solver only within the steps that prepare them.
    std::vector<BulletTireConstraint::Tire> rows;
    std::vector<std::unique_ptr<BulletTireConstraint>> grounds;
    // The damper each tire's row takes in the implicit form, per unit of the carried mass, and the
    // step it was found for.
    std::vector<float> implicitDampers;
    float dampersStep = 0.0f;
    // Whether the last Prepare gave the solver the tires' rows, and the world's gravity then.
    bool prepared = false;
    btVector3 gravity = btVector3(0, 0, 0);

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
    void ShiftAutomatically(float spin);
    // After a step: the driven tires' spin as the engine turns with it.
    void FeelDrivenTires(float dt);
    // The engine's speed at the driven tires' spin.
    float EngineSpeed() const;
    // The drive torque on each driven tire, from the engine at the driven tires' spin.
    float RunEngine();
    // What a step finds of each tire's meeting with the ground: the tire's sweep along its travel,
    // the body its rows join the chassis to (null where it met nothing), where it met
    // the ground, its normal and that normal's cosine with the chassis' up axis, the compression
    // at which it stands, whether it stood on the same ground in the last step; for a tire that
    // struck the ground, the compression the last step's motion took it to, the spring energy owed
    // beyond that, and the chassis' speed over the ground at the contact with its way back.
    struct Meeting
    {
        BulletVehicleContactFilter::Sweep sweep;
        btVector3 point, normal, way;
        btRigidBody* body = nullptr;
        float tilt = 1, compression = 0, reached = 0, approach = 0;
        double owed = 0;
        bool again = false;
    };
    std::vector<Meeting> meetings;
    // The tire's spring times the chassis' mass it carries (N/m), in double: a spring of any finite
    // size on a chassis of any finite mass stays finite, and so do the energies and the implicit
    // form made of it.
    double Stiffness(size_t index) const;
    // Gathers the ground the tires may meet, once a step.
    BulletVehicleContactFilter filter{this};
    // The tire's sweep along its travel, its bounds added to low and high.
    void Sweep(size_t index, float dt, const btTransform& pose, btVector3& low, btVector3& high);
    // Sweeps every tire and gathers the ground they may meet.
    void GatherGround(btDynamicsWorld* world, float dt);
    // Meets the ground along the tire's travel.
    void Suspend(size_t index, float dt);
    // The tires that struck the ground pay for it from the chassis' motion: for each, how its
    // impulse turns the chassis and the ground.
    struct Push
    {
        size_t index;
        btVector3 arm, turn, groundArm, groundTurn;
    };
    std::vector<Push> pushes;
    void Strike();
    // The rows of the tires on one ground, gathered for its constraint.
    std::vector<BulletTireConstraint::Tire*> standing;
    // Fills the tire's rows for the step.
    void Seat(btDynamicsWorld* world, size_t index, float dt);
    void WakeChassis() const;
};

} // namespace Tandrevel
