#include "physics/BulletHeightfield.h"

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

} // namespace Tandrevel
