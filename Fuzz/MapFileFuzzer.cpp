// The scene file reader: every count, size, offset and float is a claim of the input. A map loads,
// or fails with the corrupt line and keeps what it made; the only errors raised are the reader's
// own (a string index, an assertion, a physics mode of the file), so any other one is an unchecked
// read. What it made stays within the bounds a map's content has: the particles of its emitters,
// what its budget holds (the heap and script state the load grew), and the debug surfaces of its
// navigation tiles. Scripts are
// loaded, with two component scripts of typed properties beside the input, and two prefabs are
// there to be placed: a chain of a hundred pivots (a deeper one would make every input slow:
// releasing a copy takes the square of its height) and 64 pivots of one name of 256 KiB, of which
// a few dozen copies fill a load's budget (as many copies of plain pivots took seconds
// an input); the loaded world is updated a few times. The input is then read again as a prefab.
//
// One world serves every input: making one (its physics pools and navigation mesh) cost several
// times the reading. After each input the world is cleared and what a map's world block sets is put
// back as the world was made, so that every input meets the same world.
#include "FewRareFeatures.h"
#include "FuzzInput.h"
#include "SceneWriter.h"
#include "SmallQuarantine.h"
#include "StreamText.h"
#include "TestGraphicsDriver.h"
#include "graphics/Emitter.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "platform/BankStream.h"
#include "platform/ThreadHeap.h"
#include "scene/Entity.h"
#include "scene/LoadBudget.h"
#include "scene/Map.h"
#include "scene/Prefab.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <lua.hpp>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

bool IsReaderError(const std::string& message)
{
    return message == "Error: String index out of range." || message == "Error: Assert failed." ||
           message == "Error: Invalid physics mode.";
}

template <typename Read>
void ReadRaisingOnlyReaderErrors(const Read& read)
{
    try
    {
        read();
    }
    catch (const std::runtime_error& error)
    {
        if (!IsReaderError(error.what()))
            std::abort();
    }
}

// What a map's world block sets, as a new world has it.
struct WorldSettings
{
    Vec4 ambient;
    float size = 0;
    Vec3 gravity;
    std::vector<std::string> posteffects;
    std::vector<uint64_t> posteffectitems;
    std::string skybox;
    uint64_t skyboxitem = 0;
    bool watermode = false;
    float waterheight = 0;
    Vec4 watercolor;

    explicit WorldSettings(World* world)
        : ambient(world->GetAmbientLight()), size(world->GetSize()), gravity(world->GetGravity()),
          posteffects(world->posteffects), posteffectitems(world->posteffectitems), skybox(world->skybox),
          skyboxitem(world->skyboxitem), watermode(world->GetWaterMode()), waterheight(world->GetWaterHeight()),
          watercolor(world->GetWaterColor())
    {
    }

    // Puts them back; a setting the input left as it was costs nothing.
    void Restore(World* world) const
    {
        world->SetAmbientLight(ambient.x, ambient.y, ambient.z, ambient.w);
        world->SetSize(size);
        world->SetGravity(gravity.x, gravity.y, gravity.z);
        world->posteffects = posteffects;
        world->posteffectitems = posteffectitems;
        world->skybox = skybox;
        world->skyboxitem = skyboxitem;
        world->SetWaterMode(watermode);
        world->SetWaterHeight(waterheight);
        world->SetWaterColor(watercolor.x, watercolor.y, watercolor.z, watercolor.w);
    }
};

// The particles of the world's emitters.
int64_t Particles(World* world)
{
    int64_t particles = 0;
    for (Entity* entity : world->emitters)
        particles += static_cast<Emitter*>(entity)->GetParticleCount();
    return particles;
}

// What a load may make past its budget: what one record, copy or script makes after the last
// check, and a terrain, which the file's bytes bound.
constexpr int64_t LoadOvershoot = int64_t(64) << 20;

// The most debug surfaces a tile of the world's navigation mesh holds.
size_t DebugSurfaces(World* world)
{
    size_t most = 0;
    if (NavMesh* mesh = world->navmesh)
        for (int32_t x = 0; x < NavMesh::TilesPerSide; ++x)
            for (int32_t z = 0; z < NavMesh::TilesPerSide; ++z)
                if (NavTile* tile = mesh->tiles[x][z])
                    most = std::max(most, tile->debugger->surfaces.size());
    return most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static const bool ready = []
    {
        const TempFolder& folder = FuzzInput::Folder();
        folder.Write("Scripts/Error.lua", "function LuaErrorHandler(message) return message end\n");
        for (const auto& [path, text] : SceneWriter::SampleScripts())
            folder.Write(path, text);
        folder.Write(SceneWriter::ChainPath, SceneWriter::Chain(100).Bytes());
        folder.Write(SceneWriter::WidePath, SceneWriter::Wide(64, std::string(size_t(1) << 18, 'n')).Bytes());
        std::filesystem::current_path(folder.Path());
        return true;
    }();
    (void)ready;
    (void)driver;
    static World* world = World::Create();
    static const WorldSettings made(world);
    World::SetCurrent(world);
    BankStream* stream = MemoryStream(FuzzInput::Bytes(data, size));
    ReadRaisingOnlyReaderErrors(
        [&]
        {
            const ThreadHeap::Counting counting;
            const int64_t before = ThreadHeap::Held() + Interpreter::GetMemoryUsage();
            Map::Load(stream, Map::LoadScripts);
            if (Particles(world) > Emitter::MaxBudgetParticles ||
                ThreadHeap::Held() + Interpreter::GetMemoryUsage() - before > LoadBudget::MaxBytes + LoadOvershoot ||
                DebugSurfaces(world) > NavTile::MaxDebugSurfaces)
                std::abort();
            // What the map made runs: emitters release and move their particles, bodies step, and
            // its navigation tiles around the centre give paths.
            for (int i = 0; i < 3; ++i)
                world->Update();
            std::vector<Vec3> corners;
            if (world->navmesh)
                for (int i = 0; i < 4; ++i)
                    world->navmesh->FindPath(
                        Vec3(1, 0, 1), Vec3(float(i % 2) * 30 - 14, 0, float(i / 2) * 30 - 14), corners);
        });
    // The same bytes as a prefab file: no world block, no connections, no "Start"; only the root
    // stays, and the caller releases it. The map's entities go first, so that the two reads never
    // hold their budgets' worth together.
    world->Clear();
    ReadRaisingOnlyReaderErrors(
        [&]
        {
            stream->Seek(0);
            if (Entity* root = Prefab::Load(stream, Map::LoadScripts))
                root->Release();
        });
    stream->Release();
    world->Clear();
    made.Restore(world);
    // The values the scripts were given go with their state, so that each input starts afresh
    // and nothing is held where the leak checker cannot see it.
    if (lua_State* state = Interpreter::L)
    {
        Interpreter::L = nullptr;
        lua_close(state);
    }
    return 0;
}
