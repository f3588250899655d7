#pragma once

#include "core/Object.h"

#include <string>

namespace Tandrevel
{

class Camera;
class Entity;

// Carries the name of a global Lua function into engine callbacks, with the extra object handed
// to that function as the user data; the map loader's script hook and the world's script-named
// walks use it. The extra object is not counted: callers keep it alive for the length of their
// walk (deletion suspended).
class LuaHookContainer : public Object
{
public:
    std::string function;

    static LuaHookContainer* Create(const std::string& function, Object* extra);

    std::string GetClassName() override;

    // For a walk of many calls: pushes "LuaErrorHandler" and the function's name once, for every
    // call to use, and returns the stack size before them, which the walk restores when it ends.
    int PushHandler();

    // The callbacks: each calls the named global, when it is a function, with (entity, extra) or
    // (camera, entity, extra) under "LuaErrorHandler", and leaves the Lua stack as it was.
    static void CallEntity(Entity* entity, void* container);
    static void CallCamera(Camera* camera, Entity* entity, void* container);

private:
    // The stack positions of the handler and of the name as a Lua string that PushHandler
    // pushed; 0 when each call pushes its own.
    int handler = 0;
    int name = 0;

    // Pushes "LuaErrorHandler" and the function's name; returns the stack size before them.
    int PushHandlerAndName();
    // Calls the function with the objects given and the extra object after them.
    void Call(Object* first, Object* second);
};

} // namespace Tandrevel
