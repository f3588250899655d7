/*
 * Builds events from float coordinates and prints their fields as one line of text.
 */
#include "platform/Event.h"

#include "core/Math.h"
#include "core/String.h"

namespace Tandrevel
{

// Math::ToInt drops the fraction, so an x of -2.7 is stored as -2.
Event::Event(int32_t id, Object* source, int32_t data, float x, float y, float z)
    : id(id), source(source), data(data), x(Math::ToInt(x)), y(Math::ToInt(y)), z(Math::ToInt(z))
{
}

std::string Event::GetClassName()
{
    return "Event";
}

std::string Event::Debug()
{
    return "{id=" + String(id) + ",source=" + GetAddress(source) + ",data=" + String(data) +
           ",x=" + String(x) + ",y=" + String(y) + ",z=" + String(z) + "}";
}

} // namespace Tandrevel
