// The shape file (".phy"): read into a shape, written back when the format can hold it, and read
// again to the same kind.
#include "FuzzInput.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"

#include <cstdlib>

using namespace Tandrevel;

// The driver is the program's singleton: made once, before the inputs, so that no input seems to
// leak it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PhysicsDriver::GetCurrent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzInput::File("shape.phy", data, size);
    Shape* shape = Shape::Load(path, Asset::Unmanaged | Asset::LoadQuiet);
    if (!shape)
        return 0;
    const std::string saved = FuzzInput::Folder().Path("saved.phy");
    if (shape->Save(saved))
    {
        Shape* loaded = Shape::Load(saved, Asset::Unmanaged | Asset::LoadQuiet);
        if (!loaded || loaded->kind != shape->kind)
            std::abort();
        loaded->Release();
    }
    shape->Release();
    return 0;
}
