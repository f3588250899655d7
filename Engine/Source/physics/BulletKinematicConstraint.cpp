/*
 * Drives one body toward a target pose through six solver rows, three linear and three angular. At
 * each step the solver asks getInfo1 for the row count and then getInfo2 for the rows, which are
 * worked out afresh from the body's current pose, so a target changed between steps takes effect
 * at the next one.
 */
#include "physics/BulletKinematicConstraint.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace Tandrevel
{

BulletKinematicConstraint::BulletKinematicConstraint(btRigidBody& body, const btVector3& grip,
                                                     const btTransform& target)
    : btTypedConstraint(D6_CONSTRAINT_TYPE, body, getFixedBody()), grip(grip), target(target)
{
}

void BulletKinematicConstraint::getInfo1(btConstraintInfo1* info)
{
    info->m_numConstraintRows = 6;
    info->nub = 0;
}

void BulletKinematicConstraint::getInfo2(btConstraintInfo2* info)
{
    const btTransform& pose = m_rbA.getCenterOfMassTransform();
    const btMatrix3x3& basis = pose.getBasis();
    const btVector3 arm = basis * grip;
    const btVector3 error = target.getOrigin() - (pose.getOrigin() + arm);
    const btScalar mass = m_rbA.getInvMass() > 0 ? 1 / m_rbA.getInvMass() : 0;
    const btVector3& local = m_rbA.getLocalInertia();

    // The turn that takes the body's rotation to the target's, the shorter way, as a vector.
    btQuaternion turn = target.getRotation() * pose.getRotation().inverse();
    // A quaternion and its negative are the same rotation; a negative w means a turn above 180
    // degrees, so 270 degrees one way becomes 90 the other.
    if (turn.getW() < 0)
        turn = -turn;
    const btScalar angle = turn.getAngle();
    const btVector3 spin = angle > SIMD_EPSILON ? turn.getAxis() * angle : btVector3(0, 0, 0);

    const int skip = info->rowskip;
    for (int i = 0; i < 3; ++i)
    {
        btVector3 axis(0, 0, 0);
        axis[i] = 1;
        const int linear = i * skip;
        info->m_J1linearAxis[linear + i] = 1;
        // The grip point's speed along the axis is the body's own plus spin dot (arm x axis).
        const btVector3 lever = arm.cross(axis);
        for (int k = 0; k < 3; ++k)
            info->m_J1angularAxis[linear + k] = lever[k];
        info->m_constraintError[linear] = info->fps * error[i];
        // Row limits are impulses, so force is divided by steps per second: mass 2 at 60 steps
        // gives 1000 * 2 / 60, about 33.3.
        info->m_lowerLimit[linear] = -maxAcceleration * mass / info->fps;
        info->m_upperLimit[linear] = maxAcceleration * mass / info->fps;

        // The inertia about the global axis: the local inertia seen through the body's rotation.
        const btVector3 row = basis.getRow(i);
        // Local inertia is diagonal, so three products suffice.
        const btScalar inertia = row.x() * row.x() * local.x() + row.y() * row.y() * local.y() + row.z() * row.z() * local.z();
        const int angular = (i + 3) * skip;
        info->m_J1angularAxis[angular + i] = 1;
        info->m_constraintError[angular] = info->fps * spin[i];
        info->m_lowerLimit[angular] = -maxAngularAcceleration * inertia / info->fps;
        info->m_upperLimit[angular] = maxAngularAcceleration * inertia / info->fps;
    }
}

void BulletKinematicConstraint::setParam(int, btScalar, int) {}

btScalar BulletKinematicConstraint::getParam(int, int) const
{
    return 0;
}

} // namespace Tandrevel
