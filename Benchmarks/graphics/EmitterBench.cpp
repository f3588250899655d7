// One world update of an emitter of 10,000 looping particles that do not collide, against a plain
// struct-of-arrays loop doing the same work per particle: restart when finished, velocity and
// position steps, the colour, alpha and rotation at the particle's age, the age step, the live
// flags and the bounds of the live particles.
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "graphics/Emitter.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Count = 10000;
// The 60 Hz updates of a particle's life of 3 s.
constexpr int32_t LifeSteps = 180;

Emitter* MakeEmitter()
{
    static World* world = []
    {
        // The particles need no graphics interface.
        new TestGraphicsDriver;
        return World::Create();
    }();
    World::SetCurrent(world);
    Emitter* emitter = Emitter::Create(Count);
    emitter->SetVelocity(0, 2, 0, 0);
    emitter->SetVelocity(1, 1, 1, 1);
    emitter->SetAcceleration(0, -1, 0);
    emitter->SetRotationSpeed(30);
    emitter->SetParticleColor(1, 0.5f, 0, 1, 0);
    emitter->SetParticleColor(0, 0.5f, 1, 0.5f, 1);
    // A whole life ahead (3 s of 60 Hz updates), so that every particle has been released and some
    // restart in each run.
    for (int32_t i = 0; i < LifeSteps; ++i)
        emitter->Update();
    return emitter;
}

// The particles alive at the end, all but at most a step's restarts, or the benchmark is refused:
// a side with particles not yet released or dead updates fewer.
void CheckLive(benchmark::State& state, int32_t live)
{
    state.counters["live"] = double(live);
    if (live < Count - Count / LifeSteps - 1)
        state.SkipWithError(
            (std::to_string(live) + " of " + std::to_string(Count) + " particles alive").c_str());
}

void EmitterUpdate(benchmark::State& state)
{
    Emitter* emitter = MakeEmitter();
    for (auto _ : state)
        emitter->Update();
    CheckLive(state, emitter->CountLiveParticles());
    emitter->Release();
}
BENCHMARK(EmitterUpdate)->Unit(benchmark::kMicrosecond);

// The same particles falling onto a floor they collide with, 1.5 units below the emitter: each
// live particle's step is a swept pick against the floor, which those older than 1.5 seconds
// have hit. Reported alone: plain code would be the pick itself.
void EmitterUpdateColliding(benchmark::State& state)
{
    Emitter* emitter = MakeEmitter();
    static Model* floor = []
    {
        Model* box = Model::Box(100, 1, 100);
        box->SetPosition(0, -1.5f, 0);
        box->SetCollisionType(Collision::Scene);
        return box;
    }();
    PhysicsDriver::GetCurrent()->SetCollisionResponse(Collision::Debris, Collision::Scene,
                                                      Collision::Collide);
    emitter->SetCollisionType(Collision::Debris);
    // Pulled down hard enough that most particles reach the floor within their life.
    emitter->SetAcceleration(0, -4, 0);
    for (int32_t i = 0; i < 180; ++i)
        emitter->Update();
    for (auto _ : state)
        emitter->Update();
    state.counters["live"] = double(emitter->CountLiveParticles());
    benchmark::DoNotOptimize(floor);
    emitter->Release();
}
BENCHMARK(EmitterUpdateColliding)->Unit(benchmark::kMicrosecond);

float Curve(const float* times, const float* values, int32_t n, float t)
{
    int32_t i = 0;
    while (i < n && times[i] <= t)
        ++i;
    if (i == 0)
        return values[0];
    if (i == n)
        return values[n - 1];
    return values[i - 1] + (values[i] - values[i - 1]) * (t - times[i - 1]) / (times[i] - times[i - 1]);
}

void PlainParticleUpdate(benchmark::State& state)
{
    const size_t n = Count;
    const float duration = 3000, step = 1000.0f / 60, interval = duration / Count;
    const float times[4] = {0, 1.0f / 6, 2.0f / 3, 1}, alphas[4] = {0, 1, 1, 0};
    const float start[3] = {20, 1, 255}, end[3] = {220, 1, 255};
    std::vector<float> age(n), px(n, 0), py(n, 0), pz(n, 0), vx(n), vy(n), vz(n), hue(n), sat(n), val(n),
        alpha(n), rotation(n), spin(n);
    std::vector<bool> live(n, false);
    int32_t livecount = 0;
    uint32_t seed = 1;
    auto random = [&](float lo, float hi)
    {
        seed = seed * 214013u + 2531011u;
        return (hi - lo) * (float((seed >> 16) & 0x7FFF) / 32767.0f) + lo;
    };
    auto respawn = [&](size_t i)
    {
        vx[i] = random(-0.5f, 0.5f);
        vy[i] = 2 + random(-0.5f, 0.5f);
        vz[i] = random(-0.5f, 0.5f);
        px[i] = py[i] = pz[i] = 0;
        if (age[i] > 0)
            age[i] = std::min(0.0f, duration - Count * interval);
        rotation[i] = random(0, 360);
    };
    for (size_t i = 0; i < n; ++i)
    {
        age[i] = -float(i) * interval + LifeSteps * step;
        spin[i] = random(0, 360);
        respawn(i);
    }
    float bounds[6] = {};
    for (auto _ : state)
    {
        bool any = false;
        for (size_t i = 0; i < n; ++i)
        {
            if (age[i] > duration)
                respawn(i);
            if (age[i] > 0 && age[i] < duration)
            {
                vy[i] -= 1.0f / 60;
                px[i] += vx[i] / 60;
                py[i] += vy[i] / 60;
                pz[i] += vz[i] / 60;
                const float t = age[i] / duration;
                hue[i] = start[0] + (end[0] - start[0]) * t;
                sat[i] = start[1] + (end[1] - start[1]) * t;
                val[i] = start[2] + (end[2] - start[2]) * t;
                alpha[i] = Curve(times, alphas, 4, t);
                rotation[i] = duration * 30 / 1000 * t + spin[i];
            }
            age[i] += step;
            if (age[i] > 0 && age[i] < duration)
            {
                livecount += live[i] ? 0 : 1;
                live[i] = true;
                const float s = 0.1f * 1.41421356f;
                bounds[0] = any ? std::min(bounds[0], px[i] - s) : px[i] - s;
                bounds[1] = any ? std::min(bounds[1], py[i] - s) : py[i] - s;
                bounds[2] = any ? std::min(bounds[2], pz[i] - s) : pz[i] - s;
                bounds[3] = any ? std::max(bounds[3], px[i] + s) : px[i] + s;
                bounds[4] = any ? std::max(bounds[4], py[i] + s) : py[i] + s;
                bounds[5] = any ? std::max(bounds[5], pz[i] + s) : pz[i] + s;
                any = true;
            }
            else if (live[i])
            {
                live[i] = false;
                --livecount;
            }
        }
        benchmark::DoNotOptimize(bounds);
        benchmark::DoNotOptimize(hue.data());
        benchmark::DoNotOptimize(alpha.data());
        benchmark::DoNotOptimize(rotation.data());
    }
    CheckLive(state, livecount);
}
BENCHMARK(PlainParticleUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
