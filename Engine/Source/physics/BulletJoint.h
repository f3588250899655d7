#pragma once

#include "core/Mat4.h"
#include "physics/Joint.h"

#include <list>
#include <memory>

class btRigidBody;
class btTypedConstraint;

namespace Tandrevel
{

class BulletSimulation;

// The joint on Bullet. The pin-and-pivot frame (row 0 the axis, row 3 the pivot) is kept in each
// body's entity space from the first build, and handed to the library in the body's centre-of-
// mass space: a body whose library body is re-made or whose centre moves has its constraint freed
// first, and the joint is built again from the kept frames before the next step. Hinge angles are
// unwrapped every step; motors and the hinge's limits are handed over before each step.
class BulletJoint : public Joint
{
public:
    // A hinge motor's torque limit and a slider motor's force limit.
    static constexpr float HingeMotorTorque = 1.0e6f;
    static constexpr float SliderMotorForce = 1000.0f;
    // The library's hinge limit, without its bounce: a door stops at its limit.
    static constexpr float HingeLimitSoftness = 0.9f;
    static constexpr float HingeLimitBias = 0.3f;
    // How much of a fixed joint's error its rows take back in a step.
    static constexpr float FixedStopERP = 0.8f;
    // Motors close the gap to their target at this many times per second, at most at their speed.
    static constexpr float MotorGain = 60.0f;

    BulletSimulation* bulletSimulation = nullptr;
    // Waiting in the simulation's build queue for the next step, and the place there.
    bool pendingBuild = false;
    std::list<BulletJoint*>::iterator buildEntry;
    // The last target SetAngle passed on (hinge degrees, slider position).
    float angle = 0.0f;
    float motorSpeed = 10.0f;
    bool limitsEnabled = false;
    bool motorEnabled = false;
    // The slider's limits as the library holds them while switched on.
    float sliderLimits[2] = {-100000.0f, 100000.0f};
    // The hinge angle (degrees, continuous) or slider position after the last step.
    float current = 0.0f;
    // The frames in the child's and the parent's entity space (global without a parent); kept
    // from the first build.
    Mat4 childFrame;
    Mat4 parentFrame;
    bool framesKept = false;
    // The kinematic target: the grip point's goal and the body's goal rotation, unit rows.
    Mat4 target;

    BulletJoint();
    ~BulletJoint() noexcept(false) override;

    void SetLimits(float lower, float upper) override;
    void SetAngle(float angle) override;
    float GetAngle() override;
    void SetMotorSpeed(float speed) override;
    float GetMotorSpeed() override;
    void EnableLimits() override;
    void EnableMotor() override;
    void DisableLimits() override;
    void DisableMotor() override;
    bool LimitsEnabled() override;
    bool MotorEnabled() override;
    virtual void WakeBodies();

    // Frees the constraint and waits in the build queue (a body of it is being re-made).
    void Unbuild();
    // The simulation is going away: the constraint is freed and the joint stays inert.
    void LeaveSimulation();
    // Builds from the kept frames; called for the queued joints before a step.
    bool Build() override;
    // Before each step: the motor's velocity and the limits the library holds.
    void PreStep();
    // After each step: the angle or position read back.
    void PostStep();

protected:
    void FreeConstraint() override;
    Mat4 GetTarget() override;
    void SetTarget(const Mat4& target) override;

private:
    // The constraint, and for a ball the cone-twist twin beside its point-to-point one: exactly one
    // of them is enabled.
    std::unique_ptr<btTypedConstraint> constraint;
    std::unique_ptr<btTypedConstraint> cone;
    // The raw library hinge angle after the last step (radians, wrapped).
    float rawAngle = 0.0f;

    btRigidBody* ChildBody() const;
    // The library body the parent side hangs on; null without a parent or when it has none.
    btRigidBody* ParentBody() const;
    // The entity's pose as the joint's frames see it: the body's physics pose, or the matrix of a
    // character.
    static Mat4 PoseOf(Entity* entity);
    // A kept frame in the library body's own space.
    static Mat4 LibraryFrame(const Mat4& frame, Entity* entity, const btRigidBody* body);
    void KeepFrames();
    void ApplyBallLimits();
    bool Finite(float value, const char* what);
    void Queue();
    void LeaveQueue();
};

} // namespace Tandrevel
