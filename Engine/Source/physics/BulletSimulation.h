#pragma once

#include "physics/Simulation.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class btBroadphaseInterface;
class btCollisionDispatcher;
class btDefaultCollisionConfiguration;
class btDispatcherInfo;
class btSequentialImpulseConstraintSolver;
struct btBroadphasePair;

namespace Tandrevel
{

class BulletBody;
class BulletJoint;
class BulletVehicleManager;
class Collision;
class BulletDynamicsWorld;

// The simulation on Bullet: one dynamics world stepped once per 1/60 s of game time, with the
// engine's contact filter in the dispatcher's near callback, its contact pass before the solver,
// and the dispatch of contacts, trigger touches and moved bodies to the entities after each step.
// Debian's Bullet steps on the calling thread: one thread, index 0, no locks.
class BulletSimulation : public Simulation
{
public:
    // One step in milliseconds of game time, and in seconds for the library.
    static constexpr double StepTime = 1000.0 / 60.0;
    static constexpr float StepSeconds = 0.016666668f;
    static constexpr int32_t MaxMovedLists = 8;
    // Below this tangential speed (m/s) a contact point holds by static friction.
    static constexpr float StaticFrictionSpeed = 0.1f;

    // Owned; destroyed before the parts it was made with.
    BulletDynamicsWorld* bulletWorld = nullptr;
    // Bodies the library moved in the running step, by thread (only index 0 is used).
    std::array<std::vector<BulletBody*>, MaxMovedLists> movedBodyLists;
    // Bodies moved by the latest step, whose entities are blended every frame.
    std::list<BulletBody*> movedBodies;
    // Joints whose constraint is built again before the next step: a body of theirs was re-made.
    std::list<BulletJoint*> buildQueue;
    // Steps the world's vehicles inside each library step; made by the world's first vehicle.
    std::unique_ptr<BulletVehicleManager> vehicleManager;
    int32_t threadCount = 1;
    // Game time in milliseconds up to which steps have been taken; 0 before the first update.
    double lastUpdateTime = 0;

    BulletSimulation();
    ~BulletSimulation() noexcept(false) override;

    std::string GetClassName() override;
    bool SerializePhysics(const std::string& path) override;
    void SetPhysicsDetail(int32_t level) override;
    void Update() override;
    int32_t GetMaxThreads() override;
    int32_t GetThreadCount() override;
    void SetThreadCount(int32_t count) override;

    virtual void PreStep();
    virtual void PostStep();
    virtual void Interpolate(bool clear);
    virtual void ProcessPending();
    virtual void DispatchCollisions();
    void MakeVehicleManager();

    // Game time in milliseconds: successive readings of the wrapping 32-bit clock, each
    // difference taken as signed, accumulated.
    double GetTime();
    // The contact pass, after collision detection and before the solver: one record per
    // manifold point, and each point's restitution and friction.
    void ContactsProcess();
    // The contact filter, called by the dispatcher for every overlapping pair at every step.
    static void AABBOverlap(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info);

private:
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btBroadphaseInterface> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    bool clockRead = false;
    uint32_t lastReading = 0;
    double time = 0;
    // Set while Update runs: a script or hook that updates the world again returns at once.
    bool updating = false;

    void ApplyForces();
    // A record's "Collision" functions and hooks; false when an entity of it is being deleted.
    bool Dispatch(const Collision& record);
};

} // namespace Tandrevel
