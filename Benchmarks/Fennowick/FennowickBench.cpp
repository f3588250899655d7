// The sample program, measured offscreen in its own folder and reported only (there is no plain
// code doing the same work): App::Start; one 1024 by 768 frame of App::Loop with llvmpipe drawing
// on 8 and on 2 threads, with the update rate the frame time gives, with and without the
// vegetation, whose share of the frame the difference gives; and the baking of each vegetation
// model's billboard views.
#include "App.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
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

// llvmpipe reads its thread count once per process, so each count draws in a child process of its
// own, which sends the polygons of its first frame and then the time of each frame it draws; the
// parent takes one per iteration. Without vegetation, the layers are gone before the first frame.
void AppFrame(benchmark::State& state)
{
    const std::string threads = std::to_string(state.range(0));
    const bool vegetation = state.range(1) != 0;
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
        if (!vegetation && app.world->terrain)
            while (!app.world->terrain->vegetationlayers.empty())
                app.world->terrain->vegetationlayers.front()->Release();
        // The first frame loads the font and compiles the shaders.
        app.Loop();
        const int32_t drawn = app.world->statistics[World::Polygons];
        if (write(pipes[1], &drawn, sizeof drawn) != sizeof drawn)
            _exit(1);
        for (;;)
        {
            auto start = std::chrono::steady_clock::now();
            app.Loop();
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (write(pipes[1], &seconds, sizeof seconds) != sizeof seconds)
                _exit(0);
        }
    }
    close(pipes[1]);
    int32_t polygons = 0;
    if (read(pipes[0], &polygons, sizeof polygons) != sizeof polygons)
        state.SkipWithError("the program did not start");
    double total = 0;
    for (auto _ : state)
    {
        double seconds = 0;
        if (read(pipes[0], &seconds, sizeof seconds) != sizeof seconds)
        {
            state.SkipWithError("the program stopped");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    close(pipes[0]);
    waitpid(pid, nullptr, 0);
    if (state.iterations() > 0 && total > 0)
        state.counters["fps"] = double(state.iterations()) / total;
    // The polygons a frame draws: the sky box's alone, or the terrain's besides.
    state.counters["polygons"] = polygons;
}
BENCHMARK(AppFrame)
    ->ArgsProduct({{8, 2}, {1, 0}})
    ->ArgNames({"threads", "vegetation"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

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
