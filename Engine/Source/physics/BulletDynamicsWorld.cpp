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

void BulletDynamicsWorld::calculateSimulationIslands()
{
    // The tires' rows join their chassis and moving grounds into one island, solved together and
    // sleeping together.
    ownConstraints = m_constraints.size();
    if (simulation->vehicleManager)
        simulation->vehicleManager->Prepare(this, float(getDispatchInfo().m_timeStep), m_constraints);
    btDiscreteDynamicsWorld::calculateSimulationIslands();
}

void BulletDynamicsWorld::solveConstraints(btContactSolverInfo& solverInfo)
{
    simulation->ContactsProcess();
    btDiscreteDynamicsWorld::solveConstraints(solverInfo);
    if (simulation->vehicleManager)
        simulation->vehicleManager->Finish(float(solverInfo.m_timeStep));
    m_constraints.resize(ownConstraints);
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
