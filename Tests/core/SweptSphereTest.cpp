// The segment and swept-sphere tests of Triangle::IntersectsLine, against the triangle
// (0, 0, 0), (1, 0, 0), (0, 1, 0), which faces +z. Its edges: A from c0 to c1 along the x axis,
// B from c1 to c2 (the long one), C from c2 back to c0 along the y axis.
#include "core/Triangle.h"
#include "PrintCapture.h"
#include "ValueExpect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

Triangle CornerTriangle()
{
    return Triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
}

bool Finite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

struct Path
{
    const char* name;
    Vec3 p0, p1;
    bool hit;
    // The expected out, on a hit or when the miss still writes it.
    Vec3 out;
};

TEST(SegmentTest, CrossesFromTheFrontOnly)
{
    Vec3 untouched(9, 9, 9);
    std::vector<Path> paths{
        {"face", Vec3(0.25f, 0.25f, 1), Vec3(0.25f, 0.25f, -1), true, Vec3(0.25f, 0.25f, 0)},
        {"reversed: starts behind", Vec3(0.25f, 0.25f, -1), Vec3(0.25f, 0.25f, 1), false, untouched},
        {"beside the triangle, out still written", Vec3(2, 2, 1), Vec3(2, 2, -1), false, Vec3(2, 2, 0)},
        {"through c0", Vec3(0, 0, 1), Vec3(0, 0, -1), true, Vec3(0, 0, 0)},
        {"through c1", Vec3(1, 0, 1), Vec3(1, 0, -1), true, Vec3(1, 0, 0)},
        {"through c2", Vec3(0, 1, 1), Vec3(0, 1, -1), true, Vec3(0, 1, 0)},
        {"on the long edge", Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, -1), true, Vec3(0.5f, 0.5f, 0)},
        {"just beyond the long edge", Vec3(0.5f, 0.501f, 1), Vec3(0.5f, 0.501f, -1), false, Vec3(0.5f, 0.501f, 0)},
        {"just beyond edge A", Vec3(0.5f, -0.001f, 1), Vec3(0.5f, -0.001f, -1), false, Vec3(0.5f, -0.001f, 0)},
        {"oblique", Vec3(-0.5f, 0.25f, 1), Vec3(1.5f, 0.25f, -1), true, Vec3(0.5f, 0.25f, 0)},
        {"starts on the plane", Vec3(0.25f, 0.25f, 0), Vec3(0.25f, 0.25f, -1), true, Vec3(0.25f, 0.25f, 0)},
        {"ends before the plane", Vec3(0.25f, 0.25f, 1), Vec3(0.25f, 0.25f, 0.5f), false, untouched},
        {"parallel to the plane", Vec3(0, 0.25f, 1), Vec3(1, 0.25f, 1), false, untouched}};
    Triangle tri = CornerTriangle();
    for (const Path& p : paths)
    {
        SCOPED_TRACE(p.name);
        Vec3 out = untouched;
        EXPECT_EQ(tri.IntersectsLine(p.p0, p.p1, out, 0), p.hit);
        EXPECT_TRUE(Near(out, p.out, 1e-6f));
    }
}

TEST(SegmentTest, DegenerateTriangleNeverHits)
{
    Triangle line(Vec3(0, 0, 0), Vec3(1, 1, 0), Vec3(2, 2, 0));
    Vec3 out;
    EXPECT_FALSE(line.IntersectsLine(Vec3(1, 1, 1), Vec3(1, 1, -1), out, 0));
    EXPECT_FALSE(line.IntersectsLine(Vec3(1, 1, 1), Vec3(1, 1, -1), out, 0.5f));
}

TEST(SegmentTest, UsesTheCachedPlane)
{
    Triangle tri = CornerTriangle();
    // Moved behind the start without Update: the stale plane still takes the segment.
    for (int i = 0; i < 3; ++i)
        tri[i].z = 2;
    Vec3 out;
    EXPECT_TRUE(tri.IntersectsLine(Vec3(0.25f, 0.25f, 1), Vec3(0.25f, 0.25f, -1), out, 0));
    tri.Update();
    EXPECT_FALSE(tri.IntersectsLine(Vec3(0.25f, 0.25f, 1), Vec3(0.25f, 0.25f, -1), out, 0));
}

// Radius 0.5. Edge contacts are where the moving centre first comes r from the edge; the
// expected values of the oblique paths are that first contact, worked out independently.
const std::vector<Path>& SweptHits()
{
    static const std::vector<Path> paths{
        {"face", Vec3(0.25f, 0.25f, 2), Vec3(0.25f, 0.25f, -2), true, Vec3(0.25f, 0.25f, 0.5f)},
        {"face, on the long edge", Vec3(0.5f, 0.5f, 2), Vec3(0.5f, 0.5f, -2), true, Vec3(0.5f, 0.5f, 0.5f)},
        {"face, on edge A", Vec3(0.5f, 0, 2), Vec3(0.5f, 0, -2), true, Vec3(0.5f, 0, 0.5f)},
        {"face, oblique", Vec3(0.5f, 0.3f, 2), Vec3(0.5f, -0.3f, -2), true, Vec3(0.5f, 0.075f, 0.5f)},
        {"edge A, straight", Vec3(0.5f, -0.3f, 2), Vec3(0.5f, -0.3f, -2), true, Vec3(0.5f, -0.3f, 0.4f)},
        {"edge A, leaving", Vec3(0.5f, 1.4f, 2), Vec3(0.5f, -2.6f, -2), true, Vec3(0.5f, -0.112917f, 0.487083f)},
        {"edge A, leaving along the edge", Vec3(0.3f, 1.4f, 2), Vec3(0.7f, -2.6f, -2), true,
         Vec3(0.451292f, -0.112917f, 0.487083f)},
        {"edge A, arriving", Vec3(0.5f, -2.2f, 2), Vec3(0.5f, 1.8f, -2), true, Vec3(0.5f, -0.439116f, 0.239116f)},
        {"edge A, oblique, passing within r of the edge only", Vec3(0.5f, -2.4f, 2), Vec3(0.5f, 1.6f, -2), true,
         Vec3(0.5f, -0.491548f, 0.091548f)},
        {"edge A, grazing", Vec3(0.5f, -0.4999f, 2), Vec3(0.5f, -0.4999f, -2), true, Vec3(0.5f, -0.4999f, 0.009999f)},
        {"edge B, straight", Vec3(0.7f, 0.7f, 2), Vec3(0.7f, 0.7f, -2), true, Vec3(0.7f, 0.7f, 0.412311f)},
        {"edge B, leaving", Vec3(-0.49f, -0.49f, 2), Vec3(2.34f, 2.34f, -2), true, Vec3(0.580554f, 0.580554f, 0.486849f)},
        {"edge B, leaving along the edge", Vec3(-0.29f, -0.69f, 2), Vec3(2.14f, 2.54f, -2), true,
         Vec3(0.629239f, 0.531869f, 0.486849f)},
        {"edge C, straight", Vec3(-0.3f, 0.5f, 2), Vec3(-0.3f, 0.5f, -2), true, Vec3(-0.3f, 0.5f, 0.4f)},
        {"edge C, leaving", Vec3(1.4f, 0.5f, 2), Vec3(-2.6f, 0.5f, -2), true, Vec3(-0.112917f, 0.5f, 0.487083f)},
        {"edge C, leaving along the edge", Vec3(1.4f, 0.3f, 2), Vec3(-2.6f, 0.7f, -2), true,
         Vec3(-0.112917f, 0.451292f, 0.487083f)},
        // A corner hit puts the centre on the path at the depth of the moved corner.
        {"corner c0", Vec3(-0.2f, -0.2f, 2), Vec3(-0.2f, -0.2f, -2), true, Vec3(-0.2f, -0.2f, 0.5f)},
        {"corner c1", Vec3(1.2f, -0.2f, 2), Vec3(1.2f, -0.2f, -2), true, Vec3(1.2f, -0.2f, 0.5f)},
        {"corner c2", Vec3(-0.2f, 1.2f, 2), Vec3(-0.2f, 1.2f, -2), true, Vec3(-0.2f, 1.2f, 0.5f)},
        {"corner c0, grazing", Vec3(-0.35f, -0.357f, 2), Vec3(-0.35f, -0.357f, -2), true, Vec3(-0.35f, -0.357f, 0.5f)}};
    return paths;
}

// Misses write out only when the sphere reaches the plane; then it is the centre at the
// plane, always finite.
const std::vector<Path>& SweptMisses()
{
    static const Vec3 untouched(9, 9, 9);
    static const std::vector<Path> paths{
        {"starts less than r in front", Vec3(0.25f, 0.25f, 0.3f), Vec3(0.25f, 0.25f, -2), false, untouched},
        {"starts more than r behind", Vec3(0.25f, 0.25f, -0.6f), Vec3(0.25f, 0.25f, -2), false, untouched},
        {"stops before the plane", Vec3(0.25f, 0.25f, 2), Vec3(0.25f, 0.25f, 0.6f), false, untouched},
        {"moving away", Vec3(0.25f, 0.25f, 1), Vec3(0.25f, 0.25f, 2), false, untouched},
        {"beside edge A", Vec3(0.5f, -0.6f, 2), Vec3(0.5f, -0.6f, -2), false, Vec3(0.5f, -0.6f, 0.5f)},
        {"beside edge A, grazing", Vec3(0.5f, -0.5001f, 2), Vec3(0.5f, -0.5001f, -2), false,
         Vec3(0.5f, -0.5001f, 0.5f)},
        {"beside edge B", Vec3(0.9f, 0.9f, 2), Vec3(0.9f, 0.9f, -2), false, Vec3(0.9f, 0.9f, 0.5f)},
        {"beside edge C", Vec3(-0.6f, 0.5f, 2), Vec3(-0.6f, 0.5f, -2), false, Vec3(-0.6f, 0.5f, 0.5f)},
        {"beyond corner c1", Vec3(1.2f, 1.2f, 2), Vec3(1.2f, 1.2f, -2), false, Vec3(1.2f, 1.2f, 0.5f)},
        {"beyond corner c0, grazing", Vec3(-0.35f, -0.358f, 2), Vec3(-0.35f, -0.358f, -2), false,
         Vec3(-0.35f, -0.358f, 0.5f)},
        // These pass the moved triangle's edge within r but the edge itself beyond r.
        {"leaving beside edge A", Vec3(0.5f, 1.2f, 2), Vec3(0.5f, -2.8f, -2), false, Vec3(0.5f, -0.3f, 0.5f)},
        {"leaving beside edge B", Vec3(-0.35f, -0.35f, 2), Vec3(2.48f, 2.48f, -2), false,
         Vec3(0.71125f, 0.71125f, 0.5f)},
        {"leaving beside edge C", Vec3(1.2f, 0.5f, 2), Vec3(-2.8f, 0.5f, -2), false, Vec3(-0.3f, 0.5f, 0.5f)}};
    return paths;
}

TEST(SweptSphereTest, HitsTheFaceEveryEdgeAndEveryCorner)
{
    Triangle tri = CornerTriangle();
    for (const Path& p : SweptHits())
    {
        SCOPED_TRACE(p.name);
        Vec3 out(9, 9, 9);
        EXPECT_TRUE(tri.IntersectsLine(p.p0, p.p1, out, 0.5f));
        EXPECT_TRUE(Near(out, p.out, 2e-5f));
    }
}

TEST(SweptSphereTest, MissesLeaveNoNaN)
{
    Triangle tri = CornerTriangle();
    for (const Path& p : SweptMisses())
    {
        SCOPED_TRACE(p.name);
        Vec3 out(9, 9, 9);
        EXPECT_FALSE(tri.IntersectsLine(p.p0, p.p1, out, 0.5f));
        EXPECT_TRUE(Finite(out)) << out.ToString();
        EXPECT_TRUE(Near(out, p.out, 2e-5f));
    }
}

// Which corner comes first must not matter: each edge gets the same contact as the first one.
TEST(SweptSphereTest, AnswerDoesNotDependOnTheFirstCorner)
{
    Triangle tri = CornerTriangle();
    std::vector<Triangle> turned{Triangle(tri.c1, tri.c2, tri.c0), Triangle(tri.c2, tri.c0, tri.c1)};
    std::vector<Path> paths = SweptHits();
    paths.insert(paths.end(), SweptMisses().begin(), SweptMisses().end());
    for (const Path& p : paths)
    {
        SCOPED_TRACE(p.name);
        Vec3 expected(9, 9, 9);
        bool hit = tri.IntersectsLine(p.p0, p.p1, expected, 0.5f);
        for (Triangle& t : turned)
        {
            Vec3 out(9, 9, 9);
            EXPECT_EQ(t.IntersectsLine(p.p0, p.p1, out, 0.5f), hit);
            EXPECT_TRUE(Near(out, expected, 2e-5f));
        }
    }
}

// out may be a value someone holds: a hit writes its components and leaves its header.
TEST(SweptSphereTest, WritesOnlyTheComponentsOfOut)
{
    Triangle tri = CornerTriangle();
    int marker = 0;
    for (const Vec3& at : {Vec3(0.25f, 0.25f, 0), Vec3(0.7f, 0.7f, 0), Vec3(-0.2f, -0.2f, 0)})
    {
        Vec3 out;
        out.SetUserData(&marker);
        out.AddRef();
        EXPECT_TRUE(tri.IntersectsLine(at + Vec3(0, 0, 2), at - Vec3(0, 0, 2), out, 0.5f));
        EXPECT_EQ(out.GetUserData(), &marker);
        EXPECT_EQ(out.GetRefCount(), 2);
        EXPECT_TRUE(Near(out, at + Vec3(0, 0, 0.4f), 0.11f)) << Vec3(at).ToString();
        out.Release();
    }
}

TEST(SweptSphereTest, OnlyTheFirstEdgeContactPrints)
{
    Triangle tri = CornerTriangle();
    Vec3 out;
    {
        PrintCapture capture;
        EXPECT_TRUE(tri.IntersectsLine(Vec3(0.5f, -0.3f, 2), Vec3(0.5f, -0.3f, -2), out, 0.5f));
        EXPECT_EQ(capture.lines,
                  (std::vector<std::string>{"0.500000, -0.300000, 2.000000", "0.500000, -0.300000, 0.400000", ""}));
    }
    for (const Vec3& at : {Vec3(0.7f, 0.7f, 0), Vec3(-0.3f, 0.5f, 0), Vec3(0.25f, 0.25f, 0), Vec3(-0.2f, -0.2f, 0)})
    {
        PrintCapture capture;
        EXPECT_TRUE(tri.IntersectsLine(at + Vec3(0, 0, 2), at - Vec3(0, 0, 2), out, 0.5f));
        EXPECT_TRUE(capture.lines.empty()) << Vec3(at).ToString();
    }
}

// The sweep of the report: it passes corner c1 0.48 away at the closest, so a sphere of
// radius 0.46 never touches; out is left at the centre on the moved plane.
TEST(SweptSphereTest, PassingACornerFartherThanTheRadiusMisses)
{
    Triangle tri = CornerTriangle();
    Vec3 out(9, 9, 9);
    EXPECT_FALSE(tri.IntersectsLine(Vec3(1.45f, 0, 3), Vec3(1.15f, -0.6f, -1.3f), out, 0.46f));
    EXPECT_TRUE(Near(out, Vec3(1.272791f, -0.354419f, 0.46f), 2e-5f));
}

// An oracle for the swept test, in double precision and worked out apart from the engine's
// own formulas: the first time along the path at which the sphere touches the face (from the
// front), an edge (as a segment) or a corner.
struct D3
{
    double x, y, z;
};

D3 operator+(D3 a, D3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

D3 operator-(D3 a, D3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

D3 operator*(D3 a, double k)
{
    return {a.x * k, a.y * k, a.z * k};
}

double Dot(D3 a, D3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

D3 Cross(D3 a, D3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

D3 Of(const Vec3& v)
{
    return {v.x, v.y, v.z};
}

Vec3 Single(D3 v)
{
    return Vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

constexpr double Never = std::numeric_limits<double>::infinity();

// The first t in [0, 1] with |w + t v| = r, by the textbook quadratic formula.
double Reach(D3 w, D3 v, double r)
{
    double a = Dot(v, v);
    double b = 2 * Dot(w, v);
    double c = Dot(w, w) - r * r;
    if (c <= 0)
        return 0;
    double disc = b * b - 4 * a * c;
    if (a == 0 || disc < 0)
        return Never;
    double t = (-b - std::sqrt(disc)) / (2 * a);
    return t >= 0 && t <= 1 ? t : Never;
}

// Features in the order that wins a tie.
enum Feature
{
    Face,
    EdgeA,
    EdgeB,
    EdgeC,
    CornerC0,
    CornerC1,
    CornerC2,
    NoTouch
};

struct Touch
{
    Feature feature = NoTouch;
    double t = Never;
};

Touch FirstTouch(const D3 (&c)[3], D3 p0, D3 p1, double r)
{
    D3 n = Cross(c[1] - c[0], c[2] - c[0]);
    n = n * (1 / std::sqrt(Dot(n, n)));
    D3 d = p1 - p0;
    Touch best;
    auto consider = [&](Feature f, double t) {
        if (t < best.t)
            best = {f, t};
    };
    // The face: the centre r in front of the plane, its foot inside by barycentric coordinates.
    double face = (Dot(p0 - c[0], n) - r) / -Dot(d, n);
    if (face >= 0 && face <= 1)
    {
        D3 q = p0 + d * face - n * r - c[0];
        D3 e1 = c[1] - c[0];
        D3 e2 = c[2] - c[0];
        double a11 = Dot(e1, e1), a12 = Dot(e1, e2), a22 = Dot(e2, e2);
        double b1 = Dot(q, e1), b2 = Dot(q, e2);
        double det = a11 * a22 - a12 * a12;
        double u = (b1 * a22 - b2 * a12) / det;
        double v = (b2 * a11 - b1 * a12) / det;
        if (u >= 0 && v >= 0 && u + v <= 1)
            consider(Face, face);
    }
    // An edge: the motion across the edge's line reaches r, with the foot on the edge.
    for (int i = 0; i < 3; ++i)
    {
        D3 e = c[(i + 1) % 3] - c[i];
        double length = std::sqrt(Dot(e, e));
        D3 unit = e * (1 / length);
        D3 w = p0 - c[i];
        double t = Reach(w - unit * Dot(w, unit), d - unit * Dot(d, unit), r);
        double foot = Dot(w + d * (t == Never ? 0 : t), unit) / length;
        if (foot >= 0 && foot <= 1)
            consider(static_cast<Feature>(EdgeA + i), t);
    }
    for (int i = 0; i < 3; ++i)
        consider(static_cast<Feature>(CornerC0 + i), Reach(p0 - c[i], d, r));
    return best;
}

// The distance from p to the closed triangle, by its nearest point on the face or an edge.
double Distance(const D3 (&c)[3], D3 p)
{
    D3 n = Cross(c[1] - c[0], c[2] - c[0]);
    n = n * (1 / std::sqrt(Dot(n, n)));
    double h = Dot(p - c[0], n);
    D3 q = p - n * h;
    bool inside = true;
    for (int i = 0; i < 3; ++i)
        inside = inside && Dot(Cross(c[(i + 1) % 3] - c[i], q - c[i]), n) >= 0;
    if (inside)
        return std::fabs(h);
    double best = Never;
    for (int i = 0; i < 3; ++i)
    {
        D3 e = c[(i + 1) % 3] - c[i];
        double s = std::clamp(Dot(p - c[i], e) / Dot(e, e), 0.0, 1.0);
        D3 off = p - c[i] - e * s;
        best = std::min(best, std::sqrt(Dot(off, off)));
    }
    return best;
}

struct Sweep
{
    D3 c[3];
    D3 p0, p1;
    float r;
};

// Random triangles facing every way, radii from 0.05 to 1 and paths aimed near the triangle
// from every angle. Each path starts clearly more than r in front of the plane and ends clearly
// less than r in front, so that the swept test's start conditions hold.
std::vector<Sweep> RandomSweeps(int count)
{
    std::mt19937 random(20261212);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto point = [&](float scale) { return D3{unit(random) * scale, unit(random) * scale, unit(random) * scale}; };
    std::vector<Sweep> sweeps;
    while (static_cast<int>(sweeps.size()) < count)
    {
        Sweep s;
        for (D3& corner : s.c)
            corner = Of(Single(point(2)));
        D3 n = Cross(s.c[1] - s.c[0], s.c[2] - s.c[0]);
        double area = std::sqrt(Dot(n, n));
        if (area < 0.2)
            continue;
        n = n * (1 / area);
        s.r = 0.05f + 0.95f * (unit(random) + 1) / 2;
        D3 aim = (s.c[0] + s.c[1] + s.c[2]) * (1.0 / 3) + point(1.5f);
        D3 dir = point(1);
        double len = std::sqrt(Dot(dir, dir));
        if (len < 0.1)
            continue;
        dir = dir * (1 / len);
        s.p0 = Of(Single(aim - dir * (1 + 2 * (unit(random) + 1))));
        s.p1 = Of(Single(aim + dir * (0.2 + 2 * (unit(random) + 1))));
        double start = Dot(s.p0 - s.c[0], n);
        double end = Dot(s.p1 - s.c[0], n);
        if (start < s.r + 0.01 || end > s.r - 0.01 || start - end < 0.05)
            continue;
        sweeps.push_back(s);
    }
    return sweeps;
}

// The engine's answer for each sweep is checked against the oracle, with the triangle's corners
// given in each of their three turns: the turn decides which edge counts as the first, and only
// that edge's contact prints. Sweeps whose answer changes when r changes by a millionth are on
// a knife edge for any arithmetic and are left out.
TEST(SweptSphereTest, MatchesTheExactFirstTouch)
{
    int hits[NoTouch + 1] = {};
    int skipped = 0;
    for (const Sweep& s : RandomSweeps(20000))
    {
        Touch touch = FirstTouch(s.c, s.p0, s.p1, s.r);
        Touch smaller = FirstTouch(s.c, s.p0, s.p1, s.r * (1 - 1e-6));
        Touch larger = FirstTouch(s.c, s.p0, s.p1, s.r * (1 + 1e-6));
        if (smaller.feature != touch.feature || larger.feature != touch.feature)
        {
            ++skipped;
            continue;
        }
        ++hits[touch.feature];
        if (touch.feature != NoTouch)
        {
            // The oracle's own check: the sphere touches at that moment.
            ASSERT_NEAR(Distance(s.c, s.p0 + (s.p1 - s.p0) * touch.t), s.r, 1e-9);
        }
        D3 d = s.p1 - s.p0;
        for (int turn = 0; turn < 3; ++turn)
        {
            Triangle tri(Single(s.c[turn]), Single(s.c[(turn + 1) % 3]), Single(s.c[(turn + 2) % 3]));
            Vec3 out(9, 9, 9);
            PrintCapture capture;
            bool hit = tri.IntersectsLine(Single(s.p0), Single(s.p1), out, s.r);
            auto sweep = [&] {
                return testing::Message() << "sweep " << Single(s.p0).ToString() << " to " << Single(s.p1).ToString()
                                          << " r " << s.r << ", turn " << turn << " of " << Single(s.c[0]).ToString()
                                          << " | " << Single(s.c[1]).ToString() << " | " << Single(s.c[2]).ToString()
                                          << ", oracle feature " << touch.feature;
            };
            ASSERT_EQ(hit, touch.feature != NoTouch) << sweep();
            if (!hit)
                continue;
            bool edge = touch.feature >= EdgeA && touch.feature <= EdgeC;
            bool first = edge && (touch.feature - EdgeA - turn + 3) % 3 == 0;
            ASSERT_EQ(capture.lines.size(), first ? 3u : 0u) << sweep();
            if (touch.feature >= CornerC0)
            {
                // On the path at the depth of the corner moved r along the normal.
                D3 n = Cross(s.c[1] - s.c[0], s.c[2] - s.c[0]);
                n = n * (1 / std::sqrt(Dot(n, n)));
                D3 moved = s.c[touch.feature - CornerC0] + n * s.r;
                ASSERT_TRUE(Near(out, Single(s.p0 + d * (Dot(moved - s.p0, d) / Dot(d, d))), 1e-4f)) << sweep();
            }
            else
                ASSERT_TRUE(Near(out, Single(s.p0 + d * touch.t), 1e-4f)) << sweep();
        }
    }
    // Every kind of answer occurs often enough to count, and few sweeps were left out.
    for (int f = Face; f <= NoTouch; ++f)
        EXPECT_GT(hits[f], 200) << "feature " << f;
    EXPECT_LT(skipped, 20);
}

} // namespace
} // namespace Tandrevel
