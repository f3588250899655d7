#pragma once

#include "platform/Event.h"
#include "platform/EventQueue.h"

#include <vector>

namespace Tandrevel
{

// Every event waiting in the queue, oldest first; the queue is left empty.
inline std::vector<Event> TakeEvents()
{
    std::vector<Event> events;
    while (EventQueue::Peek())
        events.push_back(EventQueue::Wait());
    return events;
}

} // namespace Tandrevel
