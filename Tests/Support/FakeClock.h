#pragma once

#include "platform/Time.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The game clock reads a millisecond count the test sets, from 1000, while this lives; the clock
// is reset at both ends. With sleeping, a sleep is recorded and moves the count on at once.
class FakeClock
{
public:
    static inline std::atomic<uint32_t> now{1000};
    static inline std::vector<uint32_t> sleeps;

    explicit FakeClock(bool sleeping = false)
    {
        now = 1000;
        sleeps.clear();
        Time::SetClock(Read, sleeping ? Sleep : nullptr);
        Time::Reset();
    }
    ~FakeClock()
    {
        Time::SetClock(nullptr, nullptr);
        Time::Resume();
        Time::Reset();
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

private:
    static uint32_t Read() { return now; }
    static void Sleep(uint32_t milliseconds)
    {
        sleeps.push_back(milliseconds);
        now += milliseconds;
    }
};

} // namespace Tandrevel
