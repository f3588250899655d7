#include "assets/Vertex.h"

#include <cmath>

namespace Tandrevel
{

Vertex::Vertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords0, const Vec2& texcoords1,
               const Vec4& color)
    : position(position), normal(normal), texcoords{texcoords0, texcoords1}, color(color)
{
}

bool Vertex::Less(float a, float b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

bool Vertex::operator<(const Vertex& o) const
{
    const float mine[] = {position.x,     position.y,     position.z,     normal.x,       normal.y,
                          normal.z,       texcoords[0].x, texcoords[0].y, texcoords[1].x, texcoords[1].y,
                          color.x,        color.y,        color.z,        color.w};
    const float theirs[] = {o.position.x,     o.position.y,     o.position.z,     o.normal.x,
                            o.normal.y,       o.normal.z,       o.texcoords[0].x, o.texcoords[0].y,
                            o.texcoords[1].x, o.texcoords[1].y, o.color.x,        o.color.y,
                            o.color.z,        o.color.w};
    for (int i = 0; i < 14; ++i)
    {
        if (Less(mine[i], theirs[i]))
            return true;
        if (Less(theirs[i], mine[i]))
            return false;
    }
    for (int k = 0; k < 4; ++k)
    {
        // The larger bone index and weight order first.
        if (boneindices[k] != o.boneindices[k])
            return boneindices[k] > o.boneindices[k];
        if (Less(o.boneweights[k], boneweights[k]))
            return true;
        if (Less(boneweights[k], o.boneweights[k]))
            return false;
    }
    return false;
}

} // namespace Tandrevel
