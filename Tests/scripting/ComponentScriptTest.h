#pragma once

#include "ScriptTest.h"

#include "graphics/GraphicsDriver.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"

#include <string>

namespace Tandrevel
{

// Script tests that load components: each test starts without a graphics driver (the first load
// makes one) and ends by destroying the one it made.
class ComponentScriptTest : public ScriptTest
{
protected:
    void TearDown() override
    {
        if (GraphicsDriver::current)
            GraphicsDriver::current->Release();
        ScriptTest::TearDown();
    }

    // Writes a component script into the working folder and loads it.
    Component* Load(const std::string& name, const std::string& code, int32_t flags = 0)
    {
        folder.Write(name, code);
        return Component::Load(name, flags);
    }

    // Makes the component a script global.
    static void SetGlobal(const std::string& name, Object* object)
    {
        Interpreter::PushObject(object);
        Interpreter::SetGlobal(name);
    }

    // Makes the object a script global and passes the caller's reference to the script, which
    // may then release it.
    static void GiveToScript(const std::string& name, Object* object)
    {
        SetGlobal(name, object);
        Interpreter::ExecuteString(name + ":AddRef()");
        object->Release();
    }

    static ComponentBase* Cached(const std::string& path, uint64_t workshopitem = 0)
    {
        if (!GraphicsDriver::current)
            return nullptr;
        return static_cast<ComponentBase*>(GraphicsDriver::current->FindAsset(path, workshopitem));
    }
};

} // namespace Tandrevel
