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
// tire's round, its normal leaning back from the edge. Only the Bullet classes include this
// header.
class BulletVehicleContactFilter : public btBroadphaseAabbCallback
{
public:
    // The ground met nearest the sweep's start: its object (null for none), the fraction of the
    // sweep there, the point on the ground and its normal, turned toward the tire.
    const btCollisionObject* ground = nullptr;
    btScalar fraction = 1;
    btVector3 point, normal;

    // The tire's centre sweeps from from to to along the chassis' up axis, its axle along the
    // poses' x axis.
    BulletVehicleContactFilter(const BulletVehicle* vehicle, const btCollisionObject* chassis,
                               const btConvexShape* tire, const btTransform& from, const btTransform& to,
                               const btVector3& up, btScalar radius, btScalar halfWidth);

    // Meets every object whose bounds the sweep's bounds overlap.
    void Run(btCollisionWorld* world);
    bool process(const btBroadphaseProxy* proxy) override;

private:
    const BulletVehicle* vehicle;
    const btCollisionObject* chassis;
    const btConvexShape* tire;
    btTransform from, to;
    btVector3 up;
    btScalar radius, halfWidth;

    // The shape of the object, or a part of its compound, at the pose given.
    void Meet(const btCollisionObject* object, const btCollisionShape* shape, const btTransform& pose);
    // Keeps a hit that meets the ground from its front, from outside it, nearer than the last.
    void Keep(const btCollisionObject* object, btScalar at, const btVector3& hit, const btVector3& facing);
};

} // namespace Tandrevel
