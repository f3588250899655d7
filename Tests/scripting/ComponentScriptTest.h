#pragma once

#include "ScriptTest.h"
#include "TestGraphicsDriver.h"

#include "graphics/GraphicsDriver.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"

#include <string>

namespace Tandrevel
{

// Script tests that load components: each test runs with a test graphics driver, whose asset
// map caches the script classes, and ends by destroying it.
class ComponentScriptTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        new TestGraphicsDriver; // current from here on
    }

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
