#include "physics/BulletVehicleManager.h"

#include "physics/BulletVehicle.h"
#include "scene/World.h"

#include <BulletDynamics/Dynamics/btDynamicsWorld.h>

namespace Tandrevel
{

BulletVehicleManager::BulletVehicleManager(World* world) : world(world) {}

void BulletVehicleManager::updateAction(btCollisionWorld* collisionWorld, btScalar step)
{
    auto* dynamics = static_cast<btDynamicsWorld*>(collisionWorld);
    world->vehicles.ForEach([dynamics, step](Vehicle* vehicle)
                            { static_cast<BulletVehicle*>(vehicle)->Step(dynamics, float(step)); });
}

void BulletVehicleManager::debugDraw(btIDebugDraw*) {}

} // namespace Tandrevel
