#pragma once

#include "scene/Entity.h"

namespace Tandrevel
{

// A constraint between a parent and a child entity.
class Joint : public Entity
{
public:
    Entity* parententity = nullptr;
    Entity* childentity = nullptr;

    Joint();
    std::string GetClassName() override;
};

} // namespace Tandrevel
