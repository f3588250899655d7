#pragma once

#include "scene/Asset.h"

#include <map>
#include <string>

namespace Tandrevel
{

class Component;
class Entity;
class Stream;

// A script component class: one script file, run once, whose global table "Script" becomes the
// class table, stored as the global named after the file (without folder and extension).
// Cached in the graphics driver's asset map; its instances hold it alive.
class ComponentBase : public Asset
{
public:
    // The name of the global class table: the file name without folder and extension.
    std::string classname;
    // Property name -> type word (lower case), from the lines that declare properties
    // ("Script.name = value -- type ...").
    std::map<std::string, std::string> properties;
    // The most that a new component's table (its copy of the class table) has grown the scripts'
    // state by: what a copy of an entity with the class takes again (Entity::BudgetBytes).
    int64_t instancebytes = 0;

    // Prints "Deleting script" for a cached class and unloads the class table.
    ~ComponentBase() noexcept(false) override;

    std::string GetClassName() override;
    // The last release takes the class out of the cache at once, though its destruction (and its
    // Cleanup) may wait for a suspension of deletion to end.
    int32_t Release() override;
    // Scans the property declarations and runs the script; false when it cannot be read.
    bool Reload(int32_t flags) override;
    // Adds the properties that the script's lines declare, read to the stream's end.
    void ScanDeclarations(Stream* stream);
    // Unloads the class table: calls its "Cleanup" with it and removes the global.
    void Reset() override;
    // Classes are never copied: null.
    Asset* Copy() override;
    // entityscripttable[entity] becomes a shallow copy of the class table.
    virtual void AttachToEntity(Entity* entity);
    // A new component whose table is a shallow copy of the class table.
    virtual Component* Instance();
    // Whether the class has a class table in the scripts' state: one loaded before the state
    // was reset lost it with that state (and one a Lua error stopped never had one).
    bool HasClassTable();

private:
    // A Lua error stopped the load before the class table was recorded.
    bool stopped = false;

    // Records the class table on top of the stack as this class's, in the registry and as the
    // global of the class name, which the registry says this class holds; the caller restores the
    // stack. An error setting the global (its events) leaves the registry as it was.
    void Record();
    // Pushes the class table this class instances from; false when that is not a table. Each
    // class also keeps its own class table in the Lua registry: it instances by the global name
    // until another class of the same file name has taken that global over, and then from its own.
    bool PushClassTable(bool& byname);
    void ScanDeclaration(const std::string& line);
    // Copies every field of the class table at the stack position into the table on top.
    static void CopyTable(int classtable);
};

} // namespace Tandrevel
