// Vehicles per physics step: 8 four-tire vehicles driving over a heightfield, each tire casting
// its cylinder, beside a bare Bullet world with 8 of Bullet's raycast vehicles on the same
// wheels, chassis and field. Each iteration runs 120 steps from the same start; items are
// vehicle steps.
#include "BareBulletWorld.h"
#include "EngineStepWorld.h"
#include "physics/BulletConvert.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "physics/Vehicle.h"

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int VehicleSteps = 120;
constexpr int Vehicles = 8;
constexpr int VehicleFieldResolution = 65;
constexpr float Throttle = 0.3f;
constexpr float Steering = 5;

// Gentle hills, a metre high.
std::vector<uint16_t>& VehicleFieldHeights()
{
    static std::vector<uint16_t> heights = []
    {
        std::vector<uint16_t> h(size_t(VehicleFieldResolution) * VehicleFieldResolution);
        for (int z = 0; z < VehicleFieldResolution; ++z)
            for (int x = 0; x < VehicleFieldResolution; ++x)
                h[size_t(z) * VehicleFieldResolution + size_t(x)] =
                    uint16_t(32767.0 + 32767.0 * std::sin(x * 0.2) * std::cos(z * 0.15));
        return h;
    }();
    return heights;
}

Vec3 ChassisPlace(int n)
{
    return Vec3(float(n) * 5.0f - 17.5f, 3.0f, -12.0f);
}

// The tires: radius 0.4 at (+-0.8, -0.3, +-1.4), the front pair steering, the rear pair driven.
Vec3 TirePlace(int tire)
{
    return Vec3(tire % 2 ? -0.8f : 0.8f, -0.3f, tire < 2 ? 1.4f : -1.4f);
}

struct VehicleShapes
{
    BulletPhysicsDriver* driver = static_cast<BulletPhysicsDriver*>(PhysicsDriver::GetCurrent());
    BulletShape* field = static_cast<BulletShape*>(
        driver->CreateHeightfield(VehicleFieldResolution, VehicleFieldHeights().data(), 1, 2, 0));
    BulletShape* chassis = static_cast<BulletShape*>(driver->CreateBox(0, 0, 0, 0, 0, 0, 2, 0.6f, 4));
};

VehicleShapes& VehicleShared()
{
    static VehicleShapes* shapes = new VehicleShapes;
    return *shapes;
}

struct EngineVehicles : EngineStepWorld
{
    std::vector<Vehicle*> vehicles;
    EngineVehicles()
    {
        Add(VehicleShared().field, 0, Vec3(), Collision::Scene);
        for (int n = 0; n < Vehicles; ++n)
        {
            Add(VehicleShared().chassis, 1000, ChassisPlace(n), Collision::Prop);
            Vehicle* vehicle = Vehicle::Create(entities.back());
            for (int tire = 0; tire < 4; ++tire)
            {
                const Vec3 p = TirePlace(tire);
                vehicle->AddTire(p.x, p.y, p.z, 30, 0.4f, 0.3f, tire < 2);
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
};

// The bare side: the same chassis on Bullet's raycast vehicles, the rear wheels driven with the
// force the engine's first gear gives at the same throttle.
struct BareVehicles : BareBulletWorld
{
    btDefaultVehicleRaycaster raycaster{&world};
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<std::unique_ptr<btRaycastVehicle>> vehicles;

    BareVehicles()
    {
        const BulletCollisionShape& field = VehicleShared().field->collisions[0];
        Add(field.GetShape(), 0, BulletConvert::ToTransform(field.offset).getOrigin());
        tuning.m_suspensionStiffness = 2000.0f / 4;
        tuning.m_suspensionDamping = 200.0f / 4;
        tuning.m_suspensionCompression = 200.0f / 4;
        tuning.m_maxSuspensionTravelCm = 120;
        tuning.m_frictionSlip = 0.9f;
        tuning.m_maxSuspensionForce = 100000;
        for (int n = 0; n < Vehicles; ++n)
        {
            const Vec3 p = ChassisPlace(n);
            Add(VehicleShared().chassis->collisions[0].GetShape(), 1000, btVector3(p.x, p.y, p.z));
            btRigidBody* chassis = bodies.back().get();
            auto vehicle = std::make_unique<btRaycastVehicle>(tuning, chassis, &raycaster);
            vehicle->setCoordinateSystem(0, 1, 2);
            for (int tire = 0; tire < 4; ++tire)
            {
                const Vec3 t = TirePlace(tire);
                vehicle->addWheel(btVector3(t.x, t.y + 1.2f, t.z), btVector3(0, -1, 0), btVector3(-1, 0, 0), 1.2f,
                                  0.4f, tuning, tire < 2);
            }
            for (int tire = 0; tire < 2; ++tire)
                vehicle->setSteeringValue(Steering * float(M_PI) / 180.0f * 65.0f * float(M_PI) / 180.0f, tire);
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
};

template <class Scene> void RunVehicleSteps(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        state.ResumeTiming();
        for (int i = 0; i < VehicleSteps; ++i)
            scene->Drive();
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * VehicleSteps * Vehicles);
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

BENCHMARK(VehiclesDriveStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BulletRaycastVehiclesStep)->Unit(benchmark::kMillisecond);
