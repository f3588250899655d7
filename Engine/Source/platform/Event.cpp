#include "platform/Event.h"

#include "core/String.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

// Truncation toward zero that stays defined for every float: NaN gives 0 and values
// beyond int32 clamp to its range.
int32_t TruncateToInt32(float value)
{
    if (std::isnan(value))
        return 0;
    if (value <= float(INT32_MIN))
        return INT32_MIN;
    // float(INT32_MAX) rounds up to 2^31, the first value that does not fit.
    if (value >= float(INT32_MAX))
        return INT32_MAX;
    return int32_t(value);
}

} // namespace

Event::Event(int32_t id, Object* source, int32_t data, float x, float y, float z)
    : id(id), source(source), data(data), x(TruncateToInt32(x)), y(TruncateToInt32(y)), z(TruncateToInt32(z))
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
