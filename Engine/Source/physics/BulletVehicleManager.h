#pragma once

#include <LinearMath/btAlignedObjectArray.h>

class btDynamicsWorld;
class btTypedConstraint;

namespace Tandrevel
{

class World;

// Runs every vehicle of a world inside each library step, in the world's vehicle list: before the
// step's islands are found, each vehicle's tires meet the ground and their rows join the
// constraints the solver takes; after the solver, the vehicles read what it did. Made by the
// world's first vehicle and owned by its simulation. Only the Bullet classes include this header.
class BulletVehicleManager
{
public:
    explicit BulletVehicleManager(World* world);

    void Prepare(btDynamicsWorld* dynamics, float step, btAlignedObjectArray<btTypedConstraint*>& constraints);
    void Finish(float step);

private:
    World* world;
};

} // namespace Tandrevel
