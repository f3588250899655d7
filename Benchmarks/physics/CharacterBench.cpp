// Character controllers per physics step: 50 characters walking over a heightfield among 200
// props, beside a bare Bullet world with the same objects whose 50 cylinders make the same kinds
// of queries a step (one box query, a body and a foot contact test against each body gathered,
// one foot sweep), and beside Bullet's own kinematic controller moving 50 capsules (report
// only). Each iteration runs 120 steps from the same start; items are character steps.
#include "BareBulletWorld.h"
#include "EngineStepWorld.h"
#include "physics/BulletConvert.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "scene/Pivot.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int CharacterSteps = 120;
constexpr int Characters = 50;
constexpr int Props = 200;
constexpr int FieldResolution = 65;

// Gentle hills, a metre high.
std::vector<uint16_t>& FieldHeights()
{
    static std::vector<uint16_t> heights = []
    {
        std::vector<uint16_t> h(size_t(FieldResolution) * FieldResolution);
        for (int z = 0; z < FieldResolution; ++z)
            for (int x = 0; x < FieldResolution; ++x)
                h[size_t(z) * FieldResolution + size_t(x)] =
                    uint16_t(32767.0 + 32767.0 * std::sin(x * 0.3) * std::cos(z * 0.25));
        return h;
    }();
    return heights;
}

// The field spans x and z in [0, 64]: every prop stands on it, 8 m or more in from its edges, and
// every walker 13 m or more, farther than one walks in 120 steps (4 m).
Vec3 PropPlace(int n)
{
    return Vec3(float(n % 20) * 2.5f + 8, 2.0f, float(n / 20) * 2.5f + 8);
}

Vec3 CharacterPlace(int n)
{
    return Vec3(float(n % 10) * 4.0f + 13.5f, 2.5f, float(n / 10) * 4.0f + 26.5f);
}

// A walker's feet or a prop's centre over the field after the steps, less than a metre below its
// lowest ground (Bullet's own capsules sink a little into its valleys) and lower than a walker
// reaches on its hills (2 m) and props (0.6 m) or stepping off them: anything that fell beside the
// field is tens of metres below by then.
bool OnField(float x, float y, float z)
{
    return x >= 0 && x <= 64 && z >= 0 && z <= 64 && y > -1 && y < 4;
}

// The walkers and the props off the field after the steps.
struct Fallen
{
    int walkers = 0;
    int props = 0;
};

// A heading that turns every second.
float Heading(int n, int step)
{
    return float(n * 37 + (step / 60) * 90);
}

struct CharacterShapes
{
    BulletPhysicsDriver* driver = static_cast<BulletPhysicsDriver*>(PhysicsDriver::GetCurrent());
    BulletShape* field = static_cast<BulletShape*>(
        driver->CreateHeightfield(FieldResolution, FieldHeights().data(), 1, 2, 0));
    BulletShape* prop = static_cast<BulletShape*>(driver->CreateBox(0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f));
};

CharacterShapes& CharacterShared()
{
    static CharacterShapes* shapes = new CharacterShapes;
    return *shapes;
}

// The heightfield and the props in a bare world, as the engine's scene has them.
void AddGroundAndProps(BareBulletWorld& bare)
{
    const BulletCollisionShape& field = CharacterShared().field->collisions[0];
    bare.Add(field.GetShape(), 0, BulletConvert::ToTransform(field.offset).getOrigin());
    for (int n = 0; n < Props; ++n)
    {
        const Vec3 p = PropPlace(n);
        bare.Add(CharacterShared().prop->collisions[0].GetShape(), 1, btVector3(p.x, p.y, p.z));
    }
}

// The props off the field in a bare world (its first body is the field).
Fallen CountProps(const BareBulletWorld& bare)
{
    Fallen fallen;
    for (size_t n = 1; n < bare.bodies.size(); ++n)
    {
        const btVector3 p = bare.bodies[n]->getWorldTransform().getOrigin();
        fallen.props += !OnField(p.x(), p.y(), p.z());
    }
    return fallen;
}

struct EngineCharacters : EngineStepWorld
{
    std::vector<Entity*> walkers;
    EngineCharacters()
    {
        Add(CharacterShared().field, 0, Vec3(), Collision::Scene);
        for (int n = 0; n < Props; ++n)
            Add(CharacterShared().prop, 1, PropPlace(n), Collision::Prop);
        for (int n = 0; n < Characters; ++n)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            pivot->SetPosition(CharacterPlace(n), true);
            pivot->SetMass(1);
            entities.push_back(pivot);
            walkers.push_back(pivot);
        }
        Begin();
    }
    void Walk()
    {
        for (int n = 0; n < Characters; ++n)
            walkers[size_t(n)]->SetInput(Heading(n, steps), 2);
        Step();
    }
    Fallen Count()
    {
        Fallen fallen;
        for (int n = 1; n < int(entities.size()); ++n)
        {
            const Vec3 p = entities[size_t(n)]->GetPosition(true);
            (n <= Props ? fallen.props : fallen.walkers) += !OnField(p.x, p.y, p.z);
        }
        return fallen;
    }
};

// The bare side: static cylinders moved by hand, each making the engine's kinds of queries.
struct BareCharacters : BareBulletWorld
{
    struct Walker
    {
        std::unique_ptr<btRigidBody> object;
        btVector3 feet;
        btVector3 velocity{0, 0, 0};
    };
    btCylinderShape body{btVector3(0.4f, 0.645f, 0.4f)};
    btCylinderShape foot{btVector3(0.36f, 0.255f, 0.36f)};
    btCollisionObject probe;
    std::vector<Walker> walkers;
    int steps = 0;

    BareCharacters()
    {
        AddGroundAndProps(*this);
        for (int n = 0; n < Characters; ++n)
        {
            const Vec3 p = CharacterPlace(n);
            btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, &body);
            walkers.push_back({std::make_unique<btRigidBody>(info), btVector3(p.x, p.y, p.z)});
            world.addRigidBody(walkers.back().object.get(), btBroadphaseProxy::CharacterFilter,
                               btBroadphaseProxy::AllFilter);
        }
    }
    ~BareCharacters()
    {
        for (Walker& walker : walkers)
            world.removeRigidBody(walker.object.get());
    }

    struct Gather : btBroadphaseAabbCallback
    {
        std::vector<btCollisionObject*> found;
        bool process(const btBroadphaseProxy* proxy) override
        {
            auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
            if (object->getBroadphaseHandle()->m_collisionFilterGroup != btBroadphaseProxy::CharacterFilter)
                found.push_back(object);
            return true;
        }
    };
    struct Push : btCollisionWorld::ContactResultCallback
    {
        const btCollisionObject* self;
        btVector3 push{0, 0, 0};
        explicit Push(const btCollisionObject* self) : self(self) {}
        btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                                 const btCollisionObjectWrapper*, int, int) override
        {
            if (point.getDistance() < 0)
                push += (a->getCollisionObject() == self ? point.m_normalWorldOnB : -point.m_normalWorldOnB) *
                        std::min(-point.getDistance(), 0.05f);
            return 0;
        }
    };

    void Walk()
    {
        Step();
        ++steps;
        for (size_t n = 0; n < walkers.size(); ++n)
        {
            Walker& walker = walkers[n];
            const float heading = Heading(int(n), steps) * float(M_PI / 180.0);
            walker.velocity = btVector3(std::sin(heading) * 2, walker.velocity.y() - 25.0f / 60.0f,
                                        std::cos(heading) * 2);
            const btVector3 start = walker.feet;
            Gather gather;
            broadphase.aabbTest(start - btVector3(1.4f, 1, 1.4f), start + btVector3(1.4f, 2.8f, 1.4f), gather);
            walker.feet += walker.velocity / 60.0f;
            for (btCollisionObject* other : gather.found)
                for (btCylinderShape* shape : {&body, &foot})
                {
                    probe.setCollisionShape(shape);
                    const float centre = shape == &body ? 1.155f : 0.255f;
                    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(),
                                                        walker.feet + btVector3(0, centre, 0)));
                    Push push(&probe);
                    world.contactPairTest(&probe, other, push);
                    walker.feet += push.push;
                }
            const btVector3 from = walker.feet + btVector3(0, 0.51f + 0.255f, 0);
            const btVector3 to = walker.feet + btVector3(0, 0.255f - 0.1f, 0);
            btCollisionWorld::ClosestConvexResultCallback ground(from, to);
            world.convexSweepTest(&foot, btTransform(btQuaternion::getIdentity(), from),
                                  btTransform(btQuaternion::getIdentity(), to), ground);
            if (ground.hasHit())
            {
                walker.feet.setY(from.y() + (to.y() - from.y()) * ground.m_closestHitFraction - 0.255f);
                walker.velocity.setY(0);
            }
            walker.object->setWorldTransform(
                btTransform(btQuaternion::getIdentity(), walker.feet + btVector3(0, 0.9f, 0)));
            world.updateSingleAabb(walker.object.get());
        }
    }
    Fallen Count() const
    {
        Fallen fallen = CountProps(*this);
        for (const Walker& walker : walkers)
            fallen.walkers += !OnField(walker.feet.x(), walker.feet.y(), walker.feet.z());
        return fallen;
    }
};

// Bullet's own controller: ghost capsules walked by its kinematic controller.
struct KinematicCharacters : BareBulletWorld
{
    btCapsuleShape capsule{0.4f, 1.0f};
    btGhostPairCallback ghostPairs;
    std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
    std::vector<std::unique_ptr<btKinematicCharacterController>> controllers;

    KinematicCharacters()
    {
        broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
        AddGroundAndProps(*this);
        for (int n = 0; n < Characters; ++n)
        {
            const Vec3 p = CharacterPlace(n);
            auto ghost = std::make_unique<btPairCachingGhostObject>();
            ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y + 0.9f, p.z)));
            ghost->setCollisionShape(&capsule);
            ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
            auto controller = std::make_unique<btKinematicCharacterController>(ghost.get(), &capsule, 0.51f);
            controller->setGravity(btVector3(0, -25, 0));
            world.addCollisionObject(ghost.get(), btBroadphaseProxy::CharacterFilter,
                                     btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
            world.addAction(controller.get());
            ghosts.push_back(std::move(ghost));
            controllers.push_back(std::move(controller));
        }
    }
    ~KinematicCharacters()
    {
        for (size_t n = 0; n < ghosts.size(); ++n)
        {
            world.removeAction(controllers[n].get());
            world.removeCollisionObject(ghosts[n].get());
        }
        // The bodies leave the world after this callback is gone.
        broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(nullptr);
    }
    int steps = 0;
    void Walk()
    {
        for (size_t n = 0; n < controllers.size(); ++n)
        {
            const float heading = Heading(int(n), steps) * float(M_PI / 180.0);
            controllers[n]->setWalkDirection(btVector3(std::sin(heading), 0, std::cos(heading)) * (2.0f / 60.0f));
        }
        ++steps;
        Step();
    }
    Fallen Count() const
    {
        Fallen fallen = CountProps(*this);
        for (const auto& ghost : ghosts)
        {
            const btVector3 p = ghost->getWorldTransform().getOrigin();
            fallen.walkers += !OnField(p.x(), p.y() - 0.9f, p.z());
        }
        return fallen;
    }
};

// Each run ends with every walker and every prop on the field, or the benchmark reports no time:
// walkers or props falling beside the field meet nothing.
template <class Scene> void RunCharacterSteps(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        state.ResumeTiming();
        for (int i = 0; i < CharacterSteps; ++i)
            scene->Walk();
        state.PauseTiming();
        const Fallen fallen = scene->Count();
        scene.reset();
        state.ResumeTiming();
        if (fallen.walkers || fallen.props)
        {
            state.SkipWithError((std::to_string(fallen.walkers) + " of " + std::to_string(Characters) +
                                 " walkers and " + std::to_string(fallen.props) + " of " +
                                 std::to_string(Props) + " props off the field")
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * CharacterSteps * Characters);
}

void CharactersWalkStep(benchmark::State& state)
{
    RunCharacterSteps<EngineCharacters>(state);
}
void BulletCylindersWalkStep(benchmark::State& state)
{
    RunCharacterSteps<BareCharacters>(state);
}
void BulletKinematicCharactersStep(benchmark::State& state)
{
    RunCharacterSteps<KinematicCharacters>(state);
}

} // namespace

BENCHMARK(CharactersWalkStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BulletCylindersWalkStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BulletKinematicCharactersStep)->Unit(benchmark::kMillisecond);
