// The sample program, measured offscreen in its own folder: App::Start; one 1024 by 768 frame of
// App::Loop with llvmpipe drawing on 8 and on 2 threads, with the update rate the frame time gives
// and the process CPU time of a frame, with and without the vegetation, whose share of the frame
// the difference gives, measured against the same frame drawn by plain GL, and at the light
// qualities 0 (the program's) and 1; the frames of a flight
// at 20 m/s, measured against the still frame; and the baking of each vegetation model's billboard
// views.
#include "App.h"
#include "PlainSampleScene.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Tandrevel
{
namespace
{

void Prepare()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    System::SetPrintMode(false);
    FileSystem::SetDir(FENNOWICK_FOLDER);
}

// What a child process measured: the wall and the process CPU time (all threads, llvmpipe's
// included) of one frame, or the mean frame of one flight.
struct FrameTimes
{
    double wall = 0;
    double cpu = 0;
};

double CPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What a child process measures: the program's frame, its flight, or its first frame drawn plainly.
enum class Side
{
    Frame,
    Flight,
    Plain
};

// Runs one frame of the program, or, when flying, the frames of two seconds of the program's
// clock with the player flown along the start view at 20 m/s from the start, after frames at the
// start that let its clipmap settle; the times per frame.
FrameTimes Measure(App& app, bool flying)
{
    const auto wallstart = std::chrono::steady_clock::now();
    const double cpustart = CPUSeconds();
    int32_t frames = 1;
    if (!flying)
        app.Loop();
    else
    {
        const Vec3 start(224, 56, -500);
        player->SetPosition(start, true);
        player->SetVelocity(Vec3(), true);
        for (int32_t settle = 0; settle < 12; ++settle)
            app.Loop();
        const auto flightstart = std::chrono::steady_clock::now();
        const double flightcpu = CPUSeconds();
        const int64_t clockstart = Time::GetCurrent();
        frames = 0;
        for (int64_t elapsed = 0; elapsed < 2000; elapsed = Time::GetCurrent() - clockstart, ++frames)
        {
            player->SetPosition(start + Vec3(0, 0, 20.0f * float(elapsed) / 1000.0f), true);
            player->SetVelocity(Vec3(), true);
            app.Loop();
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - flightstart).count();
        return {wall / frames, (CPUSeconds() - flightcpu) / frames};
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallstart).count();
    return {wall / frames, (CPUSeconds() - cpustart) / frames};
}

// llvmpipe reads its thread count once per process, so each count draws in a child process of its
// own, which sends the polygons of its first frame and then the times of each measurement; the
// parent takes one per iteration. Without vegetation, the layers are gone before the first frame.
// The plain side takes the triangles of the program's second frame (the first whose vegetation
// lists are counted) and sends its own triangle count. The world's light quality is set after
// the program's start.
void RunApp(benchmark::State& state, int64_t threadcount, bool vegetation, Side side, int64_t lightquality = 0)
{
    const std::string threads = std::to_string(threadcount);
    int pipes[2];
    if (pipe(pipes) != 0)
    {
        state.SkipWithError("no pipe");
        return;
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        close(pipes[0]);
        setenv("LP_NUM_THREADS", threads.c_str(), 1);
        Prepare();
        App app;
        if (!app.Start())
            _exit(1);
        app.world->SetLightQuality(int32_t(lightquality));
        if (!vegetation && app.world->terrain)
            while (!app.world->terrain->vegetationlayers.empty())
                app.world->terrain->vegetationlayers.front()->Release();
        // The first frame loads the font and compiles the shaders.
        app.Loop();
        std::unique_ptr<PlainSampleScene> plain;
        if (side == Side::Plain)
        {
            app.Loop();
            plain = std::make_unique<PlainSampleScene>(app);
            if (!plain->Ready())
                _exit(1);
            plain->Frame();
            glFinish();
        }
        const int32_t drawn = plain ? plain->triangles : app.world->statistics[World::Polygons];
        if (write(pipes[1], &drawn, sizeof drawn) != sizeof drawn)
            _exit(1);
        for (;;)
        {
            FrameTimes times;
            if (plain)
            {
                const auto wallstart = std::chrono::steady_clock::now();
                const double cpustart = CPUSeconds();
                plain->Frame();
                glFinish();
                times = {std::chrono::duration<double>(std::chrono::steady_clock::now() - wallstart).count(),
                         CPUSeconds() - cpustart};
            }
            else
                times = Measure(app, side == Side::Flight);
            if (write(pipes[1], &times, sizeof times) != sizeof times)
                _exit(0);
        }
    }
    close(pipes[1]);
    int32_t polygons = 0;
    if (read(pipes[0], &polygons, sizeof polygons) != sizeof polygons)
        state.SkipWithError("the program did not start");
    double wall = 0, cpu = 0;
    for (auto _ : state)
    {
        FrameTimes times;
        if (read(pipes[0], &times, sizeof times) != sizeof times)
        {
            state.SkipWithError("the program stopped");
            break;
        }
        state.SetIterationTime(times.wall);
        wall += times.wall;
        cpu += times.cpu;
    }
    close(pipes[0]);
    waitpid(pid, nullptr, 0);
    if (state.iterations() > 0 && wall > 0)
    {
        state.counters["fps"] = double(state.iterations()) / wall;
        state.counters["cpu_ms"] = cpu * 1000.0 / double(state.iterations());
    }
    // The polygons a frame draws: the sky box's alone, or the terrain's besides.
    state.counters["polygons"] = polygons;
}

// One frame of the start view.
void AppFrame(benchmark::State& state)
{
    RunApp(state, state.range(0), state.range(1) != 0, Side::Frame);
}
BENCHMARK(AppFrame)
    ->ArgsProduct({{8, 2}, {1, 0}})
    ->ArgNames({"threads", "vegetation"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// One frame of the start view at the program's light quality 0 and at 1, where the sun renders
// three stages into an atlas four times as large and every map doubles its edge.
void AppFrameLightQuality(benchmark::State& state)
{
    RunApp(state, state.range(0), true, Side::Frame, state.range(1));
}
BENCHMARK(AppFrameLightQuality)
    ->ArgsProduct({{8, 2}, {0, 1}})
    ->ArgNames({"threads", "lightquality"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The mean frame of a flight at 20 m/s from the start view, which moves the camera across the
// grids of the clipmap levels.
void AppFlight(benchmark::State& state)
{
    RunApp(state, state.range(0), state.range(1) != 0, Side::Flight);
}
BENCHMARK(AppFlight)
    ->ArgsProduct({{8, 2}, {1}})
    ->ArgNames({"threads", "vegetation"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The start view's triangles drawn by plain GL: the floor of the program's frame.
void PlainSampleFrame(benchmark::State& state)
{
    RunApp(state, state.range(0), state.range(1) != 0, Side::Plain);
}
BENCHMARK(PlainSampleFrame)
    ->ArgsProduct({{8, 2}, {1, 0}})
    ->ArgNames({"threads", "vegetation"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// After the frames: their child processes start from a process that has not drawn yet.
void AppStart(benchmark::State& state)
{
    Prepare();
    setenv("LP_NUM_THREADS", "1", 0);
    for (auto _ : state)
    {
        App* app = new App;
        benchmark::DoNotOptimize(app->Start());
        state.PauseTiming();
        delete app;
        state.ResumeTiming();
    }
}
BENCHMARK(AppStart)->Unit(benchmark::kMillisecond)->Iterations(3);

// The billboard views of one of the program's vegetation models (pines, bushes, grass), rendered into
// its layer's atlases with their mipmaps; reading a texel back waits for the drawing to finish.
void VegetationBuildBillboards(benchmark::State& state)
{
    Prepare();
    setenv("LP_NUM_THREADS", "1", 0);
    App app;
    if (!app.Start() || !app.world->terrain || app.world->terrain->vegetationlayers.size() != 3)
    {
        state.SkipWithError("the program planted no vegetation");
        return;
    }
    VegetationLayer* layer = app.world->terrain->vegetationlayers[size_t(state.range(0))];
    Texture* atlas = layer->billboardbuffers[0] ? layer->billboardbuffers[0]->GetColorTexture(0) : nullptr;
    if (!atlas)
    {
        state.SkipWithError("the layer has no billboard atlas");
        return;
    }
    std::vector<uint8_t> texels(size_t(atlas->GetMipmapSize(atlas->CountMipmaps() - 1)));
    for (auto _ : state)
    {
        layer->BuildBillboards();
        atlas->GetPixels(texels.data(), atlas->CountMipmaps() - 1);
        benchmark::DoNotOptimize(texels.data());
    }
}
BENCHMARK(VegetationBuildBillboards)
    ->DenseRange(0, 2)
    ->ArgName("layer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace Tandrevel
