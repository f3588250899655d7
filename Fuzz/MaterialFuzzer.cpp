// The material file: lines of keys and values from the input. Any text loads; a line that cannot
// be used changes nothing, and no error escapes.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Material.h"

#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    std::string path = FuzzInput::File("m.mat", data, size);
    try
    {
        Material* material = Material::Load(path, Asset::Unmanaged);
        if (!material)
            std::abort();
        material->Release();
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    if (driver->CountTextures() != 0)
        std::abort();
    return 0;
}
