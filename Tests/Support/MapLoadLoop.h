#pragma once

#include "platform/System.h"
#include "scene/Asset.h"
#include "scene/Map.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <string>

namespace Tandrevel
{

// Loads the map into a new world again and again, clearing the world outside the timing. A load
// that fails, or leaves the world empty, refuses the benchmark: it read nothing.
inline void LoadMapRepeatedly(benchmark::State& state, const std::string& path)
{
    World* world = World::Create();
    for (auto _ : state)
    {
        const bool loaded = Map::Load(path, Asset::LoadQuiet);
        state.PauseTiming();
        const bool filled = world->CountEntities() > 0;
        world->Clear();
        state.ResumeTiming();
        if (!loaded || !filled)
        {
            state.SkipWithError(loaded ? "the map loaded no entity" : "the map did not load");
            break;
        }
    }
    world->Release();
}

} // namespace Tandrevel
