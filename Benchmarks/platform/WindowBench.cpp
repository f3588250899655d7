#include "platform/Key.h"
#include "platform/Window.h"

#include <SDL.h>
#include <atomic>
#include <benchmark/benchmark.h>

using namespace Tandrevel;

namespace
{

// One window for the whole run.
Window* BenchWindow()
{
    static Window* window = Window::Create("Bench", 0, 0, 320, 240, Window::Titlebar);
    return window;
}

// A key query within a frame, as the main loop asks several: the frame's first query took the
// pending events, the others read the key's state. No frame ends here, so a query a millisecond
// asks the system again, as a loop that draws nothing needs.
void BM_WindowKeyDown(benchmark::State& state)
{
    Window* window = BenchWindow();
    if (!window)
    {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(window->KeyDown(Key::W));
}
BENCHMARK(BM_WindowKeyDown);

// The SDL calls the query wraps: emptying SDL's event queue.
void BM_SDLPollEvents(benchmark::State& state)
{
    if (!BenchWindow())
    {
        state.SkipWithError("no window");
        return;
    }
    SDL_Event event;
    for (auto _ : state)
    {
        while (SDL_PollEvent(&event))
            benchmark::DoNotOptimize(event);
    }
}
BENCHMARK(BM_SDLPollEvents);

// Each side's query loop is about ten instructions a read, and where the build places those loops
// moves either side by as much as the work does: the same plain loop has run in 0.36 and in
// 0.62 us a frame on one idle core in two builds that differed only elsewhere. Compare the two
// sides of one build, on an idle core, and more than one build before reading a small difference.
constexpr int32_t KeyQueries = 1000;

// A frame's key queries: the first asks the system for its events, the rest read the keys' state
// unless an event was queued meanwhile or a millisecond passed since the ask.
void BM_WindowKeyQueriesPerFrame(benchmark::State& state)
{
    Window* window = BenchWindow();
    if (!window)
    {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
    {
        Window::EndFrame();
        int32_t held = 0;
        for (int32_t i = 0; i < KeyQueries; ++i)
            held += window->KeyDown(Key::W + i % 4);
        benchmark::DoNotOptimize(held);
    }
    state.SetItemsProcessed(state.iterations() * KeyQueries);
}
BENCHMARK(BM_WindowKeyQueriesPerFrame);

// Set by an SDL event watch as each event enters SDL's queue, from any thread.
std::atomic<bool> plainqueued{false};

int MarkPlainQueued(void*, SDL_Event*)
{
    plainqueued.store(true, std::memory_order_relaxed);
    return 0;
}

// The same with SDL alone: the events asked for once, then SDL's key-state array read. A window's
// query must also take an event queued within the frame, by this thread or another, before it
// answers; SDL tells of such an event only through a watch, so each read here first tests what the
// watch sets, as a query does, and empties the queue when it is set. A query also reads a clock,
// to ask the system again when its last ask is a millisecond old; SDL's array has no such need, and
// the clock read is most of what the query costs beyond this side.
void BM_SDLKeyStatePerFrame(benchmark::State& state)
{
    if (!BenchWindow())
    {
        state.SkipWithError("no window");
        return;
    }
    SDL_AddEventWatch(MarkPlainQueued, nullptr);
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    SDL_Event event;
    auto drain = [&]
    {
        plainqueued.exchange(false);
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
            benchmark::DoNotOptimize(event);
    };
    for (auto _ : state)
    {
        SDL_PumpEvents();
        drain();
        int32_t held = 0;
        for (int32_t i = 0; i < KeyQueries; ++i)
        {
            if (plainqueued.load(std::memory_order_relaxed)) [[unlikely]]
                drain();
            held += keys[SDL_SCANCODE_W + i % 4];
        }
        benchmark::DoNotOptimize(held);
    }
    SDL_DelEventWatch(MarkPlainQueued, nullptr);
    state.SetItemsProcessed(state.iterations() * KeyQueries);
}
BENCHMARK(BM_SDLKeyStatePerFrame);

// The cursor in client coordinates, as a mouse-look reads it every frame.
void BM_WindowMousePosition(benchmark::State& state)
{
    Window* window = BenchWindow();
    if (!window)
    {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(window->GetMousePosition());
}
BENCHMARK(BM_WindowMousePosition);

// The SDL calls it wraps: bringing SDL's pointer record up to date and reading it.
void BM_SDLMouseState(benchmark::State& state)
{
    if (!BenchWindow())
    {
        state.SkipWithError("no window");
        return;
    }
    int x, y;
    for (auto _ : state)
    {
        SDL_PumpEvents();
        benchmark::DoNotOptimize(SDL_GetGlobalMouseState(&x, &y));
    }
}
BENCHMARK(BM_SDLMouseState);

} // namespace
