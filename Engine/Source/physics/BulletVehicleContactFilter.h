#pragma once

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <LinearMath/btTransform.h>

#include <vector>

class btCollisionObject;
class btCollisionShape;
class btCollisionWorld;
class btConvexShape;

namespace Tandrevel
{

class BulletVehicle;

// The ground a vehicle's tires meet in a step: the objects its tires may touch, the chassis
// skipped, gathered once a step from the bounds all the tires' travels sweep; then each tire's
// meeting along its travel. A height field is met by a ray from the tire's lowest point, exact on
// its triangles, whose surface has no step for the tire's width to meet; a box exactly, by the
// tire's sections; any other shape by the tire's cylinder swept along the travel, so that an edge
// or a curb is met by the tire's round, its normal leaning back from the edge. Of all the ground
// met, the tire stands on what holds it highest. Only the Bullet classes include this header.
class BulletVehicleContactFilter : public btBroadphaseAabbCallback
{
public:
    // One tire's sweep: its centre moves along up from a radius above the top of its travel
    // (length over mount, its centre at full extension) to below under the mount, turned holding
    // its axes (axle along x), within the bounds low to high. What it meets: the ground's object (null for none), the compression
    // at which the tire stands on it (from full extension), the point on the ground and its normal,
    // turned toward the tire.
    struct Sweep
    {
        const btConvexShape* tire = nullptr;
        btTransform from = btTransform::getIdentity(), to = btTransform::getIdentity();
        btVector3 mount = btVector3(0, 0, 0), up = btVector3(0, 1, 0), axle = btVector3(1, 0, 0);
        btScalar length = 0, radius = 0, halfWidth = 0;
        btVector3 low = btVector3(0, 0, 0), high = btVector3(0, 0, 0);
        const btCollisionObject* ground = nullptr;
        btScalar compression = 0;
        btVector3 point = btVector3(0, 0, 0), normal = btVector3(0, 0, 0);

        void Set(const btConvexShape* shape, const btMatrix3x3& turned, const btVector3& centre,
                 const btVector3& direction, btScalar travel, btScalar tireRadius, btScalar tireHalfWidth,
                 btScalar below);
    };

    explicit BulletVehicleContactFilter(const BulletVehicle* vehicle);

    // Gathers the objects the tires may touch whose bounds overlap low to high, the chassis'
    // skipped.
    void Gather(btCollisionWorld* world, const btCollisionObject* chassis, const btVector3& low, const btVector3& high);
    bool process(const btBroadphaseProxy* proxy) override;
    // The ground the sweep meets among those gathered.
    void Meet(Sweep& sweep) const;
    // Whether any object gathered moves: a dynamic body awake, or a kinematic one with a velocity.
    bool Moves() const;

private:
    const BulletVehicle* vehicle;
    const btCollisionObject* chassis = nullptr;
    // The shapes of the objects gathered, each part of a compound apart, at their poses (and, for a
    // height field, the way into its space), with their object's bounds: all the tires meet them.
    struct Candidate
    {
        const btCollisionObject* object;
        const btCollisionShape* shape;
        btTransform pose, into;
        btVector3 low, high;
    };
    std::vector<Candidate> candidates;

    void Add(const btCollisionObject* object, const btCollisionShape* shape, const btTransform& pose,
             const btVector3& low, const btVector3& high);
    // The candidate's shape.
    void Meet(Sweep& sweep, const Candidate& candidate) const;
    // A box, met exactly.
    static void MeetBox(Sweep& sweep, const btCollisionObject* object, const btVector3& half, const btTransform& pose);
    // Keeps ground met at the compression given, if it holds the tire higher than any before.
    static void Keep(Sweep& sweep, const btCollisionObject* object, btScalar at, const btVector3& hit,
                     const btVector3& facing);
};

} // namespace Tandrevel
