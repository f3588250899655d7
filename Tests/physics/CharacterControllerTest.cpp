/*
 * Checks that an entity in character mode and the controller attached to it stay in agreement. The
 * tests set up pivots with the helpers inherited from PhysicsWorld, act through the entity or the
 * controller, then read the other side through ControllerOf or the charactercontroller pointer.
 * Many expectations are read straight after a call with no Step between, which pins down what
 * takes effect at once; jumping, falling and turning the entity are read after stepping. Angles
 * are in degrees.
 */
#include "PhysicsWorld.h"

#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

using namespace Tandrevel;

namespace
{

class CharacterControllerTest : public PhysicsWorld
{
};

} // namespace

// Follows one pivot into character mode and out again, with a copy made in between, so the world's
// controller list is seen holding one, two, one and no controllers.
TEST_F(CharacterControllerTest, CharacterModeMakesTheControllerAndOtherModesDropIt)
{
    Pivot* pivot = Make(Shape::Box(), 10, Vec3(1, 2, 3));
    pivot->SetPhysicsMode(Entity::CharacterPhysics);
    BulletCharacterController* controller = ControllerOf(pivot);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(pivot->GetMass(), 10.0f);
    // Zero inverse mass means Bullet does not move the body by forces or contacts, while the
    // entity still reports its mass of 10.
    EXPECT_EQ(BodyOf(pivot)->bulletBody->getInvMass(), 0.0f);
    EXPECT_EQ(pivot->GetCollisionType(), Collision::Character);
    EXPECT_EQ(controller->GetRadius(), 0.4f);
    EXPECT_EQ(controller->height, 1.8f);
    EXPECT_EQ(controller->GetStepHeight(), 0.51f);
    EXPECT_EQ(controller->GetCrouchHeight(), 1.2f);
    EXPECT_EQ(controller->GetMaxSlope(), 45.1f);
    EXPECT_EQ(controller->GetPosition(), Vec3(1, 2, 3));
    EXPECT_FALSE(controller->asleep);
    EXPECT_EQ(world->charactercontrollers.Front(), controller);

    // The entity's shape is the full cylinder; the others span the Part's heights.
    EXPECT_EQ(pivot->GetShape(), controller->shapes[CharacterController::FullShape]);
    // One expected cylinder: its radius and its lowest and highest y, measured from the entity's
    // position at the feet.
    struct Extent
    {
        CharacterController::ShapeIndex shape;
        float radius, bottom, top;
    };
    // The standing body starts at the step height of 0.51, and the narrower foot shape, 0.9 of the
    // radius, fills the space from 0 up to it. The crouched body has no such gap and reaches down
    // to 0.
    for (const Extent& e : {Extent{CharacterController::BodyShape, 0.4f, 0.51f, 1.8f},
                            Extent{CharacterController::CrouchedBodyShape, 0.4f, 0, 1.2f},
                            Extent{CharacterController::FullShape, 0.4f, 0, 1.8f},
                            Extent{CharacterController::CrouchedFullShape, 0.4f, 0, 1.2f},
                            Extent{CharacterController::FootShape, 0.36f, 0, 0.51f}})
    {
        SCOPED_TRACE(int(e.shape));
        const Shape* shape = controller->shapes[size_t(e.shape)];
        EXPECT_EQ(shape->kind, Shape::CharacterKind);
        // One side is read on x and the opposite one on z, so a cylinder that is off centre or not
        // round fails.
        EXPECT_NEAR(shape->aabb.min.x, -e.radius, 1e-5f);
        EXPECT_NEAR(shape->aabb.max.z, e.radius, 1e-5f);
        EXPECT_NEAR(shape->aabb.min.y, e.bottom, 1e-5f);
        EXPECT_NEAR(shape->aabb.max.y, e.top, 1e-5f);
    }

    // A copy walks with a controller of its own, first in the list.
    auto* copy = static_cast<Pivot*>(pivot->Copy(true, true));
    entities.push_back(copy);
    ASSERT_NE(copy->charactercontroller, nullptr);
    EXPECT_NE(copy->charactercontroller, controller);
    EXPECT_EQ(world->charactercontrollers.Front(), copy->charactercontroller);

    // The mass kept through character mode must come back to the body: 10 gives an inverse mass of
    // 0.1. The one controller still listed belongs to the copy.
    pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
    EXPECT_EQ(pivot->charactercontroller, nullptr);
    EXPECT_EQ(pivot->body->mass, 10.0f);
    EXPECT_FLOAT_EQ(BodyOf(pivot)->bulletBody->getInvMass(), 0.1f);
    EXPECT_EQ(world->charactercontrollers.Size(), 1u);
    copy->SetPhysicsMode(0);
    EXPECT_EQ(copy->charactercontroller, nullptr);
    EXPECT_TRUE(world->charactercontrollers.Empty());
}

// The controller takes its heading when the mode is set, so yaw and angle are given first. A yaw
// of -120 with an angle of 10 gives a heading of -130.
TEST_F(CharacterControllerTest, TheHeadingComesFromTheEntitysYawLessItsAngle)
{
    for (float yaw : {0.0f, 30.0f, -120.0f})
        for (float offset : {0.0f, 10.0f})
        {
            SCOPED_TRACE(testing::Message() << yaw << " " << offset);
            Pivot* pivot = Pivot::Create();
            entities.push_back(pivot);
            pivot->SetRotation(0, yaw, 0);
            pivot->SetCharacterControllerAngle(offset);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            EXPECT_NEAR(Math::DeltaAngle(pivot->charactercontroller->angle, yaw - offset), 0, 1e-3f);
        }
}

// The character operations reach the controller in character mode only; forces and velocities
// act on the body in modes 1 and 3.
TEST_F(CharacterControllerTest, EntityOperationsReachTheControllerInCharacterModeOnly)
{
    for (int32_t mode = 0; mode <= 3; ++mode)
    {
        SCOPED_TRACE(mode);
        // A fresh pair is made for each mode and no step is run, so every value below is the
        // direct result of the calls.
        Pivot* pivot = Make(Shape::Box(), 2, Vec3(0, 5, 0), Collision::Prop, mode);
        Pivot* target = Make(nullptr, 0, Vec3(3, 0, 0));
        pivot->SetRotation(0, 90, 0);
        const bool character = mode == Entity::CharacterPhysics;
        EXPECT_EQ(pivot->charactercontroller != nullptr, character);
        pivot->SetInput(0, 0, 0, 0, true);
        EXPECT_EQ(pivot->GetCrouched(), character);
        // False even for the character at height 5 with no ground made, as no step has run yet.
        EXPECT_FALSE(pivot->GetAirborne());
        // This world's navigation mesh is empty: no point lies on it.
        EXPECT_FALSE(pivot->GoToPoint(1, 0, 1));
        EXPECT_FALSE(pivot->Follow(target));
        // Following nothing already, a null target changes nothing.
        EXPECT_EQ(pivot->Follow(nullptr), character);
        pivot->Stop();
        // For a character the force becomes velocity at once, divided by the mass: 4 / 2 = 2 along
        // x. The body's own force stays zero.
        pivot->AddForce(Vec3(4, 0, 0), true);
        if (character)
        {
            EXPECT_EQ(BodyOf(pivot)->force, Vec3());
            EXPECT_EQ(pivot->GetVelocity(true), Vec3(2, 0, 0));
            // The entity is still turned to yaw 90, so its local z axis points along global x and
            // the 2 moves from x to z.
            const Vec3 local = pivot->GetVelocity(false);
            EXPECT_NEAR(local.x, 0, 1e-5f);
            EXPECT_NEAR(local.z, 2, 1e-5f);
        }
        else
            EXPECT_EQ(BodyOf(pivot)->force, mode == 0 ? Vec3() : Vec3(4, 0, 0));
    }
}

// A sleeping controller wakes for real input only; a jump waits for the step that uses it.
TEST_F(CharacterControllerTest, InputWakesASleepingController)
{
    struct Case
    {
        const char* name;
        float angle, move, jump;
        bool crouch, wakes;
    };
    // The turn has a threshold: 0.05 leaves the controller asleep and 0.06 wakes it. Crouching
    // does not wake it, yet the crouched flag must still be stored.
    for (const Case& c : {Case{"nothing", 0, 0, 0, false, false}, Case{"turn 0.05", 0.05f, 0, 0, false, false},
                          Case{"crouch", 0, 0, 0, true, false}, Case{"jump 0.02", 0, 0, 0.02f, false, true},
                          Case{"turn 0.06", 0.06f, 0, 0, false, true}, Case{"move", 0, 0.02f, 0, false, true}})
    {
        SCOPED_TRACE(c.name);
        Pivot* pivot = Character(Vec3());
        CharacterController* controller = pivot->charactercontroller;
        // Put to sleep by hand, so that the input below is the one thing that can wake it.
        controller->Sleep();
        pivot->SetInput(c.angle, c.move, 0, c.jump, c.crouch);
        EXPECT_EQ(controller->asleep, !c.wakes);
        EXPECT_EQ(controller->crouched, c.crouch);
    }
    // A jump waits for the step whatever input follows it, and is taken once.
    Pivot* pivot = Character(Vec3(20, 0, 0));
    // The second call passes a jump of 0, which must not wipe out the 5 still waiting.
    pivot->SetInput(0, 0, 0, 5);
    pivot->SetInput(0, 0, 0, 0);
    EXPECT_EQ(pivot->charactercontroller->input.y, 5.0f);
    // There is no ground here, so each step of 1/60 takes 25 / 60 off the speed: 4.583, then
    // 4.167. A jump taken twice would show 4.583 again on the second step.
    for (float expected : {5 - 25.0f / 60, 5 - 50.0f / 60})
    {
        Step();
        EXPECT_NEAR(ControllerOf(pivot)->velocity.y, expected, 1e-3f);
    }
}

// Moves reach the controller as the entity's new global place, with no blend from the old one:
// a parented entity's too, and one moved under a matrix lock.
TEST_F(CharacterControllerTest, MovesLeaveNoStreak)
{
    Ground();
    Pivot* character = Character(Vec3(0, 0, 0));
    Pivot* parent = Make(nullptr, 0, Vec3(5, 0, 0));
    character->SetInput(0, 3);
    // Walking first gives the controller differing positions from step to step, so a wrong blend
    // would show after the moves below.
    Step(5);
    // Sets the clock half a step past the last one, where a blend would put the entity about
    // midway between two places. After 5 steps that is 83.3 + 8.3, floored to 91 ms.
    const auto halfFrame = [&] { SetGameTime(base + uint32_t(std::floor(steps * 1000.0 / 60.0 + 1000.0 / 120.0))); };

    character->SetPosition(10, 0, 0);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(10, 0, 0));
    halfFrame();
    EXPECT_EQ(character->GetPosition(true), Vec3(10, 0, 0));

    character->Move(0, 0, 1);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(10, 0, 1));
    halfFrame();
    EXPECT_EQ(character->GetPosition(true), Vec3(10, 0, 1));

    // Row 3 of the matrix holds the translation, so this one places the entity at (-4, 0, 2).
    Mat4 m;
    m.rows[3] = Vec4(-4, 0, 2, 1);
    character->SetMatrix(m, true);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(-4, 0, 2));
    halfFrame();
    EXPECT_EQ(character->GetPosition(true), Vec3(-4, 0, 2));

    character->SetParent(parent, true);
    // A local position: the parent stands at x = 5, so the controller must receive 5 + 1 = 6.
    character->SetPosition(1, 0, 0, false);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(6, 0, 0));
    character->SetMatrix(m, true);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(-4, 0, 2));
    character->Move(1, 0, 0);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(-3, 0, 2));

    // The controller gets the new place while the lock is still held; the entity's own global
    // position is read after unlocking.
    character->LockMatrix();
    character->SetPosition(2, 0, 3, true);
    EXPECT_EQ(ControllerOf(character)->GetPosition(), Vec3(2, 0, 3));
    character->UnlockMatrix();
    halfFrame();
    EXPECT_EQ(character->GetPosition(true), Vec3(2, 0, 3));
}

// The link runs both ways, followTarget in the controller and followers in the target, and is set
// here by hand. The target is kept out of the entities list, so the Release below drops its last
// reference, and its deletion must clear the controller's pointer before it dangles.
TEST_F(CharacterControllerTest, DestroyingAFollowedEntityStopsItsFollowers)
{
    Pivot* character = Character(Vec3());
    Pivot* target = Pivot::Create();
    CharacterController* controller = character->charactercontroller;
    controller->followTarget = target;
    controller->navigating = true;
    target->followers.insert(controller);
    target->Release();
    EXPECT_EQ(controller->followTarget, nullptr);
    EXPECT_FALSE(controller->navigating);
}

// The debug view shows the full cylinder at the entity's feet, unturned: orange while the
// controller is awake, blue once it is frozen.
TEST_F(CharacterControllerTest, TheDebugViewDrawsTheFullCylinder)
{
    Pivot* character = Character(Vec3(1, 2, 3));
    character->SetRotation(0, 40, 0);
    CharacterController* controller = character->charactercontroller;
    Batch* batch = controller->shapes[CharacterController::FullShape]->BuildDebugModel(1)->batches[0];
    Camera* camera = Camera::Create();
    camera->debugphysics = true;
    for (bool frozen : {false, true})
    {
        SCOPED_TRACE(frozen);
        controller->frozen = frozen;
        // Emptied on each pass, so that the count of 1 and record 0 belong to the draw that
        // follows.
        batch->Clear();
        character->Draw(camera, false, false);
        ASSERT_EQ(batch->count, 1);
        const Mat4 record = batch->GetRecord(0);
        // The rotation part must be the identity although the entity is turned by 40 degrees.
        for (int32_t row = 0; row < 3; ++row)
            for (int32_t column = 0; column < 3; ++column)
                EXPECT_EQ(record.rows[row][column], row == column ? 1.0f : 0.0f);
        EXPECT_EQ(record.rows[3].xyz(), Vec3(1, 2, 3));
        // The colour travels in the fourth column of the matrix, one component in each row.
        EXPECT_EQ(Vec4(record.rows[0].w, record.rows[1].w, record.rows[2].w, record.rows[3].w),
                  frozen ? Vec4(0.5f, 0.5f, 1, 1) : Vec4(1, 0.5f, 0, 0));
    }
    batch->Clear();
    camera->Release();
}

// The entity faces the controller's heading, turned further by its own angle.
TEST_F(CharacterControllerTest, TheEntityFacesTheHeadingTurnedByItsAngle)
{
    Ground();
    Pivot* character = Character(Vec3());
    character->SetCharacterControllerAngle(10);
    // The input angle has the entity's own angle added to form the heading, 80 + 10 = 90, and the
    // entity then faces 90 + 10 = 100. The heading changes at once; the entity's matrix is read
    // after stepping.
    character->SetInput(80, 0);
    EXPECT_EQ(character->charactercontroller->angle, 90.0f);
    Step(2);
    const Vec4 forward = character->GetMatrix(true).rows[2];
    EXPECT_NEAR(forward.x, Math::Sin(100.0f), 1e-4f);
    EXPECT_NEAR(forward.y, 0, 1e-4f);
    EXPECT_NEAR(forward.z, Math::Cos(100.0f), 1e-4f);
}

// The setters change the numbers the movement uses and rebuild no cylinder; a turn through the
// controller sets the heading and the entity's rotation without a transform update of its own.
TEST_F(CharacterControllerTest, SettersRebuildNoCylinderAndATurnSetsTheHeading)
{
    Pivot* character = Character(Vec3(1, 0, 2));
    CharacterController* controller = character->charactercontroller;
    // A copy of the box taken before the setters run, to compare with afterwards.
    const AABB full = controller->shapes[CharacterController::FullShape]->aabb;
    controller->SetRadius(1);
    controller->SetHeight(3);
    controller->SetCrouchHeight(2);
    controller->SetStepHeight(0.3f);
    controller->SetMaxSlope(30);
    EXPECT_EQ(controller->GetRadius(), 1.0f);
    EXPECT_EQ(controller->GetCurrentHeight(), 3.0f);
    EXPECT_EQ(controller->GetCrouchHeight(), 2.0f);
    EXPECT_EQ(controller->GetStepHeight(), 0.3f);
    EXPECT_EQ(controller->GetMaxSlope(), 30.0f);
    EXPECT_EQ(controller->shapes[CharacterController::FullShape]->aabb.max, full.max);
    EXPECT_EQ(character->GetShape(), controller->shapes[CharacterController::FullShape]);

    controller->SetRotation(0, 90, 0, true);
    EXPECT_EQ(controller->angle, 90.0f);
    EXPECT_NEAR(character->GetRotation(false).y, 90, 1e-4f);
    // The turn must leave no matrix lock behind, and the two checks below show that it neither
    // moves the entity nor counts as motion.
    EXPECT_EQ(character->lockcount, 0);
    EXPECT_EQ(character->GetPosition(true), Vec3(1, 0, 2));
    EXPECT_EQ(ControllerOf(character)->GetRawVelocity(true), Vec3());
}
