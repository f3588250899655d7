#pragma once

#include "core/Object.h"
#include "platform/Mutex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace Tandrevel
{

// Runs one function on a new thread. Releasing the Thread waits for the function to return,
// except when the last reference goes on the thread itself: it is then detached.
class Thread : public Object
{
public:
    using EntryFunction = int32_t (*)(void* extra);

    // Null when the system cannot start another thread.
    static Thread* Create(EntryFunction entry, void* extra);

    // The test seam, like the clock's: the number of functions running now and the most that ran
    // at once since the last reset, and the next count creations fail as the system's would.
    static int32_t CountRunning();
    static int32_t GetPeakRunning();
    static void ResetPeakRunning();
    static void FailNextCreations(int32_t count);

    void* extra = nullptr;
    EntryFunction entry = nullptr;

    ~Thread() noexcept(false) override;
    std::string GetClassName() override;
    // Blocks until the function has returned. On the thread itself there is nothing to wait
    // for, and it returns at once.
    virtual void Wait();
    // 1 while the function runs, 0 once it has returned.
    virtual int32_t GetState();
    // The function's result; 0 while it runs.
    virtual int32_t GetResult();

private:
    // What the running thread writes. It lives as long as either side needs it, so a thread
    // detached from its released Thread never writes into freed memory.
    struct Shared
    {
        Mutex mutex;
        int32_t result = 0;
        int32_t state = 1;
    };

    Thread() = default;
    static inline std::atomic<int32_t> running = 0;
    static inline std::atomic<int32_t> peakrunning = 0;
    static inline std::atomic<int32_t> failures = 0;
    static void Run(std::shared_ptr<Shared> shared, EntryFunction entry, void* extra);

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread handle;
    // Kept apart from the handle, which another thread may be joining meanwhile.
    std::thread::id threadid;
    // Serialises the joins of Wait calls made from several threads and of the destructor,
    // since one std::thread joins once.
    std::mutex joinlock;
};

} // namespace Tandrevel
