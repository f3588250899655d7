// The triangle's segment and swept-sphere tests side by side with a plain implementation of
// each on bare floats: a one-sided Moller-Trumbore segment test, and a swept sphere solved
// exactly against the face, the three edges and the three corners. The engine's swept test
// solves the same in double precision, after its own start conditions on the cached plane.
#include "core/Triangle.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace Tandrevel
{
namespace
{

struct P3
{
    float x, y, z;
};

P3 Sub(P3 a, P3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

P3 Mad(P3 a, P3 b, float t)
{
    return {a.x + b.x * t, a.y + b.y * t, a.z + b.z * t};
}

float Dot(P3 a, P3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

P3 Cross(P3 a, P3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct PlainTriangle
{
    P3 v0, v1, v2;
    P3 n;
};

PlainTriangle MakePlain(P3 v0, P3 v1, P3 v2)
{
    P3 n = Cross(Sub(v1, v0), Sub(v2, v0));
    float l = std::sqrt(Dot(n, n));
    return {v0, v1, v2, {n.x / l, n.y / l, n.z / l}};
}

bool PlainSegment(const PlainTriangle& t, P3 p0, P3 p1, P3& out)
{
    P3 dir = Sub(p1, p0);
    // One-sided: only segments entering from the front.
    if (Dot(t.n, dir) >= 0)
        return false;
    P3 e1 = Sub(t.v1, t.v0);
    P3 e2 = Sub(t.v2, t.v0);
    P3 pv = Cross(dir, e2);
    float det = Dot(e1, pv);
    if (std::fabs(det) < 1e-5f)
        return false;
    float inv = 1 / det;
    P3 tv = Sub(p0, t.v0);
    float u = Dot(tv, pv) * inv;
    if (u < 0 || u > 1)
        return false;
    P3 qv = Cross(tv, e1);
    float v = Dot(dir, qv) * inv;
    if (v < 0 || u + v > 1)
        return false;
    float s = Dot(e2, qv) * inv;
    if (s < 0 || s > 1)
        return false;
    out = Mad(p0, dir, s);
    return true;
}

// The smaller root in [0, best) of a t^2 + b t + c = 0, into best.
bool SmallerRoot(float a, float b, float c, float& best)
{
    float disc = b * b - 4 * a * c;
    if (a == 0 || disc < 0)
        return false;
    float t = (-b - std::sqrt(disc)) / (2 * a);
    if (t < 0 || t >= best)
        return false;
    best = t;
    return true;
}

bool PlainSweptSphere(const PlainTriangle& t, P3 p0, P3 p1, float r, P3& out)
{
    P3 d = Sub(p1, p0);
    float toward = Dot(t.n, d);
    if (toward >= 0)
        return false;
    float best = 1.0f;
    bool hit = false;
    // The face: where the centre comes r from the plane, if that point is over the triangle.
    float start = Dot(t.n, Sub(p0, t.v0));
    if (start >= r)
    {
        float s = (r - start) / toward;
        if (s <= 1)
        {
            P3 q = Mad(Mad(p0, d, s), t.n, -r);
            P3 c0 = Cross(Sub(t.v1, t.v0), Sub(q, t.v0));
            P3 c1 = Cross(Sub(t.v2, t.v1), Sub(q, t.v1));
            P3 c2 = Cross(Sub(t.v0, t.v2), Sub(q, t.v2));
            if (Dot(c0, t.n) >= 0 && Dot(c1, t.n) >= 0 && Dot(c2, t.n) >= 0)
            {
                out = Mad(p0, d, s);
                return true;
            }
        }
    }
    // The edges as lines, keeping contacts within the edge, then the corners.
    const P3 corners[3] = {t.v0, t.v1, t.v2};
    for (int i = 0; i < 3; ++i)
    {
        P3 a = corners[i];
        P3 e = Sub(corners[(i + 1) % 3], a);
        P3 w = Sub(p0, a);
        float ee = Dot(e, e);
        float ed = Dot(e, d);
        float ew = Dot(e, w);
        float s = best;
        if (SmallerRoot(ee * Dot(d, d) - ed * ed, 2 * (ee * Dot(d, w) - ed * ew), ee * (Dot(w, w) - r * r) - ew * ew,
                        s))
        {
            float along = ew + s * ed;
            if (along >= 0 && along <= ee)
            {
                best = s;
                hit = true;
            }
        }
        if (SmallerRoot(Dot(d, d), 2 * Dot(d, w), Dot(w, w) - r * r, best))
            hit = true;
    }
    if (hit)
        out = Mad(p0, d, best);
    return hit;
}

struct Paths
{
    std::vector<Vec3> from, to;
};

// Face, edge, corner and miss paths against the unit triangle. Paths that meet its first edge
// are left out: that contact prints to the console.
const Paths& SweptPaths()
{
    static const Paths paths = [] {
        Paths p;
        const float list[][6] = {{0.25f, 0.25f, 2, 0.25f, 0.25f, -2}, {0.7f, 0.7f, 2, 0.7f, 0.7f, -2},
                                 {-0.3f, 0.5f, 2, -0.3f, 0.5f, -2},   {1.4f, 0.3f, 2, -2.6f, 0.7f, -2},
                                 {-0.2f, -0.2f, 2, -0.2f, -0.2f, -2}, {1.2f, -0.2f, 2, 1.2f, -0.2f, -2},
                                 {1.2f, 1.2f, 2, 1.2f, 1.2f, -2},     {0.5f, 1.2f, 2, 0.5f, -2.8f, -2},
                                 {0.5f, 0.3f, 2, 0.5f, -0.3f, -2},    {-0.49f, -0.49f, 2, 2.34f, 2.34f, -2}};
        for (const auto& l : list)
        {
            p.from.emplace_back(l[0], l[1], l[2]);
            p.to.emplace_back(l[3], l[4], l[5]);
        }
        return p;
    }();
    return paths;
}

Triangle EngineUnit()
{
    return Triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
}

PlainTriangle PlainUnit()
{
    return MakePlain({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
}

P3 Bare(const Vec3& v)
{
    return {v.x, v.y, v.z};
}

void TriangleSegment(benchmark::State& state)
{
    Triangle tri = EngineUnit();
    const Paths& paths = SweptPaths();
    Vec3 out;
    for (auto _ : state)
        for (size_t i = 0; i < paths.from.size(); ++i)
            benchmark::DoNotOptimize(tri.IntersectsLine(paths.from[i], paths.to[i], out, 0));
    state.SetItemsProcessed(state.iterations() * paths.from.size());
}
BENCHMARK(TriangleSegment);

void PlainSegment(benchmark::State& state)
{
    PlainTriangle tri = PlainUnit();
    const Paths& paths = SweptPaths();
    P3 out;
    for (auto _ : state)
        for (size_t i = 0; i < paths.from.size(); ++i)
            benchmark::DoNotOptimize(PlainSegment(tri, Bare(paths.from[i]), Bare(paths.to[i]), out));
    state.SetItemsProcessed(state.iterations() * paths.from.size());
}
BENCHMARK(PlainSegment);

void TriangleSweptSphere(benchmark::State& state)
{
    Triangle tri = EngineUnit();
    const Paths& paths = SweptPaths();
    Vec3 out;
    for (auto _ : state)
        for (size_t i = 0; i < paths.from.size(); ++i)
            benchmark::DoNotOptimize(tri.IntersectsLine(paths.from[i], paths.to[i], out, 0.5f));
    state.SetItemsProcessed(state.iterations() * paths.from.size());
}
BENCHMARK(TriangleSweptSphere);

void PlainSweptSphere(benchmark::State& state)
{
    PlainTriangle tri = PlainUnit();
    const Paths& paths = SweptPaths();
    P3 out;
    for (auto _ : state)
        for (size_t i = 0; i < paths.from.size(); ++i)
            benchmark::DoNotOptimize(PlainSweptSphere(tri, Bare(paths.from[i]), Bare(paths.to[i]), 0.5f, out));
    state.SetItemsProcessed(state.iterations() * paths.from.size());
}
BENCHMARK(PlainSweptSphere);

} // namespace
} // namespace Tandrevel
