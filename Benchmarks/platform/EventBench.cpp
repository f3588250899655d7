#include "platform/Event.h"
#include "platform/EventQueue.h"

#include <benchmark/benchmark.h>

#include <deque>

using namespace Tandrevel;

namespace
{

// A frame's worth of input: emit a batch, then take every event out again.
void BM_EventQueueEmitWait(benchmark::State& state)
{
    const int32_t batch = int32_t(state.range(0));
    EventQueue::Flush();
    int64_t taken = 0;
    for (auto _ : state)
    {
        for (int32_t i = 0; i < batch; ++i)
            EventQueue::Emit(Event(Event::MouseMove, nullptr, i, float(i), float(i)));
        for (; EventQueue::Peek(); ++taken)
            benchmark::DoNotOptimize(EventQueue::Wait());
    }
    // Every event emitted is taken out again, as from the plain deque.
    if (taken != state.iterations() * batch)
        state.SkipWithError("the queue lost events");
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_EventQueueEmitWait)->Arg(1)->Arg(16)->Arg(100);

// The same work on a plain deque of events, as the floor the queue is measured against.
void BM_DequeEmitWait(benchmark::State& state)
{
    const int32_t batch = int32_t(state.range(0));
    std::deque<Event> events;
    for (auto _ : state)
    {
        for (int32_t i = 0; i < batch; ++i)
            events.push_back(Event(Event::MouseMove, nullptr, i, float(i), float(i)));
        while (!events.empty())
        {
            Event event = events.front();
            events.pop_front();
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DequeEmitWait)->Arg(1)->Arg(16)->Arg(100);

// A full queue that nobody drains: every emit pushes out the oldest event.
void BM_EventQueueEmitWhenFull(benchmark::State& state)
{
    EventQueue::Flush();
    for (int32_t i = 0; i < EventQueue::MaxEvents; ++i)
        EventQueue::Emit(Event(Event::MouseMove));
    for (auto _ : state)
        EventQueue::Emit(Event(Event::MouseMove, nullptr, 1, 2.0f, 3.0f));
    EventQueue::Flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventQueueEmitWhenFull);

} // namespace
