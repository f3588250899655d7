#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

namespace Tandrevel
{

class BulletVehicle;

// The cast of one tire: the closest hit of the objects its vehicle's tires may touch, the chassis
// skipped. Only the Bullet classes include this header.
class BulletVehicleContactFilter : public btCollisionWorld::ClosestConvexResultCallback
{
public:
    BulletVehicleContactFilter(const BulletVehicle* vehicle, const btCollisionObject* chassis, const btVector3& from,
                               const btVector3& to);

    bool needsCollision(btBroadphaseProxy* proxy) const override;

private:
    const BulletVehicle* vehicle;
    const btCollisionObject* chassis;
};

} // namespace Tandrevel
