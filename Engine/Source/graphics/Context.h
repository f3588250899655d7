#pragma once

#include "core/Object.h"

namespace Tandrevel
{

// A window's drawing context.
class Context : public Object
{
public:
    Context();
    std::string GetClassName() override;
};

} // namespace Tandrevel
