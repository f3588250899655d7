/*
 * Unlinks a body from its world at Detach or destruction, whichever comes first; the nulled world
 * prevents a second erase.
 */
#include "physics/Body.h"

#include "physics/Shape.h"
#include "scene/World.h"

namespace Tandrevel
{

Body::~Body()
{
    if (world)
        world->bodies.erase(worldEntry);
    world = nullptr;
    if (shape)
        shape->Release();
    shape = nullptr;
}

bool Body::GetGravityMode()
{
    return gravityMode;
}

void Body::Detach()
{
    entity = nullptr;
    if (world)
        world->bodies.erase(worldEntry);
    world = nullptr;
}

} // namespace Tandrevel
