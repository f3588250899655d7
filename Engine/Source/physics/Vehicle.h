#pragma once

#include "core/Object.h"

namespace Tandrevel
{

// A vehicle driven by an entity.
class Vehicle : public Object
{
public:
    std::string GetClassName() override;
};

} // namespace Tandrevel
