/*
 * Checks that an entity, its engine body and the library body under that stay in step when the
 * physics mode, shape, transform, parent or world changes. Tests build pivots with the fixture's
 * Make, which puts them on the fixture's entities list, change one side and then compare the
 * layers. A pivot from Make that a hook, a parent or the world will release is popped off that
 * list. Several checks run straight after the change, with no Step between, so they also require
 * that the change is passed on at once.
 */
#include "PhysicsWorld.h"

#include "EngineError.h"
#include "core/Transform.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

using namespace Tandrevel;

namespace
{

class EntityPhysicsTest : public PhysicsWorld
{
};

} // namespace

TEST_F(EntityPhysicsTest, PhysicsModesKeepTheEntitysMassAndShape)
{
    Pivot* pivot = Make(Shape::Box(), 10, Vec3());
    for (int mode : {4, -1})
    {
        EXPECT_EQ(EngineError([&] { pivot->SetPhysicsMode(mode); }), "Error: Invalid physics mode.") << mode;
        EXPECT_EQ(pivot->GetPhysicsMode(), Entity::RigidBodyPhysics);
    }
    pivot->SetPhysicsMode(Entity::CharacterPhysics);
    EXPECT_EQ(pivot->GetMass(), 10.0f);
    // Character mode takes the body out of the simulation by giving it mass 0, while the entity
    // goes on reporting 10; leaving the mode puts 10 back on the body.
    EXPECT_EQ(pivot->body->mass, 0.0f);
    EXPECT_EQ(pivot->GetVelocity(), Vec3());
    // The controller gives the entity its cylinder; the body keeps the box.
    ASSERT_NE(pivot->charactercontroller, nullptr);
    EXPECT_EQ(pivot->GetShape(), pivot->charactercontroller->shapes[CharacterController::FullShape]);
    EXPECT_NE(pivot->body->shape, pivot->GetShape());
    // A shape given while held out of the simulation reaches the body with mode 1.
    Shape* sphere = Shape::Sphere();
    pivot->SetShape(sphere);
    sphere->Release();
    EXPECT_NE(pivot->body->shape, sphere);
    pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
    EXPECT_EQ(pivot->charactercontroller, nullptr);
    EXPECT_EQ(pivot->body->mass, 10.0f);
    EXPECT_EQ(pivot->body->shape, sphere);
    EXPECT_FLOAT_EQ(BodyOf(pivot)->bulletBody->getInvMass(), 0.1f);
}

TEST_F(EntityPhysicsTest, TransformsMoveAndRescaleTheBodyAndItsBoxCountsGlobally)
{
    Pivot* pivot = Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2), 1, Vec3());
    pivot->SetPosition(5, 6, 7, true);
    EXPECT_EQ(BodyOf(pivot)->GetBulletMatrix().GetTranslation(), Vec3(5, 6, 7));
    pivot->SetScale(2);
    EXPECT_EQ(pivot->body->scale, Vec3(2, 2, 2));
    btVector3 low, high;
    BodyOf(pivot)->bulletBody->getCollisionShape()->getAabb(btTransform::getIdentity(), low, high);
    // A 2 m box at scale 2 reaches 4 / 2 = 2 from its centre. getAabb includes the collision
    // margin, hence the wider tolerance.
    EXPECT_NEAR(high.x(), 2, 0.05f);
    const AABB box = pivot->GetAABB(Entity::GlobalAABB);
    // Half the scaled box is 2, so around (5, 6, 7) the lowest x is 5 - 2 = 3 and the highest y is
    // 6 + 2 = 8.
    EXPECT_NEAR(box.min.x, 3, 1e-4f);
    EXPECT_NEAR(box.max.y, 8, 1e-4f);

    // A turn reads the scale back from the matrix in other last bits: no change for the body,
    // whose collision is not rebuilt. A real change still reaches it.
    const btCollisionShape* collision = BodyOf(pivot)->bulletBody->getCollisionShape();
    for (int step = 1; step <= 36; ++step)
    {
        pivot->SetRotation(float(step) * 7, float(step) * 13, float(step) * 3);
        EXPECT_EQ(pivot->body->scale, Vec3(2, 2, 2)) << step;
    }
    // The same pointer as before the 36 turns shows that no rebuild took place.
    EXPECT_EQ(BodyOf(pivot)->bulletBody->getCollisionShape(), collision);
    pivot->SetScale(2.5f);
    EXPECT_NEAR(pivot->body->scale.y, 2.5f, 1e-5f);
}

TEST_F(EntityPhysicsTest, BodiesTakeEveryScaleTheirMatricesGiveBetweenMoves)
{
    // A child's rows change with its parent's scale and turn while the child itself only moves;
    // the body with a library body (static) and the one without follow alike.
    Pivot* held = Make(Shape::Box(), 0, Vec3(1, 0, 0));
    Pivot* bare = Make(nullptr, 0, Vec3(2, 0, 0));
    ASSERT_NE(BodyOf(held)->bulletBody, nullptr);
    ASSERT_EQ(BodyOf(bare)->bulletBody, nullptr);
    // Not one of the fixture's entities: the children go back to the fixture before it goes.
    Pivot* parent = Pivot::Create();
    held->SetParent(parent, true);
    bare->SetParent(parent, true);
    // The steps build on one another in this order, so a move of the children meets whatever scale
    // and turn the parent has by then. The name goes into the failure message.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"children moved", [&] {
             held->SetPosition(3, 0, 0);
             bare->SetPosition(4, 0, 0);
         }},
        {"parent scaled", [&] { parent->SetScale(2, 3, 4); }},
        {"children moved again", [&] {
             held->SetPosition(5, 1, 0);
             bare->SetPosition(6, 1, 0);
         }},
        {"parent moved", [&] { parent->SetPosition(-1, 2, 7); }},
        {"child scaled", [&] {
             held->SetScale(0.5f);
             bare->SetScale(0.25f);
         }},
        {"parent turned", [&] { parent->SetRotation(30, 60, 90); }},
        {"children moved globally", [&] {
             held->SetPosition(1, 1, 1, true);
             bare->SetPosition(2, 2, 2, true);
         }},
        {"parent scaled back", [&] { parent->SetScale(1, 1, 1); }},
        {"children moved last", [&] {
             held->Move(1, 0, 0);
             bare->Move(0, 1, 0);
         }},
        {"matrix given", [&] {
             Mat4 m;
             m.MakeTransform(Vec3(1, 2, 3), Quat(Vec3(10, 20, 30)), Vec3(7, 8, 9));
             held->SetMatrix(m, true);
             bare->SetMatrix(m, true);
         }},
        {"children moved after the matrix", [&] {
             held->Translate(0, 0, 1);
             bare->Translate(0, 0, 2);
         }},
    };
    for (const auto& [name, change] : steps)
    {
        change();
        for (Pivot* pivot : {held, bare})
        {
            const Vec3 s = pivot->GetScale(true);
            // The tolerance is relative, as the scales run from below 1 up to 9: a scale of 8 may
            // be off by 8e-6.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(pivot->body->scale[i], s[i], std::fabs(s[i]) * 1e-6f) << name << " axis " << i;
        }
    }
    held->SetParent(nullptr, true);
    bare->SetParent(nullptr, true);
    parent->Release();
}

TEST_F(EntityPhysicsTest, AShapeGivenAfterPlacementCountsInTheGlobalBoxAtOnce)
{
    Pivot* pivot = Pivot::Create(nullptr);
    pivot->SetPosition(5, 6, 7, true);
    pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
    Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2);
    pivot->SetShape(box);
    AABB bounds = pivot->GetAABB(Entity::GlobalAABB);
    // No step has run since SetShape. The box reaches 1 from (5, 6, 7), so x starts at 5 - 1 = 4
    // and z ends at 7 + 1 = 8.
    EXPECT_NEAR(bounds.min.x, 4, 1e-4f);
    EXPECT_NEAR(bounds.max.z, 8, 1e-4f);
    pivot->SetShape(nullptr);
    bounds = pivot->GetAABB(Entity::GlobalAABB);
    EXPECT_EQ(bounds.min, Vec3(5, 6, 7));
    EXPECT_EQ(bounds.max, Vec3(5, 6, 7));

    // A shape given in character mode reaches the body, and the box, when the mode changes back.
    pivot->SetPhysicsMode(Entity::CharacterPhysics);
    pivot->SetShape(box);
    box->Release();
    pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
    bounds = pivot->GetAABB(Entity::GlobalAABB);
    EXPECT_NEAR(bounds.min.y, 5, 1e-4f);

    // Clearing lets the shape go, as a null shape does: the box shrinks to the entity's point and
    // only the test's own reference to the shape is left.
    box->AddRef();
    pivot->ClearShape();
    EXPECT_EQ(pivot->GetShape(), nullptr);
    // Reading the count is valid because of the AddRef above: the entity held the last other
    // reference, and clearing it would have freed the shape.
    EXPECT_EQ(box->GetRefCount(), 1);
    bounds = pivot->GetAABB(Entity::GlobalAABB);
    EXPECT_EQ(bounds.min, Vec3(5, 6, 7));
    EXPECT_EQ(bounds.max, Vec3(5, 6, 7));
    box->Release();
    pivot->Release();
}

TEST_F(EntityPhysicsTest, ChildrenWithMassKeepThePoseThePhysicsGivesThem)
{
    // Without gravity the child's travel comes from its velocity alone: 10 steps of 1/60 s at 6
    // m/s make about 1 m, hence the 0.9 checked at the end.
    world->SetGravity(0, 0, 0);
    Pivot* parent = Make(nullptr, 0, Vec3());
    Pivot* child = Make(Shape::Box(), 1, Vec3(0, 0, 0));
    child->SetParent(parent, true);
    entities.pop_back();
    child->SetVelocity(6, 0, 0);
    Step(10);
    const Vec3 before = child->GetPosition(true);
    // The parent jumps 5 up, yet the child's global position must match exactly, since a child
    // with mass follows the simulation and not its parent.
    parent->SetPosition(0, 5, 0, true);
    EXPECT_EQ(child->GetPosition(true), before);
    EXPECT_GT(before.x, 0.9f);
}

TEST_F(EntityPhysicsTest, WithoutABodyTheEntityAnswersDefaults)
{
    // An entity made while no world is current gets no body, the state the rest of the test needs.
    World::SetCurrent(nullptr);
    Pivot* loose = Pivot::Create();
    World::SetCurrent(world);
    loose->SetPosition(1, 2, 3, true);
    EXPECT_EQ(loose->body, nullptr);
    EXPECT_FALSE(loose->Active());
    EXPECT_EQ(loose->GetPhysicsMatrix().GetTranslation(), Vec3(1, 2, 3));
    EXPECT_EQ(loose->GetVelocity(), Vec3());
    EXPECT_EQ(loose->GetOmega(), Vec3());
    EXPECT_FALSE(loose->GetGravityMode());
    loose->AddForce(1, 2, 3);
    loose->Release();
}

TEST_F(EntityPhysicsTest, WorldUpdatesItsSimulationWithDeletionSuspendedAndDeletesItLast)
{
    // The hooks are plain function pointers and cannot capture, so they report through static
    // locals. Those outlive the test, which is why the count is reset.
    static int deletions = 0;
    static bool aliveAfterRelease = false;
    static World* owner = nullptr;
    static bool simulationAtDeletion = false;
    deletions = 0;
    owner = world;
    Pivot* pivot = Make(nullptr, 0, Vec3());
    entities.pop_back();
    pivot->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(+[](Object*) { ++deletions; }));
    pivot->AddHook(Entity::UpdatePhysicsHook, reinterpret_cast<void*>(+[](Object* entity) {
                       // Released in the middle of the step: the delete hook must not run until
                       // the update is over, so the count is still 0 here and 1 after Step.
                       entity->Release();
                       aliveAfterRelease = deletions == 0;
                   }));
    Step();
    EXPECT_TRUE(aliveAfterRelease);
    EXPECT_EQ(deletions, 1);
    // The world releases its entities while its simulation still exists.
    Pivot* last = Make(Shape::Box(), 1, Vec3());
    entities.pop_back();
    last->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(+[](Object*) {
                      simulationAtDeletion = owner->simulation != nullptr;
                  }));
    world->Release();
    world = World::Create();
    EXPECT_TRUE(simulationAtDeletion);
}
