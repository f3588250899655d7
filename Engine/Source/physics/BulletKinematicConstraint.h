#pragma once

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

namespace Tandrevel
{

// Drives one body toward a target pose: three linear rows pull its grip point to the target's
// translation and three angular rows turn it to the target's rotation, each closing its error
// within a step, with the force of a row at most maxAcceleration times the mass and its torque
// at most maxAngularAcceleration times the inertia about the row. Only the Bullet classes include
// this header.
class BulletKinematicConstraint : public btTypedConstraint
{
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    // In the body's centre-of-mass space.
    btVector3 grip;
    // The grip point's goal (origin) and the body's goal rotation (basis), global.
    btTransform target;
    btScalar maxAcceleration = 1000;
    btScalar maxAngularAcceleration = 1000;

    BulletKinematicConstraint(btRigidBody& body, const btVector3& grip, const btTransform& target);

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int num, btScalar value, int axis) override;
    btScalar getParam(int num, int axis) const override;
};

} // namespace Tandrevel
