// The raw height-map file: a 64 by 64 terrain reads the input as its samples, detecting the texel
// form from the size. A file loads or fails; a failure leaves the samples as they were, and no
// error escapes.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static World* world = World::Create();
    static Terrain* terrain = Terrain::Create(64);
    if (!driver || !world || !terrain)
        std::abort();
    const std::string path = FuzzInput::File("map.raw", data, size);
    const std::vector<uint16_t> before(terrain->heights, terrain->heights + 64 * 64);
    // The first byte, when there is one, also chooses the import scale of the 8-bit form.
    const float scale = size > 0 ? float(data[0]) / 8.0f : 1.0f;
    try
    {
        if (!terrain->LoadHeightmap(path, scale) &&
            !std::equal(before.begin(), before.end(), terrain->heights))
            std::abort();
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    return 0;
}
