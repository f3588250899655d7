#pragma once

#include "platform/Event.h"

#include <cstdint>

namespace Tandrevel
{

// The program's one first-in first-out list of pending events, at most MaxEvents long:
// when it is full, every new event pushes out the oldest. Main thread only.
class EventQueue
{
public:
    static constexpr int32_t MaxEvents = 100;

    static void Emit(const Event& event);
    // True when an event is waiting.
    static bool Peek();
    // Removes and returns the oldest event. Never blocks: with nothing waiting it reports
    // "Event queue error." through Debug::Error, so callers Peek first.
    static Event Wait();
    static void Flush();
};

} // namespace Tandrevel
