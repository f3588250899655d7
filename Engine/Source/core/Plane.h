#pragma once

#include "core/Object.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

class Triangle;

// An infinite plane as its equation a*x + b*y + c*z + d = 0; (a, b, c) is the normal and points
// to the front side. The normal need not be of unit length: then distances are scaled by it.
class Plane final : public Object
{
public:
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;

    Plane() = default;
    Plane(float a, float b, float c, float d) : a(a), b(b), c(c), d(d) {}
    // The normal as given, through the point.
    Plane(const Vec3& point, const Vec3& normal)
        : a(normal.x), b(normal.y), c(normal.z), d(-point.Dot(normal))
    {
    }
    // Through the triangle's corners, with the triangle's unit normal; a degenerate triangle
    // gives (0, 0, 0, 0).
    explicit Plane(const Triangle& triangle);

    std::string GetClassName() override;

    // Signed: positive in front.
    float DistanceToPoint(float x, float y, float z) const { return a * x + b * y + c * z + d; }
    float DistanceToPoint(const Vec3& p) const { return DistanceToPoint(p.x, p.y, p.z); }
    Vec3 GetNormal() const { return Vec3(a, b, c); }

    // The crossing of the segment p0 to p1, written into out's components only when there is
    // one. One-sided, only a segment running from the front (or the plane) to the back (or the
    // plane) counts; a segment almost parallel to the plane never does.
    bool IntersectsLine(const Vec3& p0, const Vec3& p1, Vec3& out, bool twosided = false) const
    {
        if (!twosided && (DistanceToPoint(p0) < 0 || DistanceToPoint(p1) > 0))
            return false;
        Vec3 dir = p1 - p0;
        float den = GetNormal().Dot(dir);
        if (std::fabs(den) < 0.0001f)
            return false;
        float t = -DistanceToPoint(p0) / den;
        if (t < 0 || t > 1)
            return false;
        Vec3 crossing = dir * t + p0;
        out.x = crossing.x;
        out.y = crossing.y;
        out.z = crossing.z;
        return true;
    }

    // The point common to this plane and two more, written into out's components; false, with
    // out untouched, when two of the normals are (nearly) parallel.
    bool IntersectsPlanes(const Plane& p2, const Plane& p3, Vec3& out) const
    {
        Vec3 n1 = GetNormal();
        Vec3 n2 = p2.GetNormal();
        Vec3 n3 = p3.GetNormal();
        Vec3 n23 = n2.Cross(n3);
        float den = n1.Dot(n23);
        if (std::fabs(den) < 0.001f)
            return false;
        Vec3 point = (n23 * d + n3.Cross(n1) * p2.d + n1.Cross(n2) * p3.d) / -den;
        out.x = point.x;
        out.y = point.y;
        out.z = point.z;
        return true;
    }

    Plane Inverse() const { return Plane(-a, -b, -c, -d); }
    void Invert()
    {
        a = -a;
        b = -b;
        c = -c;
        d = -d;
    }
    // Divides the normal only: d stays, so a plane whose normal was not of unit length moves.
    // A zero normal gives NaN.
    void Normalize()
    {
        float l = std::sqrt(a * a + b * b + c * c);
        a /= l;
        b /= l;
        c /= l;
    }

    // "%f, %f, %f, %f" and a line feed. Not virtual: through an Object the address text stays.
    std::string ToString() const;
};

} // namespace Tandrevel
