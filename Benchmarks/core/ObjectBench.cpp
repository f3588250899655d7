/*
 * Times the engine's reference-counted Object beside plain C++ doing comparable work. The cases
 * pair up: creation and release against new and delete, AddRef with Release against a shared_ptr
 * copy, a batch released under a GCSuspendScope against direct deletes, and hook calls against a
 * vector of function pointers. The two hook cases add to one shared counter.
 */
#include "core/Object.h"
#include "platform/GCSuspendScope.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Tandrevel;

namespace
{

// The reference point: a plain polymorphic class of the same size.
struct Plain
{
    virtual ~Plain() = default;
    int32_t classcode = 0;
    void* userdata = nullptr;
    void* hooks = nullptr;
    bool flags[2] = {};
    uint32_t refcount = 1;
};

void CreateAndRelease(benchmark::State& state)
{
    for (auto _ : state)
    {
        Object* object = new Object;
        benchmark::DoNotOptimize(object);
        object->Release();
    }
}
BENCHMARK(CreateAndRelease);

void PlainNewAndDelete(benchmark::State& state)
{
    for (auto _ : state)
    {
        Plain* object = new Plain;
        benchmark::DoNotOptimize(object);
        delete object;
    }
}
BENCHMARK(PlainNewAndDelete);

void AddRefRelease(benchmark::State& state)
{
    Object object;
    for (auto _ : state)
    {
        // Each Release undoes the AddRef before it, so the count never drifts. The pair must stay
        // balanced because this object lives on the stack and must not be deleted through its
        // count.
        object.AddRef();
        benchmark::DoNotOptimize(object.Release());
    }
}
BENCHMARK(AddRefRelease);

void SharedPtrCopy(benchmark::State& state)
{
    auto shared = std::make_shared<Plain>();
    for (auto _ : state)
    {
        // The copy dies at the end of the iteration, so one count up and one count down are timed.
        std::shared_ptr<Plain> copy = shared;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(SharedPtrCopy);

// Releasing a batch while deletion is suspended, then collecting it at the end of the walk.
void DeferredRelease(benchmark::State& state)
{
    std::vector<Object*> objects(size_t(state.range(0)));
    for (auto _ : state)
    {
        for (Object*& object : objects)
            object = new Object;
        // Opened after the allocations and destroyed as the loop body ends, so its destructor's
        // work falls inside the timed iteration.
        GCSuspendScope scope;
        for (Object* object : objects)
            object->Release();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(DeferredRelease)->Arg(1000);

void ImmediateDelete(benchmark::State& state)
{
    std::vector<Plain*> objects(size_t(state.range(0)));
    for (auto _ : state)
    {
        for (Plain*& object : objects)
            object = new Plain;
        for (Plain* object : objects)
            delete object;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ImmediateDelete)->Arg(1000);

int hookcalls = 0;
void CountHook(Object*)
{
    ++hookcalls;
}

void CallHooks(benchmark::State& state)
{
    Object object;
    // Four hooks under the id that CallHooks passes below, matching the four pointers in
    // CallFunctionPointers.
    for (int i = 0; i < 4; ++i)
        object.AddHook(2, reinterpret_cast<void*>(CountHook));
    for (auto _ : state)
        object.CallHooks(2);
    benchmark::DoNotOptimize(hookcalls);
}
BENCHMARK(CallHooks);

void CallFunctionPointers(benchmark::State& state)
{
    Object object;
    std::vector<void (*)(Object*)> hooks(4, CountHook);
    for (auto _ : state)
    {
        for (auto hook : hooks)
            hook(&object);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(hookcalls);
}
BENCHMARK(CallFunctionPointers);

} // namespace
