#pragma once

#include "core/AABB.h"
#include "core/Vec3.h"

#include <cmath>

namespace Tandrevel
{

// An axis-aligned box of six plain floats, for the hot loops of the octree and the culling code,
// where the value type AABB (an object of objects) costs cache lines and copies. Its tests give
// exactly AABB's answers for the same corners; the sphere is AABB::Update's.
struct FloatBox
{
    float min[3] = {};
    float max[3] = {};

    FloatBox() = default;
    explicit FloatBox(const AABB& box)
        : min{box.min.x, box.min.y, box.min.z}, max{box.max.x, box.max.y, box.max.z}
    {
    }

    AABB ToAABB() const { return AABB(Vec3(min[0], min[1], min[2]), Vec3(max[0], max[1], max[2])); }

    // The box grown by n on every side, as AABB's corners less and plus n.
    FloatBox Grown(float n) const
    {
        FloatBox box;
        for (int i = 0; i < 3; ++i)
        {
            box.min[i] = min[i] - n;
            box.max[i] = max[i] + n;
        }
        return box;
    }

    // AABB::Contains and AABB::IntersectsAABB.
    bool Contains(const FloatBox& o) const
    {
        return !(min[0] > o.min[0] || min[1] > o.min[1] || min[2] > o.min[2] || o.max[0] > max[0] ||
                 o.max[1] > max[1] || o.max[2] > max[2]);
    }
    bool Contains(const AABB& o) const { return Contains(FloatBox(o)); }
    bool Intersects(const FloatBox& o) const
    {
        return !(o.min[0] > max[0] || o.min[1] > max[1] || o.min[2] > max[2] || o.max[0] < min[0] ||
                 o.max[1] < min[1] || o.max[2] < min[2]);
    }
    bool Intersects(const AABB& o) const { return Intersects(FloatBox(o)); }

    // AABB::IntersectsLine.
    bool IntersectsLine(const Vec3& p0, const Vec3& p1, float margin = 0.0f) const
    {
        const float lo[3] = {min[0] - margin, min[1] - margin, min[2] - margin};
        const float hi[3] = {max[0] + margin, max[1] + margin, max[2] + margin};
        return AABB::LineMeetsBox(lo, hi, p0, p1);
    }

    // The centre and the radius AABB::Update derives from the corners.
    void Sphere(Vec3& center, float& radius) const
    {
        Vec3 size(max[0] - min[0], max[1] - min[1], max[2] - min[2]);
        center = Vec3(static_cast<float>(min[0] + size.x * 0.5), static_cast<float>(min[1] + size.y * 0.5),
                      static_cast<float>(min[2] + size.z * 0.5));
        radius = size.Length() / 2;
    }

    // AABB::DistanceToPoint without a radius.
    float DistanceToPoint(const Vec3& p) const
    {
        if (!(p.x < min[0] || p.y < min[1] || p.z < min[2] || p.x > max[0] || p.y > max[1] || p.z > max[2]))
            return 0.0f;
        float dx = p.x > max[0] ? p.x - max[0] : p.x < min[0] ? p.x - min[0] : 0.0f;
        float dy = p.y > max[1] ? p.y - max[1] : p.y < min[1] ? p.y - min[1] : 0.0f;
        float dz = p.z > max[2] ? p.z - max[2] : p.z < min[2] ? p.z - min[2] : 0.0f;
        return Math::Max(0.0f, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
};

} // namespace Tandrevel
