#pragma once

#include "scene/Entity.h"

namespace Tandrevel
{

// The plain entity: an invisible point with a transform.
class Pivot : public Entity
{
public:
    // A new pivot (one reference); with a parent it keeps its local values under it.
    static Pivot* Create(Entity* parent = nullptr);

    Pivot();
    std::string GetClassName() override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
};

} // namespace Tandrevel
