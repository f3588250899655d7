// A physics step of jointed scenes beside the same bodies and constraints in a bare Bullet world:
// 200 rods hinged to the world at their tops, let go at 30 degrees, 2 m apart; and a chain of 50
// links hung by ball joints, each from the one above, the first from the world, let go level.
#include "BareBulletWorld.h"
#include "EngineStepWorld.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/Joint.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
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
};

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
