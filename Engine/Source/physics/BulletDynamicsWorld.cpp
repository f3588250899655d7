#include "physics/BulletDynamicsWorld.h"

#include "physics/BulletSimulation.h"
#include "physics/BulletVehicleManager.h"

namespace Tandrevel
{

BulletDynamicsWorld::BulletDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                         btConstraintSolver* solver, btCollisionConfiguration* configuration,
                                         BulletSimulation* simulation)
    : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), simulation(simulation)
{
    // The engine adds gravity times mass itself, to the bodies it integrates.
    setGravity(btVector3(0, 0, 0));
}

void BulletDynamicsWorld::solveConstraints(btContactSolverInfo& solverInfo)
{
    simulation->ContactsProcess();
    // The vehicles act before the solver, which adds the step's forces and then the new
    // positions: their suspension meets gravity in the same step, and the solver sees their
    // tires' impulses.
    if (simulation->vehicleManager)
        simulation->vehicleManager->updateAction(this, solverInfo.m_timeStep);
    btDiscreteDynamicsWorld::solveConstraints(solverInfo);
}

void BulletDynamicsWorld::saveKinematicState(btScalar)
{
    // Contacts see the velocity the engine set on a kinematic body; its placement is its own.
    for (int i = 0; i < m_collisionObjects.size(); ++i)
    {
        btCollisionObject* object = m_collisionObjects[i];
        if (object->isKinematicObject())
            object->setInterpolationWorldTransform(object->getWorldTransform());
    }
}

} // namespace Tandrevel
