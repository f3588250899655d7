#pragma once

namespace Tandrevel
{

// Restores the Lua stack to a size on every way out of a scope: by default the size it has when
// the scope begins, or nothing without a state then.
class LuaStackScope
{
public:
    LuaStackScope();
    explicit LuaStackScope(int size);
    ~LuaStackScope();
    LuaStackScope(const LuaStackScope&) = delete;
    LuaStackScope& operator=(const LuaStackScope&) = delete;

private:
    int size;
};

} // namespace Tandrevel
