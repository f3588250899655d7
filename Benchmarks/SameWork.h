#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// Whether both sides of a benchmark pair did the same work, some of it: what each found, hit,
// kept or drew counts the same, not nothing. Otherwise the benchmark is refused, with both counts
// ("215 segments hit by the engine's side, 214 by the other"): a time would compare unequal work.
inline bool SameWork(benchmark::State& state, int64_t engine, int64_t other, const std::string& what)
{
    if (engine > 0 && engine == other)
        return true;
    state.SkipWithError((std::to_string(engine) + " " + what + " by the engine's side, " +
                         std::to_string(other) + " by the other")
                            .c_str());
    return false;
}

// The same for images: both sides leave the same pixels in their target, not those of the target
// cleared.
inline bool SameImage(benchmark::State& state, const std::vector<uint8_t>& engine,
                      const std::vector<uint8_t>& other, const std::vector<uint8_t>& cleared)
{
    if (engine == other && engine != cleared)
        return true;
    state.SkipWithError(engine == cleared ? "the engine's side draws nothing"
                                          : "the other side draws another image than the engine's");
    return false;
}

} // namespace Tandrevel
