#pragma once

#include <BulletDynamics/Dynamics/btActionInterface.h>

namespace Tandrevel
{

class World;

// Steps every vehicle of a world inside each library step, in the world's vehicle list: the
// simulation's dynamics world runs it before the solver. Made by the world's first vehicle and
// owned by its simulation. Only the Bullet classes include this header.
class BulletVehicleManager : public btActionInterface
{
public:
    explicit BulletVehicleManager(World* world);

    void updateAction(btCollisionWorld* world, btScalar step) override;
    void debugDraw(btIDebugDraw* drawer) override;

private:
    World* world;
};

} // namespace Tandrevel
