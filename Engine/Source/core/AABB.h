#pragma once

#include "core/Math.h"
#include "core/Object.h"
#include "core/Plane.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

// The axis-aligned bounding box. center, size and radius derive from min and max and are only
// as fresh as the last Update: code that writes min or max directly calls Update afterwards.
// Nothing keeps min at or below max; an inverted axis contains no point. All containment and
// overlap tests are inclusive.
class AABB final : public Object
{
public:
    Vec3 min;
    Vec3 max;
    Vec3 center;
    Vec3 size;
    // Half the length of size: the sphere through the corners.
    float radius = 0.0f;

    // All zero, without Update.
    AABB() = default;
    // The corners as given, not sorted.
    AABB(const Vec3& min, const Vec3& max) : min(min), max(max) { Update(); }
    // Sorted per axis.
    AABB(float x0, float y0, float z0, float x1, float y1, float z1)
        : min(Math::Min(Vec3(x0, y0, z0), Vec3(x1, y1, z1))),
          max(Math::Max(Vec3(x0, y0, z0), Vec3(x1, y1, z1)))
    {
        Update();
    }

    std::string GetClassName() override;
    std::string Debug() override;
    std::string ToString() override;
    void Serialize(ByteStream* stream) override;
    void Deserialize(ByteStream* stream) override;

    virtual void Update()
    {
        size = max - min;
        center = Vec3(static_cast<float>(min.x + size.x * 0.5), static_cast<float>(min.y + size.y * 0.5),
                      static_cast<float>(min.z + size.z * 0.5));
        radius = size.Length() / 2;
    }
    // Points on a face count as inside; a NaN coordinate never rejects.
    virtual bool IntersectsPoint(const Vec3& p, float margin = 0.0f) const
    {
        return !(p.x < min.x - margin || p.y < min.y - margin || p.z < min.z - margin ||
                 p.x > max.x + margin || p.y > max.y + margin || p.z > max.z + margin);
    }
    // Boxes that only touch intersect; the margin grows this box only.
    virtual bool IntersectsAABB(const AABB& o, float margin = 0.0f) const
    {
        return !(o.min.x > max.x + margin || o.min.y > max.y + margin || o.min.z > max.z + margin ||
                 o.max.x < min.x - margin || o.max.y < min.y - margin || o.max.z < min.z - margin);
    }
    virtual void Merge(const AABB& o)
    {
        min = Math::Min(min, o.min);
        max = Math::Max(max, o.max);
        Update();
    }
    // Whether any one of the six corner coordinates equals the other box's.
    virtual bool SharesComponent(const AABB& o) const
    {
        return o.min.x == min.x || o.min.y == min.y || o.min.z == min.z || o.max.x == max.x ||
               o.max.y == max.y || o.max.z == max.z;
    }
    // Shared faces still count as contained.
    virtual bool Contains(const AABB& o) const
    {
        return !(min.x > o.min.x || min.y > o.min.y || min.z > o.min.z || o.max.x > max.x ||
                 o.max.y > max.y || o.max.z > max.z);
    }
    // 1 in front, -1 behind, 0 crossing. Corners on the plane take no side, so a box resting on
    // the plane counts as on the other corners' side, and a box wholly in the plane gives 0.
    virtual int IntersectsPlane(Plane plane) const
    {
        // The corners in their visiting order.
        const float xs[8] = {min.x, max.x, min.x, min.x, max.x, min.x, max.x, max.x};
        const float ys[8] = {min.y, min.y, max.y, min.y, max.y, max.y, min.y, max.y};
        const float zs[8] = {min.z, min.z, min.z, max.z, max.z, max.z, max.z, min.z};
        bool front = false;
        bool back = false;
        for (int i = 0; i < 8; ++i)
        {
            float distance = plane.DistanceToPoint(xs[i], ys[i], zs[i]);
            if (distance > 0)
                front = true;
            else if (distance < 0)
                back = true;
            if (front && back)
                return 0;
        }
        return front ? 1 : back ? -1 : 0;
    }
    // Whether the segment p0 to p1 meets the box grown by margin; touching a face counts.
    virtual bool IntersectsLine(const Vec3& p0, const Vec3& p1, float margin = 0.0f) const
    {
        const float lo[3] = {min.x - margin, min.y - margin, min.z - margin};
        const float hi[3] = {max.x + margin, max.y + margin, max.z + margin};
        return LineMeetsBox(lo, hi, p0, p1);
    }
    // IntersectsLine on the corners already grown by the margin, for boxes kept as plain floats.
    static bool LineMeetsBox(const float lo[3], const float hi[3], const Vec3& p0, const Vec3& p1)
    {
        // A segment wholly beyond one face misses. With that settled, the slab test of the
        // infinite line decides for the segment too. The six comparisons are combined without
        // branches: the octree's picks reject most boxes here, by no face in particular, and a
        // branch each would mostly be guessed wrong.
        int beyond = 0;
        for (int i = 0; i < 3; ++i)
            beyond |= (int(p0[i] > hi[i]) & int(p1[i] > hi[i])) | (int(p0[i] < lo[i]) & int(p1[i] < lo[i]));
        if (beyond)
            return false;
        float tmin, tmax, tminy, tmaxy, tminz, tmaxz;
        Slab(p0.x, p1.x, lo[0], hi[0], tmin, tmax);
        Slab(p0.y, p1.y, lo[1], hi[1], tminy, tmaxy);
        if (tmin > tmaxy || tminy > tmax)
            return false;
        if (tminy > tmin)
            tmin = tminy;
        if (tmax > tmaxy)
            tmax = tmaxy;
        Slab(p0.z, p1.z, lo[2], hi[2], tminz, tmaxz);
        return !(tmin > tmaxz || tminz > tmax);
    }
    // The distance from the point to the box less r (a sphere's radius), never below 0. The
    // inside test uses the box grown by r on every side (a box, not a rounded box), so points
    // off an edge or corner of the box can get 0 although their true distance exceeds r.
    virtual float DistanceToPoint(const Vec3& p, float r = 0.0f) const
    {
        if (IntersectsPoint(p, r))
            return 0.0f;
        float dx = p.x > max.x ? p.x - max.x : p.x < min.x ? p.x - min.x : 0.0f;
        float dy = p.y > max.y ? p.y - max.y : p.y < min.y ? p.y - min.y : 0.0f;
        float dz = p.z > max.z ? p.z - max.z : p.z < min.z ? p.z - min.z : 0.0f;
        return Math::Max(0.0f, std::sqrt(dx * dx + dy * dy + dz * dz) - r);
    }

private:
    // The line parameters, from p0 in the direction p0 - p1, where the line enters and leaves
    // one slab. Equal ends give infinities, and 0 times infinity a NaN, which never rejects.
    static void Slab(float p0, float p1, float lo, float hi, float& tmin, float& tmax)
    {
        float h = static_cast<float>(1.0 / static_cast<double>(p0 - p1));
        if (h >= 0)
        {
            tmin = (lo - p0) * h;
            tmax = (hi - p0) * h;
        }
        else
        {
            tmin = (hi - p0) * h;
            tmax = (lo - p0) * h;
        }
    }
};

} // namespace Tandrevel
