/*
 * Keeps pending events in one deque, added at the back and taken from the front.
 */
#include "platform/EventQueue.h"

#include "core/Debug.h"

#include <deque>

namespace Tandrevel
{

namespace
{
std::deque<Event> events;
} // namespace

void EventQueue::Emit(const Event& event)
{
    // With 100 waiting, the oldest leaves first, so the count stays at 100.
    if (events.size() >= size_t(MaxEvents))
        events.pop_front();
    events.push_back(event);
}

bool EventQueue::Peek()
{
    return !events.empty();
}

Event EventQueue::Wait()
{
    if (events.empty())
        Debug::Error("Event queue error.");
    // Copied before the pop, which destroys the queued element.
    Event event = events.front();
    events.pop_front();
    return event;
}

void EventQueue::Flush()
{
    events.clear();
}

} // namespace Tandrevel
