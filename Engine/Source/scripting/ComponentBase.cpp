#include "scripting/ComponentBase.h"

#include "scene/Entity.h"

#include "core/Debug.h"
#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scripting/Component.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace Tandrevel
{

namespace
{

// Registry table of the Lua state: [ComponentBase light userdata] = the class table that base
// loaded, and [class name] = the base (light userdata) whose class table the global holds. It
// lives and dies with its state, so nothing in it outlives a reset.
const char* const ClassRegistry = "Tandrevel.componentclasses";

void PushClassRegistry(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, ClassRegistry);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    // The engine's own allocation, whose collection step may run a finalizer that raises.
    Interpreter::NewTable();
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, ClassRegistry);
}

// The base whose class table the global of that name holds, or null.
void* GlobalOwner(lua_State* L, int registry, const std::string& classname)
{
    lua_getfield(L, registry, classname.c_str());
    void* owner = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return owner;
}

// Names the base (none for null) whose class table the global of that name holds.
void ClaimGlobal(lua_State* L, int registry, const std::string& classname, void* owner)
{
    if (owner)
        lua_pushlightuserdata(L, owner);
    else
        lua_pushnil(L);
    lua_setfield(L, registry, classname.c_str());
}

} // namespace

ComponentBase::~ComponentBase() noexcept(false)
{
    if (!path.empty())
        System::Print("Deleting script \"" + path + "\"");
    // The class's Cleanup may load its own file again (an entity given the script): that load
    // makes a new class rather than finding this one, whose count is already 0.
    LeaveCache();
    Reset();
}

std::string ComponentBase::GetClassName()
{
    return "ComponentBase";
}

int32_t ComponentBase::Release()
{
    // A load of the file meanwhile (a Cleanup run in the same collection giving an entity this
    // script) makes the class anew, where it found this one in the cache at a count of 0, the
    // count error that ends the program.
    if (GetRefCount() == 1)
        LeaveCache();
    return Asset::Release();
}

void ComponentBase::ScanDeclaration(const std::string& line)
{
    if (line.empty())
        return;
    std::vector<std::string> pieces = String::Split(line, "--");
    if (pieces.size() < 2)
        return;
    std::string comment = String::Trim(pieces[1]);
    if (comment.empty())
        return;
    std::vector<std::string> words = String::Split(comment, "");
    Debug::Assert(!words.empty());
    std::string type = String::Trim(words[0]);
    std::string code = String::Trim(pieces[0]);
    if (code.compare(0, 7, "Script.") != 0)
        return;
    std::vector<std::string> sides = String::Split(code.substr(7), "=");
    if (sides.size() == 2)
        properties[String::Trim(sides[0])] = String::Lower(type);
}

void ComponentBase::ScanDeclarations(Stream* stream)
{
    while (!stream->EOF())
        ScanDeclaration(stream->ReadLine());
}

bool ComponentBase::Reload(int32_t)
{
    int n = 0;
    try
    {
        n = Interpreter::GetStackSize();
        properties.clear();
        Stream* stream = FileSystem::ReadAssetFile(path);
        if (!stream)
            return false;
        ScanDeclarations(stream);
        stream->Release();
        classname = FileSystem::StripAll(path);

        // The Script global of a load under way (whose file's own code started this one, giving
        // an entity another script) is put back once this file has run: nil at the top.
        Interpreter::GetGlobal("Script");
        const int outer = Interpreter::GetStackSize();
        Interpreter::NewTable();
        Interpreter::SetGlobal("Script");
        const bool ran = Interpreter::ExecuteFile(path, workshopitem);
        if (ran)
        {
            Interpreter::GetGlobal("Script");
            Record();
        }
        Interpreter::SetStackSize(outer);
        Interpreter::SetGlobal("Script");
        Interpreter::SetStackSize(n);
        return ran;
    }
    catch (...)
    {
        // A Lua error stopped the load before the class was recorded (the engine's stack work is
        // refused inside a coroutine, a global's events may raise): the registry holds nothing of
        // it, and its destruction has nothing to unload.
        stopped = true;
        throw;
    }
}

void ComponentBase::Record()
{
    // The script's table becomes the class table, in the registry and under the class name.
    lua_State* L = Interpreter::L;
    int table = lua_gettop(L);
    PushClassRegistry(L);
    int registry = lua_gettop(L);
    void* owner = GlobalOwner(L, registry, classname);
    lua_pushlightuserdata(L, this);
    lua_pushvalue(L, table);
    lua_rawset(L, registry);
    ClaimGlobal(L, registry, classname, this);
    lua_pushvalue(L, table);
    try
    {
        Interpreter::SetGlobal(classname);
    }
    catch (...)
    {
        // The global still holds what it held: the registry names its owner again.
        lua_pushlightuserdata(L, this);
        lua_pushnil(L);
        lua_rawset(L, registry);
        ClaimGlobal(L, registry, classname, owner);
        throw;
    }
}

bool ComponentBase::PushClassTable(bool& byname)
{
    lua_State* L = Interpreter::L;
    PushClassRegistry(L);
    int registry = lua_gettop(L);
    void* owner = GlobalOwner(L, registry, classname);
    lua_pushlightuserdata(L, this);
    lua_rawget(L, registry);
    bool loaded = !lua_isnil(L, -1);
    // By name while the global is this class's, or when no class of this state claims it (the
    // class was loaded in an earlier state); another class's global is never used.
    byname = owner == this || (!loaded && !owner);
    if (byname)
    {
        lua_pop(L, 1);
        Interpreter::GetGlobal(classname);
    }
    lua_remove(L, registry);
    return Interpreter::IsTable(-1);
}

void ComponentBase::AttachToEntity(Entity* entity)
{
    int n = Interpreter::GetStackSize();
    bool byname = false;
    if (!PushClassTable(byname))
    {
        Interpreter::SetStackSize(n);
        Debug::Error("Script classname " + classname + " not found.");
    }
    int classtable = Interpreter::GetStackSize();
    Interpreter::GetGlobal("entityscripttable");
    Interpreter::PushObject(entity);
    Interpreter::NewTable();
    Interpreter::SetTable(-3);
    Interpreter::PushObject(entity);
    Interpreter::GetTable(-2);
    CopyTable(classtable);
    Interpreter::SetStackSize(n);
}

void ComponentBase::CopyTable(int classtable)
{
    // A shallow copy into the table on top: functions and nested tables are shared with the class.
    lua_State* L = Interpreter::L;
    int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, classtable))
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, table);
    }
}

bool ComponentBase::HasClassTable()
{
    int n = Interpreter::GetStackSize();
    bool byname = false;
    const bool found = PushClassTable(byname);
    Interpreter::SetStackSize(n);
    return found;
}

Component* ComponentBase::Instance()
{
    int n = Interpreter::GetStackSize();
    bool byname = false;
    // Checked before anything is made, so that a failure leaves nothing behind.
    if (!PushClassTable(byname))
    {
        Interpreter::SetStackSize(n);
        Debug::Error("Script classname " + classname + " not found.");
    }
    int classtable = Interpreter::GetStackSize();

    // Held here until it is complete: a script that broke componenttable makes the steps below
    // raise a Lua error, which must not leak it.
    std::unique_ptr<Component> component(new Component);
    const int64_t before = Interpreter::GetMemoryUsage();
    Interpreter::GetGlobal("componenttable");
    Interpreter::PushObject(component.get());
    Interpreter::NewTable();
    Interpreter::SetTable(-3);
    Interpreter::PushObject(component.get());
    Interpreter::GetTable(-2);
    Interpreter::PushObject(component.get());
    Interpreter::SetField("component", -2);

    CopyTable(classtable);
    instancebytes = std::max(instancebytes, Interpreter::GetMemoryUsage() - before);
    Interpreter::SetStackSize(n);
    component->base = this;
    AddRef();
    return component.release();
}

void ComponentBase::Reset()
{
    // Without a state (none yet, or the old one closing) there is no class table; a load that
    // an error stopped made none, and by name it would take another class's.
    if (!Interpreter::L || stopped)
        return;
    int n = Interpreter::GetStackSize();
    Interpreter::GetGlobal("LuaErrorHandler");
    int handler = Interpreter::GetStackSize();
    bool byname = false;
    if (PushClassTable(byname))
    {
        Interpreter::PushValue(-1);
        Interpreter::SetGlobal("Script");
        Interpreter::GetField("Cleanup", -1);
        if (Interpreter::IsFunction(-1))
        {
            Interpreter::PushValue(-2);
            Interpreter::Invoke(1, 0, handler - Interpreter::GetStackSize() - 1);
        }
    }
    Interpreter::SetStackSize(n);
    // What the Cleanup ran may have loaded the file again: the new class holds the name then.
    lua_State* L = Interpreter::L;
    PushClassRegistry(L);
    void* owner = GlobalOwner(L, lua_gettop(L), classname);
    Interpreter::SetStackSize(n);
    if (byname && (!owner || owner == this))
    {
        Interpreter::PushNull();
        Interpreter::SetGlobal(classname);
    }
    // Forget the class table, and the claim on the global name when this class holds it.
    PushClassRegistry(L);
    int registry = lua_gettop(L);
    if (GlobalOwner(L, registry, classname) == this)
        ClaimGlobal(L, registry, classname, nullptr);
    lua_pushlightuserdata(L, this);
    lua_pushnil(L);
    lua_rawset(L, registry);
    Interpreter::SetStackSize(n);
}

Asset* ComponentBase::Copy()
{
    return nullptr;
}

} // namespace Tandrevel
