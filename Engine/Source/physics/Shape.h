#pragma once

#include "core/AABB.h"
#include "scene/Asset.h"

namespace Tandrevel
{

// A collision shape, shared by reference between entities.
class Shape : public Asset
{
public:
    // Bounds of all sub-shapes in shape space.
    AABB aabb;

    std::string GetClassName() override;
};

} // namespace Tandrevel
