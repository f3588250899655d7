// Map loading beside plain code making the same entities with the same calls (records, and the
// sample program's terrain), and the world's script-named box walk beside a plain loop calling the
// same Lua function through the C API.
#include "ChunkWriter.h"
#include "MapLoadLoop.h"
#include "SceneWriter.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "graphics/DirectionalLight.h"
#include "physics/Shape.h"
#include "platform/FileSystem.h"
#include "platform/GCSuspendScope.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/Map.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "terrain/Terrain.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t RecordCount = 10000;

// A folder holding one model file and a map of 10,000 records: pivots and instances of that model,
// each with a name, colours, a view range and a box shape.
struct MapFiles
{
    TempFolder folder;
    SceneWriter writer;

    MapFiles()
    {
        System::SetPrintMode(false);
        static TestGraphicsDriver* driver = new TestGraphicsDriver;
        (void)driver;
        Model* box = Model::Box();
        ChunkWriter::Save(folder.Path("box.mdl"), ChunkWriter::Write(box));
        box->Release();
        for (int32_t i = 0; i < RecordCount; ++i)
        {
            SceneWriter::Record record;
            record.classcode = i % 2 ? Object::ModelClass : Object::PivotClass;
            record.id = i + 1;
            record.path = folder.Path("box.mdl");
            record.name = "entity" + std::to_string(i);
            record.colors[0] = {float(i % 7) / 7, 0.5f, 1, 1};
            record.viewrange = i % 4;
            record.shapetype = 1;
            record.matrix[12] = float(i % 100) * 5 - 250;
            record.matrix[14] = float(i / 100) * 5 - 250;
            writer.records.push_back(record);
        }
        writer.Save(folder.Path("big.map"));
    }
};

MapFiles& Files()
{
    static MapFiles files;
    return files;
}

void BM_MapLoad10000(benchmark::State& state)
{
    LoadMapRepeatedly(state, Files().folder.Path("big.map"));
}
BENCHMARK(BM_MapLoad10000)->Unit(benchmark::kMillisecond);

// The same entities from the prepared records, with the calls the reader makes.
void BM_PlainMake10000(benchmark::State& state)
{
    MapFiles& files = Files();
    World* world = World::Create();
    for (auto _ : state)
    {
        {
            GCSuspendScope suspend;
            for (const SceneWriter::Record& record : files.writer.records)
            {
                Entity* entity = record.classcode == Object::ModelClass
                                     ? static_cast<Entity*>(Model::Load(record.path))
                                     : Pivot::Create();
                entity->SetViewRange(record.viewrange, true);
                entity->SetParent(nullptr, true);
                entity->SetMatrix(Mat4(record.matrix.data()), false);
                entity->SetShadowMode(record.shadowmode, true);
                Vec4 colors[3];
                for (int32_t c = 0; c < 3; ++c)
                {
                    const auto& color = record.colors[size_t(c)];
                    colors[c] = Vec4(color[0], color[1], color[2], color[3]);
                    entity->SetColor(colors[c], c, true);
                }
                entity->SetIntensity(1, 0, true);
                entity->SetIntensity(1, 1, true);
                entity->SetColor(colors[1], 1, false);
                entity->SetColor(colors[2], 2, false);
                entity->SetCollisionType(record.collisiontype);
                entity->SetSweptCollisionMode(false);
                entity->SetCharacterControllerAngle(0);
                entity->SetPhysicsMode(record.physicsmode);
                entity->SetNavigationMode(false, false);
                entity->SetOcclusionCullingMode(false, true);
                entity->SetKeyValue("name", record.name);
                const auto& s = record.shape;
                Shape* shape = Shape::Box(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
                const Mat4 global = entity->GetMatrix(true);
                entity->SetMatrix(Mat4(), true);
                entity->SetShape(shape);
                entity->SetMatrix(global, true);
                shape->Release();
            }
        }
        state.PauseTiming();
        world->Clear();
        state.ResumeTiming();
    }
    world->Release();
}
BENCHMARK(BM_PlainMake10000)->Unit(benchmark::kMillisecond);

// A world of 10,000 pivots and a Lua function counting its calls.
struct WalkWorld
{
    TempFolder folder;
    World* world = nullptr;
    std::vector<Entity*> entities;

    WalkWorld()
    {
        System::SetPrintMode(false);
        static TestGraphicsDriver* driver = new TestGraphicsDriver;
        (void)driver;
        std::filesystem::current_path(folder.Path());
        folder.Write("Scripts/Error.lua", "function LuaErrorHandler(message) return message end\n");
        world = World::Create();
        for (int32_t i = 0; i < RecordCount; ++i)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(float(i % 100), 0, float(i / 100));
            entities.push_back(pivot);
        }
        world->FlushPendingOctree();
        Interpreter::ExecuteString("calls = 0 function visit(entity, extra) calls = calls + 1 end");
    }
};

WalkWorld& Walk()
{
    static WalkWorld walk;
    Interpreter::ExecuteString("calls = 0");
    return walk;
}

// The function was called once for every entity in each iteration, or the benchmark is refused: a
// call that fails is quick.
void CheckVisits(benchmark::State& state)
{
    lua_State* L = Interpreter::L;
    lua_getglobal(L, "calls");
    const int64_t calls = int64_t(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (calls != state.iterations() * RecordCount)
        state.SkipWithError(
            (std::to_string(calls) + " calls of " + std::to_string(state.iterations() * RecordCount))
                .c_str());
}

void BM_ScriptBoxWalk10000(benchmark::State& state)
{
    WalkWorld& walk = Walk();
    const AABB box(-1, -1, -1, 101, 1, 101);
    for (auto _ : state)
        walk.world->ForEachEntityInAABBDo(box, "visit", nullptr);
    CheckVisits(state);
}
BENCHMARK(BM_ScriptBoxWalk10000);

// The same calls of the same function from a plain loop over the entities.
void BM_PlainLuaLoop10000(benchmark::State& state)
{
    WalkWorld& walk = Walk();
    lua_State* L = Interpreter::L;
    for (auto _ : state)
    {
        lua_getglobal(L, "LuaErrorHandler");
        const int handler = lua_gettop(L);
        for (Entity* entity : walk.entities)
        {
            lua_getglobal(L, "visit");
            lua_pushlightuserdata(L, entity);
            lua_pushnil(L);
            lua_pcall(L, 2, 0, handler);
        }
        lua_settop(L, handler - 1);
    }
    CheckVisits(state);
}
BENCHMARK(BM_PlainLuaLoop10000);

// A map like the sample program's: a light and a terrain of resolution 1024 with grass weighted
// everywhere in alpha map 0.
struct TerrainFile
{
    TempFolder folder;
    SceneWriter writer;

    TerrainFile()
    {
        System::SetPrintMode(false);
        static TestGraphicsDriver* driver = new TestGraphicsDriver;
        (void)driver;
        SceneWriter::Record light;
        light.classcode = Object::DirectionalLightClass;
        writer.records = {light};
        SceneWriter::Terrain& terrain = writer.terrain;
        terrain.resolution = 1024;
        terrain.scale = {1, 100, 1};
        terrain.heights.resize(size_t(1024) * 1024);
        for (size_t i = 0; i < terrain.heights.size(); ++i)
            terrain.heights[i] = uint16_t((i * 2654435761u) >> 16);
        terrain.alphamaps[0].assign(size_t(1024) * 1024 * 4, 0);
        for (size_t i = 0; i < terrain.alphamaps[0].size(); i += 4)
            terrain.alphamaps[0][i] = 255;
        writer.Save(folder.Path("terrain.map"));
    }
};

TerrainFile& Sample()
{
    static TerrainFile file;
    return file;
}

void BM_MapLoadSample(benchmark::State& state)
{
    LoadMapRepeatedly(state, Sample().folder.Path("terrain.map"));
}
// A first load into a fresh world takes several times a later one (its memory is new to the
// process) and costs more than the table's short minimum time: each repetition of either side
// would time that single load, noise included. Both sides repeat for 0.3 s of wall time instead,
// which compares the loads themselves.
BENCHMARK(BM_MapLoadSample)->MinTime(0.3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One read of the file and the same terrain calls.
void BM_PlainTerrainSample(benchmark::State& state)
{
    TerrainFile& file = Sample();
    World* world = World::Create();
    const std::string path = file.folder.Path("terrain.map");
    const SceneWriter::Terrain& data = file.writer.terrain;
    for (auto _ : state)
    {
        Stream* stream = FileSystem::ReadFile(path);
        std::vector<char> bytes(size_t(stream->GetSize()));
        stream->Read(bytes.data(), int32_t(bytes.size()));
        stream->Release();
        benchmark::DoNotOptimize(bytes.data());
        DirectionalLight::Create();
        Terrain* terrain = Terrain::Create(data.resolution, false);
        terrain->SetScale(data.scale[0], data.scale[1], data.scale[2]);
        std::memcpy(terrain->heights, data.heights.data(), data.heights.size() * 2);
        terrain->CommitHeights();
        for (int32_t i = 0; i < Terrain::LayerCount; ++i)
        {
            const SceneWriter::Layer& layer = data.layers[size_t(i)];
            terrain->SetLayerScale(i, layer.scale, layer.scale);
            terrain->SetLayerSlopeConstraints(i, layer.slope[0], layer.slope[1], layer.slope[2]);
            terrain->SetLayerHeightConstraints(i, layer.height[0], layer.height[1], layer.height[2]);
            terrain->SetLayerDisplacement(i, layer.displacement);
            terrain->SetLayerTextureMappingMode(i, layer.mappingmode);
            terrain->SetLayerTextureLookupMode(i, layer.lookupmode);
        }
        if (terrain->alphamaps[0])
            terrain->alphamaps[0]->SetPixels(data.alphamaps[0].data(), 0);
        terrain->UpdateNormals();
        terrain->UpdateCollisionShape();
        state.PauseTiming();
        world->Clear();
        state.ResumeTiming();
    }
    world->Release();
}
BENCHMARK(BM_PlainTerrainSample)->MinTime(0.3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
