// The model file reader: every chunk header, size, count, array, index, bone and key is a claim
// of the input. A file loads, or fails with its lines and leaves nothing built; no error escapes,
// and the current world is the one from before, with and without a world current. A loaded model
// is posed at a few frames; in a world, it is instanced, moved and walked.
#include "FuzzInput.h"
#include "ModelChecks.h"
#include "StreamText.h"
#include "TestGraphicsDriver.h"
#include "assets/Model.h"
#include "platform/BankStream.h"
#include "assets/Surface.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

namespace
{

void CheckFinite(const Mat4& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j]))
                std::abort();
}

// Whatever loaded agrees with itself: every index names a vertex of its surface; a skeleton has
// at most 256 bones; key lists hold whole frames, one length per sequence; binds are finite.
void Check(Entity* entity)
{
    ModelChecks::IndicesNameVertices(entity);
    if (entity->bones.size() > 256 || entity->animationlengths.size() != entity->animationsequences.size())
        std::abort();
    for (const AnimationKeys& keys : entity->animationsequences)
        if (keys.size() % 7 != 0)
            std::abort();
    if (entity->GetClass() == Object::BoneClass)
        CheckFinite(static_cast<Bone*>(entity)->inversebindmatrix);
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
    try
    {
        if (Model* model = Model::Load(stream, 0))
        {
            Check(model);
            // Poses at frames of every kind, in the first sequences and one past them, each with
            // the skin matrices of every surface.
            for (int32_t sequence = 0; sequence <= std::min(model->CountAnimations(), 3); ++sequence)
                for (double frame : {-3.25, 0.0, 1.5, 1e9, -1e-17})
                {
                    model->SetAnimationFrame(frame, 0.75f, sequence);
                    for (Surface* surface : model->surfaces)
                        surface->UpdateSkinMatrices(model, true);
                    if (model->bonematrices.size() > 256 * 16)
                        std::abort();
                }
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
