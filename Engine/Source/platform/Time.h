#pragma once

#include <cstdint>

namespace Tandrevel
{

// The game clock. Update, called once per frame, measures the frame and keeps a smoothed
// speed factor that movement code multiplies into per-frame steps; Step instead holds each
// frame to a fixed length by sleeping. Paused spans are left out of the game time.
// System time is a 32-bit millisecond count that wraps; every difference is taken modulo 2^32.
class Time
{
public:
    // The millisecond counter the clock reads and the sleep it waits with. Tests replace
    // both so that no test has to wait for real time.
    using ClockFunction = uint32_t (*)();
    using SleepFunction = void (*)(uint32_t milliseconds);

    static void Update(int32_t framerate = 60);
    static void Step(int32_t framerate = 60);
    static float GetSpeed();
    static float UPS(int32_t framerate = 60);
    static int32_t GetCurrent();
    static int32_t Millisecs();
    static void Pause();
    static void Resume();
    static bool IsPaused();
    static void Delay(int32_t milliseconds);
    static void Start();
    static void Reset();

    // Null for either restores the system's monotonic clock or sleep.
    static void SetClock(ClockFunction clock, SleepFunction sleep);
};

} // namespace Tandrevel
