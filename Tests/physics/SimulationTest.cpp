#include "PhysicsWorld.h"

#include "EngineError.h"
#include "ScriptTest.h"

#include "assets/Surface.h"
#include "physics/BulletShape.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

using namespace Tandrevel;

namespace
{

class SimulationTest : public PhysicsWorld
{
};

int stepsSeen = 0;
void CountStep(Object*)
{
    ++stepsSeen;
}

} // namespace

// A second world whose first update is at game time t; the fixture's world stays current after.
class OtherWorld
{
public:
    World* world;
    BulletSimulation* simulation;
    explicit OtherWorld(uint32_t t) : world(World::Create()), simulation(static_cast<BulletSimulation*>(world->simulation))
    {
        Update(t);
    }
    ~OtherWorld() { world->Release(); }
    void Update(uint32_t t)
    {
        SimulationTest::SetClock(t);
        world->Update();
    }
};

TEST_F(SimulationTest, FixedStepsFromTheGameClock)
{
    struct Case
    {
        uint32_t advance;
        int32_t steps;
        double carried;
    };
    // 2000 / (1000 / 60) is just below 120 in double arithmetic.
    const Case cases[] = {{50, 3, 0}, {40, 2, 6.666666666666664}, {2000, 119, 16.666666666666515}};
    uint32_t t = 20000;
    for (const Case& c : cases)
    {
        OtherWorld other(t);
        EXPECT_EQ(other.simulation->stepCounter, -1);
        EXPECT_EQ(other.simulation->lastUpdateTime, double(t));
        other.Update(t + c.advance);
        EXPECT_EQ(other.simulation->stepCounter + 1, c.steps) << c.advance;
        EXPECT_NEAR(t + c.advance - other.simulation->lastUpdateTime, c.carried, 1e-9) << c.advance;
        if (c.advance == 2000)
        {
            // The 120th step runs once any further time passes.
            other.Update(t + c.advance + 1);
            EXPECT_EQ(other.simulation->stepCounter + 1, 120);
            // A clock set back takes no step until it passes the old time again.
            other.Update(t);
            other.Update(t + c.advance + 16);
            EXPECT_EQ(other.simulation->stepCounter + 1, 120);
            other.Update(t + c.advance + 20);
            EXPECT_EQ(other.simulation->stepCounter + 1, 121);
        }
        t += 10000;
    }
    World::SetCurrent(world);
    EXPECT_EQ(world->GetMaxPhysicsThreads(), 1);
    for (int32_t n : {0, 2, 9})
    {
        world->SetPhysicsThreadCount(n);
        EXPECT_EQ(world->GetPhysicsThreadCount(), 1) << n;
    }
    // The simulation writes no file, and says so.
    EXPECT_FALSE(world->SerializePhysics("scene.bin"));
    EXPECT_FALSE(std::filesystem::exists("scene.bin"));
}

namespace
{

// The current world's SerializePhysics, for scripts.
int Serialize(lua_State* state)
{
    lua_pushboolean(state, World::GetCurrent()->SerializePhysics("scene.bin"));
    return 1;
}

} // namespace

TEST_F(SimulationTest, SerializePhysicsRefusesSandboxedScripts)
{
    // A script's UpdatePhysics function, run by the step, asks for the scene; so does a plain
    // script call. Each call's answer is logged.
    folder.Write("Scripts/Serializing.lua",
                 "function Script:UpdatePhysics() table.insert(answers, tostring(serialize())) end\n");
    lua_register(Interpreter::L, "serialize", Serialize);
    Interpreter::ExecuteString("answers = {}");
    Pivot* pivot = Make(nullptr, 0, Vec3());
    ASSERT_TRUE(pivot->SetScript("Scripts/Serializing.lua"));
    for (const bool sandboxed : {true, false})
    {
        SandboxMode = sandboxed;
        Interpreter::ExecuteString("answers = {}");
        Step();
        Interpreter::ExecuteString("table.insert(answers, tostring(serialize()))");
        // No simulation writes a file yet: refused or not, no call reports one written.
        EXPECT_EQ(Eval("table.concat(answers, ' ')"), "false false") << sandboxed;
        EXPECT_FALSE(world->SerializePhysics("scene.bin")) << sandboxed;
        EXPECT_FALSE(std::filesystem::exists("scene.bin")) << sandboxed;
    }
    SandboxMode = true;
}

TEST_F(SimulationTest, UnstartedClockTakesNoStep)
{
    OtherWorld other(0);
    other.Update(0);
    EXPECT_EQ(other.simulation->lastUpdateTime, 0);
    EXPECT_EQ(other.simulation->stepCounter, -1);
    World::SetCurrent(world);
}

TEST_F(SimulationTest, WrapOfTheMillisecondClockCostsNoStep)
{
    // Game time is a 32-bit millisecond count: a step's worth past its wrap is one step.
    OtherWorld other(0xfffffff8u);
    other.Update(0x0000000au);
    EXPECT_EQ(other.simulation->stepCounter, 0);
    other.Update(0x0000001bu);
    EXPECT_EQ(other.simulation->stepCounter, 1);
    World::SetCurrent(world);
}

TEST_F(SimulationTest, UpdatePhysicsRunsBeforeEachStepAndListsOnlyCallers)
{
    Pivot* hooked = Make(nullptr, 0, Vec3());
    Pivot* idle = Make(nullptr, 0, Vec3());
    hooked->AddHook(Entity::UpdatePhysicsHook, reinterpret_cast<void*>(CountStep));
    EXPECT_TRUE(idle->inupdatephysics);
    stepsSeen = 0;
    Step(3);
    EXPECT_EQ(stepsSeen, 3);
    EXPECT_FALSE(idle->inupdatephysics);
    EXPECT_TRUE(hooked->inupdatephysics);
}

TEST_F(SimulationTest, BlendsMovedEntitiesBetweenTheLastTwoSteps)
{
    world->SetGravity(0, 0, 0);
    Pivot* pivot = Make(Shape::Box(), 1, Vec3());
    pivot->SetVelocity(6, 0, 0);
    Step(2);
    const float previous = BodyOf(pivot)->previousMatrix.GetTranslation().x;
    const float current = BodyOf(pivot)->currentMatrix.GetTranslation().x;
    EXPECT_NEAR(current - previous, 0.1f, 1e-5f);
    // Half a step later the entity is shown halfway; the body has not moved.
    SetGameTime(uint32_t(std::lround(Simulation()->lastUpdateTime + 1000.0 / 120.0)));
    const double t = (Simulation()->GetTime() - Simulation()->lastUpdateTime) * 60 / 1000;
    EXPECT_NEAR(t, 0.5, 0.04);
    EXPECT_NEAR(pivot->GetPosition(true).x, previous + (current - previous) * float(t), 1e-5f);
    EXPECT_EQ(BodyOf(pivot)->currentMatrix.GetTranslation().x, current);
    // SetMatrix leaves no streak: both poses are the new one.
    pivot->SetPosition(10, 0, 0, true);
    EXPECT_EQ(BodyOf(pivot)->previousMatrix.GetTranslation().x, 10);
    EXPECT_EQ(BodyOf(pivot)->currentMatrix.GetTranslation().x, 10);
}

TEST_F(SimulationTest, ForcesActForExactlyTheNextStep)
{
    world->SetGravity(0, -9.8f, 0);
    Pivot* pivot = Make(Shape::Box(), 2, Vec3(0, 100, 0));
    Step();
    float v0 = pivot->GetVelocity().y;
    pivot->AddForce(0, 10, 0);
    pivot->AddForce(0, 10, 0);
    Step();
    float v1 = pivot->GetVelocity().y;
    EXPECT_NEAR(v1 - v0, 0.2f * 0.016666668f, 1e-5f);
    Step();
    EXPECT_NEAR(pivot->GetVelocity().y - v1, -9.8f * 0.016666668f, 1e-5f);
    // SetForce replaces what was added.
    v1 = pivot->GetVelocity().y;
    pivot->AddForce(0, 100, 0);
    pivot->body->SetForce(Vec3(0, 19.6f, 0));
    Step();
    EXPECT_NEAR(pivot->GetVelocity().y, v1, 1e-5f);
}

TEST_F(SimulationTest, TorquesPointForcesAndDrives)
{
    world->SetGravity(0, 0, 0);
    Pivot* box = Make(Shape::Box(), 1, Vec3());
    box->AddTorque(90, 0, 0);
    Step();
    EXPECT_NEAR(box->GetOmega().x, 0.15708f, 1e-4f);
    EXPECT_NEAR(BodyOf(box)->omega.x, 9.0f, 1e-3f);

    struct Case
    {
        Vec3 point;
        bool global;
        Vec3 omega;
    };
    const Case cases[] = {{Vec3(1, 0, 0), true, Vec3(0, -6, 0)}, {Vec3(), true, Vec3()}, {Vec3(1, 0, 0), false, Vec3(0, -6, 0)}};
    float x = 10;
    for (const Case& c : cases)
    {
        Pivot* pivot = Make(Shape::Box(), 1, Vec3(x, 0, 0));
        x += 10;
        pivot->AddPointForce(Vec3(0, 0, 60), c.global ? c.point + pivot->GetPosition(true) : c.point, c.global);
        Step();
        EXPECT_NEAR(pivot->GetVelocity().z, 1, 1e-4f);
        EXPECT_NEAR(pivot->GetOmega().y, c.omega.y, 1e-3f);
    }

    Pivot* driven = Make(Shape::Box(), 1, Vec3(0, 0, 50));
    driven->PhysicsSetPosition(6, 0, 50, 0.5f);
    Step();
    EXPECT_NEAR(BodyOf(driven)->currentMatrix.GetTranslation().x, 3, 1e-4f);
    driven->PhysicsSetPosition(3, 0, 50, 0.5f);
    EXPECT_NEAR(driven->GetVelocity().Length(), 0, 1e-3f);

    Pivot* turned = Make(Shape::Box(), 1, Vec3(0, 0, 80));
    turned->PhysicsSetRotation(0, 40, 0, 0.5f);
    Step();
    const Quat left = Quat(Vec3(0, 40, 0)).Inverse().Multiply(BodyOf(turned)->currentRotation);
    EXPECT_NEAR(2 * std::acos(std::fabs(left.w)) * 180 / 3.14159265f, 20.9f, 0.3f);

    const Quat q(Vec3(10, 20, 30));
    EXPECT_EQ(Entity::CalcAverageOmega(q, q, 1), Vec3());
    EXPECT_EQ(Entity::CalcAverageOmega(q, Quat(-q.x, -q.y, -q.z, -q.w), 1), Vec3());
}

TEST_F(SimulationTest, BuoyancyFloatsAndDamps)
{
    world->SetWaterMode(true);
    world->SetWaterHeight(0);
    // Let go 0.1 above its float line, it settles there.
    Pivot* box = Make(Shape::Box(), 1, Vec3(0, -0.3f, 0));
    Pivot* above = Make(Shape::Box(), 1, Vec3(10, 50, 0));
    Pivot* empty = Make(nullptr, 1, Vec3(20, -1, 0));
    above->SetGravityMode(false);
    Step(600);
    EXPECT_NEAR(BodyOf(box)->currentMatrix.GetTranslation().y, -0.4f, 0.03f);
    EXPECT_EQ(above->GetPosition(true).y, 50.0f);
    EXPECT_TRUE(std::isfinite(empty->GetPosition(true).y));
    EXPECT_LT(empty->GetPosition(true).y, -1.0f);

    // A floating box given a speed keeps 0.995 of it per step, less the drag of its 0.9 under water.
    box->SetVelocity(1, 0, 0);
    Step(10);
    EXPECT_NEAR(box->GetVelocity().x, std::pow(0.995 * (1 - 0.995 * 0.9 / 60), 10), 1e-3);

    // Water mode off: nobody floats.
    world->SetWaterMode(false);
    Step(30);
    EXPECT_LT(BodyOf(box)->currentMatrix.GetTranslation().y, -0.8f);
}

// Each body floats where 0.9 of its volume is under water: the closed-form depth of a box, a
// sphere, a cylinder standing and lying, and two offset parts, let go 0.1 above it.
TEST_F(SimulationTest, BuoyancyBalancesAtTheDisplacedVolume)
{
    world->SetWaterMode(true);
    world->SetWaterHeight(0);
    // Apart: a circle's segment of 0.9 of its area stands 1.6872 r deep, a ball's cap of 0.9 of
    // its volume 1.6082 r.
    Shape* offset = Shape::Box(1.5f, 0, 0);
    Surface* cube = Surface::Create();
    for (int i = 0; i < 8; ++i)
        cube->AddVertex(Vec3(i & 1 ? -1 : -2, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
    static_cast<BulletShape*>(offset)->AddHullSurface(cube, Mat4(), Mat4());
    cube->Release();
    struct Case
    {
        const char* name;
        Shape* shape;
        float balance;
    } cases[] = {
        {"box", Shape::Box(), -0.4f},
        {"sphere", Shape::Sphere(), 0.5f - 0.5f * 1.6082f},
        {"upright cylinder", Shape::Cylinder(), -0.4f},
        {"lying cylinder", Shape::Cylinder(0, 0, 0, 90, 0, 0), 0.5f - 0.5f * 1.6872f},
        {"offset parts", offset, -0.4f},
    };
    std::vector<Pivot*> floats;
    for (size_t i = 0; i < std::size(cases); ++i)
        floats.push_back(Make(cases[i].shape, 1, Vec3(float(i) * 10, cases[i].balance + 0.1f, 0)));
    Step(600);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(BodyOf(floats[i])->currentMatrix.GetTranslation().y, cases[i].balance, 0.003f)
            << cases[i].name;
}

TEST_F(SimulationTest, ReenteredUpdateDoesNothing)
{
    static World* updated = nullptr;
    static int32_t inner = 0;
    updated = world;
    Pivot* pivot = Make(nullptr, 0, Vec3());
    pivot->AddHook(Entity::UpdatePhysicsHook, reinterpret_cast<void*>(+[](Object*) {
                       const int32_t before = updated->simulation->stepCounter;
                       updated->Update();
                       inner += updated->simulation->stepCounter - before;
                   }));
    Step(2);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(world->simulation->stepCounter, 1);
}
