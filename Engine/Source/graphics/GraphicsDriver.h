#pragma once

#include "core/Object.h"

namespace Tandrevel
{

class Context;

// The drawing back end. One driver is current at a time.
class GraphicsDriver : public Object
{
public:
    static GraphicsDriver* current;

    // The context the driver makes for its own use when it starts; null when none was made.
    Context* backgroundcontext = nullptr;

    std::string GetClassName() override;
};

} // namespace Tandrevel
