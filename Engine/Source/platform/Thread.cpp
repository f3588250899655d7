#include "platform/Thread.h"

#include "platform/System.h"

#include <algorithm>
#include <system_error>

namespace Tandrevel
{

Thread* Thread::Create(EntryFunction entry, void* extra)
{
    if (!entry)
    {
        System::Print("Error: Thread entry function is null.");
        return nullptr;
    }
    if (failures > 0)
    {
        --failures;
        return nullptr;
    }
    Thread* thread = new Thread;
    thread->entry = entry;
    thread->extra = extra;
    const int32_t now = ++running;
    for (int32_t peak = peakrunning; now > peak && !peakrunning.compare_exchange_weak(peak, now);)
    {
    }
    try
    {
        thread->handle = std::thread(&Thread::Run, thread->shared, entry, extra);
        thread->threadid = thread->handle.get_id();
    }
    catch (const std::system_error&)
    {
        --running;
        delete thread;
        return nullptr;
    }
    return thread;
}

void Thread::Run(std::shared_ptr<Shared> shared, EntryFunction entry, void* extra)
{
    int32_t result = entry(extra);
    // Counted out before the state says finished, so that whoever sees it finished and starts
    // another never counts one too many.
    --running;
    shared->mutex.Lock();
    shared->result = result;
    shared->state = 0;
    shared->mutex.Unlock();
}

Thread::~Thread() noexcept(false)
{
    // Joining its own thread would wait forever (the library throws instead).
    if (threadid == std::this_thread::get_id())
    {
        if (handle.joinable())
            handle.detach();
        return;
    }
    // A Wait on another thread may be joining the handle right now: a handle joins once.
    std::lock_guard<std::mutex> guard(joinlock);
    if (handle.joinable())
        handle.join();
}

int32_t Thread::CountRunning()
{
    return running;
}

int32_t Thread::GetPeakRunning()
{
    return peakrunning;
}

void Thread::ResetPeakRunning()
{
    peakrunning = int32_t(running);
}

void Thread::FailNextCreations(int32_t count)
{
    failures = std::max(count, 0);
}

std::string Thread::GetClassName()
{
    return "Thread";
}

void Thread::Wait()
{
    if (threadid == std::this_thread::get_id())
        return;
    // The function's result and state were written before its thread ended. Releasing the lock
    // is the last use of this object: a last Release waiting on it may destroy it at once.
    std::lock_guard<std::mutex> guard(joinlock);
    if (handle.joinable())
        handle.join();
}

int32_t Thread::GetState()
{
    shared->mutex.Lock();
    int32_t state = shared->state;
    shared->mutex.Unlock();
    return state;
}

int32_t Thread::GetResult()
{
    shared->mutex.Lock();
    int32_t result = shared->state == 1 ? 0 : shared->result;
    shared->mutex.Unlock();
    return result;
}

} // namespace Tandrevel
