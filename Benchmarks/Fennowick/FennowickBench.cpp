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
#include <ctime>
#include <memory>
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
enum class Side : char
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
// own, which sends the polygons a frame of its side draws and then, for each side the parent
// sends, the times of one measurement. Without vegetation, the layers are gone before the first
// frame; the world's light quality is set after the program's start. The program's start takes
// many seconds and is what none of these measure, so one child serves every repetition of the
// still frame and then of the flight of its thread count, vegetation and light quality, and
// another every repetition of the plain side, whose GL calls leave state behind that the engine
// does not expect.
class FrameChild
{
public:
    int32_t polygons = 0;

    ~FrameChild()
    {
        End();
    }

    // One measurement of the side; false when the child did not start or stopped.
    bool Next(int64_t count, bool planted, int64_t quality, Side side, FrameTimes& times)
    {
        const bool plainside = side == Side::Plain;
        if ((pid <= 0 || threadcount != count || vegetation != planted || lightquality != quality ||
             plain != plainside) &&
            !Start(count, planted, quality, plainside))
            return false;
        if (write(requests, &side, 1) == 1 && read(answers, &times, sizeof times) == sizeof times)
            return true;
        End();
        return false;
    }

    // The child's read of the next request fails and it ends.
    void End()
    {
        if (requests >= 0)
            close(requests);
        if (answers >= 0)
            close(answers);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        requests = answers = pid = -1;
    }

private:
    int64_t threadcount = 0;
    bool vegetation = false;
    int64_t lightquality = 0;
    bool plain = false;
    pid_t pid = -1;
    int requests = -1;
    int answers = -1;

    bool Start(int64_t count, bool planted, int64_t quality, bool plainside)
    {
        End();
        threadcount = count;
        vegetation = planted;
        lightquality = quality;
        plain = plainside;
        int down[2], up[2];
        if (pipe(down) != 0)
            return false;
        if (pipe(up) != 0)
        {
            close(down[0]);
            close(down[1]);
            return false;
        }
        pid = fork();
        if (pid == 0)
        {
            close(down[1]);
            close(up[0]);
            Serve(down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        requests = down[1];
        answers = up[0];
        if (pid > 0 && read(answers, &polygons, sizeof polygons) == sizeof polygons)
            return true;
        End();
        return false;
    }

    // The plain side takes the triangles of the program's second frame (the first whose vegetation
    // lists are counted) and sends its own triangle count.
    [[noreturn]] void Serve(int input, int output) const
    {
        setenv("LP_NUM_THREADS", std::to_string(threadcount).c_str(), 1);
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
        std::unique_ptr<PlainSampleScene> scene;
        if (plain)
        {
            app.Loop();
            scene = std::make_unique<PlainSampleScene>(app);
            if (!scene->Ready())
                _exit(1);
            scene->Frame();
            glFinish();
        }
        const int32_t drawn = scene ? scene->triangles : app.world->statistics[World::Polygons];
        if (write(output, &drawn, sizeof drawn) != sizeof drawn)
            _exit(1);
        Side side;
        while (read(input, &side, 1) == 1)
        {
            FrameTimes times;
            if (scene)
            {
                const auto wallstart = std::chrono::steady_clock::now();
                const double cpustart = CPUSeconds();
                scene->Frame();
                glFinish();
                times = {std::chrono::duration<double>(std::chrono::steady_clock::now() - wallstart).count(),
                         CPUSeconds() - cpustart};
            }
            else
                times = Measure(app, side == Side::Flight);
            if (write(output, &times, sizeof times) != sizeof times)
                break;
        }
        _exit(0);
    }
};

// One child at a time: the first measurement of another side, thread count, vegetation or light
// quality ends the last.
FrameChild child;

void RunApp(benchmark::State& state, Side side, bool vegetation, int64_t lightquality = 0)
{
    double wall = 0, cpu = 0;
    for (auto _ : state)
    {
        FrameTimes times;
        if (!child.Next(state.range(0), vegetation, lightquality, side, times))
        {
            state.SkipWithError("the program did not start or stopped");
            break;
        }
        state.SetIterationTime(times.wall);
        wall += times.wall;
        cpu += times.cpu;
    }
    if (state.iterations() > 0 && wall > 0)
    {
        state.counters["fps"] = double(state.iterations()) / wall;
        state.counters["cpu_ms"] = cpu * 1000.0 / double(state.iterations());
    }
    // The polygons a frame draws: the sky box's alone, or the terrain's besides. A frame that drew
    // none did none of the work.
    state.counters["polygons"] = child.polygons;
    if (child.polygons <= 0)
        state.SkipWithError("the frame drew no polygon");
}

// One frame of the start view.
void AppFrame(benchmark::State& state)
{
    RunApp(state, Side::Frame, state.range(1) != 0);
}

// One frame of the start view at the program's light quality 0 and at 1, where the sun renders
// three stages into an atlas four times as large and every map doubles its edge.
void AppFrameLightQuality(benchmark::State& state)
{
    RunApp(state, Side::Frame, true, state.range(1));
}

// The start view's triangles drawn by plain GL: the floor of the program's frame.
void PlainSampleFrame(benchmark::State& state)
{
    RunApp(state, Side::Plain, state.range(1) != 0);
}

// The mean frame of a flight at 20 m/s from the start view, which moves the camera across the
// grids of the clipmap levels.
void AppFlight(benchmark::State& state)
{
    RunApp(state, Side::Flight, state.range(1) != 0);
}

void Register(const char* name, void (*function)(benchmark::State&), int64_t threads, const char* setting,
              int64_t value, int64_t iterations)
{
    benchmark::RegisterBenchmark(name, function)
        ->Args({threads, value})
        ->ArgNames({"threads", setting})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
}

// The frames in the order their children draw them: for each thread count the still frames of a
// child before its flight, the program's frames before the plain ones; the frames without
// vegetation last.
const bool registered = []
{
    for (int64_t threads : {8, 2})
    {
        Register("AppFrame", AppFrame, threads, "vegetation", 1, 8);
        Register("AppFrameLightQuality", AppFrameLightQuality, threads, "lightquality", 0, 8);
        Register("AppFlight", AppFlight, threads, "vegetation", 1, 1);
        Register("AppFrameLightQuality", AppFrameLightQuality, threads, "lightquality", 1, 8);
        Register("PlainSampleFrame", PlainSampleFrame, threads, "vegetation", 1, 8);
    }
    for (int64_t threads : {8, 2})
    {
        Register("AppFrame", AppFrame, threads, "vegetation", 0, 8);
        Register("PlainSampleFrame", PlainSampleFrame, threads, "vegetation", 0, 8);
    }
    return true;
}();

// After the frames: their child processes start from a process that has not drawn yet. The last
// of them ends here, so that it holds no memory while the parent draws.
void AppStart(benchmark::State& state)
{
    child.End();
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
