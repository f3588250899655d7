#include "PhysicsWorld.h"

#include "physics/BulletDynamicsWorld.h"

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

#include <lua.hpp>

#include <cstdlib>
#include <map>

using namespace Tandrevel;

namespace
{

struct Touch
{
    Entity* self;
    Entity* other;
    Vec3 position;
    Vec3 normal;
    float speed;
};

std::vector<Touch> touches;

void OnCollision(Entity* self, Entity* other, float* p, float* n, float speed)
{
    touches.push_back({self, other, Vec3(p[0], p[1], p[2]), Vec3(n[0], n[1], n[2]), speed});
}

class DispatchTest : public PhysicsWorld
{
protected:
    void SetUp() override
    {
        PhysicsWorld::SetUp();
        touches.clear();
    }

    static void Listen(Entity* entity) { entity->AddHook(Entity::CollisionHook, reinterpret_cast<void*>(OnCollision)); }

    static size_t CountFor(Entity* self)
    {
        size_t n = 0;
        for (const Touch& touch : touches)
            n += touch.self == self;
        return n;
    }
};

} // namespace

TEST_F(DispatchTest, RestingBoxReportsFourPointsAStepWithNormalsSeenFromEachSide)
{
    Pivot* ground = Ground();
    Pivot* box = Make(Shape::Box(), 1, Vec3(0, 1.2f, 0));
    Listen(box);
    Listen(ground);
    float lastSpeed = 0;
    bool landed = false;
    for (int i = 0; i < 60 && !landed; ++i)
    {
        lastSpeed = -box->GetVelocity().y;
        Step();
        landed = !touches.empty();
    }
    ASSERT_TRUE(landed);
    // The first record carries the speed the box had after the step before.
    EXPECT_NEAR(touches.front().speed, lastSpeed, 1e-4f);
    for (const Touch& touch : touches)
    {
        const bool boxFirst = touch.self == box;
        EXPECT_EQ(touch.normal, boxFirst ? Vec3(0, 1, 0) : Vec3(0, -1, 0));
        EXPECT_EQ(touch.other, boxFirst ? ground : box);
    }
    Step(30);
    touches.clear();
    Step();
    ASSERT_TRUE(box->Active());
    EXPECT_EQ(CountFor(box), 4u);
    EXPECT_EQ(CountFor(ground), 4u);
    for (const Touch& touch : touches)
        EXPECT_LT(std::fabs(touch.speed), 0.05f);
    // The restitution and friction the contact pass chose are on the points.
    btCollisionDispatcher* dispatcher = static_cast<btCollisionDispatcher*>(Simulation()->bulletWorld->getDispatcher());
    ASSERT_GT(dispatcher->getNumManifolds(), 0);
    const btManifoldPoint& point = dispatcher->getManifoldByIndexInternal(0)->getContactPoint(0);
    EXPECT_FLOAT_EQ(point.m_combinedRestitution, 0.16f);
    EXPECT_FLOAT_EQ(point.m_combinedFriction, 0.9f);
    // Asleep, the pair reports nothing.
    Step(300);
    ASSERT_FALSE(box->Active());
    touches.clear();
    Step();
    EXPECT_TRUE(touches.empty());
}

TEST_F(DispatchTest, ResponsesDecideWhatRestsAndWhatFalls)
{
    struct Case
    {
        int32_t ground, box;
        bool rests;
    };
    const Case cases[] = {{Collision::Scene, Collision::Prop, true},        {Collision::Prop, Collision::Prop, true},
                          {Collision::Scene, Collision::Debris, true},      {Collision::Prop, Collision::Projectile, true},
                          {Collision::Scene, Collision::LineOfSight, true},  {Collision::Scene, Collision::Scene, false},
                          {Collision::Debris, Collision::Debris, false},    {Collision::None, Collision::Prop, false},
                          {Collision::Scene, 150, false},                   {40, 41, true}};
    driver->SetCollisionResponse(40, 41, 7);
    float x = 0;
    std::vector<std::pair<Pivot*, bool>> boxes;
    for (const Case& c : cases)
    {
        Make(Shape::Box(0, 0, 0, 0, 0, 0, 4, 1, 4), 0, Vec3(x, -0.5f, 0), c.ground);
        boxes.emplace_back(Make(Shape::Box(), 1, Vec3(x, 1, 0), c.box), c.rests);
        x += 10;
    }
    Step(120);
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i].first->GetPosition(true).y > 0.4f, boxes[i].second) << i;

    driver->SetCollisionResponse(Collision::Scene, Collision::Scene, Collision::Collide);
    Make(Shape::Box(0, 0, 0, 0, 0, 0, 4, 1, 4), 0, Vec3(0, -0.5f, 20), Collision::Scene);
    Pivot* scene = Make(Shape::Box(), 1, Vec3(0, 1, 20), Collision::Scene);
    Step(120);
    EXPECT_NEAR(scene->GetPosition(true).y, 0.5f, 0.01f);
}

TEST_F(DispatchTest, TriggerReportsEveryStepOfTheOverlapAndLetsThrough)
{
    world->SetGravity(0, 0, 0);
    driver->SetCollisionResponse(Collision::Prop, Collision::Trigger, Collision::Trigger);
    Pivot* trigger = Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2), 0, Vec3(), Collision::Trigger);
    Pivot* prop = Make(Shape::Box(), 1, Vec3(-3, 0, 0));
    Listen(trigger);
    prop->SetVelocity(6, 0, 0);
    std::vector<int> perStep;
    for (int i = 0; i < 60; ++i)
    {
        touches.clear();
        Step();
        perStep.push_back(int(CountFor(trigger)));
        for (const Touch& touch : touches)
        {
            EXPECT_EQ(touch.position, Vec3());
            EXPECT_EQ(touch.normal, Vec3());
            EXPECT_EQ(touch.speed, 0);
        }
    }
    const auto first = std::find(perStep.begin(), perStep.end(), 1);
    ASSERT_NE(first, perStep.end());
    const auto last = std::find(first, perStep.end(), 0);
    EXPECT_NEAR(double(last - first), 30, 1);
    EXPECT_TRUE(std::all_of(last, perStep.end(), [](int n) { return n == 0; }));
    EXPECT_NEAR(prop->GetVelocity().x, 6, 1e-4f);
}

// A character's controller records its own touches: the library gives it none.
TEST_F(DispatchTest, HiddenAndCharacterEntitiesTakeNoContacts)
{
    Pivot* ground = Ground();
    Pivot* parent = Make(nullptr, 0, Vec3(0, 5, 0));
    Pivot* hidden = Make(Shape::Box(), 1, Vec3(0, 1, 0));
    hidden->SetParent(parent, true);
    // The parent's reference is the child's only one now.
    entities.pop_back();
    parent->Hide();
    Pivot* character = Make(Shape::Box(), 1, Vec3(5, 1, 0));
    character->SetPhysicsMode(Entity::CharacterPhysics);
    EXPECT_EQ(character->GetMass(), 1.0f);
    Listen(hidden);
    Listen(character);
    Step(60);
    EXPECT_FALSE(touches.empty());
    for (const Touch& touch : touches)
    {
        EXPECT_EQ(touch.self, character);
        EXPECT_EQ(touch.other, ground);
        EXPECT_NEAR(std::fabs(touch.normal.y), 1, 1e-5f);
    }
    EXPECT_LT(hidden->GetPosition(true).y, -1.0f);
    EXPECT_NEAR(character->GetPosition(true).y, 0, 1e-4f);
}

namespace
{

// Drops a reference from inside a script, as a script does with a reference it holds.
int ReleaseEntity(lua_State*)
{
    if (Object* object = Interpreter::ToObject(1))
        object->Release();
    return 0;
}

int deletions = 0;
void CountDeletion(Object*)
{
    ++deletions;
}

} // namespace

TEST_F(DispatchTest, ScriptsGetTheRecordsNormalAndMayDropTheirEntity)
{
    folder.Write("Scripts/Logged.lua",
                 "function Script:Collision(other, position, normal, speed)\n"
                 "  table.insert(log, string.format('%g', normal.y))\n"
                 "end\n"
                 "function Script:UpdatePhysics() table.insert(steps, 'script') end\n");
    folder.Write("Scripts/Dropped.lua", "function Script:Collision() if not dropped then dropped = true "
                                        "release(self.entity) end end\n");
    Interpreter::ExecuteString("log = {} steps = {}");
    lua_register(Interpreter::L, "release", ReleaseEntity);
    Pivot* ground = Ground();
    Pivot* box = Make(Shape::Box(), 1, Vec3(0, 0.5f, 0));
    ASSERT_TRUE(ground->SetScript("Scripts/Logged.lua"));
    ASSERT_TRUE(box->SetScript("Scripts/Logged.lua"));
    box->AddHook(Entity::UpdatePhysicsHook, reinterpret_cast<void*>(+[](Object*) {
                     Interpreter::ExecuteString("table.insert(steps, 'hook')");
                 }));
    Step();
    // Each entity's script function, then its hooks.
    EXPECT_EQ(Eval("table.concat(steps, ' ')"), "script hook script");
    const int records = std::stoi(Eval("#log"));
    EXPECT_EQ(records, 8);
    // Both scripts of a record get its normal, as seen from its first body.
    for (int i = 1; i < records; i += 2)
    {
        EXPECT_EQ(std::fabs(std::stof(Eval("log[" + std::to_string(i) + "]"))), 1.0f);
        EXPECT_EQ(Eval("log[" + std::to_string(i) + "]"), Eval("log[" + std::to_string(i + 1) + "]"));
    }

    // The entity whose function drops its last reference is deleted after the world's update.
    Pivot* doomed = Make(Shape::Box(), 1, Vec3(5, 0.5f, 0));
    entities.pop_back();
    ASSERT_TRUE(doomed->SetScript("Scripts/Dropped.lua"));
    doomed->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(CountDeletion));
    deletions = 0;
    const size_t count = world->bodies.size();
    Step(3);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(world->bodies.size(), count - 1);
    Step(2);
}

// A "Collision" function that ends the other entity's life and resumes deletion as often as the
// world's update suspended it would have the other entity destroyed under the dispatch, which reads
// it next: a script's resume ends only its own suspensions, so this one is the depth error. In a
// process of its own: before, the sanitizer ended it.
TEST_F(DispatchTest, ACollisionFunctionCannotEndTheUpdatesSuspension)
{
    folder.Write("Scripts/Ender.lua",
                 "function Script:Collision(other) other:Release() System:GCResume() System:GCSuspend() end\n");
    Ground();
    Pivot* box = Make(Shape::Box(), 1, Vec3(0, 0.5f, 0));
    ASSERT_TRUE(box->SetScript("Scripts/Ender.lua"));
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Step(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Error: System garbage collection depth error\\.\n");
}

TEST_F(DispatchTest, ACallThatGivesAnotherEntityAHookReachesItsLaterRecords)
{
    // Four bodies apart in the air with gravity off: no contact of their own. Records are then
    // handed to dispatch in a known order: the first reaches a hook that makes the third entity
    // listen, which then hears the second record, though it had no hook when the step began.
    world->SetGravity(0, 0, 0);
    static Pivot* later = nullptr;
    Pivot* caller = Make(Shape::Box(), 1, Vec3(0, 10, 0));
    Pivot* first = Make(Shape::Box(), 1, Vec3(10, 10, 0));
    later = Make(Shape::Box(), 1, Vec3(20, 10, 0));
    Pivot* second = Make(Shape::Box(), 1, Vec3(30, 10, 0));
    caller->AddHook(Entity::CollisionHook, reinterpret_cast<void*>(+[](Entity*, Entity*, float*, float*, float) {
                        if (!later->hooks)
                            Listen(later);
                    }));
    Step();
    ASSERT_EQ(driver->collisionCounts[0], 0);
    driver->AddCollision(caller->body, first->body, Vec3(), Vec3(0, 1, 0), 0, 0);
    driver->AddCollision(later->body, second->body, Vec3(), Vec3(0, 1, 0), 0, 0);
    Simulation()->DispatchCollisions();
    EXPECT_EQ(CountFor(later), 1u);
    // Without calls, records of entities without functions or hooks reach nothing.
    touches.clear();
    driver->collisionCounts.fill(0);
    later->RemoveHook(Entity::CollisionHook, reinterpret_cast<void*>(OnCollision));
    Step();
    driver->AddCollision(later->body, second->body, Vec3(), Vec3(0, 1, 0), 0, 0);
    Simulation()->DispatchCollisions();
    EXPECT_TRUE(touches.empty());
}
