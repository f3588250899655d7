#pragma once

#include "core/Object.h"

namespace Tandrevel
{

// A playing sound placed in the scene.
class Source : public Object
{
public:
    std::string GetClassName() override;
};

} // namespace Tandrevel
