// The entity's script: its table, functions and fields, and the key values.
#include "scene/Entity.h"

#include "core/Debug.h"
#include "physics/Collision.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/DeferredError.h"
#include "scripting/Interpreter.h"

namespace Tandrevel
{

bool Entity::PushScriptTable()
{
    if (!Interpreter::IsPushed(this))
        return false;
    Push(false);
    Interpreter::GetField("script");
    return Interpreter::IsTable(-1);
}

bool Entity::SetScript(const std::string& path, bool start, uint64_t id)
{
    // A script would list an entity whose destruction has begun again.
    if (destroying)
        return false;
    if (!component && path.empty())
        return true;
    // The script's Delete or Start may release the entity: it stays until this is done.
    GCSuspendScope suspend;
    if (component)
    {
        CallRemovalFunction();
        DropComponent();
    }
    if (path.empty())
        return true;
    Component* loaded = Component::Load(path, 0, id);
    if (!loaded)
        return false;
    // The file's own code, run on its first load, may have given this entity a script meanwhile:
    // the one asked for here replaces it, as a later call would.
    try
    {
        if (component)
        {
            CallRemovalFunction();
            DropComponent();
        }
    }
    catch (...)
    {
        loaded->Release();
        throw;
    }
    component = loaded;
    loaded->entity = this;
    RefreshUpdateLists();
    hasdraw = hasdraweach = hascollision = false;

    // The component's table names the entity, and the entity's script field names the table. An
    // error on the way (a peer table's events may raise) leaves the entity without a script, as a
    // script that does not load does, rather than holding one its field does not name.
    try
    {
        int n = Interpreter::GetStackSize();
        Interpreter::PushObject(this);
        if (!loaded->PushTable())
        {
            Interpreter::SetStackSize(n);
            Debug::Error("Err");
        }
        Interpreter::PushValue(-2);
        Interpreter::SetField("entity", -2);
        Interpreter::SetField("script", -2);
        Interpreter::SetStackSize(n);
    }
    catch (...)
    {
        DropComponent();
        throw;
    }

    if (!drawable && (HasScriptFunction("Draw") || HasScriptFunction("DrawEach")))
    {
        drawable = true;
        AddRenderableCount(1);
    }
    if (world)
    {
        if (!inupdateworld)
        {
            world->updateworldlist.PushFront(this);
            inupdateworld = true;
        }
        if (!inupdatephysics)
        {
            world->updatephysicslist.PushFront(this);
            inupdatephysics = true;
        }
    }
    if (start)
        CallScriptFunction("Start");
    hasdraw = HasScriptFunction("Draw");
    hasdraweach = HasScriptFunction("DrawEach");
    hascollision = HasScriptFunction("Collision");
    return true;
}

void Entity::CallRemovalFunction()
{
    if (!CallScriptFunction("Delete") && !CallScriptFunction("Release"))
        CallScriptFunction("Detach");
}

void Entity::DropComponent()
{
    // A raw write: clearing the engine's own field runs no script code (a peer table's events),
    // which could raise or call back into the entity.
    Interpreter::ClearField(this, "script");
    // The removal function may have removed the script itself.
    Component* old = component;
    if (!old)
        return;
    component = nullptr;
    RefreshUpdateLists();
    if (old->entity == this)
        old->entity = nullptr;
    old->Release();
}

void Entity::EndScript(DeferredError& errors)
{
    if (component)
    {
        // What the removal function releases waits until the script is gone, as in SetScript.
        // Each step runs whatever the one before raised: the component is let go in any case.
        System::GCSuspend();
        errors.Run([this] { CallRemovalFunction(); });
        errors.Run([this] { DropComponent(); });
        errors.Run([] { System::GCResume(); });
    }
    // The entity's own script code has run: from here on no script value leads to the entity.
    Interpreter::ForgetObject(this);
}

Component* Entity::GetComponent(const std::string&)
{
    return component;
}

bool Entity::HasScriptFunction(const std::string& name)
{
    if (!component)
        return false;
    int n = Interpreter::GetStackSize();
    bool found = false;
    if (PushScriptTable())
    {
        Interpreter::GetField(name);
        found = Interpreter::IsFunction(-1);
    }
    Interpreter::SetStackSize(n);
    return found;
}

bool Entity::PushScriptCall(const std::string& name, int n, int& handler)
{
    Interpreter::GetGlobal("LuaErrorHandler");
    handler = Interpreter::GetStackSize();
    if (!PushScriptTable())
    {
        Interpreter::SetStackSize(n);
        return false;
    }
    Interpreter::GetField(name);
    if (!Interpreter::IsFunction(-1))
    {
        Interpreter::SetStackSize(n);
        return false;
    }
    Interpreter::PushValue(-2);
    return true;
}

bool Entity::CallScriptFunction(const std::string& name, Object* extra)
{
    if (!component)
        return false;
    int n = Interpreter::GetStackSize();
    int handler = 0;
    if (!PushScriptCall(name, n, handler))
        return false;
    int arguments = 1;
    if (extra)
    {
        Interpreter::PushObject(extra);
        ++arguments;
    }
    bool ran = Interpreter::Invoke(arguments, 0, handler - Interpreter::GetStackSize() - 1);
    Interpreter::SetStackSize(n);
    return ran;
}

bool Entity::CallScriptFunction(const std::string& name, Entity* other, const Vec3& position,
                                const Vec3& normal, float speed)
{
    if (!component)
        return false;
    int n = Interpreter::GetStackSize();
    int handler = 0;
    if (!PushScriptCall(name, n, handler))
        return false;
    Interpreter::PushObject(other);
    Interpreter::PushVec3(position);
    Interpreter::PushVec3(normal);
    Interpreter::PushFloat(speed);
    bool ran = Interpreter::Invoke(5, 0, handler - Interpreter::GetStackSize() - 1);
    Interpreter::SetStackSize(n);
    return ran;
}

template <class Pusher> void Entity::SetScriptField(const std::string& name, Pusher push)
{
    // Asked first, so that an entity never pushed leaves the Lua state unstarted.
    if (!Interpreter::IsPushed(this))
        return;
    int n = Interpreter::GetStackSize();
    if (PushScriptTable())
    {
        push();
        Interpreter::SetField(name, -2);
    }
    Interpreter::SetStackSize(n);
}

template <class T> T Entity::GetScriptField(const std::string& name, bool (*is)(int), T (*read)(int))
{
    T value{};
    if (!Interpreter::IsPushed(this))
        return value;
    int n = Interpreter::GetStackSize();
    if (PushScriptTable())
    {
        Interpreter::GetField(name);
        if (is(-1))
            value = read(-1);
    }
    Interpreter::SetStackSize(n);
    return value;
}

void Entity::SetString(const std::string& name, const std::string& value)
{
    SetScriptField(name, [&] { Interpreter::PushString(value); });
}

void Entity::SetFloat(const std::string& name, float value)
{
    SetScriptField(name, [&] { Interpreter::PushFloat(value); });
}

void Entity::SetObject(const std::string& name, Object* value)
{
    SetScriptField(name, [&] { Interpreter::PushObject(value); });
}

std::string Entity::GetString(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsString, Interpreter::ToString);
}

float Entity::GetFloat(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsNumber, Interpreter::ToNumber);
}

bool Entity::GetBool(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsBool, Interpreter::ToBool);
}

Object* Entity::GetObject(const std::string& name)
{
    return GetScriptField(name, Interpreter::IsObject, Interpreter::ToObject);
}

void Entity::OnCollision(Entity*, const Vec3&, const Vec3&, float) {}

void Entity::SetKeyValue(const std::string& key, const std::string& value)
{
    if (key.empty())
        return;
    if (value.empty())
        keyvalues.erase(key);
    else
        keyvalues[key] = value;
}

std::string Entity::GetKeyValue(const std::string& key, const std::string& defaultvalue)
{
    auto it = keyvalues.find(key);
    return it == keyvalues.end() ? defaultvalue : it->second;
}

int32_t Entity::CountKeys()
{
    return static_cast<int32_t>(keyvalues.size());
}

std::string Entity::GetKeyName(int32_t index)
{
    if (index < 0 || index >= CountKeys())
        return "";
    auto it = keyvalues.begin();
    std::advance(it, index);
    return it->first;
}

void Entity::ClearKeys()
{
    keyvalues.clear();
}

} // namespace Tandrevel
