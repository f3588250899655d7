#pragma once

#include "core/Object.h"

namespace Tandrevel
{

// Moves an entity in character physics mode.
class CharacterController : public Object
{
public:
    std::string GetClassName() override;
};

} // namespace Tandrevel
