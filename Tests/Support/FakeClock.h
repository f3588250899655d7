#pragma once

#include "platform/Time.h"

#include <atomic>
#include <cstdint>

namespace Tandrevel
{

// The game clock reads a millisecond count the test sets, from 1000, while this lives; the clock
// is reset at both ends.
class FakeClock
{
public:
    static inline std::atomic<uint32_t> now{1000};

    FakeClock()
    {
        now = 1000;
        Time::SetClock(Read, nullptr);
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
};

} // namespace Tandrevel
