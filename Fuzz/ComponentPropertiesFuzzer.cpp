// The property declarations of a script component: "Script.name = value -- type" lines. Each
// declared property is then set through an entity's component by its type, read back through the
// entity, and carried over by a copy of the entity, as a scene uses them.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "core/Bank.h"
#include "core/Vec3.h"
#include "platform/BankStream.h"
#include "scene/Pivot.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"
#include "scripting/Interpreter.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace Tandrevel;

namespace
{

// Without a source, sets a value of the property's type through the entity's component and reads
// it back through the entity; with one, reads the same value as from the source. Types the engine
// does not know are never set.
void SetOrCheck(Entity* entity, const std::string& name, const std::string& type, Entity* source = nullptr)
{
    Component* component = entity->component;
    bool same = true;
    if (type == "float" || type == "int" || type == "choice")
    {
        if (!source)
            component->SetValue(name, 2.5f);
        same = entity->GetFloat(name) == (source ? source->GetFloat(name) : 2.5f);
    }
    else if (type == "string" || type == "choiceedit" || type == "path")
    {
        if (!source)
            component->SetValue(name, std::string("text"));
        same = entity->GetString(name) == (source ? source->GetString(name) : "text");
    }
    else if (type == "bool")
    {
        if (!source)
            component->SetValue(name, true);
        same = entity->GetBool(name) == (source ? source->GetBool(name) : true);
    }
    else if (type == "entity" || type == "vec2" || type == "vec3" || type == "vec4" || type == "color")
    {
        Object* object = source ? source->GetObject(name) : nullptr;
        if (!source)
        {
            object = type == "entity" ? static_cast<Object*>(entity) : new Vec3(1, 2, 3);
            component->SetValue(name, object, type != "entity");
        }
        same = entity->GetObject(name) == object;
    }
    if (!same)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A script that declares nothing: the declarations come from the input alone, which is read
    // and never run.
    // Entities need a current driver; without one they would start OpenGL.
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    (void)driver;
    static const std::string script = []
    {
        FuzzInput::Folder().Write("Declared.lua", "Script.ready = true\n");
        return FuzzInput::Folder().Path("Declared.lua");
    }();
    Bank* bank = Bank::Create(static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(bank->buffer, data, size);
    BankStream* stream = BankStream::Create(bank, true);
    try
    {
        Entity* entity = Pivot::Create();
        if (!entity->SetScript(script, false) || !entity->component)
            std::abort();
        ComponentBase* base = entity->component->base;
        base->ScanDeclarations(stream);
        for (const auto& [name, type] : base->properties)
            SetOrCheck(entity, name, type);
        Entity* copy = entity->Copy(true, false);
        if (!copy->component || copy->component->base != base)
            std::abort();
        for (const auto& [name, type] : base->properties)
            SetOrCheck(copy, name, type, entity);
        copy->Release();
        entity->Release();
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    stream->Release();
    // Values given to Lua (the vectors above) are freed by its collector; collecting here frees
    // them within the input, where the leak check looks for them.
    Interpreter::CollectGarbage();
    return 0;
}
