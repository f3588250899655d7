// The terrain's heights read back from its height-map texture: the input fills the 64 by 64
// texture's 16-bit texels (repeated to the texture's size) as a file or a script would, and the
// heights read from it are those texels, every elevation of the terrain a finite number.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Texture.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static World* world = World::Create();
    static Terrain* terrain = Terrain::Create(64);
    if (!driver || !world || !terrain || !terrain->heightmap || size == 0)
        return 0;
    std::vector<uint8_t> texels(64 * 64 * 2);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = data[i % size];
    try
    {
        terrain->heightmap->SetPixels(texels.data());
        terrain->ReadHeightsFromTexture();
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    if (std::memcmp(terrain->heights, texels.data(), texels.size()) != 0)
        std::abort();
    for (int32_t z = 0; z < 64; z += 9)
        for (int32_t x = 0; x < 64; x += 7)
            if (!std::isfinite(terrain->GetElevation(float(x), float(z))))
                std::abort();
    return 0;
}
