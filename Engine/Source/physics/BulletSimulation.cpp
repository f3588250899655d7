#include "physics/BulletSimulation.h"

#include "core/Debug.h"
#include "core/HookSnapshot.h"
#include "core/Math.h"
#include "physics/BulletBody.h"
#include "physics/BulletCharacterController.h"
#include "physics/BulletConvert.h"
#include "physics/BulletJoint.h"
#include "physics/BulletVehicle.h"
#include "physics/BulletVehicleManager.h"
#include "navigation/NavMesh.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/PhysicsDriver.h"
#include "platform/GCSuspendScope.h"
#include "platform/Time.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>

namespace Tandrevel
{

namespace
{

BulletBody* BodyOf(const btCollisionObject* object)
{
    return object ? static_cast<BulletBody*>(object->getUserPointer()) : nullptr;
}

// The body whose own library body the object is: a character's object shares its entity's body
// and is not it.
BulletBody* OwnerOf(const btCollisionObject* object)
{
    BulletBody* body = BodyOf(object);
    return body && body->bulletBody == object ? body : nullptr;
}

bool IsCharacterObject(const btCollisionObject* object)
{
    return object->getBroadphaseHandle() &&
           object->getBroadphaseHandle()->m_collisionFilterGroup == btBroadphaseProxy::CharacterFilter;
}

// A character's object meets another awake object: its controller wakes, unless the other is its
// own entity's, or a kinematic body that stands still (those never sleep here).
void WakeCharacter(const btCollisionObject* object, const btCollisionObject* other)
{
    BulletBody* body = BodyOf(object);
    BulletBody* touching = BodyOf(other);
    if (!IsCharacterObject(object) || !body || !touching || !other->isActive())
        return;
    Entity* entity = body->entity;
    Entity* them = touching->entity;
    if (!entity || !them || entity == them || !entity->charactercontroller || entity->Hidden() || them->Hidden())
        return;
    if (other->isKinematicObject() && !touching->placed && touching->GetVelocity().Length() == 0)
        return;
    entity->charactercontroller->Wake();
}

// A pair turned away keeps no contact points: they would reach the solver from earlier steps.
void ClearContacts(btBroadphasePair& pair)
{
    if (!pair.m_algorithm)
        return;
    btManifoldArray manifolds;
    pair.m_algorithm->getAllContactManifolds(manifolds);
    for (int i = 0; i < manifolds.size(); ++i)
        manifolds[i]->clearManifold();
}

// Notes whether the closest-point query found the two shapes touching or overlapping; nothing of
// it reaches a manifold or the solver.
struct TouchResult : btManifoldResult
{
    bool touching = false;
    TouchResult(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) : btManifoldResult(a, b) {}
    void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override
    {
        if (depth <= 0)
            touching = true;
    }
};

bool Touching(btCollisionObject* a, btCollisionObject* b, btCollisionDispatcher& dispatcher,
              const btDispatcherInfo& info)
{
    btCollisionObjectWrapper wrapperA(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
    btCollisionObjectWrapper wrapperB(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
    btCollisionAlgorithm* algorithm =
        dispatcher.findAlgorithm(&wrapperA, &wrapperB, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
    if (!algorithm)
        return false;
    TouchResult result(&wrapperA, &wrapperB);
    algorithm->processCollision(&wrapperA, &wrapperB, info, &result);
    algorithm->~btCollisionAlgorithm();
    dispatcher.freeCollisionAlgorithm(algorithm);
    return result.touching;
}

// Runs while Update runs, and clears the mark however Update ends.
struct Running
{
    bool& flag;
    explicit Running(bool& flag) : flag(flag) { flag = true; }
    ~Running() { flag = false; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

} // namespace

BulletSimulation::BulletSimulation()
    : configuration(std::make_unique<btDefaultCollisionConfiguration>()),
      dispatcher(std::make_unique<btCollisionDispatcher>(configuration.get())),
      broadphase(std::make_unique<btDbvtBroadphase>()),
      solver(std::make_unique<btSequentialImpulseConstraintSolver>())
{
    bulletWorld = new BulletDynamicsWorld(dispatcher.get(), broadphase.get(), solver.get(), configuration.get(), this);
    dispatcher->setNearCallback(AABBOverlap);
}

BulletSimulation::~BulletSimulation() noexcept(false)
{
    // Joints of entities that outlive the world lose their constraints first, characters their
    // object; bodies keep their settings and lose their library body.
    if (world)
        world->joints.ForEach(
            [this](Joint* joint)
            {
                auto* bulletJoint = static_cast<BulletJoint*>(joint);
                if (bulletJoint->bulletSimulation == this)
                    bulletJoint->LeaveSimulation();
            });
    // Vehicles of chassis that outlive the world stay inert.
    vehicleManager.reset();
    if (world)
        world->charactercontrollers.ForEach([](CharacterController* controller)
                                            { static_cast<BulletCharacterController*>(controller)->LeaveSimulation(); });
    btCollisionObjectArray& objects = bulletWorld->getCollisionObjectArray();
    while (objects.size() > 0)
    {
        btCollisionObject* object = objects[objects.size() - 1];
        bulletWorld->removeCollisionObject(object);
        if (BulletBody* body = OwnerOf(object))
        {
            body->bulletSimulation = nullptr;
            body->simulation = nullptr;
        }
    }
    for (BulletBody* body : movedBodies)
        body->inMovedList = false;
    movedBodies.clear();
    delete bulletWorld;
    bulletWorld = nullptr;
}

std::string BulletSimulation::GetClassName()
{
    return "Simulation";
}

// No file is written, and a caller must not be told one was.
bool BulletSimulation::SerializePhysics(const std::string&)
{
    return false;
}

void BulletSimulation::SetPhysicsDetail(int32_t) {}

int32_t BulletSimulation::GetMaxThreads()
{
    // Debian's Bullet has no task scheduler: it steps on the calling thread.
    return 1;
}

int32_t BulletSimulation::GetThreadCount()
{
    return threadCount;
}

void BulletSimulation::SetThreadCount(int32_t count)
{
    if (count > 0 && count <= GetMaxThreads() && count != threadCount)
        threadCount = count;
}

void BulletSimulation::MakeVehicleManager()
{
    if (vehicleManager || !world)
        return;
    vehicleManager = std::make_unique<BulletVehicleManager>(world);
    // The tires' rows are solved in every iteration: the solver's early end reads only its own rows.
    bulletWorld->getSolverInfo().m_leastSquaresResidualThreshold = -1;
}

double BulletSimulation::GetTime()
{
    const uint32_t reading = uint32_t(Time::GetCurrent());
    if (!clockRead)
        time = double(int32_t(reading));
    else
        time += double(int32_t(reading - lastReading));
    clockRead = true;
    lastReading = reading;
    return time;
}

// ---------------------------------------------------------------------------------------------
// The fixed steps

void BulletSimulation::Update()
{
    if (updating)
        return;
    Running running(updating);
    const double now = GetTime();
    if (lastUpdateTime == 0)
        lastUpdateTime = now;
    const double elapsed = now - lastUpdateTime;
    const int64_t steps = elapsed > 0 ? int64_t(std::floor(elapsed / StepTime)) : 0;
    const double remainder = elapsed - double(steps) * StepTime;
    for (int64_t i = 0; i < steps; ++i)
    {
        for (BulletBody* body : movedBodies)
            body->inMovedList = false;
        movedBodies.clear();
        PreStep();
        ApplyForces();
        bulletWorld->stepSimulation(StepSeconds, 0);
        PostStep();
    }
    if (steps > 0)
        lastUpdateTime = now - remainder;
    Interpolate(false);
    // A character at rest is not blended until it moves again. It is shown where it came to rest
    // first: the frame's blend stopped a fraction of a step short of it, and a turn in place ends
    // at rest in the step it was made.
    if (steps > 0 && world)
        world->charactercontrollers.ForEach(
            [](CharacterController* controller)
            {
                if (!controller->asleep || controller->frozen)
                    return;
                if (controller->entity && controller->entity->physicsmode == Entity::CharacterPhysics)
                    controller->entity->InterpolatePhysics(1.0);
                controller->frozen = true;
            });
}

void BulletSimulation::PreStep()
{
    ++stepCounter;
    if (world && world->navmesh)
        world->navmesh->Update(StepSeconds);
    if (world)
        world->RunWalk(World::UpdatePhysicsWalk, "UpdatePhysics", nullptr, Entity::UpdatePhysicsHook);
    ProcessPending();
}

void BulletSimulation::ProcessPending()
{
    if (driver)
        driver->collisionCounts.fill(0);
    // No script runs here: the queue changes only by the builds themselves.
    const std::list<BulletJoint*> queued = buildQueue;
    for (BulletJoint* joint : queued)
        joint->Build();
    if (world)
        world->joints.ForEach([](Joint* joint) { static_cast<BulletJoint*>(joint)->PreStep(); });
}

void BulletSimulation::ApplyForces()
{
    btCollisionObjectArray& objects = bulletWorld->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i)
        if (BulletBody* body = OwnerOf(objects[i]))
        {
            // No script runs inside the step: what the filter needs of the entity holds for it.
            Entity* entity = body->entity;
            body->inContacts = entity && body->driver && !entity->Hidden() &&
                               entity->physicsmode != Entity::CharacterPhysics;
            body->dispatches = entity && ((entity->hascollision && entity->component) || entity->hooks);
            body->ApplyForceAndTorque();
        }
}

void BulletSimulation::PostStep()
{
    if (world)
        world->joints.ForEach([](Joint* joint) { static_cast<BulletJoint*>(joint)->PostStep(); });
    // The library reports no moves: the bodies it integrated and the kinematic ones moved.
    btCollisionObjectArray& objects = bulletWorld->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i)
    {
        BulletBody* body = OwnerOf(objects[i]);
        if (!body)
            continue;
        body->placed = false;
        if (body->integrated || body->IsKinematic() || (body->IsDynamic() && objects[i]->isActive()))
            movedBodyLists[0].push_back(body);
    }
    // Each character moves on Bullet's queries after the library's step, in the list's order. A
    // "Collision" function called meanwhile may release characters or switch their modes: those
    // are passed over, and their deletion waits for the walk's end.
    if (world)
    {
        GCSuspendScope suspend;
        world->charactercontrollers.ForEach(
            [](CharacterController* controller)
            {
                Entity* entity = controller->entity;
                if (controller->GetRefCount() > 0 && entity && entity->GetRefCount() > 0 &&
                    entity->charactercontroller == controller && entity->physicsmode == Entity::CharacterPhysics)
                    controller->Update();
            });
    }
    DispatchCollisions();
}

void BulletSimulation::Interpolate(bool clear)
{
    const double t = (time - lastUpdateTime) / StepTime;
    for (BulletBody* body : movedBodies)
    {
        if (clear)
            body->inMovedList = false;
        if (body->entity && body->entity->physicsmode == Entity::RigidBodyPhysics)
            body->entity->InterpolatePhysics(t);
    }
    if (world)
        world->charactercontrollers.ForEach(
            [t](CharacterController* controller)
            {
                if (controller->entity && controller->entity->physicsmode == Entity::CharacterPhysics &&
                    !controller->frozen)
                    controller->entity->InterpolatePhysics(t);
            });
    if (clear)
        movedBodies.clear();
}

// ---------------------------------------------------------------------------------------------
// Contacts

void BulletSimulation::AABBOverlap(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                   const btDispatcherInfo& info)
{
    auto* objectA = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* objectB = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    // A pair of which neither body is awake reports nothing; the library keeps its points.
    if (!objectA->isActive() && !objectB->isActive())
        return;
    // Characters make no contacts: their objects only wake them.
    WakeCharacter(objectA, objectB);
    WakeCharacter(objectB, objectA);
    BulletBody* a = BodyOf(objectA);
    BulletBody* b = BodyOf(objectB);
    int32_t response = 0;
    // Characters find their own collisions; hidden entities take part in none.
    if (a && b && a->inContacts && b->inContacts)
        response = a->driver->GetCollisionResponse(a->collisionType, b->collisionType);
    if (response != 0 && response != Collision::Trigger)
    {
        btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
        return;
    }
    ClearContacts(pair);
    // A trigger touch: one record a step while the shapes touch or overlap, and no response.
    if (response == Collision::Trigger && Touching(objectA, objectB, dispatcher, info))
    {
        a->driver->AddCollision(a, b, Vec3(), Vec3(), 0, 0);
        a->triggerMark = b->triggerMark = true;
    }
}

void BulletSimulation::ContactsProcess()
{
    for (int m = 0; m < dispatcher->getNumManifolds(); ++m)
    {
        btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        const btCollisionObject* objectA = manifold->getBody0();
        const btCollisionObject* objectB = manifold->getBody1();
        if (manifold->getNumContacts() == 0 || (!objectA->isActive() && !objectB->isActive()))
            continue;
        BulletBody* a = BodyOf(objectA);
        BulletBody* b = BodyOf(objectB);
        if (!a || !b)
            continue;
        const btRigidBody* rigidA = btRigidBody::upcast(objectA);
        const btRigidBody* rigidB = btRigidBody::upcast(objectB);
        const float restitution = a->elasticity * b->elasticity;
        const float staticFriction = std::min(a->staticFriction, b->staticFriction);
        const float kineticFriction = std::min(a->kineticFriction, b->kineticFriction);
        for (int i = 0; i < manifold->getNumContacts(); ++i)
        {
            btManifoldPoint& point = manifold->getContactPoint(i);
            const btVector3 position = (point.getPositionWorldOnA() + point.getPositionWorldOnB()) * 0.5f;
            const btVector3& normal = point.m_normalWorldOnB;
            // The velocities are still those of the step's start: the solver has not run.
            const btVector3 relative = rigidB->getVelocityInLocalPoint(position - rigidB->getCenterOfMassPosition()) -
                                       rigidA->getVelocityInLocalPoint(position - rigidA->getCenterOfMassPosition());
            const float speed = relative.dot(normal);
            const btVector3 tangential = relative - normal * speed;
            if (driver)
                driver->AddCollision(a, b, BulletConvert::ToVec3(position), BulletConvert::ToVec3(normal), speed, 0);
            point.m_combinedRestitution = restitution;
            point.m_combinedFriction = tangential.length() < StaticFrictionSpeed ? staticFriction : kineticFriction;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

bool BulletSimulation::Dispatch(const Collision& record)
{
    Debug::Assert(record.bodyA->entity != nullptr, "Assert failed.");
    Debug::Assert(record.bodyB->entity != nullptr, "Assert failed.");
    Entity* ea = record.bodyA->entity;
    Entity* eb = record.bodyB->entity;
    if (ea->GetRefCount() == 0 || eb->GetRefCount() == 0)
        return false;
    // Entities without a "Collision" script or hooks cost no call: a scene of resting
    // props makes thousands of records a step.
    static const std::string function = "Collision";
    if (ea->hascollision && ea->component)
        ea->CallScriptFunction(function, eb, record.position, record.normal, record.speed);
    if (eb->hascollision && eb->component)
        eb->CallScriptFunction(function, ea, record.position, record.normal, record.speed);
    if (ea->hooks || eb->hooks)
    {
        float p[3] = {record.position.x, record.position.y, record.position.z};
        float n[3] = {record.normal.x, record.normal.y, record.normal.z};
        GCSuspendScope suspend;
        using Hook = void (*)(Entity*, Entity*, float*, float*, float);
        if (ea->hooks && ea->GetRefCount() > 0)
        {
            HookSnapshot hooks(ea, Entity::CollisionHook);
            for (size_t h = 0; h < hooks.Size(); ++h)
                reinterpret_cast<Hook>(hooks[h])(ea, eb, p, n, record.speed);
        }
        for (float& v : n)
            v = -v;
        if (eb->hooks && eb->GetRefCount() > 0)
        {
            HookSnapshot hooks(eb, Entity::CollisionHook);
            for (size_t h = 0; h < hooks.Size(); ++h)
                reinterpret_cast<Hook>(hooks[h])(eb, ea, p, n, record.speed);
        }
    }
    return true;
}

void BulletSimulation::DispatchCollisions()
{
    // Until a record reaches a script or hook, the entities are as they were before the step.
    bool called = false;
    if (driver)
        for (int32_t list = 0; list < PhysicsDriver::MaxThreads; ++list)
            for (int32_t i = 0; i < driver->collisionCounts[list]; ++i)
            {
                // Only a step appends records, and a script cannot run one from here.
                const Collision& record = driver->collisionLists[list][i];
                auto* bodyA = static_cast<BulletBody*>(record.bodyA);
                auto* bodyB = static_cast<BulletBody*>(record.bodyB);
                if (called || bodyA->dispatches || bodyB->dispatches)
                {
                    called = true;
                    if (!Dispatch(record))
                        continue;
                }
                for (BulletBody* body : {bodyA, bodyB})
                    if (body->triggerMark)
                    {
                        body->OnTriggerDispatched();
                        body->triggerMark = false;
                    }
            }

    for (int32_t list = 0; list < threadCount; ++list)
    {
        for (BulletBody* body : movedBodyLists[list])
        {
            if (body->lastStep == stepCounter)
                continue;
            if (btRigidBody* library = body->bulletBody)
            {
                body->velocity = BulletConvert::ToVec3(library->getLinearVelocity());
                const Vec3 omega = BulletConvert::ToVec3(library->getAngularVelocity());
                body->omega = Vec3(Math::Degrees(omega.x), Math::Degrees(omega.y), Math::Degrees(omega.z));
                body->lastStep = stepCounter;
                body->sleeping = !library->isActive();
                if (Entity* entity = body->entity)
                {
                    if (!body->inMovedList)
                    {
                        body->inMovedList = true;
                        body->movedBodiesEntry = movedBodies.insert(movedBodies.begin(), body);
                    }
                    if (!entity->charactercontroller)
                    {
                        body->previousMatrix = body->currentMatrix;
                        body->previousRotation = body->currentRotation;
                        body->currentMatrix = body->GetBulletMatrix();
                        body->currentRotation = body->currentMatrix.GetQuaternion();
                        if (entity->vehicle)
                            static_cast<BulletVehicle*>(entity->vehicle)->RefreshTirePoses();
                    }
                }
            }
            if (body->triggerMark)
                body->OnTriggerDispatched();
        }
        movedBodyLists[list].clear();
    }
}

} // namespace Tandrevel
