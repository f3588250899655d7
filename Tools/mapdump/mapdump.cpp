// mapdump: prints the header of a scene file as it reads it itself, then loads the file through
// the engine (scripts included) on the tests' graphics driver and prints every entity the load
// hands on, by depth (class, name, global position, script), the world's settings and the
// terrain. Exit code 0 when the engine loads the file and everything it names, 1 when it does not
// (the map, or a texture, material, model, script or other file of it, reported by an engine line
// starting "Error: "), 2 when it cannot be read.
//
//   mapdump FILE.map
#include "TestGraphicsDriver.h"
#include "assets/Texture.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/Map.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"
#include "scripting/Interpreter.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <lua.hpp>
#include <stdexcept>
#include <string>

using namespace Tandrevel;

namespace
{

// The engine reports a file of the map that does not load with a printed error line and goes on.
bool failedfile = false;

void WatchForErrors(const char* line)
{
    if (std::strncmp(line, "Error: ", 7) == 0)
        failedfile = true;
}

int32_t IntAt(const std::string& bytes, size_t offset)
{
    int32_t value = 0;
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The header fields: identifier and version, then the offsets the version has (20, 28 or 32 bytes).
void PrintHeader(const std::string& bytes)
{
    std::printf("identifier: %s\n", bytes.substr(0, std::min<size_t>(4, bytes.size())).c_str());
    const int32_t version = IntAt(bytes, 4);
    std::printf("version: %d\n", version);
    const char* names[] = {"strings", "entities", "world", "terrain", "navigation", "unused"};
    const int count = version > 27 ? 6 : version > 16 ? 5 : 3;
    for (int i = 0; i < count; ++i)
        std::printf("%s: %d\n", names[i], IntAt(bytes, size_t(8 + 4 * i)));
}

void PrintEntity(Entity* entity, void*)
{
    int32_t depth = 0;
    for (Entity* parent = entity->GetParent(); parent; parent = parent->GetParent())
        ++depth;
    const Vec3 position = entity->GetPosition(true);
    std::string script;
    if (entity->component && entity->component->base)
        script = entity->component->base->GetPath();
    std::printf("%*s%s \"%s\" (%g, %g, %g) %s\n", 2 * depth, "", entity->GetClassName().c_str(),
                entity->GetKeyValue("name").c_str(), position.x, position.y, position.z, script.c_str());
}

void PrintWorld(World* world)
{
    const Vec4 ambient = world->GetAmbientLight();
    const Vec3 gravity = world->GetGravity();
    std::printf("ambient: %g %g %g %g\nsize: %g\ngravity: %g %g %g\nskybox: %s\nwater: %d %g\n", ambient.x,
                ambient.y, ambient.z, ambient.w, world->GetSize(), gravity.x, gravity.y, gravity.z,
                world->skybox.c_str(), world->GetWaterMode() ? 1 : 0, world->GetWaterHeight());
    for (const std::string& effect : world->posteffects)
        std::printf("post-effect: %s\n", effect.c_str());
    Terrain* terrain = world->terrain;
    if (!terrain)
        return;
    const Vec3 scale = terrain->GetScale();
    const size_t count = size_t(terrain->resolution) * size_t(terrain->resolution);
    uint16_t low = 0, high = 0;
    if (terrain->heights && count > 0)
    {
        low = *std::min_element(terrain->heights, terrain->heights + count);
        high = *std::max_element(terrain->heights, terrain->heights + count);
    }
    std::printf("terrain: resolution %d, scale %g %g %g, heights %g to %g\n", terrain->resolution, scale.x,
                scale.y, scale.z, low / 65535.0 * scale.y, high / 65535.0 * scale.y);
    for (int32_t layer = 0; layer < Terrain::LayerCount; ++layer)
        for (int32_t slot = 0; slot < TerrainLayer::TextureSlots; ++slot)
            if (Texture* texture = terrain->GetLayerTexture(layer, slot))
                std::printf("layer %d texture %d: %s\n", layer, slot, texture->GetPath().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: mapdump FILE.map\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "mapdump: cannot read %s\n", argv[1]);
        return 2;
    }
    PrintHeader(std::string(std::istreambuf_iterator<char>(file), {}));
    std::fflush(stdout);
    System::AddHook(System::PrintHook, WatchForErrors);
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    bool loaded = false;
    try
    {
        loaded = Map::Load(argv[1], PrintEntity, nullptr, Map::LoadScripts);
    }
    catch (const std::runtime_error&)
    {
        // The engine has printed its error.
    }
    PrintWorld(world);
    world->Release();
    // What the scripts still hold goes with their state.
    if (lua_State* state = Interpreter::L)
    {
        Interpreter::L = nullptr;
        lua_close(state);
    }
    driver->Release();
    return loaded && !failedfile ? 0 : 1;
}
