#include "physics/BulletVehicleContactFilter.h"

#include "physics/BulletVehicle.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <cmath>

namespace Tandrevel
{

BulletVehicleContactFilter::BulletVehicleContactFilter(const BulletVehicle* vehicle, const btCollisionObject* chassis,
                                                       const btConvexShape* tire, const btTransform& from,
                                                       const btTransform& to, const btVector3& up, btScalar radius,
                                                       btScalar halfWidth)
    : vehicle(vehicle), chassis(chassis), tire(tire), from(from), to(to), up(up), radius(radius),
      halfWidth(halfWidth)
{
}

void BulletVehicleContactFilter::Run(btCollisionWorld* world)
{
    btVector3 low, high, lowEnd, highEnd;
    tire->getAabb(from, low, high);
    tire->getAabb(to, lowEnd, highEnd);
    low.setMin(lowEnd);
    high.setMax(highEnd);
    world->getBroadphase()->aabbTest(low, high, *this);
}

bool BulletVehicleContactFilter::process(const btBroadphaseProxy* proxy)
{
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object != chassis && (proxy->m_collisionFilterMask & btBroadphaseProxy::DefaultFilter) &&
        vehicle->Touches(object))
        Meet(object, object->getCollisionShape(), object->getWorldTransform());
    return true;
}

void BulletVehicleContactFilter::Meet(const btCollisionObject* object, const btCollisionShape* shape,
                                      const btTransform& pose)
{
    auto* target = const_cast<btCollisionObject*>(object);
    if (const auto* compound = dynamic_cast<const btCompoundShape*>(shape))
    {
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
            Meet(object, compound->getChildShape(i), pose * compound->getChildTransform(i));
        return;
    }
    if (shape->getShapeType() == TERRAIN_SHAPE_PROXYTYPE)
    {
        const btVector3 start = from.getOrigin() - up * radius, end = to.getOrigin() - up * radius;
        btCollisionWorld::ClosestRayResultCallback ray(start, end);
        ray.m_flags = btTriangleRaycastCallback::kF_FilterBackfaces;
        btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), start),
                                        btTransform(btQuaternion::getIdentity(), end), target, shape, pose, ray);
        if (ray.hasHit())
            Keep(object, ray.m_closestHitFraction, ray.m_hitPointWorld, ray.m_hitNormalWorld);
        return;
    }
    btCollisionWorld::ClosestConvexResultCallback cast(from.getOrigin(), to.getOrigin());
    if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE)
    {
        btCollisionWorld::objectQuerySingle(tire, from, to, target, shape, pose, cast, 0);
        if (cast.hasHit())
            Keep(object, cast.m_closestHitFraction, cast.m_hitPointWorld, cast.m_hitNormalWorld);
        return;
    }
    // A box meets the tire with the edges its size gives it: the library rounds them by its
    // margin, and two boxes laid edge to edge would leave a groove at their seam.
    const btVector3 half = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
    btBoxShape sharp(half);
    sharp.setMargin(0);
    btCollisionWorld::objectQuerySingle(tire, from, to, target, &sharp, pose, cast, 0);
    if (!cast.hasHit())
        return;
    // The sweep's normal is loose where the tire lies along a face: the box's own face gives it, or
    // at an edge or corner the tire's round, toward its axle, where the sweep met it. The sweep
    // stops within its precision of the box, and the faces within that of the point are those it
    // met.
    constexpr btScalar Precision = 0.001f;
    const btVector3 local = pose.invXform(cast.m_hitPointWorld);
    int faces = 0;
    btVector3 face(0, 0, 0);
    for (int i = 0; i < 3; ++i)
        if (std::abs(local[i]) > half[i] - Precision)
        {
            ++faces;
            face[i] = local[i] > 0 ? 1 : -1;
        }
    btVector3 facing = cast.m_hitNormalWorld;
    if (faces == 1)
        facing = pose.getBasis() * face;
    else
    {
        const btVector3 centre = from.getOrigin().lerp(to.getOrigin(), cast.m_closestHitFraction);
        const btVector3 axle = from.getBasis().getColumn(0);
        const btVector3 toAxle = centre - cast.m_hitPointWorld;
        const btVector3 radial = toAxle - axle * axle.dot(toAxle);
        if (std::abs(axle.dot(toAxle)) < halfWidth && radial.length2() > 0)
            facing = radial;
    }
    Keep(object, cast.m_closestHitFraction, cast.m_hitPointWorld, facing);
}

void BulletVehicleContactFilter::Keep(const btCollisionObject* object, btScalar at, const btVector3& hit,
                                      const btVector3& facing)
{
    // A sweep that starts inside the ground, or meets it from behind (a car on its roof or side, or
    // sunk into the ground), finds nothing the tire stands on: such a car rests on its chassis.
    const btVector3 unit = facing.normalized();
    if (!(at > 0) || !(at < fraction) || !(unit.dot(up) > 0))
        return;
    ground = object;
    fraction = at;
    point = hit;
    normal = unit;
}

} // namespace Tandrevel
