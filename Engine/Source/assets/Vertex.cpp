/*
 * Gives vertices a strict order by flattening them. ToPlain lays the attributes out in order of
 * priority, Before compares two such records, and operator< joins the two steps. FromPlain must
 * mirror ToPlain's layout.
 */
#include "assets/Vertex.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

Vertex::Vertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords0, const Vec2& texcoords1,
               const Vec4& color)
    : position(position), normal(normal), texcoords{texcoords0, texcoords1}, color(color)
{
}

// False for two NaNs either way round, which makes them equal.
bool Vertex::Less(float a, float b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

Vertex::Plain Vertex::ToPlain() const
{
    return Plain{{position.x, position.y, position.z, normal.x, normal.y, normal.z, texcoords[0].x, texcoords[0].y,
                  texcoords[1].x, texcoords[1].y, color.x, color.y, color.z, color.w, boneweights.x, boneweights.y,
                  boneweights.z, boneweights.w},
                 {boneindices[0], boneindices[1], boneindices[2], boneindices[3]}};
}

// Binormal, tangent and id are not in the record, so they come back as defaults.
Vertex Vertex::FromPlain(const Plain& p)
{
    const float* v = p.values;
    Vertex vertex(Vec3(v[0], v[1], v[2]), Vec3(v[3], v[4], v[5]), Vec2(v[6], v[7]), Vec2(v[8], v[9]),
                  Vec4(v[10], v[11], v[12], v[13]));
    vertex.boneweights = Vec4(v[14], v[15], v[16], v[17]);
    std::copy(p.boneindices, p.boneindices + 4, vertex.boneindices);
    return vertex;
}

bool Vertex::Before(const Plain& a, const Plain& b)
{
    for (int i = 0; i < 14; ++i)
    {
        if (Less(a.values[i], b.values[i]))
            return true;
        if (Less(b.values[i], a.values[i]))
            return false;
    }
    // Weight k sits at 14 + k and is compared right after index k: index 5 with weight 0.2 comes
    // before index 3 with weight 0.9. The swapped arguments also put a NaN weight ahead of
    // numbers.
    for (int k = 0; k < 4; ++k)
    {
        // The larger bone index and weight order first.
        if (a.boneindices[k] != b.boneindices[k])
            return a.boneindices[k] > b.boneindices[k];
        if (Less(b.values[14 + k], a.values[14 + k]))
            return true;
        if (Less(a.values[14 + k], b.values[14 + k]))
            return false;
    }
    // Equal records must give false, or an ordered container could not recognise duplicates.
    return false;
}

bool Vertex::operator<(const Vertex& other) const
{
    return Before(ToPlain(), other.ToPlain());
}

} // namespace Tandrevel
