#include "physics/Body.h"

#include "physics/Shape.h"

namespace Tandrevel
{

Body::~Body()
{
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
    world = nullptr;
}

} // namespace Tandrevel
