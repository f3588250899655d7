#include "core/Triangle.h"

#include "core/PlatformHooks.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

void SetCorners(Triangle& t, const Vec3& a, const Vec3& b, const Vec3& c)
{
    t.c0 = a;
    t.c1 = b;
    t.c2 = c;
}

// Where the edge from a to b, whose ends lie at distances da and db on opposite sides, crosses
// the plane. The plane's own test gives up on edges that are short or nearly parallel to it
// (as measured by its normal); the crossing is then interpolated from the two distances.
Vec3 Crossing(const Plane& plane, const Vec3& a, const Vec3& b, float da, float db)
{
    Vec3 x;
    if (!plane.IntersectsLine(a, b, x, true))
        x = a + (b - a) * (da / (da - db));
    return x;
}

// Only the components: out may be a caller's value with a header of its own.
void Put(Vec3& out, const Vec3& v)
{
    out.x = v.x;
    out.y = v.y;
    out.z = v.z;
}

// A point or direction in double precision, for the exact swept test.
struct Exact
{
    double x, y, z;

    Exact operator+(const Exact& b) const { return {x + b.x, y + b.y, z + b.z}; }
    Exact operator-(const Exact& b) const { return {x - b.x, y - b.y, z - b.z}; }
    Exact operator*(double k) const { return {x * k, y * k, z * k}; }
    double Dot(const Exact& b) const { return x * b.x + y * b.y + z * b.z; }
    Exact Cross(const Exact& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
    Vec3 Single() const { return Vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)); }
};

// The first t in [0, inf) at which a t^2 + 2 h t + c, a moving point's squared distance from
// a line or point less r^2 (scaled), reaches 0; above 1 when it never does. Already within
// reach at the start is t = 0.
double FirstRoot(double a, double h, double c)
{
    if (c <= 0)
        return 0;
    double disc = h * h - a * c;
    if (h >= 0 || disc < 0)
        return 2.0;
    // The smaller root, written so that nothing cancels.
    return c / (-h + std::sqrt(disc));
}

} // namespace

int Triangle::Slice(const Plane& cut, Triangle& t1, Triangle& t2, Triangle& t3, float epsilon)
{
    const Vec3* c[3] = {&c0, &c1, &c2};
    float d[3];
    int s[3];
    bool front = false;
    bool back = false;
    for (int i = 0; i < 3; ++i)
    {
        d[i] = cut.DistanceToPoint(*c[i]);
        s[i] = std::fabs(d[i]) < epsilon ? 0 : d[i] < 0 ? -1 : 1;
        front = front || s[i] == 1;
        back = back || s[i] == -1;
    }
    if (!back)
        return 2;
    if (!front)
        return -2;

    auto X = [&](int a, int b) { return Crossing(cut, *c[a], *c[b], d[a], d[b]); };
    int result;
    if (s[0] != 0 && s[1] != 0 && s[2] != 0)
    {
        // The corner alone on its side is cut off as t1 (behind) or t3 (in front); the other
        // two corners share t2 and the remaining piece of their side.
        if (s[0] == s[1])
        {
            Vec3 x0 = X(0, 2);
            Vec3 x1 = X(1, 2);
            if (s[2] == 1)
            {
                SetCorners(t1, c0, c1, x0);
                SetCorners(t2, c1, x0, x1);
                SetCorners(t3, x0, c2, x1);
            }
            else
            {
                SetCorners(t1, x0, c2, x1);
                SetCorners(t2, c0, c1, x0);
                SetCorners(t3, c1, x0, x1);
            }
        }
        else if (s[0] == s[2])
        {
            Vec3 x0 = X(0, 1);
            Vec3 x1 = X(2, 1);
            if (s[1] == 1)
            {
                SetCorners(t1, c0, c2, x0);
                SetCorners(t2, c2, x0, x1);
                SetCorners(t3, x0, c1, x1);
            }
            else
            {
                SetCorners(t1, x1, c1, x0);
                SetCorners(t2, c2, c0, x1);
                SetCorners(t3, c0, x0, x1);
            }
        }
        else
        {
            Vec3 x0 = X(0, 2);
            Vec3 x1 = X(0, 1);
            if (s[0] == 1)
            {
                SetCorners(t1, x0, c2, x1);
                SetCorners(t2, c1, c2, x1);
                SetCorners(t3, c0, x0, x1);
            }
            else
            {
                SetCorners(t1, c0, x0, x1);
                SetCorners(t2, c1, c2, x1);
                SetCorners(t3, x0, c2, x1);
            }
        }
        // The side that holds two corners.
        result = s[0] + s[1] + s[2];
    }
    else
    {
        // One corner lies on the plane and the other two on either side of it: two halves.
        int on = s[0] == 0 ? 0 : s[1] == 0 ? 1 : 2;
        int a = on == 0 ? 1 : 0;
        int b = on == 2 ? 1 : 2;
        Vec3 x0 = X(a, b);
        SetCorners(t1, *c[a], *c[on], x0);
        SetCorners(t2, *c[b], *c[on], x0);
        result = 0;
    }

    // Every piece faces the way this triangle did. t3 is checked even when it was not written.
    Vec3 n = GetNormal();
    for (Triangle* t : {&t1, &t2, &t3})
        if (t->GetNormal().Dot(n) < 0)
            t->Invert();
    return result;
}

bool Triangle::IntersectsLine(const Vec3& p0, const Vec3& p1, Vec3& out, float radius)
{
    return radius == 0.0f ? SegmentCrosses(p0, p1, out) : SphereMeets(p0, p1, out, radius);
}

bool Triangle::SegmentCrosses(const Vec3& p0, const Vec3& p1, Vec3& out) const
{
    // Segments that start behind the triangle never hit it.
    if (plane.DistanceToPoint(p0) < 0)
        return false;
    if (!plane.IntersectsLine(p0, p1, out, false))
        return false;
    // The crossing's barycentric coordinates; edges and corners count as inside.
    Vec3 dir = p1 - p0;
    Vec3 e1 = c1 - c0;
    Vec3 e2 = c2 - c0;
    Vec3 pv = dir.Cross(e2);
    float det = e1.Dot(pv);
    if (-0.00001f < det && det < 0.00001f)
        return false;
    float inv = static_cast<float>(1.0 / det);
    Vec3 tv = p0 - c0;
    float u = tv.Dot(pv) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    Vec3 qv = tv.Cross(e1);
    float v = dir.Dot(qv) * inv;
    return !(v < 0.0f || u + v > 1.0f);
}

bool Triangle::SphereMeets(const Vec3& p0, const Vec3& p1, Vec3& out, float r) const
{
    if (plane.DistanceToPoint(p0) < -r)
        return false;
    // The centre where the sphere touches the triangle's plane: the crossing with the plane
    // moved r towards the front. out keeps it whenever the test misses from here on.
    if (!Plane(plane.a, plane.b, plane.c, plane.d - r).IntersectsLine(p0, p1, out, false))
        return false;

    // From here the sphere is known to start at least r in front of the plane, so nothing of
    // the triangle is touched before the centre reaches that plane. The rest is solved exactly,
    // in double precision: the first touch of the face, an edge or a corner along the path.
    const Exact n{plane.a, plane.b, plane.c};
    const Exact s{p0.x, p0.y, p0.z};
    const Exact d = Exact{p1.x, p1.y, p1.z} - s;
    const Exact c[3] = {{c0.x, c0.y, c0.z}, {c1.x, c1.y, c1.z}, {c2.x, c2.y, c2.z}};
    const double rr = static_cast<double>(r) * r;

    // The face: the centre at the moved plane lies over the closed triangle.
    Exact e[3];
    Exact w[3];
    for (int i = 0; i < 3; ++i)
    {
        e[i] = c[(i + 1) % 3] - c[i];
        w[i] = s - c[i];
    }
    double face = (n.Dot(s) + plane.d - r) / -n.Dot(d);
    bool inside = true;
    for (int i = 0; i < 3; ++i)
        inside = inside && e[i].Cross(w[i] + d * face).Dot(n) >= 0;
    if (inside)
        return true;

    // Each edge's line, where the touch falls within the edge, and each corner. On a tie an
    // edge comes before a corner, and the earlier in winding order before the later.
    double dd = d.Dot(d);
    double first = 2.0;
    int feature = -1;
    double corner[3];
    for (int i = 0; i < 3; ++i)
    {
        double ee = e[i].Dot(e[i]);
        double ed = e[i].Dot(d);
        double ew = e[i].Dot(w[i]);
        double dw = d.Dot(w[i]);
        double ww = w[i].Dot(w[i]) - rr;
        double t = FirstRoot(ee * dd - ed * ed, ee * dw - ed * ew, ee * ww - ew * ew);
        double along = ew + t * ed;
        if (t < first && along >= 0 && along <= ee)
        {
            first = t;
            feature = i;
        }
        corner[i] = FirstRoot(dd, dw, ww);
    }
    for (int i = 0; i < 3; ++i)
        if (corner[i] < first)
        {
            first = corner[i];
            feature = 3 + i;
        }
    if (first > 1.0)
        return false;

    if (feature >= 3)
    {
        // A corner: the centre goes on the path at the depth of the corner moved r along the
        // normal, measured along the motion.
        Exact moved = c[feature - 3] + n * r;
        Put(out, (s + d * ((moved - s).Dot(d) / dd)).Single());
        return true;
    }
    Put(out, (s + d * first).Single());
    if (feature == 0)
    {
        PlatformHooks::PrintLine(Vec3(p0).ToString());
        PlatformHooks::PrintLine(out.ToString());
        PlatformHooks::PrintLine("");
    }
    return true;
}

} // namespace Tandrevel
