#pragma once

#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/WalkList.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Entity;

// The wheeled vehicle of a chassis entity: tires on suspensions, axles, an engine with a torque
// curve and a gear box, steering and brakes. Scripts describe it, build it once and drive it; the
// driver's subclass runs it inside the physics steps. The chassis entity holds its reference,
// and a vehicle another holder keeps past the chassis is let go of it. Tire poses are kept for the
// last two steps and blended for drawing.
class Vehicle : public Object
{
public:
    // Null once the vehicle has let its chassis go.
    Entity* chassis = nullptr;
    // The place in the world's vehicle list, valid while inworldvehicles is set.
    WalkList<Vehicle>::iterator worldvehicleentry;
    bool inworldvehicles = false;
    // One entry per tire, in world space.
    std::vector<Vec3> previousPositions;
    std::vector<Vec3> currentPositions;
    std::vector<Quat> previousRotations;
    std::vector<Quat> currentRotations;

    // The vehicle of the entity, held by the entity (no reference for the caller); null when the
    // entity already has one or there is no physics driver, and null with an error line for a
    // missing entity or one without a world.
    static Vehicle* Create(Entity* entity);

    ~Vehicle() noexcept(false) override;
    // Lets the dying chassis go: another holder of a reference keeps a vehicle that no step runs
    // and that reaches no freed entity.
    void Detach();
    std::string GetClassName() override;

    virtual int32_t AddTire(float x, float y, float z, float mass, float radius, float width, bool steering,
                            float damper = 200, float spring = 2000, float length = 1.2f,
                            float lateralStiffness = 20, float longitudinalStiffness = 100000,
                            float trail = 1.5f, float friction = 1) = 0;
    virtual void AddAxle(int32_t tire0, int32_t tire1) = 0;
    virtual void SetGearRatio(const std::vector<float>& forward, float reverse) = 0;
    // Top speed (km/h), idle torque (lb-ft), idle RPM, peak torque (lb-ft), its RPM, peak power
    // (hp), its RPM, redline torque (lb-ft), redline RPM.
    virtual void SetTorqueCurve(float topSpeed, float idleTorque, float idleRPM, float peakTorque,
                                float peakTorqueRPM, float peakPower, float peakPowerRPM, float redlineTorque,
                                float redlineRPM) = 0;
    virtual bool Build() = 0;
    virtual void SetAcceleration(float throttle) = 0;
    virtual void SetSteering(float angle) = 0;
    virtual void SetBrakes(float torque) = 0;
    virtual void SetHandBrakes(float torque) = 0;
    virtual void SetGear(int32_t gear) = 0;
    virtual void SetTransmissionMode(bool automatic) = 0;
    virtual void SetEngineRunning(bool running) = 0;
    virtual Mat4 GetTireMatrix(int32_t tire) = 0;
    virtual int32_t GetGear() = 0;
    virtual float GetRPM() = 0;
    virtual float GetSpeed() = 0;
    virtual int32_t CountTires() = 0;
    virtual float GetTireLateralForce(int32_t tire) = 0;
    virtual bool GetEngineRunning() = 0;
    virtual float GetTireSlip(int32_t tire) = 0;

    // The tire matrices blended between the last two steps' poses by the fraction t of a step.
    // The poses are kept as they are now and blended when a matrix is read: most frames read
    // none, and the blend's slerp costs more than the copy.
    void Interpolate(float t);
    // The tire's matrix as the last Interpolate blends it.
    Mat4 BlendedTireMatrix(size_t tire) const;

protected:
    explicit Vehicle(Entity* chassis);
    // One more tire's poses, all starting at the origin.
    void GrowPoses();
    // The tire's new world pose after a step: the current pose becomes the previous one.
    void PushPose(size_t tire, const Vec3& position, const Quat& rotation);

private:
    // What the last Interpolate blends: each tire's poses of the two steps then, and the fraction.
    struct Blend
    {
        Vec3 from, to;
        Quat fromRotation, toRotation;
    };
    std::vector<Blend> blends;
    float blend = 1.0f;
};

} // namespace Tandrevel
