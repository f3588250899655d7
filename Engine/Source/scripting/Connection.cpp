/*
 * Calls a Lua function in the target's table, passing that table first and then the arguments in
 * position order, and restores the stack afterwards. An argument with a source has a matching
 * entry in that source's argumentconnections. Setting, replacing and destroying arguments keep the
 * two in step.
 */
#include "scripting/Connection.h"

#include "core/Debug.h"
#include "scripting/Component.h"
#include "scripting/Interpreter.h"

#include <algorithm>

namespace Tandrevel
{

// Leaves both list positions unset: they must be filled in before destruction, which erases
// through them for a non-null component.
Connection::Connection(Component* source, Component* target, const SharedString& output, const SharedString& function)
    : target(target), source(source), output(output), function(function)
{
}

Connection::~Connection()
{
    if (source)
        source->outputs.erase(outputposition);
    if (target)
        target->inputs.erase(inputposition);
    source = nullptr;
    target = nullptr;
    // An argument's source may be a third component, which would otherwise keep a dangling pointer
    // to this connection.
    for (Argument& argument : arguments)
        Unregister(argument);
}

void Connection::Unregister(Argument& argument)
{
    if (!argument.source)
        return;
    std::list<Connection*>& registered = argument.source->argumentconnections;
    // A source supplying two arguments is listed twice, so one entry goes per argument.
    auto entry = std::find(registered.begin(), registered.end(), this);
    if (entry != registered.end())
        registered.erase(entry);
    argument.source = nullptr;
}

bool Connection::Call()
{
    if (!target)
        return false;
    int n = Interpreter::GetStackSize();
    Interpreter::GetGlobal("LuaErrorHandler");
    int handler = Interpreter::GetStackSize();
    bool called = false;
    // A table gone with an earlier Lua state counts as a missing function.
    if (target->PushTable())
    {
        Interpreter::GetField(function, -1);
        if (Interpreter::IsFunction(-1))
        {
            Interpreter::PushValue(-2);
            for (Argument& argument : arguments)
                argument.Push();
            // The handler is given relative to the top: with handler 1, table 2, function 3, self
            // 4 and one argument 5, 1 - 5 - 1 = -5, which is slot 1.
            called = Interpreter::Invoke(static_cast<int>(arguments.size()) + 1, 0,
                                         handler - Interpreter::GetStackSize() - 1);
        }
    }
    Interpreter::SetStackSize(n);
    return called;
}

void Connection::SetArgument(Component* source, const SharedString& function, int32_t position)
{
    Debug::Assert(position >= 0);
    // Only grows: position 2 on an empty list makes three arguments, and a lower position later
    // keeps them.
    if (arguments.size() < size_t(position) + 1)
        arguments.resize(size_t(position) + 1);
    Argument& argument = arguments[size_t(position)];
    // Must precede the assignment, which overwrites the old source needed to find the entry.
    Unregister(argument);
    argument = Argument(source, function);
    if (source)
        source->argumentconnections.push_back(this);
}

} // namespace Tandrevel
