/*
 * Ties a vehicle to its chassis entity and the world's vehicle list, and smooths its tires between
 * physics steps. PushPose records each new pose, Interpolate copies the last two poses of every
 * tire along with the blend factor, and BlendedTireMatrix reads only that copy, so poses pushed
 * later do not show until the next Interpolate.
 */
#include "physics/Vehicle.h"

#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/World.h"

namespace Tandrevel
{

Vehicle::Vehicle(Entity* entity) : chassis(entity) {}

Vehicle::~Vehicle() noexcept(false)
{
    Detach();
}

void Vehicle::Detach()
{
    // The world is reached through the chassis, so the entry is erased before the pointer is
    // cleared. A second call, such as the destructor's, finds the flag false and does nothing.
    if (inworldvehicles && chassis && chassis->world)
        chassis->world->vehicles.Erase(worldvehicleentry);
    inworldvehicles = false;
    chassis = nullptr;
}

std::string Vehicle::GetClassName()
{
    return "Vehicle";
}

Vehicle* Vehicle::Create(Entity* entity)
{
    if (!entity || !entity->world)
    {
        System::Print(entity ? "Error: Vehicle.Create needs an entity of a world."
                             : "Error: Vehicle.Create needs an entity.");
        return nullptr;
    }
    if (entity->vehicle)
        return nullptr;
    PhysicsDriver* driver = PhysicsDriver::GetCurrent();
    Vehicle* vehicle = driver ? driver->CreateVehicle(entity) : nullptr;
    if (!vehicle)
        return nullptr;
    vehicle->worldvehicleentry = entity->world->vehicles.PushFront(vehicle);
    vehicle->inworldvehicles = true;
    entity->vehicle = vehicle;
    return vehicle;
}

void Vehicle::GrowPoses()
{
    // All five arrays grow together, since one tire index is used in each of them.
    previousPositions.emplace_back();
    currentPositions.emplace_back();
    previousRotations.emplace_back();
    currentRotations.emplace_back();
    blends.emplace_back();
}

void Vehicle::PushPose(size_t tire, const Vec3& position, const Quat& rotation)
{
    previousPositions[tire] = currentPositions[tire];
    previousRotations[tire] = currentRotations[tire];
    currentPositions[tire] = position;
    currentRotations[tire] = rotation;
}

void Vehicle::Interpolate(float t)
{
    blend = t;
    for (size_t i = 0; i < blends.size(); ++i)
        blends[i] = {previousPositions[i], currentPositions[i], previousRotations[i], currentRotations[i]};
}

Mat4 Vehicle::BlendedTireMatrix(size_t tire) const
{
    const Blend& b = blends[tire];
    Mat4 matrix;
    // With blend 0.25, a tire going from x = 0 to x = 4 is placed at x = 1.
    matrix.MakeTransform(b.from * (1.0f - blend) + b.to * blend, b.fromRotation.Slerp(b.toRotation, blend),
                         Vec3(1.0f));
    return matrix;
}

} // namespace Tandrevel
