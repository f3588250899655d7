/*
 * Checks joints against three measures: the links they leave in the world and in their entities,
 * the library's own constraints built by hand, and closed formulas of motion. A typical test makes
 * bodies through the fixture, hands them to a creator on Joint, runs steps of 1/60 s and reads
 * back the joint's angle or the bodies' poses. Angles are in degrees on the engine's side and in
 * radians on the library's, so they are converted where the two meet. Bodies made by the fixture
 * and released early go through Drop, which keeps the fixture from releasing them twice.
 */
#include "PhysicsWorld.h"
#include "PrintCapture.h"

#include "core/Math.h"
#include "core/Transform.h"
#include "physics/BulletConvert.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletJoint.h"
#include "platform/GCSuspendScope.h"

#include <BulletDynamics/ConstraintSolver/btConeTwistConstraint.h>
#include <BulletDynamics/ConstraintSolver/btFixedConstraint.h>
#include <BulletDynamics/ConstraintSolver/btHingeConstraint.h>
#include <BulletDynamics/ConstraintSolver/btPoint2PointConstraint.h>
#include <BulletDynamics/ConstraintSolver/btSliderConstraint.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace Tandrevel;

namespace
{

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

// The limits as a point, which compares.
Vec3 Limits(Joint* joint)
{
    const Vec2 limits = joint->GetLimits();
    return Vec3(limits.x, limits.y, 0);
}

// Degrees between two rotations, from the sine of the half turn: exact for small turns.
float TurnBetween(const btQuaternion& a, const btQuaternion& b)
{
    // The relative rotation d holds the sine of half the turn in its vector part and the cosine in
    // w. For a turn of 0.1 degrees w is about 0.9999996, so an arc cosine would lose nearly all
    // precision, while the sine is still 0.00087. Taking w without its sign makes q and -q, which
    // are the same rotation, give the same result between 0 and 180.
    const btQuaternion d = a.inverse() * b;
    const float sine = btVector3(d.x(), d.y(), d.z()).length();
    return Math::Degrees(2 * std::atan2(sine, std::abs(float(d.w()))));
}

class JointTest : public PhysicsWorld
{
protected:
    // A 1 m rod hanging from the top given, its origin at its centre.
    Pivot* Rod(float mass, const Vec3& top)
    {
        return Make(Shape::Box(0, 0, 0, 0, 0, 0, 0.1f, 1, 0.1f), mass, top - Vec3(0, 0.5f, 0));
    }
    // A box whose centre of mass is off the entity's origin.
    Pivot* OffsetBox(float mass, const Vec3& p)
    {
        return Make(Shape::Box(0.3f, -0.2f, 0.1f, 0, 0, 0, 0.6f, 0.4f, 0.8f), mass, p);
    }
    // This body's world transform is that of its centre of mass, whereas Origin below gives the
    // entity's own origin. The two differ for an OffsetBox, which brings out a joint that mixes
    // them up.
    static btRigidBody* Library(Entity* entity) { return BodyOf(entity)->bulletBody; }
    static Vec3 Origin(Entity* entity) { return BodyOf(entity)->GetBulletMatrix().GetTranslation(); }
    static std::vector<std::string> Errors(const PrintCapture& capture)
    {
        std::vector<std::string> errors;
        // rfind with position 0 can match at the start of the line and nowhere else, so other
        // printed text is left out.
        for (const std::string& line : capture.lines)
            if (line.rfind("Error:", 0) == 0 || line.rfind("Warning:", 0) == 0)
                errors.push_back(line);
        return errors;
    }
    // The joint's library rigid body pairs in the world hold exactly these constraints.
    int ConstraintCount() { return Simulation()->bulletWorld->getNumConstraints(); }
    void Drop(Entity* entity)
    {
        // The entity must be on the fixture's list, as erasing the end iterator is undefined. It
        // leaves the list before the release, so the fixture does not release it again.
        entities.erase(std::find(entities.begin(), entities.end(), entity));
        entity->Release();
    }
};

// Raw library bodies of the same collision, mass, inertia and centre of mass as an engine body,
// placed by an offset, in the same library world; they carry no engine body, so nothing collides
// with them. Removed from the world before it goes.
class Twins
{
public:
    explicit Twins(btDiscreteDynamicsWorld* world) : world(world) {}
    // Constraints leave the world before the bodies they connect, and the members are then
    // destroyed in the same order, since constraints is declared after bodies.
    ~Twins()
    {
        for (auto& constraint : constraints)
            world->removeConstraint(constraint.get());
        for (auto& body : bodies)
            world->removeRigidBody(body.get());
    }
    Twins(const Twins&) = delete;
    Twins& operator=(const Twins&) = delete;

    btRigidBody* Of(Entity* entity, const btVector3& offset)
    {
        btRigidBody* original = static_cast<BulletBody*>(entity->body)->bulletBody;
        // An inverse mass of 0 marks a static body; its twin gets mass 0 and so is static too.
        const btScalar mass = original->getInvMass() > 0 ? entity->GetMass() : 0;
        masses.push_back(mass);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, original->getCollisionShape(),
                                                      original->getLocalInertia());
        auto body = std::make_unique<btRigidBody>(info);
        btTransform pose = original->getWorldTransform();
        pose.setOrigin(pose.getOrigin() + offset);
        body->setWorldTransform(pose);
        body->setSleepingThresholds(BulletBody::SleepLinearSpeed, BulletBody::SleepAngularSpeed);
        world->addRigidBody(body.get());
        if (mass > 0)
            body->forceActivationState(ACTIVE_TAG);
        body->setDeactivationTime(0);
        bodies.push_back(std::move(body));
        return bodies.back().get();
    }
    // Takes ownership of the constraint and returns it with its own type. linked is the library's
    // switch to turn off collisions between the two connected bodies.
    template <class T> T* Add(std::unique_ptr<T> constraint, bool linked)
    {
        world->addConstraint(constraint.get(), linked);
        constraints.push_back(std::move(constraint));
        return static_cast<T*>(constraints.back().get());
    }
    // The same gravity force the engine hands its bodies before each step.
    void Gravity()
    {
        // Forces last for one step, so this has to run before each one. masses runs parallel to
        // bodies; a mass of 3 gets 3 * -25 = -75 N, and static twins are skipped.
        for (size_t i = 0; i < bodies.size(); ++i)
            if (masses[i] > 0)
                bodies[i]->applyCentralForce(btVector3(0, -25, 0) * masses[i]);
    }

private:
    // Borrowed: the world must outlive the twins, whose destructor still uses it.
    btDiscreteDynamicsWorld* world;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<btScalar> masses;
    std::vector<std::unique_ptr<btTypedConstraint>> constraints;
};

// The child's travel along the slider's axis as the two bodies stand now.
float Travel(btSliderConstraint* slider)
{
    slider->calculateTransforms(slider->getRigidBodyA().getCenterOfMassTransform(),
                                slider->getRigidBodyB().getCenterOfMassTransform());
    const btTransform& a = slider->getCalculatedTransformA();
    // The distance between the frame origins projected on frame A's x axis, the sliding axis. It
    // is the child's travel relative to the parent as long as the parent was given as body A.
    return float((slider->getCalculatedTransformB().getOrigin() - a.getOrigin()).dot(a.getBasis().getColumn(0)));
}

// A global frame, by hand: row 0 along the axis, row 3 the pivot; a hinge's axis is the library
// frame's z.
btTransform Frame(const Vec3& axis, const Vec3& pivot, bool hinge)
{
    Mat4 m;
    m.AlignToVector(axis, 0);
    m.rows[3] = Vec4(pivot.x, pivot.y, pivot.z, 1);
    // Moves the axis from x to z by shifting the three rows round in a cycle, which keeps the
    // frame right-handed; swapping two of them would mirror it.
    if (hinge)
        m = Mat4(m.rows[1], m.rows[2], m.rows[0], m.rows[3]);
    return BulletConvert::ToTransform(m);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and lifetime

TEST_F(JointTest, CreatorsGiveTheirKindsDefaultsAndLinks)
{
    struct Case
    {
        int32_t kind;
        bool parented;
        Vec3 limits;
    };
    // Defaults depend on the kind and, for a ball, on the parent: the first limit is 180 with one
    // and 0 without.
    const Case cases[] = {{Joint::HingeKind, true, Vec3(-180, 180, 0)}, {Joint::BallKind, true, Vec3(180, 0, 0)},
                          {Joint::BallKind, false, Vec3()},           {Joint::SliderKind, false, Vec3()},
                          {Joint::FixedKind, true, Vec3()},           {Joint::KinematicKind, false, Vec3()}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        Pivot* child = OffsetBox(1, Vec3(0, 5, 0));
        Pivot* parent = c.parented ? OffsetBox(1, Vec3(0, 6, 0)) : nullptr;
        Joint* joint = nullptr;
        switch (c.kind)
        {
        case Joint::HingeKind: joint = Joint::Hinge(0, 1, 0, 0, 0, 5, child, parent); break;
        case Joint::BallKind: joint = Joint::Ball(0, 1, 0, child, parent); break;
        case Joint::SliderKind: joint = Joint::Slider(0, 1, 0, 0, 0, 5, child, parent); break;
        case Joint::FixedKind: joint = Joint::Fixed(0, 1, 0, child, parent); break;
        default: joint = Joint::Kinematic(0, 1, 0, child); break;
        }
        ASSERT_NE(joint, nullptr);
        EXPECT_EQ(joint->kind, c.kind);
        EXPECT_EQ(joint->GetClass(), Object::JointClass);
        EXPECT_EQ(joint->GetClassName(), "Joint");
        EXPECT_EQ(joint->pivot, Vec3(0, 1, 0));
        // Given as (0, 0, 5), the pin is stored at unit length. The other creators take no pin.
        if (c.kind == Joint::HingeKind || c.kind == Joint::SliderKind)
        {
            EXPECT_EQ(joint->pin, Vec3(0, 0, 1));
        }
        EXPECT_FALSE(joint->MotorEnabled());
        EXPECT_FALSE(joint->LimitsEnabled());
        EXPECT_EQ(joint->GetMotorSpeed(), 10.0f);
        EXPECT_EQ(Limits(joint), c.limits);
        EXPECT_EQ(joint->GetAngle(), 0.0f);
        EXPECT_EQ(joint->Copy(), nullptr);
        EXPECT_EQ(joint->Instance(), nullptr);
        // A joint is listed with the world, the child and the parent if there is one, and its
        // release has to clear those links along with the library's constraints.
        EXPECT_EQ(*world->joints.begin(), joint);
        EXPECT_EQ(child->joints.count(joint), 1u);
        if (parent)
        {
            EXPECT_EQ(parent->joints.count(joint), 1u);
        }
        EXPECT_GT(ConstraintCount(), 0);
        joint->Release();
        EXPECT_TRUE(child->joints.empty());
        EXPECT_TRUE(world->joints.Empty());
        EXPECT_EQ(ConstraintCount(), 0);
    }
    Pivot* child = OffsetBox(1, Vec3());
    Joint* zero = Joint::Slider(0, 0, 0, 0, 0, 0, child, nullptr);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->pin, Vec3());
    zero->Release();
}

TEST_F(JointTest, CreatorsRefuseWhatTheLibraryCannotHoldAndLinkNothing)
{
    Pivot* child = OffsetBox(1, Vec3());
    Pivot* parent = OffsetBox(1, Vec3(0, 2, 0));
    // The order sets who belongs where: stranger is made while other is current and loose while
    // none is, before the fixture's world is put back.
    World* other = World::Create();
    Pivot* stranger = Pivot::Create();
    World::SetCurrent(nullptr);
    Pivot* loose = Pivot::Create();
    World::SetCurrent(world);
    // In order: no child, a fixed joint without a parent, a body joined to itself, a NaN pivot, an
    // infinite pin, a child and then a parent from another world, and an entity with no world.
    const std::function<Joint*()> cases[] = {
        [&] { return Joint::Hinge(0, 0, 0, 0, 1, 0, nullptr, parent); },
        [&] { return Joint::Fixed(0, 0, 0, child, nullptr); },
        [&] { return Joint::Ball(0, 0, 0, child, child); },
        [&] { return Joint::Ball(NaN, 0, 0, child, parent); },
        [&] { return Joint::Slider(0, 0, 0, 0, Infinity, 0, child, parent); },
        [&] { return Joint::Ball(0, 0, 0, stranger, nullptr); },
        [&] { return Joint::Hinge(0, 0, 0, 0, 1, 0, child, stranger); },
        [&] { return Joint::Kinematic(0, 0, 0, loose); },
    };
    int i = 0;
    for (const auto& create : cases)
    {
        SCOPED_TRACE(i++);
        PrintCapture capture;
        EXPECT_EQ(create(), nullptr);
        World::SetCurrent(world);
        EXPECT_EQ(Errors(capture), std::vector<std::string>{"Error: Joint error"});
        EXPECT_TRUE(child->joints.empty() && parent->joints.empty() && stranger->joints.empty());
        EXPECT_TRUE(world->joints.Empty() && other->joints.Empty());
    }
    // A worldless kinematic entity: the world with the simulation is the one current.
    World::SetCurrent(other);
    Joint* there = Joint::Kinematic(0, 0, 0, stranger);
    ASSERT_NE(there, nullptr);
    there->Release();
    stranger->Release();
    loose->Release();
    other->Release();
    World::SetCurrent(world);
}

TEST_F(JointTest, DeletingEitherEntityEndsTheJointAndFreesTheOther)
{
    for (bool parentGoes : {false, true})
    {
        SCOPED_TRACE(parentGoes);
        Pivot* child = Rod(1, Vec3(0, 5, 0));
        Pivot* parent = Make(Shape::Box(), 0, Vec3(0, 6, 0));
        Joint* joint = Joint::Ball(0, 5, 0, child, parent);
        ASSERT_NE(joint, nullptr);
        // A script's reference does not keep it: the joint ends with its entity.
        joint->AddRef();
        Drop(parentGoes ? parent : child);
        Entity* kept = parentGoes ? child : parent;
        EXPECT_TRUE(kept->joints.empty());
        EXPECT_TRUE(world->joints.Empty());
        EXPECT_EQ(ConstraintCount(), 0);
        // A parent that goes must free the child to fall: ten steps under a gravity of 25 cover 25
        // * 55 / 3600 = 0.38 m, above the 0.3 asked for. Where the child goes, the static parent
        // has no motion to show.
        if (parentGoes)
        {
            const float y = Origin(child).y;
            Step(10);
            EXPECT_LT(Origin(child).y, y - 0.3f);
        }
        Drop(kept);
    }
}

TEST_F(JointTest, ClearingOrDestroyingTheWorldEndsJointedPairsInEitherOrder)
{
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        World* scene = World::Create();
        auto box = [](float mass, float y)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetShape(Shape::Box());
            pivot->GetShape()->Release();
            pivot->SetPosition(0, y, 0, true);
            pivot->SetMass(mass);
            return pivot;
        };
        Pivot* a = box(1, 0);
        Pivot* b = box(0, 2);
        Pivot* c = box(1, 4);
        // Child made first in one joint, parent made first in the other.
        ASSERT_NE(Joint::Hinge(0, 1, 0, 1, 0, 0, a, b), nullptr);
        ASSERT_NE(Joint::Fixed(0, 3, 0, a, c), nullptr);
        ASSERT_NE(Joint::Kinematic(0, 3, 0, c), nullptr);
        World::SetCurrent(world);
        if (round < 2)
        {
            scene->Clear(true);
            scene->Release();
        }
        else
        {
            // With deletion suspended the simulation goes before the entities and joints.
            GCSuspendScope suspend;
            scene->Release();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Against the library's own constraints in the same scene

TEST_F(JointTest, JointsMoveAsTheLibrarysConstraintsBuiltByHand)
{
    // The order matters: the code below picks the kind with comparisons such as variant <=
    // MotorHinge, so a variant must stay within its group.
    enum Variant
    {
        FreeHinge,
        LimitedHinge,
        MotorHinge,
        FreeSlider,
        LimitedSlider,
        MotorSlider,
        FreeBall,
        LimitedBall,
        FixedJoint
    };
    const btVector3 offset(100, 0, 0);
    for (bool staticParent : {false, true})
        for (int variant = FreeHinge; variant <= FixedJoint; ++variant)
        {
            SCOPED_TRACE(std::to_string(variant) + (staticParent ? " static parent" : " dynamic parent"));
            Pivot* parent = OffsetBox(staticParent ? 0 : 3, Vec3(0, 10, 0));
            parent->SetRotation(0, 20, 0, true);
            Pivot* child = OffsetBox(1, Vec3(0.5f, 9, 0.2f));
            child->SetRotation(10, 0, 5, true);
            // A falling pair would leave the scale at which single precision holds 1e-4.
            if (!staticParent)
            {
                parent->SetGravityMode(false);
                child->SetGravityMode(false);
            }
            const Vec3 pivot(0.2f, 9.5f, 0.1f);
            const Vec3 pin = Vec3(1, 0.2f, 0.3f).Normalize();
            Joint* joint = nullptr;
            if (variant <= MotorHinge)
                joint = Joint::Hinge(pivot.x, pivot.y, pivot.z, pin.x, pin.y, pin.z, child, parent);
            else if (variant <= MotorSlider)
                joint = Joint::Slider(pivot.x, pivot.y, pivot.z, pin.x, pin.y, pin.z, child, parent);
            else if (variant <= LimitedBall)
                joint = Joint::Ball(pivot.x, pivot.y, pivot.z, child, parent);
            else
                joint = Joint::Fixed(pivot.x, pivot.y, pivot.z, child, parent);
            ASSERT_NE(joint, nullptr);

            // Made before the first step, while the engine's bodies still stand where the joint
            // was built; later the pairs would start from different poses.
            Twins twins(Simulation()->bulletWorld);
            btRigidBody* twinChild = twins.Of(child, offset);
            btRigidBody* twinParent = twins.Of(parent, offset);
            // Local frames from the unmoved poses: the offset's rounding stays out of them.
            const btTransform inChild = Library(child)->getWorldTransform().inverse();
            const btTransform inParent = Library(parent)->getWorldTransform().inverse();
            btHingeConstraint* hinge = nullptr;
            btSliderConstraint* slider = nullptr;
            if (variant <= MotorHinge)
            {
                const btTransform frame = Frame(pin, pivot, true);
                // The child is body A here, whereas the slider below takes the parent as A. The
                // order decides the sign of the reading, which has to agree with the joint's
                // GetAngle at the end.
                hinge = twins.Add(std::make_unique<btHingeConstraint>(*twinChild, *twinParent, inChild * frame,
                                                                      inParent * frame),
                                  true);
                if (variant == LimitedHinge)
                {
                    // Not at the start's angle, where the offset's rounding would choose whether the limit holds.
                    joint->SetLimits(-10, 90);
                    joint->EnableLimits();
                    // Softness 0.9, bias 0.3 and relaxation 0: the last acts as the bounce at the
                    // stop, so the hinge comes to rest there without rebounding.
                    hinge->setLimit(Math::Radians(-10), Math::Radians(90), 0.9f, 0.3f, 0);
                }
                if (variant == MotorHinge)
                {
                    // The twin's motor is not set here, because its speed follows from its angle
                    // and is worked out before each step.
                    joint->SetAngle(30);
                    joint->EnableMotor();
                }
            }
            else if (variant <= MotorSlider)
            {
                const btTransform frame = Frame(pin, pivot, false);
                slider = twins.Add(std::make_unique<btSliderConstraint>(*twinParent, *twinChild, inParent * frame,
                                                                        inChild * frame, true),
                                   true);
                if (variant == LimitedSlider)
                {
                    joint->SetLimits(-0.1f, 0.2f);
                    joint->EnableLimits();
                    slider->setLowerLinLimit(-0.1f);
                    slider->setUpperLinLimit(0.2f);
                }
                if (variant == MotorSlider)
                {
                    joint->SetAngle(0.5f);
                    joint->EnableMotor();
                    slider->setPoweredLinMotor(true);
                    slider->setMaxLinMotorForce(1000);
                }
            }
            else if (variant <= LimitedBall)
            {
                // The ball's frame has its x axis pointing from the pivot to the child, since the
                // cone measures swing away from x and twist about it.
                const Vec3 towards = (Origin(child) - pivot).Normalize();
                const btTransform frame = Frame(towards, pivot, false);
                if (variant == FreeBall)
                    twins.Add(std::make_unique<btPoint2PointConstraint>(
                                  *twinChild, *twinParent, (inChild * frame).getOrigin(), (inParent * frame).getOrigin()),
                              true);
                else
                {
                    joint->SetLimits(30, 0);
                    joint->EnableLimits();
                    auto* cone = twins.Add(
                        std::make_unique<btConeTwistConstraint>(*twinChild, *twinParent, inChild * frame, inParent * frame),
                        true);
                    // Swing on both axes gets the joint's first limit, 30, and twist gets its
                    // second, 0.
                    cone->setLimit(Math::Radians(30), Math::Radians(30), 0);
                }
            }
            else
            {
                // The child's own origin and axes.
                const btTransform frame = BulletConvert::ToTransform(BodyOf(child)->GetBulletMatrix());
                auto* fixed = twins.Add(
                    std::make_unique<btFixedConstraint>(*twinChild, *twinParent, inChild * frame, inParent * frame), true);
                // Axes 0 to 2 are the linear ones and 3 to 5 the angular; all six take the
                // engine's error correction, so both pairs are pulled back together at the same
                // rate.
                for (int axis = 0; axis < 6; ++axis)
                    fixed->setParam(BT_CONSTRAINT_STOP_ERP, BulletJoint::FixedStopERP, axis);
            }

            float worstApart = 0, worstTurn = 0;
            float twinAngle = 0, twinTravel = 0;
            float twinRaw = hinge ? float(hinge->getHingeAngle()) : 0;
            for (int i = 0; i < 300; ++i)
            {
                // The same sideways push on both pairs, and the motors' velocities from each one's reading.
                const Vec3 push(std::sin(i * 0.05f) * 8, 0, std::cos(i * 0.07f) * 6);
                child->AddForce(push, true);
                twinChild->applyCentralForce(BulletConvert::ToVector(push));
                // With a dynamic parent, gravity was switched off on the engine's pair, so the
                // twins get none either.
                if (staticParent)
                    twins.Gravity();
                // The speed that would close the gap within one step of 1/60 s, capped at 10
                // degrees a second: at 0 the gap of 30 asks for 1800 and gets 10, at 29.9 it asks
                // for 6. The last argument is an impulse, hence a torque of 1.0e6 divided by 60.
                if (hinge && variant == MotorHinge)
                    hinge->enableAngularMotor(
                        true, Math::Radians(std::clamp((30 - twinAngle) * 60, -10.0f, 10.0f)), 1.0e6f / 60);
                if (slider && variant == MotorSlider)
                    slider->setTargetLinMotorVelocity(std::clamp((0.5f - twinTravel) * 60, -10.0f, 10.0f));
                Step();
                if (slider)
                    twinTravel = Travel(slider);
                if (hinge)
                {
                    // The library's angle wraps at half a turn. remainder takes the shorter way
                    // round, so going from 179 to -179 degrees counts as +2 and not -358, and the
                    // sum can pass 180.
                    const float raw = float(hinge->getHingeAngle());
                    twinAngle += Math::Degrees(std::remainder(raw - twinRaw, 2 * float(M_PI)));
                    twinRaw = raw;
                }
                const btTransform ours = Library(child)->getWorldTransform();
                const btTransform theirs = twinChild->getWorldTransform();
                const float apart = (ours.getOrigin() + offset - theirs.getOrigin()).length();
                const float turn = TurnBetween(ours.getRotation(), theirs.getRotation());
                worstApart = std::max(worstApart, apart);
                worstTurn = std::max(worstTurn, turn);
            }
            // Single precision at 100 units from the origin rounds positions by 1e-5: the pairs
            // drift apart by that much in chaotic swings and at limits that start engaged.
            EXPECT_LT(worstApart, 2e-3f);
            EXPECT_LT(worstTurn, 0.5f);
            if (hinge)
            {
                EXPECT_NEAR(joint->GetAngle(), twinAngle, 0.1f);
            }
            if (slider)
            {
                EXPECT_NEAR(joint->GetAngle(), twinTravel, 2e-3f);
            }
            // 300 steps are 5 s, enough for 50 degrees at 10 a second, so the motor has arrived at
            // 30 and must hold there.
            if (variant == MotorHinge)
            {
                EXPECT_NEAR(joint->GetAngle(), 30, 0.5f);
            }
            joint->Release();
            Drop(child);
            Drop(parent);
        }
}

// ---------------------------------------------------------------------------------------------
// Closed forms

TEST_F(JointTest, HingeReadsItsTurnInTheEnginesSenseContinuouslyAndDrivesItsMotor)
{
    // A bar about a vertical pin through its centre: gravity does not turn it.
    Pivot* bar = Make(Shape::Box(0, 0, 0, 0, 0, 0, 1, 0.2f, 0.2f), 1, Vec3(0, 5, 0));
    Joint* hinge = Joint::Hinge(0, 5, 0, 0, 1, 0, bar);
    ASSERT_NE(hinge, nullptr);
    // A positive yaw turns +z toward +x.
    bar->SetRotation(0, 30, 0, true);
    EXPECT_GT(Transform::Vector(0, 0, 1, bar->mat, Mat4()).x, 0.4f);
    Step();
    EXPECT_NEAR(hinge->GetAngle(), 30, 0.1f);
    bar->SetRotation(0, 0, 0, true);
    // More than the 2 s of rest after which the library lets a body sleep; the checks on waking
    // need a sleeping bar.
    Step(130);
    ASSERT_FALSE(bar->Active());

    // The target alone wakes nothing; the motor turns at its speed.
    hinge->SetAngle(30);
    // The field holds the target, while GetAngle reports the measured turn.
    EXPECT_EQ(static_cast<BulletJoint*>(hinge)->angle, 30.0f);
    EXPECT_FALSE(bar->Active());
    hinge->EnableMotor();
    EXPECT_TRUE(hinge->MotorEnabled());
    EXPECT_TRUE(bar->Active());
    const float start = hinge->GetAngle();
    Step(60);
    EXPECT_NEAR(hinge->GetAngle() - start, 10, 0.2f);
    hinge->SetMotorSpeed(90);
    const float before = hinge->GetAngle();
    Step(6);
    EXPECT_NEAR(hinge->GetAngle() - before, 9, 0.18f);
    Step(30);
    // About 11 degrees were left, a matter of 8 steps, so the rest of the 30 shows that the motor
    // stops at its target.
    EXPECT_NEAR(hinge->GetAngle(), 30, 0.5f);

    // Past half a turn the reading goes on.
    hinge->SetMotorSpeed(720);
    hinge->SetAngle(400);
    // 370 degrees at 720 a second need about 31 steps. The result must read 400 and not 40, so
    // whole turns are counted.
    Step(50);
    EXPECT_NEAR(hinge->GetAngle(), 400, 0.5f);
    hinge->SetAngle(-400);
    Step(130);
    EXPECT_NEAR(hinge->GetAngle(), -400, 0.5f);
}

TEST_F(JointTest, HingeLimitsAreEngineAnglesOfAnyRange)
{
    struct Case
    {
        float lower, upper, torque;
    };
    // The torque's sign picks the end that is tested. The third range is wider than one turn,
    // which the library's wrapped angle cannot express by itself.
    for (const Case& c : {Case{0, 90, 50}, Case{0, 90, -50}, Case{-270, 270, 50}})
    {
        SCOPED_TRACE(c.upper + c.torque);
        Pivot* bar = Make(Shape::Box(0, 0, 0, 0, 0, 0, 1, 0.2f, 0.2f), 100, Vec3(0, 5, 0));
        Joint* hinge = Joint::Hinge(0, 5, 0, 0, 1, 0, bar);
        hinge->SetLimits(c.lower, c.upper);
        hinge->EnableLimits();
        // Pushed against its end until it rests there.
        float lowest = 0, highest = 0;
        for (int i = 0; i < 160; ++i)
        {
            // AddTorque works in degrees, so 50 Nm is converted first. On an inertia of 100 * (1 +
            // 0.04) / 12 = 8.7 it turns the bar 270 degrees in about 77 steps, well before the
            // readings start at step 120.
            bar->AddTorque(Vec3(0, Math::Degrees(c.torque), 0), true);
            Step();
            if (i >= 120)
            {
                lowest = std::min(lowest, hinge->GetAngle());
                highest = std::max(highest, hinge->GetAngle());
            }
        }
        EXPECT_GE(lowest, c.lower - 0.5f);
        EXPECT_LE(highest, c.upper + 0.5f);
        EXPECT_NEAR(hinge->GetAngle(), c.torque > 0 ? c.upper : c.lower, 0.5f);
        // Targets are clamped into the limits while they are on.
        hinge->SetAngle(120 * (c.upper / 90));
        EXPECT_EQ(static_cast<BulletJoint*>(hinge)->angle, c.upper == 90 ? 90.0f : 270.0f);
        hinge->DisableLimits();
        hinge->SetAngle(120);
        EXPECT_EQ(static_cast<BulletJoint*>(hinge)->angle, 120.0f);
        hinge->Release();
        Drop(bar);
    }
}

TEST_F(JointTest, SliderTravelsAlongItsPinAndItsMotorPushesWithAThousandNewtons)
{
    Pivot* block = Make(Shape::Box(), 1, Vec3(0, 5, 0));
    Joint* slider = Joint::Slider(0, 5, 0, 1, 0, 0, block);
    ASSERT_NE(slider, nullptr);
    for (int i = 0; i < 30; ++i)
    {
        block->AddForce(Vec3(10, 30, -20), true);
        block->AddTorque(Vec3(500, 800, 300), true);
        Step();
    }
    const Vec3 p = Origin(block);
    EXPECT_NEAR(p.y, 5, 1e-3f);
    EXPECT_NEAR(p.z, 0, 1e-3f);
    // Half of a t squared with a = 10 N / 1 kg and t = 30 / 60 = 0.5 s gives 1.25 m. The y and z
    // forces, gravity and the torques must add nothing.
    EXPECT_NEAR(p.x, 0.5f * 10 * 0.25f, 0.05f);
    EXPECT_NEAR(slider->GetAngle(), p.x, 1e-4f);
    EXPECT_LT(TurnBetween(Library(block)->getWorldTransform().getRotation(), btQuaternion::getIdentity()), 0.1f);
    // Limits hold it.
    slider->SetLimits(-0.2f, 0.3f);
    // The block is already about 1.25 m out and still moving, so the limit has to bring it back to
    // 0.3 against the push as well as stop it there.
    slider->EnableLimits();
    for (int i = 0; i < 30; ++i)
    {
        block->AddForce(Vec3(100, 0, 0), true);
        Step();
    }
    EXPECT_NEAR(slider->GetAngle(), 0.3f, 0.01f);
    slider->Release();

    // On a vertical pin, held at its start by the motor against gravity: 5000 N down, 1000 up.
    Pivot* heavy = Make(Shape::Box(), 200, Vec3(5, 5, 0));
    Joint* lift = Joint::Slider(5, 5, 0, 0, 1, 0, heavy);
    lift->SetAngle(1);
    lift->EnableMotor();
    Step(30);
    // Gravity pulls with 200 * 25 = 5000 N and the motor lifts with at most 1000, leaving 4000 N
    // on 200 kg: 20 m/s downwards per second, so -10 after 0.5 s.
    EXPECT_NEAR(heavy->GetVelocity(true).y, -20 * 0.5f, 0.5f);
    lift->Release();
}

TEST_F(JointTest, BallSwingsAsAPendulumAndItsLimitsHoldSwingAndTwist)
{
    // A 1 m rod from a ball at its top, let go at 1 degree: a physical pendulum.
    Pivot* rod = Rod(1, Vec3(0, 5, 0));
    // Position and rotation together swing the rod about its top, which stays at (0, 5, 0);
    // setting one alone would start the ball pulled apart.
    rod->SetPosition(std::sin(Math::Radians(1)) * 0.5f, 5 - std::cos(Math::Radians(1)) * 0.5f, 0, true);
    rod->SetRotation(0, 0, 1, true);
    Joint* ball = Joint::Ball(0, 5, 0, rod);
    ASSERT_NE(ball, nullptr);
    ball->EnableMotor();
    EXPECT_FALSE(ball->MotorEnabled());
    std::vector<float> crossings;
    float last = float(Library(rod)->getCenterOfMassPosition().x());
    for (int i = 1; i <= 140; ++i)
    {
        Step();
        const float x = float(Library(rod)->getCenterOfMassPosition().x());
        // Finds the crossing between two samples by a straight line: from 0.002 to -0.001 it lies
        // 2/3 into the step. Without that, the times would be good to no better than 1/60 s.
        if ((x < 0) != (last < 0))
            crossings.push_back((i - 1 + last / (last - x)) / 60.0f);
        last = x;
    }
    ASSERT_GE(crossings.size(), 3u);
    // About the pivot: a 0.1 x 1 x 0.1 box, centre 0.5 below.
    const float inertia = (1 + 0.01f) / 12 + 0.25f;
    // Inertia is (1 + 0.01) / 12 about the centre plus 0.5 squared for the shift to the pivot,
    // 0.334 in total; the restoring factor is 25 * 0.5 = 12.5. That makes a period of about 1.03
    // s, and from the first crossing to the third is one whole period.
    const float period = 2 * float(M_PI) * std::sqrt(inertia / (25 * 0.5f));
    EXPECT_NEAR(crossings[2] - crossings[0], period, period * 0.01f);
    ball->Release();
    Drop(rod);

    for (bool defaults : {false, true})
    {
        SCOPED_TRACE(defaults);
        Pivot* frame = Make(Shape::Box(0, 0, 0, 0, 0, 0, 0.2f, 0.2f, 0.2f), 0, Vec3(0, 5.2f, 0));
        Pivot* arm = Rod(1, Vec3(0, 5, 0));
        Joint* limited = Joint::Ball(0, 5, 0, arm, frame);
        if (!defaults)
            limited->SetLimits(30, 0);
        limited->EnableLimits();
        float swing = 0, twist = 0;
        for (int i = 0; i < 120; ++i)
        {
            // Twice the rod's weight of 25 N, pushing sideways: left free it would settle near
            // atan 2 = 63 degrees, well past both the 30 limit and the 45 checked.
            arm->AddForce(Vec3(50, 0, 0), true);
            Step();
            const btQuaternion q = Library(arm)->getWorldTransform().getRotation();
            const btVector3 down = quatRotate(q, btVector3(0, -1, 0));
            // The angle between the rod's own down and the world's. The clamp keeps a cosine
            // rounded to just above 1 from giving NaN.
            swing = std::max(swing, Math::Degrees(std::acos(std::clamp(float(-down.y()), -1.0f, 1.0f))));
            // The turn about the rod's own axis.
            btQuaternion about(0, q.y(), 0, q.w());
            // Keeping y and w alone leaves the part of the rotation about y; atan2 needs no unit
            // length, so it is not normalised.
            twist = std::max(twist, std::abs(Math::Degrees(2 * std::atan2(float(about.y()), float(about.w())))));
        }
        EXPECT_TRUE(defaults ? swing > 45 : swing <= 32.5f) << swing;
        EXPECT_LE(twist, 0.5f);
        limited->Release();
        Drop(arm);
        Drop(frame);
    }
}

TEST_F(JointTest, FixedJointKeepsTheBuildTimePoseOnAMovedTurnedParent)
{
    Pivot* parent = OffsetBox(2, Vec3(0, 5, 0));
    parent->SetRotation(15, 30, 45, true);
    parent->SetGravityMode(false);
    Pivot* child = OffsetBox(1, Vec3(1, 6, 0.5f));
    child->SetRotation(0, 0, 60, true);
    child->SetGravityMode(false);
    // The pivot (9, 9, 9) is far from both bodies and must make no difference: the joint keeps the
    // relative pose they have at this moment.
    Joint* fixed = Joint::Fixed(9, 9, 9, child, parent);
    ASSERT_NE(fixed, nullptr);
    const btTransform relative =
        Library(parent)->getWorldTransform().inverse() * Library(child)->getWorldTransform();
    for (int i = 0; i < 300; ++i)
    {
        parent->AddForce(Vec3(std::sin(i * 0.1f) * 3, 1, 0), true);
        if (i < 60)
            parent->AddTorque(Vec3(0, 0, Math::Degrees(0.5f)), true);
        Step();
        const btTransform now = Library(parent)->getWorldTransform().inverse() * Library(child)->getWorldTransform();
        ASSERT_NEAR((now.getOrigin() - relative.getOrigin()).length(), 0, 1e-3f) << i;
        ASSERT_LT(TurnBetween(now.getRotation(), relative.getRotation()), 0.1f) << i;
    }
    // It really turned about z.
    EXPECT_GT(TurnBetween(Library(parent)->getWorldTransform().getRotation(), btQuaternion::getIdentity()), 60);
    fixed->Release();
}

TEST_F(JointTest, KinematicJointHoldsThenHeadsForItsTarget)
{
    for (float mass : {1.0f, 1000.0f})
    {
        SCOPED_TRACE(mass);
        Pivot* body = OffsetBox(mass, Vec3(0, 5, 0));
        body->SetRotation(0, 40, 0, true);
        // The point given is stored as the joint's pivot, yet the body must hold where it stands
        // and not move to (7, 7, 7).
        Joint* grip = Joint::Kinematic(7, 7, 7, body);
        ASSERT_NE(grip, nullptr);
        EXPECT_EQ(grip->pivot, Vec3(7, 7, 7));
        const Mat4 start = BodyOf(body)->GetBulletMatrix();
        Step(120);
        EXPECT_NEAR((Origin(body) - start.GetTranslation()).Length(), 0, 1e-3f);

        auto* joint = static_cast<BulletJoint*>(grip);
        Mat4 goal = start;
        goal.rows[0] = goal.rows[0] * 2;
        goal.rows[3] = Vec4(0.1f, 5, 0, 1);
        // The second argument blends from the present target to the goal: 0 leaves it, 0.5 takes x
        // from 0 halfway to 0.1, 1 takes the goal whole.
        grip->SetTargetMatrix(goal, 0);
        EXPECT_EQ(joint->target.GetTranslation(), start.GetTranslation());
        grip->SetTargetMatrix(goal, 0.5f);
        EXPECT_NEAR(joint->target.GetTranslation().x, 0.05f, 1e-5f);
        grip->SetTargetMatrix(goal, 1);
        EXPECT_EQ(joint->target.GetTranslation(), Vec3(0.1f, 5, 0));
        EXPECT_NEAR(joint->target.rows[0].xyz().Length(), 1, 1e-5f);
        Step(3);
        EXPECT_NEAR((Origin(body) - Vec3(0.1f, 5, 0)).Length(), 0, 1e-3f);
        EXPECT_LT(TurnBetween(Library(body)->getWorldTransform().getRotation(),
                              BulletConvert::ToTransform(start).getRotation()),
                  0.1f);

        goal.rows[3] = Vec4(100.1f, 5, 0, 1);
        grip->SetTargetMatrix(goal, 1);
        Step(6);
        // The goal is 100 m off, so the joint pulls at its cap: 0.1 s at 1000 m/s per second gives
        // 100 m/s. Both masses must reach the same speed, so the cap is on acceleration and not on
        // force.
        EXPECT_NEAR(body->GetVelocity(true).x, 1000 * 0.1f, 5);
        grip->Release();
        Drop(body);
    }
    // Other kinds keep no target.
    Pivot* other = OffsetBox(1, Vec3(0, 5, 0));
    Joint* hinge = Joint::Hinge(0, 5, 0, 0, 1, 0, other);
    const Mat4 kept = static_cast<BulletJoint*>(hinge)->target;
    hinge->SetTargetMatrix(Mat4().MakeTranslation(1, 2, 3), 1);
    EXPECT_EQ(static_cast<BulletJoint*>(hinge)->target, kept);
    hinge->Release();
}

TEST_F(JointTest, MovingAStaticParentWakesItsChildAndWakingLeavesMasslessBodiesBe)
{
    Pivot* frame = Make(Shape::Box(), 0, Vec3(0, 6, 0));
    Pivot* door = Rod(1, Vec3(0, 5, 0));
    Joint* hinge = Joint::Hinge(0, 5, 0, 1, 0, 0, door, frame);
    // 150 steps are 2.5 s, past the library's 2 s of rest, so the door sleeps before the wake is
    // tried.
    Step(150);
    ASSERT_FALSE(door->Active());
    const int state = Library(frame)->getActivationState();
    static_cast<BulletJoint*>(hinge)->WakeBodies();
    EXPECT_TRUE(door->Active());
    EXPECT_EQ(Library(frame)->getActivationState(), state);
    Step(150);
    ASSERT_FALSE(door->Active());
    frame->SetPosition(0, 6.5f, 0, true);
    EXPECT_TRUE(door->Active());
    hinge->Release();
}

TEST_F(JointTest, RemadeLibraryBodiesKeepTheJointsPivotAndAngle)
{
    Pivot* frame = Make(Shape::Box(), 0, Vec3(0, 6, 0));
    Pivot* door = OffsetBox(1, Vec3(0, 5, 0));
    Joint* hinge = Joint::Hinge(0, 5, 0, 0, 1, 0, door, frame);
    // The door's own point at the pivot.
    const Vec3 local = Transform::Point(0, 5, 0, Mat4(), BodyOf(door)->GetBulletMatrix());
    door->Turn(0, 15, 0, true);
    Step();
    const float angle = hinge->GetAngle();
    EXPECT_NEAR(angle, 15, 0.1f);
    // A new shape moves the centre of mass; a new scale re-makes the library body.
    door->SetShape(Shape::Box(-0.4f, 0.3f, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f));
    door->GetShape()->Release();
    // Checked before any step: the exchange itself must carry the angle over to the last bit.
    EXPECT_EQ(hinge->GetAngle(), angle);
    Step(10);
    door->SetScale(1.5f);
    Step(10);
    // local was taken in the door's space before the turn; carried back through its present pose
    // it must still land on the pivot.
    const Vec3 there = Transform::Point(local, BodyOf(door)->GetBulletMatrix(), Mat4());
    EXPECT_NEAR((there - Vec3(0, 5, 0)).Length(), 0, 1e-3f);
    EXPECT_NEAR(hinge->GetAngle(), angle, 0.5f);
    hinge->Release();
}

TEST_F(JointTest, ACharacterParentHoldsByItsControllerUntilItLeavesOrDies)
{
    Ground();
    for (bool dies : {false, true})
    {
        SCOPED_TRACE(dies);
        Pivot* holder = Character(Vec3(0, 0, 0));
        Pivot* lamp = Rod(1, Vec3(0, 3, 0));
        Joint* ball = Joint::Ball(0, 3, 0, lamp, holder);
        ASSERT_NE(ball, nullptr);
        Step(10);
        EXPECT_NEAR(Origin(lamp).y, 2.5f, 1e-2f);
        if (dies)
        {
            // The joint ends with it, and the lamp falls.
            Drop(holder);
            EXPECT_TRUE(lamp->joints.empty());
            Step(5);
            // Five steps of free fall cover 25 * 15 / 3600 = 0.10 m, from 2.5 to just under 2.4.
            EXPECT_LT(Origin(lamp).y, 2.4f);
        }
        else
        {
            // The joint hangs on the entity's own body from the next step.
            holder->SetPhysicsMode(Entity::RigidBodyPhysics);
            // The mode change takes the constraint out at once while the joint object lives on;
            // the steps that follow build a new one.
            EXPECT_EQ(ConstraintCount(), 0);
            Step(10);
            EXPECT_EQ(lamp->joints.count(ball), 1u);
            EXPECT_GT(ConstraintCount(), 0);
            ball->Release();
            Drop(holder);
        }
        Drop(lamp);
    }
}

TEST_F(JointTest, NonFiniteInputsAreIgnoredWithAWarning)
{
    Pivot* body = OffsetBox(1, Vec3(0, 5, 0));
    Joint* hinge = Joint::Hinge(0, 5, 0, 0, 1, 0, body);
    Joint* grip = Joint::Kinematic(0, 5, 0, OffsetBox(1, Vec3(3, 5, 0)));
    Mat4 flat;
    // A zero row is finite but has no direction, so no rotation can be made from it.
    flat.rows[0] = Vec4(0, 0, 0, 0);
    const std::function<void()> cases[] = {
        [&] { hinge->SetLimits(NaN, 1); },
        [&] { hinge->SetLimits(0, Infinity); },
        [&] { hinge->SetAngle(NaN); },
        [&] { hinge->SetMotorSpeed(-Infinity); },
        [&] { grip->SetTargetMatrix(Mat4().MakeTranslation(NaN, 0, 0), 1); },
        [&] { grip->SetTargetMatrix(Mat4(), NaN); },
        [&] { grip->SetTargetMatrix(flat, 1); },
    };
    int i = 0;
    for (const auto& call : cases)
    {
        SCOPED_TRACE(i++);
        PrintCapture capture;
        call();
        ASSERT_EQ(Errors(capture).size(), 1u);
        EXPECT_EQ(Errors(capture)[0].rfind("Warning: Joint ignored a non-finite ", 0), 0u);
    }
    EXPECT_EQ(Limits(hinge), Vec3(-180, 180, 0));
    EXPECT_EQ(hinge->GetMotorSpeed(), 10.0f);
    Step(5);
    // One NaN let through would have spread into the pose during the steps.
    EXPECT_TRUE(BulletConvert::IsFinite(BodyOf(body)->GetBulletMatrix()));
    hinge->Release();
    grip->Release();
}

// ---------------------------------------------------------------------------------------------
// Scripts

TEST_F(JointTest, ScriptsMakeJointsThatTheyHoldAndDriveThem)
{
    ASSERT_TRUE(Interpreter::ExecuteString("door = Pivot:Create() door:SetPosition(0, 5, 0, true)"));
    Entity* door = world->entities.Front();
    door->SetShape(Shape::Box());
    door->GetShape()->Release();
    door->SetMass(1);
    ASSERT_TRUE(Interpreter::ExecuteString("hinge = Joint:Hinge(0, 5, 0, 0, 0, 5, door)"));
    EXPECT_EQ(Eval("tolua.type(hinge)"), "Joint");
    // The creator's reference is the script's.
    EXPECT_EQ(Eval("hinge:GetRefCount()"), "1");
    EXPECT_EQ(Eval("hinge:GetClassName()"), "Joint");
    EXPECT_EQ(Eval("tolua.type(hinge:GetLimits())"), "Vec2");
    EXPECT_EQ(Eval("hinge:GetLimits().x .. ' ' .. hinge:GetLimits().y"), "-180 180");
    EXPECT_EQ(Eval("hinge:GetMotorSpeed()"), "10");
    // nil for the matrix raises a script error, which pcall turns into false.
    EXPECT_EQ(Eval("pcall(hinge.SetTargetMatrix, hinge, nil)"), "false");
    // A refused creator gives nil: a fixed joint needs a parent.
    EXPECT_EQ(Eval("tostring(Joint:Fixed(0, 5, 0, door))"), "nil");
    ASSERT_TRUE(Interpreter::ExecuteString("hinge:EnableLimits() hinge:SetLimits(0, 90) hinge:SetAngle(120) "
                                           "grip = Joint:Kinematic(1, 2, 3, door) "
                                           "grip:SetTargetMatrix(Mat4(), 1) grip:SetTargetMatrix(Mat4())"));
    EXPECT_EQ(Eval("hinge:LimitsEnabled()"), "true");
    EXPECT_EQ(Eval("hinge:GetLimits().y"), "90");
    EXPECT_EQ(Eval("tolua.type(grip)"), "Joint");
    // Joints go before the door, since releasing the door would end them and leave the script's
    // variables without their joints.
    ASSERT_TRUE(Interpreter::ExecuteString("grip:Release() hinge:Release() door:Release()"));
    EXPECT_TRUE(world->joints.Empty());
}
