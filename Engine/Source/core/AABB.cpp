/*
 * Names, prints and streams the box; just min and max go to the stream, in that order.
 */
#include "core/AABB.h"

#include "core/ByteStream.h"
#include "core/String.h"
#include "core/ValueText.h"

namespace Tandrevel
{

std::string AABB::GetClassName()
{
    return "AABB";
}

std::string AABB::Debug()
{
    return "{min=" + min.Debug() + ",max=" + max.Debug() + ",center=" + center.Debug() +
           ",size=" + size.Debug() + ",radius=" + String(radius) + "}";
}

std::string AABB::ToString()
{
    return ValueText::Fixed({min.x, min.y, min.z}, ", ") + "; " +
           ValueText::Fixed({max.x, max.y, max.z}, ", ");
}

void AABB::Serialize(ByteStream* stream)
{
    min.Serialize(stream);
    max.Serialize(stream);
}

void AABB::Deserialize(ByteStream* stream)
{
    min.Deserialize(stream);
    max.Deserialize(stream);
    // The stream carries no center, size or radius, so they are derived again from the corners
    // just read.
    Update();
}

} // namespace Tandrevel
