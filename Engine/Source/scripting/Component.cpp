#include "scripting/Component.h"

#include "core/Debug.h"
#include "core/String.h"
#include "core/Vec3.h"
#include "graphics/GraphicsDriver.h"
#include "platform/FileSystem.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "scripting/ComponentBase.h"
#include "scripting/Connection.h"
#include "scripting/Interpreter.h"

#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

// Stores what push leaves on the stack as the named field of the component's table.
template <class PushValue>
void Store(Component& component, const std::string& name, PushValue push)
{
    int n = Interpreter::GetStackSize();
    bool present = component.PushTable();
    Interpreter::PushString(name);
    // Pushed even when there is no table, so that a value given to Lua is still Lua's to free.
    push();
    if (present)
        Interpreter::SetTable(-3);
    Interpreter::SetStackSize(n);
}

// Lets go of a class that was never cached: its destruction leaves the asset map alone.
void Discard(ComponentBase* base)
{
    base->path = "";
    base->Release();
}

} // namespace

Component* Component::Load(const std::string& path, int32_t flags, uint64_t workshopitem)
{
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    std::string file = workshopitem != 0 ? path : FileSystem::RealPath(path);
    std::string key = String::Lower(file);
    ComponentBase* base = driver->FindCached<ComponentBase>(key, workshopitem);
    if (base)
    {
        // Held while instancing: an interpreter entry may drop a reference that a script put
        // off, which must not destroy the class under its own instancing.
        base->AddRef();
        // A class loaded before the scripts' state was reset, and kept alive since (by a prefab's
        // template, say), lost its table with that state: the file is loaded anew as a new class.
        // The look-up reads the class's global, whose events may raise.
        bool stale = false;
        try
        {
            stale = !base->HasClassTable();
        }
        catch (...)
        {
            base->Release();
            throw;
        }
        if (stale)
        {
            base->LeaveCache();
            std::exchange(base, nullptr)->Release();
        }
    }
    if (!base)
    {
        System::Print("Loading component \"" + file + "...\"");
        base = new ComponentBase;
        base->workshopitem = workshopitem;
        base->path = file;
        base->driver = driver;
        // Owned here until it is cached: a Lua error may stop the load (the engine's stack work is
        // refused inside a coroutine, a global's events may raise), and the class is dropped then.
        bool read = false;
        try
        {
            read = base->Reload(flags);
        }
        catch (...)
        {
            Discard(base);
            throw;
        }
        if (!read && !(flags & Asset::CreateNew))
        {
            System::Print("Failed to load component \"" + file + "\"");
            Discard(base);
            return nullptr;
        }
        driver->AddAsset(base, key);
    }
    Component* component = nullptr;
    try
    {
        component = base->Instance();
    }
    catch (...)
    {
        // A new class that cannot be instanced is not kept in the cache, whether an engine
        // error or a Lua error stopped it.
        base->Release();
        throw;
    }
    Debug::Assert(component->GetRefCount() == 1, "Component ref count does not equal 1.");
    base->Release(); // the component keeps the class alive
    return component;
}

Component::Component()
{
    classcode = ComponentClass;
}

Component::~Component() noexcept(false)
{
    // A closing state (L is null then) takes the table along.
    Interpreter::RemoveObjectKey("componenttable", this);
    // Arguments that this component produces give nil from now on.
    for (Connection* connection : argumentconnections)
        for (Argument& argument : connection->arguments)
            if (argument.source == this)
                argument.source = nullptr;
    argumentconnections.clear();
    // Each connection unlinks itself from the component at its other end.
    std::list<Connection*> incoming = std::move(inputs);
    inputs.clear();
    for (Connection* connection : incoming)
    {
        connection->target = nullptr;
        delete connection;
    }
    std::list<Connection*> outgoing = std::move(outputs);
    outputs.clear();
    for (Connection* connection : outgoing)
    {
        connection->source = nullptr;
        delete connection;
    }
    // The last instance unloads the class, which calls its "Cleanup" script.
    if (base)
        Interpreter::ReleaseFromMainThread(base);
}

std::string Component::GetClassName()
{
    return "Component";
}

void Component::SetValue(const std::string& name, const Vec3& value)
{
    Store(*this, name, [&] { Interpreter::PushVec3(value); });
}

void Component::SetValue(const std::string& name, Object* object, bool collected)
{
    Store(*this, name, [&] { Interpreter::PushObject(object, collected); });
}

void Component::SetValue(const std::string& name, const std::string& value)
{
    Store(*this, name, [&] { Interpreter::PushString(value); });
}

void Component::SetValue(const std::string& name, float value)
{
    Store(*this, name, [&] { Interpreter::PushFloat(value); });
}

void Component::SetValue(const std::string& name, int32_t value)
{
    Store(*this, name, [&] { Interpreter::PushInt(value); });
}

void Component::SetValue(const std::string& name, bool value)
{
    Store(*this, name, [&] { Interpreter::PushBool(value); });
}

Connection* Component::AddConnection(const SharedString& output, Component* target, const SharedString& function)
{
    auto* connection = new Connection(this, target, output, function);
    outputs.push_front(connection);
    connection->outputposition = outputs.begin();
    target->inputs.push_front(connection);
    connection->inputposition = target->inputs.begin();
    return connection;
}

void Component::CallOutputs(const std::string& output)
{
    // Nothing is destroyed during the walk (a target's destruction would delete its connections
    // under it); what the called functions release goes when the walk is over.
    GCSuspendScope suspend;
    std::vector<Connection*> snapshot(outputs.begin(), outputs.end());
    for (Connection* connection : snapshot)
    {
        if (connection->output == output)
            connection->Call();
    }
}

bool Component::PushTable()
{
    Interpreter::GetGlobal("componenttable");
    if (!Interpreter::IsTable(-1))
        return false;
    Interpreter::PushObject(this);
    Interpreter::GetTable(-2);
    Interpreter::Remove(-2);
    return Interpreter::IsTable(-1);
}

} // namespace Tandrevel
