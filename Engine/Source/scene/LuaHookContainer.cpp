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
    const int size = Interpreter::GetStackSize();
    Interpreter::GetGlobal("LuaErrorHandler");
    handler = Interpreter::GetStackSize();
    // The global is still looked up at every call (a callback may change it), by a key that
    // needs no hashing or interning each time.
    Interpreter::PushString(function);
    name = Interpreter::GetStackSize();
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
    int n = Interpreter::GetStackSize();
    int at = handler;
    if (at == 0)
    {
        Interpreter::GetGlobal("LuaErrorHandler");
        at = Interpreter::GetStackSize();
    }
    if (name != 0)
        Interpreter::GetGlobalNamedAt(name);
    else
        Interpreter::GetGlobal(function);
    if (Interpreter::IsFunction(-1))
    {
        int arguments = second ? 3 : 2;
        Interpreter::PushObject(first);
        if (second)
            Interpreter::PushObject(second);
        Interpreter::PushObject(static_cast<Object*>(userdata));
        Interpreter::Invoke(arguments, 0, at - Interpreter::GetStackSize() - 1);
    }
    Interpreter::SetStackSize(n);
}

} // namespace Tandrevel
