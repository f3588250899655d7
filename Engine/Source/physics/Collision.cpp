/*
 * Hands a pair's response to the current physics driver, which keeps the table; nothing is stored
 * here.
 */
#include "physics/Collision.h"

#include "physics/PhysicsDriver.h"

namespace Tandrevel
{

std::string Collision::GetClassName()
{
    return "Collision";
}

void Collision::SetResponse(int32_t type1, int32_t type2, int32_t response)
{
    PhysicsDriver::GetCurrent()->SetCollisionResponse(type1, type2, response);
}

} // namespace Tandrevel
