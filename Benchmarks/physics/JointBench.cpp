// A physics step of jointed scenes beside the same bodies and constraints in a bare Bullet world:
// 200 rods hinged to the world at their tops, let go at 30 degrees, 2 m apart; and a chain of 50
// links hung by ball joints, each from the one above, the first from the world, let go level.
#include "BareBulletWorld.h"
#include "EngineStepWorld.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletSimulation.h"
#include "physics/Joint.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int Pendulums = 200;
constexpr int Links = 50;
constexpr float LinkLength = 0.4f;

Vec3 PendulumTop(int n)
{
    return Vec3(float(n % 20) * 2.0f, 10.0f, float(n / 20) * 2.0f);
}

// The centre of a 1 m rod turned 30 degrees about z below its top.
Vec3 RodCentre(const Vec3& top)
{
    const float a = 30.0f * float(M_PI) / 180.0f;
    return top + Vec3(std::sin(a) * 0.5f, -std::cos(a) * 0.5f, 0);
}

// The links lie level along +x from the anchor.
Vec3 LinkCentre(int n)
{
    return Vec3((float(n) + 0.5f) * LinkLength, 10.0f, 0);
}

struct JointedEngineScene : EngineStepWorld
{
    std::vector<Joint*> joints;

    explicit JointedEngineScene(bool chain)
    {
        if (!chain)
            for (int n = 0; n < Pendulums; ++n)
            {
                Add(Shape::Box(0, 0, 0, 0, 0, 0, 0.1f, 1, 0.1f), 1, RodCentre(PendulumTop(n)), Collision::Prop);
                entities.back()->GetShape()->Release();
                entities.back()->SetRotation(0, 0, 30, true);
                const Vec3 top = PendulumTop(n);
                joints.push_back(Joint::Hinge(top.x, top.y, top.z, 0, 0, 1, entities.back()));
            }
        else
            for (int n = 0; n < Links; ++n)
            {
                Add(Shape::Box(0, 0, 0, 0, 0, 0, LinkLength, 0.1f, 0.1f), 1, LinkCentre(n), Collision::Prop);
                entities.back()->GetShape()->Release();
                const float x = float(n) * LinkLength;
                joints.push_back(Joint::Ball(x, 10, 0, entities.back(), n > 0 ? entities[size_t(n - 1)] : nullptr));
            }
        Begin();
    }
    ~JointedEngineScene()
    {
        for (Joint* joint : joints)
            joint->Release();
    }
    std::vector<Vec3> Places()
    {
        std::vector<Vec3> places;
        for (Entity* entity : entities)
            places.push_back(entity->GetPosition(true));
        return places;
    }
};

struct JointedBareScene : BareBulletWorld
{
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btTypedConstraint>> constraints;

    explicit JointedBareScene(bool chain)
    {
        if (!chain)
        {
            shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.05f, 0.5f, 0.05f)));
            for (int n = 0; n < Pendulums; ++n)
            {
                const Vec3 top = PendulumTop(n), centre = RodCentre(top);
                Add(shapes[0].get(), 1, btVector3(centre.x, centre.y, centre.z));
                btRigidBody* rod = bodies.back().get();
                btTransform pose = rod->getWorldTransform();
                pose.setRotation(btQuaternion(btVector3(0, 0, 1), 30.0f * float(M_PI) / 180.0f));
                rod->setWorldTransform(pose);
                const btTransform frame(btQuaternion::getIdentity(), btVector3(top.x, top.y, top.z));
                Hold(std::make_unique<btHingeConstraint>(*rod, pose.inverse() * frame), false);
            }
        }
        else
        {
            shapes.push_back(std::make_unique<btBoxShape>(btVector3(LinkLength * 0.5f, 0.05f, 0.05f)));
            for (int n = 0; n < Links; ++n)
            {
                const Vec3 centre = LinkCentre(n);
                Add(shapes[0].get(), 1, btVector3(centre.x, centre.y, centre.z));
                const btVector3 pivot(-LinkLength * 0.5f, 0, 0);
                if (n == 0)
                    Hold(std::make_unique<btPoint2PointConstraint>(*bodies.back(), pivot), false);
                else
                    Hold(std::make_unique<btPoint2PointConstraint>(*bodies.back(), *bodies[size_t(n - 1)], pivot,
                                                                   -pivot),
                         true);
            }
        }
    }
    void Hold(std::unique_ptr<btTypedConstraint> constraint, bool linked)
    {
        world.addConstraint(constraint.get(), linked);
        constraints.push_back(std::move(constraint));
    }
    ~JointedBareScene()
    {
        for (auto& constraint : constraints)
            world.removeConstraint(constraint.get());
    }
    std::vector<Vec3> Places() const
    {
        std::vector<Vec3> places;
        for (const auto& body : bodies)
        {
            const btVector3 p = body->getWorldTransform().getOrigin();
            places.emplace_back(p.x(), p.y(), p.z());
        }
        return places;
    }
};

// After the timed steps the Bullet world holds a constraint for every joint at least (the engine's
// ball joint is two), and every rod and link moves in one more step (it is awake: its joints are
// solved each step), or the benchmark is refused. A long swinging chain stretches on both sides:
// the links' distances judge nothing.
bool Swinging(benchmark::State& state, bool chain, int joints, const std::vector<Vec3>& before,
              const std::vector<Vec3>& after)
{
    const int expected = chain ? Links : Pendulums;
    int still = 0;
    for (size_t n = 0; n < after.size(); ++n)
        still += after[n] == before[n];
    if (joints >= expected && still == 0 && after.size() == size_t(expected))
        return true;
    state.SkipWithError((std::to_string(joints) + " of " + std::to_string(expected) +
                         " joints' constraints in the world, " + std::to_string(still) + " of " +
                         std::to_string(after.size()) + " bodies at rest")
                            .c_str());
    return false;
}

void RunJointed(benchmark::State& state, bool engine, bool chain)
{
    PhysicsDriver::GetCurrent();
    std::unique_ptr<JointedEngineScene> ours = engine ? std::make_unique<JointedEngineScene>(chain) : nullptr;
    std::unique_ptr<JointedBareScene> theirs = engine ? nullptr : std::make_unique<JointedBareScene>(chain);
    for (auto _ : state)
    {
        if (ours)
            ours->Step();
        else
            theirs->Step();
    }
    const std::vector<Vec3> before = ours ? ours->Places() : theirs->Places();
    if (ours)
        ours->Step();
    else
        theirs->Step();
    const int joints =
        ours ? static_cast<BulletSimulation*>(ours->world->simulation)->bulletWorld->getNumConstraints()
             : theirs->world.getNumConstraints();
    Swinging(state, chain, joints, before, ours ? ours->Places() : theirs->Places());
}

void JointPendulumsStep(benchmark::State& state)
{
    RunJointed(state, true, false);
}

void BulletPendulumsStep(benchmark::State& state)
{
    RunJointed(state, false, false);
}

void JointChainStep(benchmark::State& state)
{
    RunJointed(state, true, true);
}

void BulletChainStep(benchmark::State& state)
{
    RunJointed(state, false, true);
}

} // namespace

BENCHMARK(JointPendulumsStep);
BENCHMARK(BulletPendulumsStep);
BENCHMARK(JointChainStep);
BENCHMARK(BulletChainStep);
