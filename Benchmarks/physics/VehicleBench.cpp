// Vehicles per physics step: 8 and 64 four-tire vehicles driving over a heightfield, each tire
// meeting the field's triangles along its travel, beside a bare Bullet world with as many of
// Bullet's raycast vehicles on the same wheels, chassis and field, their rays skipping their own
// chassis. Each iteration runs 120 steps from the same start; items are vehicle steps. Before
// timing, each side drives once and must end with every tire on the ground and every car moved,
// or the pair is not timed.
#include "BareBulletWorld.h"
#include "EngineStepWorld.h"
#include "physics/BulletConvert.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "physics/BulletVehicle.h"

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int VehicleSteps = 120;
constexpr int VehicleFieldResolution = 65;
constexpr float Throttle = 0.01f;
constexpr float Steering = 5;
// The springs and dampers per unit of the mass a tire carries: the default spring, damped at a
// ratio of 0.45. Bullet's raycast vehicle damps explicitly, and the default damper (200, past 2 /
// dt = 120) would throw its cars off the ground every step.
constexpr float Spring = 2000;
constexpr float Damper = 40;
// Rows of cars across the field, and how far each car must have gone in its run.
constexpr int CarsInARow = 8;
constexpr float LeastTravel = 0.5f;

// Gentle hills, a metre from the lowest to the highest, their slopes at most 0.05.
constexpr float FieldRange = 1;
std::vector<uint16_t>& VehicleFieldHeights()
{
    static std::vector<uint16_t> heights = []
    {
        std::vector<uint16_t> h(size_t(VehicleFieldResolution) * VehicleFieldResolution);
        for (int z = 0; z < VehicleFieldResolution; ++z)
            for (int x = 0; x < VehicleFieldResolution; ++x)
                h[size_t(z) * VehicleFieldResolution + size_t(x)] =
                    uint16_t(32767.0 + 32767.0 * std::sin(x * 0.1) * std::cos(z * 0.075));
        return h;
    }();
    return heights;
}

// The highest sample of the field's cell under (x, z), the grid's points 1 m apart.
float FieldHeight(float x, float z)
{
    const auto sample = [](int i, int k)
    {
        i = std::clamp(i, 0, VehicleFieldResolution - 1);
        k = std::clamp(k, 0, VehicleFieldResolution - 1);
        return float(VehicleFieldHeights()[size_t(k) * VehicleFieldResolution + size_t(i)]) * FieldRange /
               65535.0f;
    };
    const int i = int(std::floor(x)), k = int(std::floor(z));
    return std::max({sample(i, k), sample(i + 1, k), sample(i, k + 1), sample(i + 1, k + 1)});
}

// The tires: radius 0.4 at (+-0.8, -0.3, +-1.4), the front pair steering, the rear pair driven.
Vec3 TirePlace(int tire)
{
    return Vec3(tire % 2 ? -0.8f : 0.8f, -0.3f, tire < 2 ? 1.4f : -1.4f);
}

// Rows of cars 8 m apart across the field and 6.5 m apart along it, each facing +z, set down a few
// centimetres over the highest ground under its tires at full extension.
Vec3 ChassisPlace(int n)
{
    const float x = 4.0f + 8.0f * float(n % CarsInARow), z = 5.0f + 6.5f * float(n / CarsInARow);
    float ground = 0;
    for (int tire = 0; tire < 4; ++tire)
        ground = std::max(ground, FieldHeight(x + TirePlace(tire).x, z + TirePlace(tire).z));
    return Vec3(x, ground + 0.4f + 0.3f + 0.05f, z);
}

struct VehicleShapes
{
    BulletPhysicsDriver* driver = static_cast<BulletPhysicsDriver*>(PhysicsDriver::GetCurrent());
    BulletShape* field = static_cast<BulletShape*>(
        driver->CreateHeightfield(VehicleFieldResolution, VehicleFieldHeights().data(), 1, FieldRange, 0));
    BulletShape* chassis = static_cast<BulletShape*>(driver->CreateBox(0, 0, 0, 0, 0, 0, 2, 0.6f, 4));
};

VehicleShapes& VehicleShared()
{
    static VehicleShapes* shapes = new VehicleShapes;
    return *shapes;
}

struct EngineVehicles : EngineStepWorld
{
    std::vector<BulletVehicle*> vehicles;
    explicit EngineVehicles(int count)
    {
        Add(VehicleShared().field, 0, Vec3(), Collision::Scene);
        for (int n = 0; n < count; ++n)
        {
            Add(VehicleShared().chassis, 1000, ChassisPlace(n), Collision::Prop);
            auto* vehicle = static_cast<BulletVehicle*>(Vehicle::Create(entities.back()));
            for (int tire = 0; tire < 4; ++tire)
            {
                const Vec3 p = TirePlace(tire);
                static_cast<Vehicle*>(vehicle)->AddTire(p.x, p.y, p.z, 30, 0.4f, 0.3f, tire < 2, Damper,
                                                        Spring);
            }
            vehicle->AddAxle(2, 3);
            vehicle->Build();
            vehicle->SetEngineRunning(true);
            vehicle->SetHandBrakes(0);
            vehicle->SetAcceleration(Throttle);
            vehicle->SetSteering(Steering);
            vehicles.push_back(vehicle);
        }
        Begin();
    }
    void Drive() { Step(); }
    // Every tire of every car stands on the ground, its spring carrying some of the car.
    bool TiresOnGround() const
    {
        for (BulletVehicle* vehicle : vehicles)
            for (const BulletVehicle::Tire& tire : vehicle->GetTires())
                if (!(tire.compression > 0))
                    return false;
        return true;
    }
    Vec3 CarPlace(int n) const { return entities[size_t(n) + 1]->GetPosition(true); }
};

// The bare side's rays: the closest body with a response along the ray, the car's own chassis
// skipped (the rays start inside it).
struct OwnChassisSkipped : btVehicleRaycaster
{
    btDynamicsWorld* world;
    const btCollisionObject* chassis;
    OwnChassisSkipped(btDynamicsWorld* world, const btCollisionObject* chassis)
        : world(world), chassis(chassis)
    {
    }
    void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override
    {
        struct Closest : btCollisionWorld::ClosestRayResultCallback
        {
            const btCollisionObject* skipped;
            Closest(const btVector3& from, const btVector3& to, const btCollisionObject* skipped)
                : ClosestRayResultCallback(from, to), skipped(skipped)
            {
            }
            bool needsCollision(btBroadphaseProxy* proxy) const override
            {
                return proxy->m_clientObject != skipped && ClosestRayResultCallback::needsCollision(proxy);
            }
        } ray(from, to, chassis);
        world->rayTest(from, to, ray);
        const btRigidBody* body = ray.hasHit() ? btRigidBody::upcast(ray.m_collisionObject) : nullptr;
        if (!body || !body->hasContactResponse())
            return nullptr;
        result.m_hitPointInWorld = ray.m_hitPointWorld;
        result.m_hitNormalInWorld = ray.m_hitNormalWorld.normalized();
        result.m_distFraction = ray.m_closestHitFraction;
        return const_cast<btRigidBody*>(body);
    }
};

// The bare side: the same chassis on Bullet's raycast vehicles, the rear wheels driven with the
// force the engine's first gear gives at the same throttle.
struct BareVehicles : BareBulletWorld
{
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<std::unique_ptr<OwnChassisSkipped>> raycasters;
    std::vector<std::unique_ptr<btRaycastVehicle>> vehicles;

    explicit BareVehicles(int count)
    {
        const BulletCollisionShape& field = VehicleShared().field->collisions[0];
        Add(field.GetShape(), 0, BulletConvert::ToTransform(field.offset).getOrigin());
        // Per unit of the whole chassis' mass where the engine's are per unit of the mass a tire
        // carries.
        tuning.m_suspensionStiffness = Spring / 4;
        tuning.m_suspensionDamping = Damper / 4;
        tuning.m_suspensionCompression = Damper / 4;
        tuning.m_maxSuspensionTravelCm = 120;
        tuning.m_frictionSlip = 0.9f;
        tuning.m_maxSuspensionForce = 100000;
        for (int n = 0; n < count; ++n)
        {
            const Vec3 p = ChassisPlace(n);
            Add(VehicleShared().chassis->collisions[0].GetShape(), 1000, btVector3(p.x, p.y, p.z));
            btRigidBody* chassis = bodies.back().get();
            raycasters.push_back(std::make_unique<OwnChassisSkipped>(&world, chassis));
            auto vehicle = std::make_unique<btRaycastVehicle>(tuning, chassis, raycasters.back().get());
            vehicle->setCoordinateSystem(0, 1, 2);
            for (int tire = 0; tire < 4; ++tire)
            {
                const Vec3 t = TirePlace(tire);
                vehicle->addWheel(btVector3(t.x, t.y + 1.2f, t.z), btVector3(0, -1, 0), btVector3(-1, 0, 0),
                                  1.2f, 0.4f, tuning, tire < 2);
            }
            for (int tire = 0; tire < 2; ++tire)
                vehicle->setSteeringValue(Steering * float(M_PI) / 180.0f * 65.0f * float(M_PI) / 180.0f,
                                          tire);
            for (int tire = 2; tire < 4; ++tire)
                vehicle->applyEngineForce(Throttle * 1763.0f * 2.66f * 13.6f / 2 / 0.4f, tire);
            world.addVehicle(vehicle.get());
            vehicles.push_back(std::move(vehicle));
        }
    }
    ~BareVehicles()
    {
        for (auto& vehicle : vehicles)
            world.removeVehicle(vehicle.get());
    }
    void Drive() { Step(); }
    bool TiresOnGround() const
    {
        for (const auto& vehicle : vehicles)
            for (int i = 0; i < vehicle->getNumWheels(); ++i)
                if (!vehicle->getWheelInfo(i).m_raycastInfo.m_isInContact)
                    return false;
        return true;
    }
    Vec3 CarPlace(int n) const
    {
        const btVector3& p = bodies[size_t(n) + 1]->getWorldTransform().getOrigin();
        return Vec3(p.x(), p.y(), p.z());
    }
};

// One untimed run of the scene: an empty text when every tire ends on the ground and every car
// has moved, else what failed.
template <class Scene> std::string CheckRun(int count)
{
    Scene scene(count);
    std::vector<Vec3> starts;
    for (int n = 0; n < count; ++n)
        starts.push_back(scene.CarPlace(n));
    for (int i = 0; i < VehicleSteps; ++i)
        scene.Drive();
    if (!scene.TiresOnGround())
        return "a tire is off the ground";
    for (int n = 0; n < count; ++n)
    {
        const Vec3 moved = scene.CarPlace(n) - starts[size_t(n)];
        if (!(std::hypot(moved.x, moved.z) >= LeastTravel))
            return "a car did not move";
    }
    return "";
}

template <class Scene> void RunVehicleSteps(benchmark::State& state)
{
    const int count = int(state.range(0));
    // The library calls a benchmark more than once: the same run needs checking once.
    static std::map<int, std::string> faults;
    if (!faults.count(count))
        faults[count] = CheckRun<Scene>(count);
    if (const std::string& fault = faults[count]; !fault.empty())
    {
        state.SkipWithError(fault.c_str());
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>(count);
        state.ResumeTiming();
        for (int i = 0; i < VehicleSteps; ++i)
            scene->Drive();
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * VehicleSteps * count);
}

void VehiclesDriveStep(benchmark::State& state)
{
    RunVehicleSteps<EngineVehicles>(state);
}
void BulletRaycastVehiclesStep(benchmark::State& state)
{
    RunVehicleSteps<BareVehicles>(state);
}

} // namespace

BENCHMARK(VehiclesDriveStep)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BulletRaycastVehiclesStep)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
