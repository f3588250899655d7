#include "physics/BulletHeightfield.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

BulletHeightfield::BulletHeightfield(int32_t resolution, const uint16_t* samples, float scale, float minheight,
                                     float maxheight)
    : btHeightfieldTerrainShape(resolution, resolution, reinterpret_cast<const short*>(samples), scale, minheight,
                                maxheight, 1, true),
      samples(samples), resolution(resolution), scale(scale)
{
}

btScalar BulletHeightfield::getRawHeightFieldValue(int x, int y) const
{
    return btScalar(samples[size_t(y) * size_t(resolution) + size_t(x)]) * scale;
}

btScalar BulletHeightfield::Cross(const btVector3& start, const btVector3& end, btVector3& normal) const
{
    // The grid point (i, k) as the library places it.
    const auto vertex = [this](int i, int k)
    {
        btVector3 v;
        getVertex(i, k, v);
        return v;
    };
    btScalar fraction = 1;
    // A triangle crossed between the ends, nearer than any before, its point within its edges.
    const auto triangle = [&](const btVector3& a, const btVector3& b, const btVector3& c)
    {
        btVector3 across = (b - a).cross(c - a);
        const btScalar plane = a.dot(across);
        const btScalar above = across.dot(start) - plane, below = across.dot(end) - plane;
        if (above * below >= 0)
            return;
        const btScalar at = above / (above - below);
        if (!(at < fraction))
            return;
        const btScalar tolerance = across.length2() * btScalar(-0.0001);
        btVector3 point;
        point.setInterpolate3(start, end, at);
        const btVector3 pa = a - point, pb = b - point, pc = c - point;
        if (!(pa.cross(pb).dot(across) >= tolerance && pb.cross(pc).dot(across) >= tolerance &&
              pc.cross(pa).dot(across) >= tolerance))
            return;
        across.normalize();
        normal = above <= 0 ? -across : across;
        fraction = at;
    };
    // The cells the segment's flat projection covers, in grid units. The ends may lie any distance
    // off the field (a slanted tire's travel of any size): they are taken within the grid while
    // still floats, as an integer cannot hold them. A segment with an end at no finite place
    // crosses nothing.
    const btVector3 from = start / m_localScaling + m_localOrigin, to = end / m_localScaling + m_localOrigin;
    if (!(std::isfinite(from.x()) && std::isfinite(from.z()) && std::isfinite(to.x()) && std::isfinite(to.z())))
        return fraction;
    const auto cells = [](btScalar a, btScalar b, int last, int& low, int& high)
    {
        low = int(std::clamp(std::floor(std::min(a, b)), btScalar(0), btScalar(last + 1)));
        high = int(std::clamp(std::floor(std::max(a, b)), btScalar(-1), btScalar(last)));
    };
    int lowX = 0, highX = 0, lowZ = 0, highZ = 0;
    cells(from.x(), to.x(), m_heightStickWidth - 2, lowX, highX);
    cells(from.z(), to.z(), m_heightStickLength - 2, lowZ, highZ);
    for (int k = lowZ; k <= highZ; ++k)
        for (int i = lowX; i <= highX; ++i)
        {
            // Split along the diagonal from (i, k) to (i + 1, k + 1).
            const btVector3 corner = vertex(i, k), opposite = vertex(i + 1, k + 1);
            triangle(corner, vertex(i + 1, k), opposite);
            triangle(corner, opposite, vertex(i, k + 1));
        }
    return fraction;
}

} // namespace Tandrevel
