#include "physics/BulletVehicleContactFilter.h"

#include "physics/BulletHeightfield.h"
#include "physics/BulletVehicle.h"

#include <BulletCollision/BroadphaseCollision/btBroadphaseProxy.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <LinearMath/btAabbUtil2.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tandrevel
{

void BulletVehicleContactFilter::Sweep::Set(const btConvexShape* shape, const btMatrix3x3& turned,
                                            const btVector3& centre, const btVector3& direction, btScalar travel,
                                            btScalar tireRadius, btScalar tireHalfWidth, btScalar below)
{
    tire = shape;
    mount = centre;
    up = direction;
    axle = turned.getColumn(0);
    length = travel;
    radius = tireRadius;
    halfWidth = tireHalfWidth;
    from.setBasis(turned);
    from.setOrigin(mount + up * (length + radius));
    to.setBasis(turned);
    to.setOrigin(mount - up * below);
    ground = nullptr;
    compression = 0;
    // The tire only moves along the travel: its bounds at the end are those at the start, moved.
    tire->getAabb(from, low, high);
    const btVector3 move = to.getOrigin() - from.getOrigin();
    low.setMin(low + move);
    high.setMax(high + move);
}

BulletVehicleContactFilter::BulletVehicleContactFilter(const BulletVehicle* vehicle) : vehicle(vehicle) {}

void BulletVehicleContactFilter::Gather(btCollisionWorld* world, const btCollisionObject* chassis, const btVector3& low,
                                        const btVector3& high)
{
    this->chassis = chassis;
    candidates.clear();
    world->getBroadphase()->aabbTest(low, high, *this);
}

bool BulletVehicleContactFilter::process(const btBroadphaseProxy* proxy)
{
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object != chassis && (proxy->m_collisionFilterMask & btBroadphaseProxy::DefaultFilter) &&
        vehicle->Touches(object))
        Add(object, object->getCollisionShape(), object->getWorldTransform(), proxy->m_aabbMin, proxy->m_aabbMax);
    return true;
}

void BulletVehicleContactFilter::Add(const btCollisionObject* object, const btCollisionShape* shape,
                                     const btTransform& pose, const btVector3& low, const btVector3& high)
{
    if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE)
    {
        const auto* compound = static_cast<const btCompoundShape*>(shape);
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
            Add(object, compound->getChildShape(i), pose * compound->getChildTransform(i), low, high);
        return;
    }
    candidates.push_back({object, shape, pose,
                          shape->getShapeType() == TERRAIN_SHAPE_PROXYTYPE ? pose.inverse() : btTransform::getIdentity(),
                          low, high});
}

bool BulletVehicleContactFilter::Moves() const
{
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const Candidate& candidate)
                       {
                           const btRigidBody* body = btRigidBody::upcast(candidate.object);
                           return body && !body->isStaticObject() && body->isActive() &&
                                  (!body->isKinematicObject() || !body->getLinearVelocity().isZero() ||
                                   !body->getAngularVelocity().isZero());
                       });
}

void BulletVehicleContactFilter::Meet(Sweep& sweep) const
{
    for (const Candidate& candidate : candidates)
        if (TestAabbAgainstAabb2(sweep.low, sweep.high, candidate.low, candidate.high))
            Meet(sweep, candidate);
}

void BulletVehicleContactFilter::Meet(Sweep& sweep, const Candidate& candidate) const
{
    const btTransform &from = sweep.from, &to = sweep.to;
    const btVector3& up = sweep.up;
    const btCollisionObject* object = candidate.object;
    const btCollisionShape* shape = candidate.shape;
    const btTransform& pose = candidate.pose;
    auto* target = const_cast<btCollisionObject*>(object);
    const btScalar travel = (from.getOrigin() - to.getOrigin()).length();
    if (shape->getShapeType() == TERRAIN_SHAPE_PROXYTYPE)
    {
        // The engine's height fields are all its own.
        const auto* field = static_cast<const BulletHeightfield*>(shape);
        const btVector3 start = from.getOrigin() - up * sweep.radius, end = to.getOrigin() - up * sweep.radius;
        btVector3 facing;
        const btScalar fraction = field->Cross(candidate.into * start, candidate.into * end, facing);
        // The normal is turned toward the ray: a ray that came up through the surface shows one
        // against the field's up.
        const btVector3 normal = pose.getBasis() * facing;
        if (fraction < 1 && fraction > 0 && normal.dot(pose.getBasis().getColumn(field->getUpAxis())) > 0)
        {
            btVector3 hit;
            hit.setInterpolate3(start, end, fraction);
            Keep(sweep, object, sweep.length + sweep.radius - fraction * travel, hit, normal.normalized());
        }
        return;
    }
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE)
    {
        MeetBox(sweep, object, static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin(), pose);
        return;
    }
    btCollisionWorld::ClosestConvexResultCallback cast(from.getOrigin(), to.getOrigin());
    btCollisionWorld::objectQuerySingle(sweep.tire, from, to, target, shape, pose, cast, 0);
    if (!cast.hasHit() || !(cast.m_closestHitFraction > 0))
        return;
    // The sweep stops within its precision of the ground: the plane of the ground at the point
    // gives where the tire stands on it, the depth to which the tire at full extension reaches
    // through it along its normal, the rims reaching further as the tire tilts across it, taken
    // along the travel.
    const btVector3 unit = cast.m_hitNormalWorld.normalized();
    const btScalar tilt = unit.dot(up);
    if (!(tilt > 0))
        return;
    const btScalar slant = std::min(btScalar(1), std::abs(sweep.axle.dot(unit)));
    const btScalar reach = sweep.radius * std::sqrt(1 - slant * slant) + sweep.halfWidth * slant;
    Keep(sweep, object, (reach - (sweep.mount - cast.m_hitPointWorld).dot(unit)) / tilt, cast.m_hitPointWorld, unit);
}

void BulletVehicleContactFilter::MeetBox(Sweep& sweep, const btCollisionObject* object, const btVector3& half,
                                         const btTransform& pose)
{
    const btScalar radius = sweep.radius, halfWidth = sweep.halfWidth;
    // Exactly, in the box's space, the tire's sections across its axle at its rims and middle: each
    // a disc moving along the travel, which meets the box first where its round meets an edge of
    // the box crossing its plane, or where its lowest point toward a face lands on that face. The
    // library would round the box's edges by its margin, and two boxes laid edge to edge would
    // leave a groove at their seam.
    const btMatrix3x3 into = pose.getBasis().transpose();
    const btVector3 start = pose.invXform(sweep.from.getOrigin());
    const btVector3 way = into * -sweep.up, across = into * sweep.axle;
    btScalar first = std::numeric_limits<btScalar>::infinity();
    bool inside = false;
    btVector3 point(0, 0, 0), normal(0, 0, 0);
    for (const btScalar offset : {-halfWidth, btScalar(0), halfWidth})
    {
        const btVector3 centre = start + across * offset;
        // The edges along each axis k, at the corners of the other two.
        for (int k = 0; k < 3; ++k)
        {
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            if (across[k] == 0)
                continue;
            for (const btScalar si : {-half[i], half[i]})
                for (const btScalar sj : {-half[j], half[j]})
                {
                    btVector3 edge;
                    edge[i] = si;
                    edge[j] = sj;
                    edge[k] = (across.dot(centre) - across[i] * si - across[j] * sj) / across[k];
                    if (std::abs(edge[k]) > half[k])
                        continue;
                    const btVector3 apart = centre - edge;
                    const btScalar near = way.dot(apart), square = near * near - apart.length2() + radius * radius;
                    if (square < 0 || -near + std::sqrt(square) < 0)
                        continue;
                    const btScalar t = -near - std::sqrt(square);
                    inside = inside || t < 0;
                    if (t < first)
                    {
                        first = t;
                        point = edge;
                        normal = (centre + way * t - edge) / radius;
                    }
                }
        }
        // The faces, each met by the disc's point furthest toward it.
        for (int i = 0; i < 3; ++i)
            for (const btScalar side : {btScalar(-1), btScalar(1)})
            {
                btVector3 face(0, 0, 0);
                face[i] = side;
                const btVector3 toward = face - across * across.dot(face);
                if (!(side * way[i] < 0) || !(toward.length2() > 0))
                    continue;
                const btVector3 reach = toward.normalized() * radius;
                const btScalar t = (half[i] - side * (centre[i] - reach[i])) / (side * way[i]);
                const btVector3 landing = centre + way * t - reach;
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                if (std::abs(landing[j]) > half[j] || std::abs(landing[k]) > half[k])
                    continue;
                inside = inside || t < 0;
                if (!(t < first))
                    continue;
                first = t;
                point = landing;
                normal = face;
            }
    }
    // A tire that starts inside the box meets nothing it stands on.
    if (inside || !(first <= (sweep.from.getOrigin() - sweep.to.getOrigin()).length()))
        return;
    Keep(sweep, object, sweep.length + radius - first, pose * point, pose.getBasis() * normal);
}

void BulletVehicleContactFilter::Keep(Sweep& sweep, const btCollisionObject* object, btScalar at, const btVector3& hit,
                                      const btVector3& facing)
{
    // Ground met from behind (a car on its roof or side, or sunk into the ground) holds nothing
    // up; of the rest, the tire stands on what holds it highest.
    if (!(facing.dot(sweep.up) > 0) || (sweep.ground && !(at > sweep.compression)))
        return;
    sweep.ground = object;
    sweep.compression = at;
    sweep.point = hit;
    sweep.normal = facing;
}

} // namespace Tandrevel
