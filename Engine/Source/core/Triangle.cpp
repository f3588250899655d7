#include "core/Triangle.h"

#include "core/Mat4.h"
#include "core/Transform.h"
#include "platform/System.h"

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

// A frame at origin whose z axis runs along direction.
Mat4 Frame(const Vec3& direction, const Vec3& origin)
{
    Mat4 m;
    m.AlignToVector(direction.Normalize(), 2);
    m.rows[3].x = origin.x;
    m.rows[3].y = origin.y;
    m.rows[3].z = origin.z;
    return m;
}

const Mat4 World;
const Vec3 Z(0.0f, 0.0f, 1.0f);
const Vec3 O;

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

    // Motion coordinates: the centre runs up the z axis from the origin O.
    Mat4 S = Frame(p1 - p0, p0);
    Vec3 N = plane.GetNormal();
    Vec3 D = Transform::Point(c0 + N * r, World, S);
    Vec3 E = Transform::Point(c1 + N * r, World, S);
    Vec3 F = Transform::Point(c2 + N * r, World, S);

    // Each edge plane holds an edge of the moved triangle and the motion; its normal points
    // inwards for a triangle facing the motion.
    Plane PA = PlaneOf(D, E, D + Z);
    Plane PB = PlaneOf(E, F, E + Z);
    Plane PC = PlaneOf(F, D, F + Z);
    Vec3 nA = PA.GetNormal();
    Vec3 nB = PB.GetNormal();
    Vec3 nC = PC.GetNormal();
    float a = PA.DistanceToPoint(O);
    float b = PB.DistanceToPoint(O);
    float c = PC.DistanceToPoint(O);

    // Farther than r outside an edge of the moved triangle.
    if (a + r < 0 || b + r < 0 || c + r < 0)
        return false;
    if (a >= 0 && b >= 0 && c >= 0)
        return true;

    // Corner planes: each through a moved corner, holding the motion and its edge's normal,
    // positive beyond the corner, away from the edge's other end.
    float kA0 = PlaneOf(D, D + nA * r, D + Z).DistanceToPoint(O);
    float kC1 = PlaneOf(D + Z, D + nC * r, D).DistanceToPoint(O);
    float kA1 = PlaneOf(E + Z, E + nA * r, E).DistanceToPoint(O);
    float kB0 = PlaneOf(E, E + nB * r, E + Z).DistanceToPoint(O);
    float kB1 = PlaneOf(F + Z, F + nB * r, F).DistanceToPoint(O);
    float kC0 = PlaneOf(F, F + nC * r, F + Z).DistanceToPoint(O);

    // Beside an edge and between its corner planes: the sphere meets that edge unless the path
    // passes it farther than r away, in which case the tests go on.
    if (a < 0 && kA0 < 0 && kA1 < 0 && EdgeContact(p0, p1, c0, c1, r, out))
    {
        System::Print(Vec3(p0).ToString());
        System::Print(out.ToString());
        System::Print("");
        return true;
    }
    if (b < 0 && kB0 < 0 && kB1 < 0 && EdgeContact(p0, p1, c1, c2, r, out))
        return true;
    if (c < 0 && kC0 < 0 && kC1 < 0 && EdgeContact(p0, p1, c2, c0, r, out))
        return true;

    // Beyond both corner planes of a corner, and strictly within r of the moved corner: the
    // centre is put on the path at the moved corner's depth.
    const Vec3* corner = nullptr;
    if (kC1 >= 0 && kA0 >= 0 && r > std::sqrt(D.x * D.x + D.y * D.y))
        corner = &D;
    else if (kA1 >= 0 && kB0 >= 0 && r > std::sqrt(E.x * E.x + E.y * E.y))
        corner = &E;
    else if (kB1 >= 0 && kC0 >= 0 && r > std::sqrt(F.x * F.x + F.y * F.y))
        corner = &F;
    if (!corner)
        return false;
    Put(out, Transform::Point(Vec3(0.0f, 0.0f, corner->z), S, World));
    return true;
}

bool Triangle::EdgeContact(const Vec3& p0, const Vec3& p1, const Vec3& from, const Vec3& to, float r, Vec3& out)
{
    // Edge coordinates: the edge runs up the z axis from the origin.
    Mat4 G = Frame(to - from, from);
    Vec3 s0 = Transform::Point(p0, World, G);
    Vec3 s1 = Transform::Point(p1, World, G);

    // The plane of the path parallel to the edge; its d is how far the path passes the edge.
    Plane V = PlaneOf(s1, s0, s1 + Z);
    if (V.d < 0)
        V.Invert();
    float h = std::sqrt(r * r - V.d * V.d);
    if (std::isnan(h))
        return false;

    // Seen along the edge the path is a line at distance d from it, and the centre is r from
    // the edge where it is h from the nearest point along that line, either way. Only the
    // path's motion across the edge counts, so its component along the edge is dropped.
    Vec3 u = Vec3(s1.x - s0.x, s1.y - s0.y, 0.0f).Normalize();
    Vec3 k(-u.y, u.x, 0.0f);
    Vec3 W = V.GetNormal() * V.d + u * h;
    Vec3 Y = V.GetNormal() * V.d - u * h;
    Plane PW = PlaneOf(W, W + Z, W + k);
    Plane PY = PlaneOf(Y, Y + Z, Y + k);
    if (!PW.IntersectsLine(s0, s1, W, false))
        PW.IntersectsLine(s1, s0, W, false);
    if (!PY.IntersectsLine(s0, s1, Y, false))
        PY.IntersectsLine(s1, s0, Y, false);
    W = Transform::Point(W, G, World);
    Y = Transform::Point(Y, G, World);
    // The first contact along the path.
    Put(out, Y.DistanceToPoint(p0) < W.DistanceToPoint(p0) ? Y : W);
    return true;
}

} // namespace Tandrevel
