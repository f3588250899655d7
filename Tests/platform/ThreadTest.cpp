/*
 * Checks threads and mutexes by holding worker functions at atomic flags, so that each expectation
 * runs at a known point of the worker's life. A test keeps a shared struct on its stack, passes
 * its address as the entry function's argument, lets the worker go on by raising a flag, and then
 * waits for it or releases it. The struct must outlive the worker's last use of it, so the order
 * of flag, wait and release matters in each test.
 */
#include "platform/Thread.h"
#include "platform/Mutex.h"

#include "PrintCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Tandrevel
{
namespace
{

void SpinUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

struct Gate
{
    std::atomic<bool> open{false};
    std::atomic<bool> finished{false};
};

int32_t ReturnAfterGate(void* extra)
{
    auto* gate = static_cast<Gate*>(extra);
    SpinUntil(gate->open);
    // Some work after the gate opens, so a release that does not wait would finish first.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    // Stored before the return, so whoever sees the thread as finished must also find this flag
    // set.
    gate->finished = true;
    return 42;
}

TEST(Thread, ReportsRunningThenFinishedWithItsResult)
{
    Gate gate;
    Thread* thread = Thread::Create(&ReturnAfterGate, &gate);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetClassName(), "Thread");
    EXPECT_EQ(thread->extra, &gate);
    // The gate is still shut, so the function cannot have returned: state 1 and result 0 do not
    // depend on timing.
    EXPECT_EQ(thread->GetState(), 1);
    EXPECT_EQ(thread->GetResult(), 0);

    gate.open = true;
    thread->Wait();
    EXPECT_TRUE(gate.finished);
    EXPECT_EQ(thread->GetState(), 0);
    EXPECT_EQ(thread->GetResult(), 42);
    // Waiting again for a finished thread returns at once.
    thread->Wait();
    EXPECT_EQ(thread->GetResult(), 42);
    thread->Release();
}

TEST(Thread, FinishedStateIsSeenWithoutWaiting)
{
    Gate gate;
    // Opened before the thread exists, so the worker never blocks. The loop below polls the state
    // instead of calling Wait, and the result must be readable as soon as the state leaves 1.
    gate.open = true;
    Thread* thread = Thread::Create(&ReturnAfterGate, &gate);
    ASSERT_NE(thread, nullptr);
    while (thread->GetState() == 1)
        std::this_thread::yield();
    EXPECT_TRUE(gate.finished);
    EXPECT_EQ(thread->GetResult(), 42);
    thread->Release();
}

TEST(Thread, ReleaseWaitsForTheFunction)
{
    Gate gate;
    Thread* thread = Thread::Create(&ReturnAfterGate, &gate);
    ASSERT_NE(thread, nullptr);
    gate.open = true;
    thread->Release();
    // No Wait came before the release, so only Release itself can have waited. Had it returned
    // early, the worker would go on using a gate that is about to leave the stack.
    EXPECT_TRUE(gate.finished);
}

TEST(Thread, LastReleaseWhileAnotherThreadWaitsJoinsOnce)
{
    using namespace std::chrono_literals;
    Gate gate;
    Thread* thread = Thread::Create(&ReturnAfterGate, &gate);
    ASSERT_NE(thread, nullptr);
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        thread->Wait();
    });
    SpinUntil(waiting);
    // The waiter is inside its join when the release comes; the function ends after both.
    std::thread opener([&] {
        std::this_thread::sleep_for(200ms);
        gate.open = true;
    });
    // The flag is raised just before Wait, not inside it, so this pause lets the waiter get into
    // its join. The gate opens after about 200 ms, which leaves the release some 150 ms in which
    // both must wait.
    std::this_thread::sleep_for(50ms);
    EXPECT_NO_THROW(thread->Release());
    EXPECT_TRUE(gate.finished);
    opener.join();
    waiter.join();
}

struct SelfRelease
{
    // The worker may run before Create has returned the pointer to the test, so it spins until the
    // pointer is handed over here.
    std::atomic<Thread*> thread{nullptr};
    std::atomic<bool> done{false};
};

int32_t WaitForItselfThenRelease(void* extra)
{
    auto* self = static_cast<SelfRelease*>(extra);
    Thread* thread;
    while (!(thread = self->thread.load()))
        std::this_thread::yield();
    // Neither may wait for the thread that runs them.
    thread->Wait();
    EXPECT_EQ(thread->GetState(), 1);
    thread->Release();
    // This is the worker's last use of the struct, which may leave the test's stack as soon as the
    // flag is seen.
    self->done = true;
    return 7;
}

TEST(Thread, ReleasedOnItsOwnThreadDetachesInsteadOfWaitingForItself)
{
    SelfRelease self;
    Thread* thread = Thread::Create(&WaitForItselfThenRelease, &self);
    ASSERT_NE(thread, nullptr);
    self.thread = thread; // the worker now holds the only reference
    SpinUntil(self.done);
}

TEST(Thread, NullEntryFunctionIsRefused)
{
    PrintCapture capture;
    EXPECT_EQ(Thread::Create(nullptr, nullptr), nullptr);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "Error: Thread entry function is null.");
}

struct Contention
{
    Mutex* mutex = nullptr;
    std::atomic<bool> started{false};
    int counter = 0; // guarded by the mutex
    // The counter never holds -1, so a worker that never read it can be told apart.
    int seen = -1;
};

int32_t LockAndRead(void* extra)
{
    auto* contention = static_cast<Contention*>(extra);
    // Raised before Lock: the test keeps the mutex until it has seen this flag, so raising it
    // afterwards would leave both threads waiting for ever.
    contention->started = true;
    contention->mutex->Lock();
    contention->seen = contention->counter;
    contention->mutex->Unlock();
    return 0;
}

TEST(Mutex, IsRecursiveOnOneThreadAndExcludesAnother)
{
    Contention contention;
    contention.mutex = Mutex::Create();
    EXPECT_EQ(contention.mutex->GetClassName(), "Mutex");
    contention.mutex->Lock();
    contention.mutex->Lock(); // the owner may lock again

    Thread* thread = Thread::Create(&LockAndRead, &contention);
    ASSERT_NE(thread, nullptr);
    SpinUntil(contention.started);
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    contention.counter = 1;
    contention.mutex->Unlock(); // still held once
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    contention.counter = 2;
    contention.mutex->Unlock();

    thread->Wait();
    // A value of 0 would mean the mutex kept nobody out, and 1 that the first of two unlocks
    // already freed it.
    EXPECT_EQ(contention.seen, 2);
    thread->Release();
    contention.mutex->Release();
}

} // namespace
} // namespace Tandrevel
