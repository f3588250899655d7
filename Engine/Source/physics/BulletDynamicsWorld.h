#pragma once

#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

namespace Tandrevel
{

class BulletSimulation;

// Bullet's dynamics world with the changes the simulation needs: the contact pass and the
// vehicles run after collision detection and before the solver, and kinematic bodies keep the velocity the
// engine gave them instead of one measured from their last move. Only the Bullet classes include
// this header.
class BulletDynamicsWorld : public btDiscreteDynamicsWorld
{
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    BulletDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                        btCollisionConfiguration* configuration, BulletSimulation* simulation);

    void solveConstraints(btContactSolverInfo& solverInfo) override;

protected:
    void saveKinematicState(btScalar timeStep) override;

private:
    BulletSimulation* simulation;
};

} // namespace Tandrevel
