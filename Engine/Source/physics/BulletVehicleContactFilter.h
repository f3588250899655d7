#pragma once

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <LinearMath/btTransform.h>

class btCollisionObject;
class btCollisionShape;
class btCollisionWorld;
class btConvexShape;

namespace Tandrevel
{

class BulletVehicle;

// One tire's meeting with the ground in a step: the objects its vehicle's tires may touch, the
// chassis skipped, along the tire's travel. A height field is met by a ray from the tire's lowest
// point, exact on its triangles, whose surface has no step for the tire's width to meet; any other
// shape by the tire's cylinder swept along the travel, so that an edge or a curb is met by the
// tire's round, its normal leaning back from the edge. Of all the ground met, the tire stands on
// what holds it highest. Only the Bullet classes include this header.
class BulletVehicleContactFilter : public btBroadphaseAabbCallback
{
public:
    // The ground the tire stands on: its object (null for none), the compression at which the tire
    // stands on it (from the top of the travel, its full extension 0), the point on the ground and
    // its normal, turned toward the tire.
    const btCollisionObject* ground = nullptr;
    btScalar compression = 0;
    btVector3 point, normal;

    // The tire's centre sweeps along up from a radius above the top of its travel (length over
    // mount, its centre at full extension) to below below the mount; turned holds the tire's
    // axes, its axle along x.
    BulletVehicleContactFilter(const BulletVehicle* vehicle, const btCollisionObject* chassis,
                               const btConvexShape* tire, const btMatrix3x3& turned, const btVector3& mount,
                               const btVector3& up, btScalar length, btScalar radius, btScalar halfWidth,
                               btScalar below);

    // Meets every object whose bounds the sweep's bounds overlap.
    void Run(btCollisionWorld* world);
    bool process(const btBroadphaseProxy* proxy) override;

private:
    const BulletVehicle* vehicle;
    const btCollisionObject* chassis;
    const btConvexShape* tire;
    btTransform from, to;
    btVector3 mount, up, axle;
    btScalar length, radius, halfWidth;

    // The shape of the object, or a part of its compound, at the pose given.
    void Meet(const btCollisionObject* object, const btCollisionShape* shape, const btTransform& pose);
    // A box, met exactly.
    void MeetBox(const btCollisionObject* object, const btVector3& half, const btTransform& pose);
    // Keeps ground met at the compression given, if it holds the tire higher than any before.
    void Keep(const btCollisionObject* object, btScalar at, const btVector3& hit, const btVector3& facing);
};

} // namespace Tandrevel
