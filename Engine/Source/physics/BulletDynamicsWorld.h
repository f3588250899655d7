#pragma once

#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

namespace Tandrevel
{

class BulletSimulation;

// Bullet's dynamics world with the changes the simulation needs: the vehicles' tires meet the
// ground after collision detection and their rows join the step's constraints before its islands
// are found, the contact pass runs before the solver, and kinematic bodies keep the velocity the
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
    void calculateSimulationIslands() override;
    void saveKinematicState(btScalar timeStep) override;

private:
    BulletSimulation* simulation;
    // The world's own constraints; the vehicles' rows follow them within a step.
    int ownConstraints = 0;
};

} // namespace Tandrevel
