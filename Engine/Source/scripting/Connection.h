#pragma once

#include "core/SharedString.h"
#include "scripting/Argument.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Tandrevel
{

class Component;

// A link from an output of a source component to a function of a target component, with the
// arguments to call it with. The two components own it together: it lives until either of them
// is destroyed, and unlinks itself from the one that survives.
class Connection
{
public:
    Component* target = nullptr;
    Component* source = nullptr;
    // The names are shared with whatever else names them (the string table of the scene file that
    // made the connection).
    SharedString output;
    SharedString function;
    std::vector<Argument> arguments;
    // Where the connection sits in its target's inputs and its source's outputs.
    std::list<Connection*>::iterator inputposition;
    std::list<Connection*>::iterator outputposition;

    // Use Component::AddConnection, which links the connection into both components.
    Connection(Component* source, Component* target, const SharedString& output, const SharedString& function);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection();

    // Calls the target's function with the target's table and the arguments; false when the
    // target has no such function.
    virtual bool Call();
    // Sets the argument at a 0-based position; the positions before it that are not set yet
    // are nil.
    void SetArgument(Component* source, const SharedString& function, int32_t position);

private:
    // Arguments register with their source, so that the source's destruction clears them.
    void Unregister(Argument& argument);
};

} // namespace Tandrevel
