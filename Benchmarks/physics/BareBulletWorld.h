#pragma once

#include "physics/BulletSimulation.h"

#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace Tandrevel
{

// A bare Bullet world that sets each contact point's friction and restitution before the solver,
// by the engine's rule: the smaller static value below the static speed, the kinetic one above.
struct ContactWorld : btDiscreteDynamicsWorld
{
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    void solveConstraints(btContactSolverInfo& info) override
    {
        for (int m = 0; m < m_dispatcher1->getNumManifolds(); ++m)
        {
            btPersistentManifold* manifold = m_dispatcher1->getManifoldByIndexInternal(m);
            const btRigidBody* a = btRigidBody::upcast(manifold->getBody0());
            const btRigidBody* b = btRigidBody::upcast(manifold->getBody1());
            // A ghost object (Bullet's character) is no rigid body and reaches no solver.
            if (!a || !b || (!a->isActive() && !b->isActive()))
                continue;
            for (int i = 0; i < manifold->getNumContacts(); ++i)
            {
                btManifoldPoint& point = manifold->getContactPoint(i);
                const btVector3 position = (point.getPositionWorldOnA() + point.getPositionWorldOnB()) * 0.5f;
                const btVector3 relative = b->getVelocityInLocalPoint(position - b->getCenterOfMassPosition()) -
                                           a->getVelocityInLocalPoint(position - a->getCenterOfMassPosition());
                const btVector3 tangential = relative - point.m_normalWorldOnB * relative.dot(point.m_normalWorldOnB);
                point.m_combinedRestitution = 0.16f;
                point.m_combinedFriction =
                    tangential.length() < BulletSimulation::StaticFrictionSpeed ? 0.9f : 0.5f;
            }
        }
        btDiscreteDynamicsWorld::solveConstraints(info);
    }
};

// The raw side of the step benchmarks: a bare Bullet world with the engine's gravity, its
// per-point friction (0.9 static, 0.5 kinetic) and restitution (0.16) and the default near
// callback, and the bodies the scene adds.
struct BareBulletWorld
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    ContactWorld world{&dispatcher, &broadphase, &solver, &configuration};
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    BareBulletWorld() { world.setGravity(btVector3(0, -25, 0)); }
    ~BareBulletWorld()
    {
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
    }
    void Add(btCollisionShape* shape, float mass, const btVector3& p)
    {
        btVector3 inertia(0, 0, 0);
        if (mass > 0)
            shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform.setOrigin(p);
        // Products of the bodies' values: friction 0.9 and restitution 0.16 at every point.
        info.m_friction = std::sqrt(0.9f);
        info.m_restitution = 0.4f;
        info.m_linearSleepingThreshold = 0.05f;
        info.m_angularSleepingThreshold = 0.05f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
    }
    void Step()
    {
        world.stepSimulation(1.0f / 60.0f, 0);
        float sum = 0;
        for (auto& body : bodies)
            if (body->isActive())
                sum += body->getWorldTransform().getOrigin().y();
        benchmark::DoNotOptimize(sum);
    }
};

} // namespace Tandrevel
