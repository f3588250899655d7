// The raw height-map file: a 64 by 64 terrain reads the input as its samples, detecting the texel
// form from the size; the input may choose the form and fill a file of its size. A file loads or fails; a failure leaves the samples as they were, and no
// error escapes.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static World* world = World::Create();
    static Terrain* terrain = Terrain::Create(64);
    if (!driver || !world || !terrain)
        std::abort();
    // The first byte chooses the import scale of the 8-bit form and, when its top bit is set, one
    // of the five texel forms, which the rest of the input fills (repeated): most inputs then
    // pass the size check and reach the samples. Otherwise the input is the file as it is.
    const float scale = size > 0 ? float(data[0]) / 8.0f : 1.0f;
    std::string bytes = FuzzInput::Bytes(data, size);
    if (size > 1 && (data[0] & 0x80))
    {
        const int32_t forms[] = {1, 2, 3, 4, 12};
        const size_t length = size_t(64 * 64 * forms[(data[0] & 0x7f) % 5]);
        const std::string fill = bytes.substr(1);
        bytes.clear();
        while (bytes.size() < length)
            bytes += fill;
        bytes.resize(length);
    }
    FuzzInput::Folder().Write("map.raw", bytes);
    const std::string path = FuzzInput::Folder().Path("map.raw");
    const std::vector<uint16_t> before(terrain->heights, terrain->heights + 64 * 64);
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
