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

void LuaStackScope::KeepError()
{
    lua_State* state = Interpreter::L;
    if (size < 0 || !state || lua_gettop(state) <= size)
        return;
    // The error's value moves down to the first place above the scope, which the scope keeps.
    if (lua_gettop(state) > size + 1)
    {
        lua_replace(state, size + 1);
        lua_settop(state, size + 1);
    }
    ++size;
}

} // namespace Tandrevel
