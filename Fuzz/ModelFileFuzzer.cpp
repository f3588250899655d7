// The model file reader: every chunk header, size, count, array and index is a claim of the
// input. A file loads, or fails with its lines and leaves nothing built; no error escapes, and
// the current world is the one from before, with and without a world current. In a world, the
// loaded model is instanced, moved and walked.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "scene/World.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace Tandrevel;

namespace
{

// Whatever loaded agrees with itself: every index names a vertex of its surface.
void Check(Entity* entity)
{
    if (entity->GetClass() == Object::ModelClass)
        for (Surface* surface : static_cast<Model*>(entity)->surfaces)
            for (int32_t i = 0; i < surface->CountIndices(); ++i)
                if (surface->GetIndiceVertex(i) >= surface->CountVertices())
                    std::abort();
    for (int32_t i = 0; i < entity->CountChildren(); ++i)
        Check(entity->GetChild(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static World* world = World::Create();
    FuzzInput::Folder();
    // Odd-sized inputs run without a world current.
    World* current = size % 2 ? nullptr : world;
    World::SetCurrent(current);
    Bank* bank = Bank::Create(static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(bank->buffer, data, size);
    Stream* stream = BankStream::Create(bank, true);
    try
    {
        if (Model* model = Model::Load(stream, 0))
        {
            Check(model);
            // In a world, the model is used as a scene uses it: instanced, moved (every node's
            // transform and box follow) and walked by the world's update.
            if (current)
            {
                Entity* instance = model->Instance(true, false);
                instance->SetPosition(1, 2, 3);
                instance->Turn(10, 20, 30);
                Check(instance);
                current->Update();
                instance->Release();
            }
            model->Release();
        }
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    stream->Release();
    if (World::GetCurrent() != current || driver->CountModelFactories() != 0)
        std::abort();
    return 0;
}
