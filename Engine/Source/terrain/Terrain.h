#pragma once

#include "scene/Entity.h"

namespace Tandrevel
{

// The world's height-map ground; always placed in the root of the octree.
class Terrain : public Entity
{
public:
    Terrain();
    std::string GetClassName() override;
};

} // namespace Tandrevel
