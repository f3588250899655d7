#pragma once

#include "core/AABB.h"
#include "core/Math.h"
#include "core/Object.h"
#include "core/Plane.h"
#include "core/Vec3.h"

#include <cstdint>
#include <utility>

namespace Tandrevel
{

// A triangle that keeps the plane through its corners and their bounding box next to them.
// Both are caches: writing a corner leaves them stale until Update, so that callers that move
// several corners pay for one refresh.
class Triangle final : public Object
{
public:
    // In winding order: seen from the front they run counter-clockwise.
    Vec3 c0;
    Vec3 c1;
    Vec3 c2;
    Plane plane;
    AABB box;
    // The caller's own mark: zeroed here, carried by copies, never read by the triangle.
    int32_t tag = 0;

    Triangle() = default;
    Triangle(const Vec3& c0, const Vec3& c1, const Vec3& c2) : c0(c0), c1(c1), c2(c2) { Update(); }

    virtual void Update()
    {
        box.min = Math::Min(Math::Min(c0, c1), c2);
        box.max = Math::Max(Math::Max(c0, c1), c2);
        box.Update();
        plane = Plane(*this);
    }
    // Cuts the triangle by the plane into up to three pieces, each facing the way this one does.
    // 2 or -2: every corner is in front of (or within epsilon of) the plane, or behind it, and
    // nothing is written. 0: a corner lies on the plane and t1, t2 are the two halves. +1 or -1:
    // t1 lies behind, t3 in front, and t2 on the side that holds two corners (+1 front, -1
    // behind). Only the pieces' corners are written: call Update on each piece kept.
    virtual int Slice(const Plane& cut, Triangle& t1, Triangle& t2, Triangle& t3, float epsilon);
    // With radius 0, whether the segment p0 to p1 crosses the triangle from its front side, out
    // getting the crossing with the plane. Otherwise whether a sphere of that radius moving with
    // its centre from p0 to p1, starting at least r in front of the plane and ending within r of
    // it, touches the closed triangle. out gets the centre at the first touch of the face or an
    // edge; when a corner is touched first, the point of the path at the depth of that corner
    // moved r along the normal. Works on the cached plane. A first touch of the first edge (c0
    // to c1) prints the start, the contact and an empty line.
    virtual bool IntersectsLine(const Vec3& p0, const Vec3& p1, Vec3& out, float radius);
    // 1 is c1, 2 is c2, any other index c0.
    virtual Vec3& operator[](int index) { return index == 1 ? c1 : index == 2 ? c2 : c0; }
    // Of the current corners, not the cached plane; a degenerate triangle gives (0, 0, 0).
    virtual Vec3 GetNormal() const { return Normal(c0, c1, c2); }
    // Reverses the winding; the cached plane and box stay as they were.
    virtual void Invert() { std::swap(c0, c1); }

private:
    // The unit normal of a triangle with these corners, by the right-hand rule over them.
    static Vec3 Normal(const Vec3& a, const Vec3& b, const Vec3& c) { return (c - b).Cross(a - b).Normalize(); }

    bool SegmentCrosses(const Vec3& p0, const Vec3& p1, Vec3& out) const;
    bool SphereMeets(const Vec3& p0, const Vec3& p1, Vec3& out, float r) const;
};

} // namespace Tandrevel
