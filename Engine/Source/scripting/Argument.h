#pragma once

#include "core/SharedString.h"

namespace Tandrevel
{

class Component;

// One argument of a connection: the first result of a function of a source component, or nil
// when there is no source (an unset position, or a source that was destroyed).
class Argument
{
public:
    // Not referenced: a component clears this when it is destroyed.
    Component* source = nullptr;
    // Shared with whatever else names it.
    SharedString function;

    Argument() = default;
    Argument(Component* source, const SharedString& function);
    Argument(const Argument&) = default;
    Argument& operator=(const Argument&) = default;
    virtual ~Argument() = default;

    // Leaves exactly one value on the Lua stack either way; false when that is a nil standing in
    // for a missing source or function.
    virtual bool Push();
};

} // namespace Tandrevel
