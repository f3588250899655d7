#include "scripting/LuaStackScope.h"

#include "scripting/Interpreter.h"

namespace Tandrevel
{

LuaStackScope::LuaStackScope() : size(Interpreter::L ? Interpreter::GetStackSize() : -1) {}

LuaStackScope::LuaStackScope(int size) : size(size) {}

LuaStackScope::~LuaStackScope()
{
    if (size >= 0 && Interpreter::L && Interpreter::GetStackSize() > size)
        Interpreter::SetStackSize(size);
}

} // namespace Tandrevel
