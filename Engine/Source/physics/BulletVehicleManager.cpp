/*
 * Passes each physics step on to the vehicles of one world, walking the world's own list both
 * times, so nothing about the vehicles is stored here.
 */
#include "physics/BulletVehicleManager.h"

#include "physics/BulletVehicle.h"
#include "scene/World.h"

namespace Tandrevel
{

BulletVehicleManager::BulletVehicleManager(World* world) : world(world) {}

void BulletVehicleManager::Prepare(btDynamicsWorld* dynamics, float step,
                                   btAlignedObjectArray<btTypedConstraint*>& constraints)
{
    // The cast is unchecked, so the list may hold BulletVehicle objects only.
    world->vehicles.ForEach([&](Vehicle* vehicle)
                            { static_cast<BulletVehicle*>(vehicle)->Prepare(dynamics, step, constraints); });
}

void BulletVehicleManager::Finish(float step)
{
    world->vehicles.ForEach([step](Vehicle* vehicle) { static_cast<BulletVehicle*>(vehicle)->Finish(step); });
}

} // namespace Tandrevel
