#pragma once

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cstdint>

namespace Tandrevel
{

// Bullet's heightfield reading the engine's unsigned 16-bit samples in place, so that an edit of
// the samples moves the surface at once (no accelerator caches heights). Sample j * r + i is grid
// point (i, j) along X and Z. Each cell is split along the diagonal from (i, j) to (i + 1, j + 1),
// as the terrain's patch meshes split theirs, so that collision meets the drawn surface.
// Only Bullet's own sources include this header: it is part of the Bullet side of the engine.
class BulletHeightfield : public btHeightfieldTerrainShape
{
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    BulletHeightfield(int32_t resolution, const uint16_t* samples, float scale, float minheight, float maxheight);

    btScalar getRawHeightFieldValue(int x, int y) const override;
    // The first crossing of the field's triangles by the segment from start to end, in the shape's
    // space, as the library's ray meets them: the fraction of the way to it (1 where it crosses
    // none) and its triangle's unit normal, turned toward start. Each cell under the segment is
    // met by its two triangles, without the library's ray's calls through its callbacks for each.
    btScalar Cross(const btVector3& start, const btVector3& end, btVector3& normal) const;

private:
    const uint16_t* samples;
    int32_t resolution;
    float scale;
};

} // namespace Tandrevel
