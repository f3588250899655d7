#include "platform/Time.h"

#include "core/Math.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Tandrevel
{

namespace
{

uint32_t SystemClock()
{
    using namespace std::chrono;
    // Truncated to 32 bits: the count wraps every 2^32 ms like the multimedia timer's.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemSleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Time::ClockFunction readclock = SystemClock;
Time::SleepFunction sleepfor = SystemSleep;

bool started = false;
bool paused = false;
// System times (start, previous, pause start) and spans are kept unsigned so that every
// difference is taken modulo 2^32 and stays right across the counter's wrap.
uint32_t start = 0;
uint32_t previous = 0; // system time less the paused total, at the previous frame
uint32_t current = 0;  // game time
uint32_t pausestart = 0;
uint32_t pausedtotal = 0;
float speed = 1.0f;

// Milliseconds per frame at the given rate; a rate below 1 counts as 1 rather than
// dividing by zero or going negative.
float FrameTime(int32_t framerate)
{
    return float(1000.0 / std::max(framerate, int32_t(1)));
}

void StartAt(uint32_t now)
{
    started = true;
    start = previous = now;
    current = 0;
    // A pause still running from before a Reset counts from here: the clock's start.
    if (paused)
        pausestart = now;
}

} // namespace

void Time::Update(int32_t framerate)
{
    if (paused)
        return;
    uint32_t now = readclock();
    if (!started)
    {
        StartAt(now);
        return;
    }
    const float frametime = FrameTime(framerate);
    now -= pausedtotal;
    const int32_t elapsed = std::max(int32_t(now - previous), int32_t(1));
    current = now - start;
    // The average of the last speed and this frame's damps single slow frames.
    speed = float(double(0.5f * speed) + 0.5 * double(float(elapsed) / frametime));
    previous = now;
}

void Time::Step(int32_t framerate)
{
    Start();
    if (paused)
        return;
    const float frametime = FrameTime(framerate);
    uint32_t now = readclock() - pausedtotal;
    const int32_t elapsed = int32_t(now - previous);
    if (frametime > float(elapsed))
    {
        const uint32_t wait = uint32_t(Math::ToInt(frametime - float(elapsed)));
        if (wait > 0)
            sleepfor(wait);
        now += wait;
    }
    // The game time advances by whole milliseconds: 16 per step at 60 steps per second.
    current += uint32_t(Math::ToInt(frametime));
    speed = 1.0f;
    previous = now;
}

float Time::GetSpeed()
{
    return speed;
}

float Time::UPS(int32_t framerate)
{
    return float(framerate) / speed;
}

int32_t Time::GetCurrent()
{
    return int32_t(current);
}

int32_t Time::Millisecs()
{
    return int32_t(readclock());
}

void Time::Pause()
{
    Start();
    if (paused)
        return;
    paused = true;
    pausestart = readclock();
}

void Time::Resume()
{
    if (!paused)
        return;
    paused = false;
    // A pause left running through a Reset and ended before the clock started again
    // covers no game time; adding it would put the game time before the start.
    if (started)
        pausedtotal += readclock() - pausestart;
}

bool Time::IsPaused()
{
    return paused;
}

void Time::Delay(int32_t milliseconds)
{
    if (milliseconds > 0)
        sleepfor(uint32_t(milliseconds));
}

void Time::Start()
{
    if (!started)
        StartAt(readclock());
}

void Time::Reset()
{
    started = false;
    previous = 0;
    speed = 1.0f;
    current = 0;
    pausedtotal = 0;
    pausestart = 0;
}

void Time::SetClock(ClockFunction newclock, SleepFunction newsleep)
{
    readclock = newclock ? newclock : SystemClock;
    sleepfor = newsleep ? newsleep : SystemSleep;
}

} // namespace Tandrevel
