#include "physics/BulletVehicleContactFilter.h"

#include "physics/BulletVehicle.h"

namespace Tandrevel
{

BulletVehicleContactFilter::BulletVehicleContactFilter(const BulletVehicle* vehicle, const btCollisionObject* chassis,
                                                       const btVector3& from, const btVector3& to)
    : ClosestConvexResultCallback(from, to), vehicle(vehicle), chassis(chassis)
{
}

bool BulletVehicleContactFilter::needsCollision(btBroadphaseProxy* proxy) const
{
    auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object != chassis && vehicle->Touches(object);
}

} // namespace Tandrevel
