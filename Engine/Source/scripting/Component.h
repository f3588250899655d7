#pragma once

#include "core/Object.h"

#include <cstdint>
#include <list>
#include <string>

namespace Tandrevel
{

class ComponentBase;
class Connection;
class Entity;
class SharedString;
class Vec3;

// An instance of a script component class. Its Lua side is componenttable[component], a table
// that starts as a copy of the class table of its ComponentBase. Components are wired together
// by connections from an output of one to a function of another.
class Component : public Object
{
public:
    // The loaded class; the component holds one reference to it.
    ComponentBase* base = nullptr;
    // The entity whose script this is; null for other uses.
    Entity* entity = nullptr;
    // Connections whose source (outputs) or target (inputs) this is, newest first.
    std::list<Connection*> outputs;
    std::list<Connection*> inputs;
    // Connections with an argument that this component produces, once per such argument.
    std::list<Connection*> argumentconnections;

    // A new instance of the script class at path, loaded once and then cached in the graphics
    // driver's asset map (made when there is none); null when the script cannot be read. With
    // Asset::CreateNew a script that cannot be read still makes an (empty) class.
    static Component* Load(const std::string& path, int32_t flags = 0, uint64_t workshopitem = 0);

    Component();
    // Removes the component's table, deletes its connections, clears the arguments it produces,
    // and drops its reference to the class.
    ~Component() noexcept(false) override;

    std::string GetClassName() override;

    // Store a value in the component's table. Nothing is stored when the table is gone (with an
    // earlier Lua state); a value handed to Lua is handed over all the same.
    virtual void SetValue(const std::string& name, const Vec3& value);
    virtual void SetValue(const std::string& name, Object* object, bool collected);
    virtual void SetValue(const std::string& name, const std::string& value);
    virtual void SetValue(const std::string& name, float value);
    virtual void SetValue(const std::string& name, int32_t value);
    virtual void SetValue(const std::string& name, bool value);
    // A text literal would otherwise be stored as the bool true.
    void SetValue(const std::string& name, const char* value) = delete;

    // Connects an output of this component to a function of the target.
    virtual Connection* AddConnection(const SharedString& output, Component* target, const SharedString& function);
    // Calls every connection of the output (letter case counts), newest first.
    virtual void CallOutputs(const std::string& output);

    // Pushes componenttable[component]; false, with whatever was found pushed instead, when that
    // is not a table.
    bool PushTable();
};

} // namespace Tandrevel
