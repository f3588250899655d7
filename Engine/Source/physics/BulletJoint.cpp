/*
 * Holds a child entity to a parent, or to the world, through a Bullet constraint chosen by the
 * joint's kind. Build waits in the simulation's queue until the bodies exist, and the frames kept
 * at the first build let later ones restore the same relation. Around each step PreStep turns the
 * wanted angle, motor and limits into constraint settings, and PostStep reads back how far the
 * joint has really moved. The setters mostly store values for the next PreStep; ball limits and a
 * kinematic target go to the constraint at once.
 */
#include "physics/BulletJoint.h"

#include "core/Math.h"
#include "physics/BulletBody.h"
#include "physics/BulletCharacterController.h"
#include "physics/BulletConvert.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletKinematicConstraint.h"
#include "physics/BulletSimulation.h"
#include "platform/System.h"
#include "scene/World.h"

#include <BulletDynamics/ConstraintSolver/btConeTwistConstraint.h>
#include <BulletDynamics/ConstraintSolver/btFixedConstraint.h>
#include <BulletDynamics/ConstraintSolver/btHingeConstraint.h>
#include <BulletDynamics/ConstraintSolver/btPoint2PointConstraint.h>
#include <BulletDynamics/ConstraintSolver/btSliderConstraint.h>

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// The shorter turn of a difference of library angles, in radians.
float WrapRadians(float a)
{
    // The result lies within half a turn either way: a difference of -6.2 becomes about 0.083.
    return std::remainder(a, 2.0f * float(M_PI));
}

// The hinge's axis is the library frame's z axis; the engine's frame has it in row 0.
btTransform HingeFrame(const Mat4& frame)
{
    // Moving the rows round in a cycle, rather than swapping two, keeps the frame's handedness, so
    // a positive angle still turns the same way about the pin.
    return BulletConvert::ToTransform(Mat4(frame.rows[1], frame.rows[2], frame.rows[0], frame.rows[3]));
}

} // namespace

BulletJoint::BulletJoint()
{
    // The cast gives null for a simulation of another type, and the joint then never builds or
    // queues.
    if (world)
        bulletSimulation = dynamic_cast<BulletSimulation*>(world->simulation);
}

BulletJoint::~BulletJoint() noexcept(false)
{
    // The world keeps bare pointers to the constraints and the queue one to this joint, so both
    // must let go before the members are destroyed.
    FreeConstraint();
}

bool BulletJoint::Finite(float value, const char* what)
{
    if (!std::isfinite(value))
        System::Print(std::string("Warning: Joint ignored a non-finite ") + what + ".");
    return std::isfinite(value);
}

// ---------------------------------------------------------------------------------------------
// Bodies and frames

btRigidBody* BulletJoint::ChildBody() const
{
    auto* body = childentity ? static_cast<BulletBody*>(childentity->body) : nullptr;
    return body ? body->bulletBody : nullptr;
}

btRigidBody* BulletJoint::ParentBody() const
{
    if (!parententity)
        return nullptr;
    // A character parent holds the joint by its controller's object; a fixed joint always by the
    // parent's own body.
    if (kind != FixedKind && parententity->physicsmode == Entity::CharacterPhysics)
    {
        auto* controller = static_cast<BulletCharacterController*>(parententity->charactercontroller);
        return controller ? controller->object.get() : nullptr;
    }
    auto* body = static_cast<BulletBody*>(parententity->body);
    return body ? body->bulletBody : nullptr;
}

// The entity's placement without scale, as ToTransform needs rows of unit length. A body's own
// matrix is preferred; characters and entities without a body use the entity's matrix.
Mat4 BulletJoint::PoseOf(Entity* entity)
{
    auto* body = static_cast<BulletBody*>(entity->body);
    entity->SyncMove();
    if (entity->physicsmode != Entity::CharacterPhysics && body && body->bulletBody)
        return body->GetBulletMatrix();
    return entity->mat.Normalize();
}

// Re-expresses a frame relative to the entity as one relative to the library body, whose origin is
// its centre of mass and may lie elsewhere. Without an entity the frame is already global and
// passes unchanged. The library body must not be null when there is an entity.
Mat4 BulletJoint::LibraryFrame(const Mat4& frame, Entity* entity, const btRigidBody* library)
{
    if (!entity)
        return frame;
    const btTransform pose = BulletConvert::ToTransform(PoseOf(entity));
    const btTransform global = pose * BulletConvert::ToTransform(frame);
    return BulletConvert::ToMat4(library->getWorldTransform().inverse() * global);
}

// Records the joint's place in the child and in the parent from their present poses. It runs once,
// at the first build; taking the frames again on a rebuild would accept any drift since then as
// the new rest position.
void BulletJoint::KeepFrames()
{
    const Mat4 childPose = PoseOf(childentity);
    Mat4 frame;
    if (kind == FixedKind || kind == KinematicKind)
        frame = childPose;
    else
    {
        // A ball's axis runs from the pivot to the child, so the swing limit is measured from the
        // child's starting direction; hinges and sliders use the pin.
        const Vec3 direction = kind == BallKind ? (childPose.GetTranslation() - pivot).Normalize() : pin;
        frame.AlignToVector(direction, 0);
        frame.rows[3] = Vec4(pivot.x, pivot.y, pivot.z, 1.0f);
    }
    const btTransform global = BulletConvert::ToTransform(frame);
    childFrame = BulletConvert::ToMat4(BulletConvert::ToTransform(childPose).inverse() * global);
    // Without a parent the frame stays in world space.
    parentFrame = parententity
                      ? BulletConvert::ToMat4(BulletConvert::ToTransform(PoseOf(parententity)).inverse() * global)
                      : frame;
    target = childPose;
    framesKept = true;
}

// ---------------------------------------------------------------------------------------------
// Building

bool BulletJoint::Build()
{
    if (!bulletSimulation || !childentity)
        return false;
    btRigidBody* child = ChildBody();
    btRigidBody* parent = ParentBody();
    // A parent that is set but has no body yet must delay the joint; going on would pin the child
    // to the world instead.
    if (!child || (parententity && !parent))
    {
        Queue();
        return false;
    }
    LeaveQueue();
    FreeConstraint();
    const bool first = !framesKept;
    if (first)
        KeepFrames();
    // The library's fixed body stands at the world's origin without rotation, so a parentless
    // joint's global frame serves as the frame in it.
    btRigidBody& other = parent ? *parent : btTypedConstraint::getFixedBody();
    const Mat4 inChild = LibraryFrame(childFrame, childentity, child);
    const Mat4 inParent = parent ? LibraryFrame(parentFrame, parententity, parent) : parentFrame;
    switch (kind)
    {
    case HingeKind:
        constraint = std::make_unique<btHingeConstraint>(*child, other, HingeFrame(inChild), HingeFrame(inParent));
        break;
    case SliderKind:
        // The library measures the second body's travel in the first one's frame.
        constraint = std::make_unique<btSliderConstraint>(other, *child, BulletConvert::ToTransform(inParent),
                                                          BulletConvert::ToTransform(inChild), true);
        break;
    case BallKind:
        constraint = std::make_unique<btPoint2PointConstraint>(*child, other,
                                                               BulletConvert::ToVector(inChild.GetTranslation()),
                                                               BulletConvert::ToVector(inParent.GetTranslation()));
        // A ball gets two constraints over the same pivot, a free one and one with a cone limit;
        // ApplyBallLimits enables one of them at a time.
        cone = std::make_unique<btConeTwistConstraint>(*child, other, BulletConvert::ToTransform(inChild),
                                                       BulletConvert::ToTransform(inParent));
        break;
    case FixedKind:
        constraint = std::make_unique<btFixedConstraint>(*child, other, BulletConvert::ToTransform(inChild),
                                                         BulletConvert::ToTransform(inParent));
        // The library's default lets a turning pair stretch by millimetres.
        for (int axis = 0; axis < 6; ++axis)
            constraint->setParam(BT_CONSTRAINT_STOP_ERP, FixedStopERP, axis);
        break;
    default:
        constraint = std::make_unique<BulletKinematicConstraint>(*child, BulletConvert::ToVector(inChild.GetTranslation()),
                                                                 BulletConvert::ToTransform(target));
        break;
    }
    // The two bodies of a joint do not collide: a door meets its frame at the hinge.
    bulletSimulation->bulletWorld->addConstraint(constraint.get(), parent != nullptr);
    if (cone)
        bulletSimulation->bulletWorld->addConstraint(cone.get(), parent != nullptr);
    // Only the first build sets the starting limits and switches them off. A rebuild keeps the
    // limits, the flags and the angle counted so far.
    if (first)
    {
        if (kind == HingeKind)
        {
            rawAngle = float(static_cast<btHingeConstraint*>(constraint.get())->getHingeAngle());
            SetLimits(-180, 180);
        }
        else if (kind == BallKind && parententity)
            SetLimits(180, 0);
        DisableLimits();
    }
    ApplyBallLimits();
    return true;
}

void BulletJoint::FreeConstraint()
{
    LeaveQueue();
    for (std::unique_ptr<btTypedConstraint>* held : {&constraint, &cone})
    {
        // Remove from the world first, then free: the world would otherwise step a deleted
        // constraint.
        if (*held && bulletSimulation)
            bulletSimulation->bulletWorld->removeConstraint(held->get());
        held->reset();
    }
}

// Takes a built joint out of the world and queues it to be built again from its kept frames. A
// joint without a constraint is left as it is.
void BulletJoint::Unbuild()
{
    if (!constraint)
        return;
    FreeConstraint();
    Queue();
}

void BulletJoint::LeaveSimulation()
{
    // The constraint goes first, as removing it needs the simulation pointer; once that is null,
    // Build and Queue do nothing.
    FreeConstraint();
    bulletSimulation = nullptr;
}

void BulletJoint::Queue()
{
    if (pendingBuild || !bulletSimulation)
        return;
    // The kept iterator lets LeaveQueue erase this entry without a search, and pendingBuild guards
    // against a second entry or a second erase.
    buildEntry = bulletSimulation->buildQueue.insert(bulletSimulation->buildQueue.end(), this);
    pendingBuild = true;
}

void BulletJoint::LeaveQueue()
{
    if (pendingBuild && bulletSimulation)
        bulletSimulation->buildQueue.erase(buildEntry);
    pendingBuild = false;
}

// ---------------------------------------------------------------------------------------------
// Each step

void BulletJoint::PreStep()
{
    if (kind == HingeKind && constraint)
    {
        auto* hinge = static_cast<btHingeConstraint*>(constraint.get());
        if (motorEnabled)
        {
            // The speed is proportional to the remaining error and capped at motorSpeed, so the
            // hinge slows as it nears the wanted angle.
            const float velocity = std::clamp((angle - current) * MotorGain, -motorSpeed, motorSpeed);
            // The library takes the motor's strength as an impulse per step, hence the torque
            // times the step's length.
            hinge->enableAngularMotor(true, Math::Radians(velocity), HingeMotorTorque * BulletSimulation::StepSeconds);
            // A lower limit above the upper one frees the hinge, so limit and motor never oppose
            // each other; SetAngle has already clamped the goal if limits were on.
            hinge->setLimit(1, -1);
            return;
        }
        hinge->enableMotor(false);
        if (!limitsEnabled)
        {
            hinge->setLimit(1, -1);
            return;
        }
        // The library holds at most half a turn either side of its limit's centre: a wider range
        // is held by the part of it near the hinge's angle. The library's angle differs from the
        // engine's by whole turns, which its limit ignores.
        float lower = limits[0], upper = limits[1];
        // With limits of -720 and 720 and the hinge at 400 degrees, the library gets 230 to 570:
        // 340 degrees wide and centred on the hinge. Near a real end that end remains, so -180 to
        // 180 at 30 gives -140 to 180.
        if (upper - lower >= 360.0f)
        {
            lower = std::max(lower, current - 170.0f);
            upper = std::min(upper, current + 170.0f);
        }
        hinge->setLimit(Math::Radians(lower), Math::Radians(upper), HingeLimitSoftness, HingeLimitBias, 0);
    }
    else if (kind == SliderKind && constraint)
    {
        auto* slider = static_cast<btSliderConstraint*>(constraint.get());
        slider->setPoweredLinMotor(motorEnabled);
        if (motorEnabled)
        {
            slider->setTargetLinMotorVelocity(std::clamp((angle - current) * MotorGain, -motorSpeed, motorSpeed));
            slider->setMaxLinMotorForce(SliderMotorForce);
        }
        // Lower above upper leaves the travel free.
        const bool held = limitsEnabled && !motorEnabled;
        slider->setLowerLinLimit(held ? sliderLimits[0] : 1.0f);
        slider->setUpperLinLimit(held ? sliderLimits[1] : -1.0f);
    }
}

void BulletJoint::PostStep()
{
    if (kind == HingeKind && constraint)
    {
        const float raw = float(static_cast<btHingeConstraint*>(constraint.get())->getHingeAngle());
        // Summing wrapped differences counts whole turns, which the library's angle cannot: from
        // 3.1 to -3.1 radians adds about 4.8 degrees instead of taking away 355. This holds while
        // a step turns the hinge by less than half a turn.
        current += Math::Degrees(WrapRadians(raw - rawAngle));
        rawAngle = raw;
    }
    else if (kind == SliderKind && constraint)
    {
        // The library's own reading is the one its solver took before the step.
        auto* slider = static_cast<btSliderConstraint*>(constraint.get());
        slider->calculateTransforms(slider->getRigidBodyA().getCenterOfMassTransform(),
                                    slider->getRigidBodyB().getCenterOfMassTransform());
        const btTransform& a = slider->getCalculatedTransformA();
        // The travel is the child's offset from the other body's frame along that frame's x axis,
        // in units of length.
        current = float((slider->getCalculatedTransformB().getOrigin() - a.getOrigin()).dot(a.getBasis().getColumn(0)));
    }
}

// Bullet does not solve sleeping bodies, so a new motor setting or target would have no effect
// until something else woke them.
void BulletJoint::WakeBodies()
{
    for (Entity* entity : {childentity, parententity})
    {
        auto* body = entity ? static_cast<BulletBody*>(entity->body) : nullptr;
        if (body && body->IsDynamic())
            body->Wake();
    }
}

// ---------------------------------------------------------------------------------------------
// Operations

void BulletJoint::ApplyBallLimits()
{
    if (kind != BallKind || !constraint)
        return;
    // For a ball, the first limit is the swing in both directions and the second the twist, in
    // degrees.
    static_cast<btConeTwistConstraint*>(cone.get())
        ->setLimit(Math::Radians(limits[0]), Math::Radians(limits[0]), Math::Radians(limits[1]));
    constraint->setEnabled(!limitsEnabled);
    cone->setEnabled(limitsEnabled);
}

void BulletJoint::SetLimits(float lower, float upper)
{
    // One non-finite value rejects the pair, so the old limits stay whole.
    if (!Finite(lower, "limit") || !Finite(upper, "limit"))
        return;
    limits[0] = lower;
    limits[1] = upper;
    if (kind == SliderKind)
    {
        sliderLimits[0] = lower;
        sliderLimits[1] = upper;
    }
    ApplyBallLimits();
}

void BulletJoint::SetAngle(float value)
{
    if (!Finite(value, "angle"))
        return;
    if (kind != HingeKind && kind != SliderKind)
        return;
    // With limits of -45 and 45 switched on, a request for 90 is stored as 45.
    if (limitsEnabled)
        value = Math::Clamp(value, limits[0], limits[1]);
    // An unchanged goal returns early, so that setting it every frame does not keep the bodies
    // awake.
    if (value == angle)
        return;
    angle = value;
    if (motorEnabled)
        WakeBodies();
}

float BulletJoint::GetAngle()
{
    // This is the angle or travel measured by the last PostStep, not the goal given to SetAngle.
    return kind == HingeKind || kind == SliderKind ? current : 0.0f;
}

void BulletJoint::SetMotorSpeed(float speed)
{
    if (Finite(speed, "motor speed"))
        motorSpeed = speed;
}

float BulletJoint::GetMotorSpeed()
{
    return motorSpeed;
}

void BulletJoint::EnableLimits()
{
    limitsEnabled = true;
    ApplyBallLimits();
}

void BulletJoint::DisableLimits()
{
    limitsEnabled = false;
    ApplyBallLimits();
}

void BulletJoint::EnableMotor()
{
    if (kind != HingeKind && kind != SliderKind)
        return;
    motorEnabled = true;
    WakeBodies();
}

void BulletJoint::DisableMotor()
{
    if (kind != HingeKind && kind != SliderKind)
        return;
    motorEnabled = false;
    WakeBodies();
}

bool BulletJoint::LimitsEnabled()
{
    return limitsEnabled;
}

bool BulletJoint::MotorEnabled()
{
    return motorEnabled;
}

Mat4 BulletJoint::GetTarget()
{
    return target;
}

void BulletJoint::SetTarget(const Mat4& goal)
{
    target = goal;
    // The constraint holds its own copy of the target, so a built joint must be updated here; a
    // rebuild takes it from the member.
    if (kind == KinematicKind && constraint)
        static_cast<BulletKinematicConstraint*>(constraint.get())->target = BulletConvert::ToTransform(goal);
    WakeBodies();
}

} // namespace Tandrevel
