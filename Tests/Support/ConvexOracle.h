#pragma once

#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace Tandrevel
{

// Plain answers about convex solids, worked out from their half-spaces or corners without the
// engine's hull code, for the brush tests to check the engine against.

// A half-space n.p + d <= 0 in double precision, n unit.
struct HalfSpace
{
    double n[3];
    double d;

    double Distance(const Vec3& p) const { return n[0] * p.x + n[1] * p.y + n[2] * p.z + d; }
};

// A convex solid drawn as the intersection of random half-spaces around the origin, with its
// vertices found by brute force over plane triples and its faces (corner lists, counter-clockwise
// from outside) by sorting each plane's vertices by angle.
struct RandomSolid
{
    std::vector<HalfSpace> planes;
    std::vector<Vec3> vertices;
    std::vector<std::vector<int32_t>> faces;

    bool Contains(const Vec3& p, double margin = 0.0) const
    {
        for (const HalfSpace& h : planes)
            if (h.Distance(p) > margin)
                return false;
        return true;
    }

    // The smallest distance from the point to any plane of the solid's boundary.
    double BoundaryDistance(const Vec3& p) const
    {
        double best = 1e30;
        for (const HalfSpace& h : planes)
            best = std::min(best, std::fabs(h.Distance(p)));
        return best;
    }

    // 4 to 40 half-spaces at distances 0.5 to 1.5 from the origin; a draw whose intersection is
    // unbounded (it reaches the far box) or degenerate is drawn again.
    static RandomSolid Draw(std::mt19937& random, int32_t minplanes = 4, int32_t maxplanes = 40)
    {
        std::uniform_int_distribution<int32_t> count(minplanes, maxplanes);
        std::normal_distribution<double> gauss;
        std::uniform_real_distribution<double> distance(0.5, 1.5);
        for (;;)
        {
            RandomSolid solid;
            const int32_t n = count(random);
            for (int32_t i = 0; i < n; ++i)
            {
                double v[3] = {gauss(random), gauss(random), gauss(random)};
                const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                solid.planes.push_back({{v[0] / l, v[1] / l, v[2] / l}, -distance(random)});
            }
            if (solid.Solve())
                return solid;
        }
    }

private:
    static constexpr double Far = 100.0;
    static constexpr double OnPlane = 1e-6;

    bool Solve()
    {
        std::vector<HalfSpace> all = planes;
        for (int32_t axis = 0; axis < 3; ++axis)
            for (double sign : {-1.0, 1.0})
            {
                HalfSpace h{{0, 0, 0}, -Far};
                h.n[axis] = sign;
                all.push_back(h);
            }
        const size_t count = all.size();
        std::vector<std::vector<double>> points;
        for (size_t i = 0; i < count; ++i)
            for (size_t j = i + 1; j < count; ++j)
                for (size_t k = j + 1; k < count; ++k)
                {
                    double p[3];
                    if (!Meet(all[i], all[j], all[k], p))
                        continue;
                    bool inside = true;
                    for (const HalfSpace& h : all)
                        if (h.n[0] * p[0] + h.n[1] * p[1] + h.n[2] * p[2] + h.d > OnPlane)
                        {
                            inside = false;
                            break;
                        }
                    if (!inside)
                        continue;
                    bool known = false;
                    for (const auto& q : points)
                        if (std::fabs(q[0] - p[0]) + std::fabs(q[1] - p[1]) + std::fabs(q[2] - p[2]) < 1e-7)
                            known = true;
                    if (known)
                        continue;
                    if (std::fabs(p[0]) > Far / 2 || std::fabs(p[1]) > Far / 2 || std::fabs(p[2]) > Far / 2)
                        return false;
                    points.push_back({p[0], p[1], p[2]});
                }
        for (const auto& p : points)
            vertices.emplace_back(float(p[0]), float(p[1]), float(p[2]));
        std::vector<HalfSpace> used;
        for (const HalfSpace& h : planes)
        {
            std::vector<int32_t> on;
            for (size_t v = 0; v < points.size(); ++v)
                if (std::fabs(h.n[0] * points[v][0] + h.n[1] * points[v][1] + h.n[2] * points[v][2] + h.d) < 1e-6)
                    on.push_back(int32_t(v));
            if (on.size() < 3)
                continue;
            // Sorted counter-clockwise seen from outside (along the normal).
            double c[3] = {0, 0, 0};
            for (int32_t v : on)
                for (int a = 0; a < 3; ++a)
                    c[a] += points[v][a] / double(on.size());
            double u[3], w[3];
            Basis(h.n, u, w);
            std::sort(on.begin(), on.end(),
                      [&](int32_t a, int32_t b)
                      {
                          return Angle(points[a], c, u, w) < Angle(points[b], c, u, w);
                      });
            faces.push_back(on);
            used.push_back(h);
        }
        // A vertex where more than three planes meet makes faces that share only it; such draws
        // are rare and drawn again.
        for (const auto& p : points)
        {
            int32_t meeting = 0;
            for (const HalfSpace& h : used)
                if (std::fabs(h.n[0] * p[0] + h.n[1] * p[1] + h.n[2] * p[2] + h.d) < 1e-6)
                    ++meeting;
            if (meeting != 3)
                return false;
        }
        return faces.size() >= 4;
    }

    static bool Meet(const HalfSpace& a, const HalfSpace& b, const HalfSpace& c, double* out)
    {
        const double* n1 = a.n;
        const double* n2 = b.n;
        const double* n3 = c.n;
        double n23[3] = {n2[1] * n3[2] - n2[2] * n3[1], n2[2] * n3[0] - n2[0] * n3[2], n2[0] * n3[1] - n2[1] * n3[0]};
        const double det = n1[0] * n23[0] + n1[1] * n23[1] + n1[2] * n23[2];
        if (std::fabs(det) < 1e-9)
            return false;
        double n31[3] = {n3[1] * n1[2] - n3[2] * n1[1], n3[2] * n1[0] - n3[0] * n1[2], n3[0] * n1[1] - n3[1] * n1[0]};
        double n12[3] = {n1[1] * n2[2] - n1[2] * n2[1], n1[2] * n2[0] - n1[0] * n2[2], n1[0] * n2[1] - n1[1] * n2[0]};
        for (int i = 0; i < 3; ++i)
            out[i] = -(a.d * n23[i] + b.d * n31[i] + c.d * n12[i]) / det;
        return true;
    }

    static void Basis(const double* n, double* u, double* w)
    {
        const double t[3] = {std::fabs(n[0]) < 0.9 ? 1.0 : 0.0, std::fabs(n[0]) < 0.9 ? 0.0 : 1.0, 0.0};
        u[0] = n[1] * t[2] - n[2] * t[1];
        u[1] = n[2] * t[0] - n[0] * t[2];
        u[2] = n[0] * t[1] - n[1] * t[0];
        const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (int i = 0; i < 3; ++i)
            u[i] /= l;
        w[0] = n[1] * u[2] - n[2] * u[1];
        w[1] = n[2] * u[0] - n[0] * u[2];
        w[2] = n[0] * u[1] - n[1] * u[0];
    }

    static double Angle(const std::vector<double>& p, const double* c, const double* u, const double* w)
    {
        double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        return std::atan2(d[0] * w[0] + d[1] * w[1] + d[2] * w[2], d[0] * u[0] + d[1] * u[1] + d[2] * u[2]);
    }
};

// A brush built from the solid's corners and faces through the editing calls.
inline Brush* BrushFromSolid(const RandomSolid& solid)
{
    Brush* brush = Brush::Create();
    for (const Vec3& v : solid.vertices)
        brush->AddVertex(v);
    for (const auto& corners : solid.faces)
    {
        Face* face = brush->AddFace();
        for (int32_t corner : corners)
            face->AddVertex(corner);
    }
    brush->Build();
    return brush;
}

// The volume of a closed hull by the divergence theorem over its faces' fans.
inline double HullVolume(ConvexHull* hull)
{
    double volume = 0;
    for (Face* face : hull->faces)
        for (size_t i = 2; i < face->corners.size(); ++i)
        {
            const Vec3& a = hull->vertices[face->corners[0]];
            const Vec3& b = hull->vertices[face->corners[i - 1]];
            const Vec3& c = hull->vertices[face->corners[i]];
            volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                       double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                       double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                      6.0;
        }
    return volume;
}

// V - E + F of the hull, and whether every edge has two faces.
inline int32_t EulerCharacteristic(ConvexHull* hull)
{
    return hull->CountVertices() - int32_t(hull->edges.size()) + hull->CountFaces();
}

} // namespace Tandrevel
