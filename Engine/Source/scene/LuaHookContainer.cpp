#include "scene/LuaHookContainer.h"

#include "graphics/Camera.h"
#include "scene/Entity.h"
#include "scripting/Interpreter.h"

namespace Tandrevel
{

LuaHookContainer* LuaHookContainer::Create(const std::string& function, Object* extra)
{
    LuaHookContainer* container = new LuaHookContainer;
    container->function = function;
    container->SetUserData(extra);
    return container;
}

int LuaHookContainer::PushHandler()
{
    const int size = PushHandlerAndName();
    handler = size + 1;
    name = size + 2;
    return size;
}

int LuaHookContainer::PushHandlerAndName()
{
    const int size = Interpreter::GetStackSize();
    Interpreter::GetGlobal("LuaErrorHandler");
    // The global is still looked up at every call (a callback may change it), by a key that
    // needs no hashing or interning each time.
    Interpreter::PushString(function);
    return size;
}

std::string LuaHookContainer::GetClassName()
{
    return "LuaHookContainer";
}

void LuaHookContainer::CallEntity(Entity* entity, void* container)
{
    static_cast<LuaHookContainer*>(container)->Call(entity, nullptr);
}

void LuaHookContainer::CallCamera(Camera* camera, Entity* entity, void* container)
{
    static_cast<LuaHookContainer*>(container)->Call(camera, entity);
}

void LuaHookContainer::Call(Object* first, Object* second)
{
    Object* extra = static_cast<Object*>(userdata);
    Object* const objects[3] = {first, second ? second : extra, extra};
    const int count = second ? 3 : 2;
    if (name != 0)
    {
        Interpreter::CallGlobalNamedAt(name, handler, objects, count);
        return;
    }
    // A single call (the map loader's hook) pushes the handler and the name for itself.
    const int size = PushHandlerAndName();
    Interpreter::CallGlobalNamedAt(size + 2, size + 1, objects, count);
    Interpreter::SetStackSize(size);
}

} // namespace Tandrevel
