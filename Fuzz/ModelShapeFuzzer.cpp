// A model loaded by path with its shape file beside it: the input's first four bytes give the
// length of the model file, the rest is the ".phy" file. Both load or fail with their lines, the
// shape goes to the model, and nothing stays loaded once the model is released.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Model.h"
#include "physics/PhysicsDriver.h"
#include "scene/Asset.h"
#include "scene/World.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static World* world = World::Create();
    if (!driver || !world || size < 4)
        return 0;
    uint32_t length = 0;
    std::memcpy(&length, data, 4);
    const std::string rest = FuzzInput::Bytes(data + 4, size - 4);
    const size_t split = std::min<size_t>(length, rest.size());
    FuzzInput::Folder().Write("m.mdl", rest.substr(0, split));
    FuzzInput::Folder().Write("m.phy", rest.substr(split));
    World::SetCurrent(world);
    try
    {
        if (Model* model = Model::Load(FuzzInput::Folder().Path("m.mdl"), Asset::Unmanaged))
        {
            model->SetPosition(1, 2, 3);
            model->Release();
        }
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    if (driver->CountModelFactories() != 0 ||
        (physics && physics->FindAsset(FuzzInput::Folder().Path("m.phy"), 0)))
        std::abort();
    return 0;
}
