// The entity-stream (".ser") model reader: class codes, counts, nesting, matrices, boxes and
// surface records are claims of the input. A stream loads as a model, or fails with its line and
// leaves nothing built; no error escapes, and the current world is the one from before, with and
// without a world current. In a world, the loaded model is instanced, moved and walked.
#include "FuzzInput.h"
#include "ModelChecks.h"
#include "StreamText.h"
#include "TestGraphicsDriver.h"
#include "assets/Model.h"
#include "platform/BankStream.h"
#include "assets/ModelFactory.h"
#include "scene/World.h"

#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

namespace
{

// Whatever loaded agrees with itself: every index names a vertex.
void Check(Entity* entity)
{
    ModelChecks::IndicesNameVertices(entity);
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
    BankStream* stream = MemoryStream(FuzzInput::Bytes(data, size));
    ModelFactory* factory = new ModelFactory;
    try
    {
        if (factory->ReadEntityStream(stream))
        {
            if (!factory->model || factory->model->GetClass() != Object::ModelClass)
                std::abort();
            Model* model = factory->Instance();
            Check(model);
            // In a world, the model is used as a scene uses it: moved (every node's transform
            // and box follow), its box recomputed from its vertices, and walked by the update.
            if (current)
            {
                model->SetPosition(1, 2, 3);
                model->Turn(10, 20, 30);
                model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
                Check(model);
                current->Update();
            }
            model->Release();
        }
        else if (factory->model)
            std::abort();
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    factory->Release();
    stream->Release();
    if (World::GetCurrent() != current || driver->CountModelFactories() != 0)
        std::abort();
    return 0;
}
