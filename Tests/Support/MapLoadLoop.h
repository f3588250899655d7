#pragma once

#include "platform/System.h"
#include "scene/Asset.h"
#include "scene/Map.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <string>

namespace Tandrevel
{

// Loads the map into a new world again and again, clearing the world outside the timing.
inline void LoadMapRepeatedly(benchmark::State& state, const std::string& path)
{
    World* world = World::Create();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Map::Load(path, Asset::LoadQuiet));
        state.PauseTiming();
        world->Clear();
        state.ResumeTiming();
    }
    world->Release();
}

} // namespace Tandrevel
