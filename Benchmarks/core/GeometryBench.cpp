// Boxes, planes and space conversions side by side with the same work done in GLM, to show
// what the engine's value types (object headers, double reciprocals, the exact rounding the
// text forms rely on) cost on the paths that culling and entity movement walk every frame.
#include "core/AABB.h"
#include "core/Plane.h"
#include "core/Transform.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include <cmath>
#include <vector>

namespace Tandrevel
{
namespace
{

// Number of entries in Points(). The boxes, the planes and the GLM copies are all built by walking
// that list, so an engine case and its GLM partner do the same number of steps per round.
constexpr size_t Count = 256;

Mat4 Space(const Vec3& position, const Vec3& angles, const Vec3& scale)
{
    Mat4 m;
    m.MakeTransform(position, Quat(angles), scale);
    return m;
}

// Built on the first call and kept for the rest of the run. The scale is the same on all three
// axes, which GlmNormalToWorld relies on.
const Mat4& Source()
{
    static const Mat4 m = Space(Vec3(10, -4, 25), Vec3(20, 130, -15), Vec3(1.5f, 1.5f, 1.5f));
    return m;
}

// The scale differs per axis, so undoing this matrix takes a real inverse; transposing the
// rotation part would not be enough.
const Mat4& Destination()
{
    static const Mat4 m = Space(Vec3(-3, 8, 1), Vec3(-40, 75, 5), Vec3(0.5f, 2, 1));
    return m;
}

// The engine's rows are GLM's columns: p.x * row0 + p.y * row1 + p.z * row2 + row3 is m * p.
glm::mat4 ToGlm(const Mat4& m)
{
    // No start value is needed, because the loop below writes all four columns.
    glm::mat4 g;
    for (int i = 0; i < 4; ++i)
        g[i] = glm::vec4(m.rows[i].x, m.rows[i].y, m.rows[i].z, m.rows[i].w);
    return g;
}

const std::vector<Vec3>& Points()
{
    static const std::vector<Vec3> points = []
    {
        std::vector<Vec3> out;
        // A fixed seed gives the same points on every run, so timings can be compared. It runs
        // inside the static's initializer, so the generator is reseeded here only on the first
        // call to Points().
        Math::SeedRandom(7);
        for (size_t i = 0; i < Count; ++i)
            out.emplace_back(Math::Random(-50, 50), Math::Random(-50, 50), Math::Random(-50, 50));
        return out;
    }();
    return points;
}

// Copied from Points() rather than drawn again, so index i names the same point on both sides.
const std::vector<glm::vec3>& GlmPoints()
{
    static const std::vector<glm::vec3> points = []
    {
        std::vector<glm::vec3> out;
        for (const Vec3& p : Points())
            out.emplace_back(p.x, p.y, p.z);
        return out;
    }();
    return points;
}

// Each point is the min corner and the added size is always positive, so min stays below max on
// every axis. For p = (10, -20, 5) the size is (1 + 2, 2, 0.5 + 0.5) = (3, 2, 1) and max is (13,
// -18, 6).
const std::vector<AABB>& Boxes()
{
    static const std::vector<AABB> boxes = []
    {
        std::vector<AABB> out;
        for (const Vec3& p : Points())
            out.emplace_back(p, p + Vec3(1 + std::fabs(p.y) * 0.1f, 2, 0.5f + std::fabs(p.x) * 0.05f));
        return out;
    }();
    return boxes;
}

struct GlmBox
{
    glm::vec3 min, max;
};

const std::vector<GlmBox>& GlmBoxes()
{
    static const std::vector<GlmBox> boxes = []
    {
        std::vector<GlmBox> out;
        for (const AABB& b : Boxes())
            out.push_back({glm::vec3(b.min.x, b.min.y, b.min.z), glm::vec3(b.max.x, b.max.y, b.max.z)});
        return out;
    }();
    return boxes;
}

// Pairs each halved point with a unit normal made from the same coordinates in rotated order, so
// the normal does not simply point along the position.
const std::vector<Plane>& Planes()
{
    static const std::vector<Plane> planes = []
    {
        std::vector<Plane> out;
        for (const Vec3& p : Points())
            out.emplace_back(p * 0.5f, Vec3(p.z, p.x, p.y).Normalize());
        return out;
    }();
    return planes;
}

// Holds the normal in xyz and the offset in w, read from the finished Plane objects so that both
// sides test the same coefficients.
const std::vector<glm::vec4>& GlmPlanes()
{
    static const std::vector<glm::vec4> planes = []
    {
        std::vector<glm::vec4> out;
        for (const Plane& p : Planes())
            out.emplace_back(p.a, p.b, p.c, p.d);
        return out;
    }();
    return planes;
}

// Every case keeps its matrices in locals, as a caller would, and lets the benchmark see the
// destination's address each round so that no side can hoist the inverse out of its loop.

// Point conversions: into world space, and from one space into another.

void TransformPointToWorld(benchmark::State& state)
{
    Mat4 source = Source();
    Mat4 world;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&world);
        for (const Vec3& p : Points())
            benchmark::DoNotOptimize(Transform::Point(p, source, world));
    }
}
BENCHMARK(TransformPointToWorld);

void GlmPointToWorld(benchmark::State& state)
{
    glm::mat4 source = ToGlm(Source());
    // The argument 1 fills the diagonal and so makes an identity matrix. The loop still inverts it
    // for each point, since this side has no shortcut for a destination that is world space.
    glm::mat4 world(1);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&world);
        for (const glm::vec3& p : GlmPoints())
            benchmark::DoNotOptimize(glm::vec3(glm::affineInverse(world) * (source * glm::vec4(p, 1))));
    }
}
BENCHMARK(GlmPointToWorld);

void TransformPointBetweenSpaces(benchmark::State& state)
{
    Mat4 source = Source();
    Mat4 destination = Destination();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&destination);
        for (const Vec3& p : Points())
            benchmark::DoNotOptimize(Transform::Point(p, source, destination));
    }
}
BENCHMARK(TransformPointBetweenSpaces);

void GlmPointBetweenSpaces(benchmark::State& state)
{
    glm::mat4 source = ToGlm(Source());
    // affineInverse expects a matrix without projection, which holds here because Destination() is
    // built from a position, a rotation and a scale alone.
    glm::mat4 destination = ToGlm(Destination());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&destination);
        for (const glm::vec3& p : GlmPoints())
            benchmark::DoNotOptimize(glm::vec3(glm::affineInverse(destination) * (source * glm::vec4(p, 1))));
    }
}
BENCHMARK(GlmPointBetweenSpaces);

// Directions and normals into world space: the identity destination is skipped.

void TransformVectorToWorld(benchmark::State& state)
{
    Mat4 source = Source();
    Mat4 world;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&world);
        for (const Vec3& v : Points())
            benchmark::DoNotOptimize(Transform::Vector(v, source, world));
    }
}
BENCHMARK(TransformVectorToWorld);

void GlmVectorToWorld(benchmark::State& state)
{
    // Cutting down to 3x3 drops the translation, so directions are turned and scaled but not
    // moved. There is no destination matrix, as world space needs no inverse.
    glm::mat3 source(ToGlm(Source()));
    for (auto _ : state)
        for (const glm::vec3& v : GlmPoints())
            benchmark::DoNotOptimize(source * v);
}
BENCHMARK(GlmVectorToWorld);

void TransformNormalToWorld(benchmark::State& state)
{
    Mat4 source = Source();
    Mat4 world;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&world);
        for (const Vec3& v : Points())
            benchmark::DoNotOptimize(Transform::Normal(v, source, world));
    }
}
BENCHMARK(TransformNormalToWorld);

void GlmNormalToWorld(benchmark::State& state)
{
    glm::mat3 source(ToGlm(Source()));
    for (auto _ : state)
        for (const glm::vec3& v : GlmPoints())
        {
            // The plain matrix is enough for normals here because the source scale is uniform: t
            // comes out 1.5 times as long as v, and dividing by its length removes that. A scale
            // differing per axis would need the inverse transpose.
            glm::vec3 t = source * v;
            benchmark::DoNotOptimize(t / glm::length(t));
        }
}
BENCHMARK(GlmNormalToWorld);

// Boxes into another space: the eight corners, or the cube of the fast form.

void TransformAABBExact(benchmark::State& state)
{
    Mat4 source = Source();
    Mat4 destination = Destination();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&destination);
        for (const AABB& box : Boxes())
            benchmark::DoNotOptimize(Transform::AABB(box, source, destination, true));
    }
}
BENCHMARK(TransformAABBExact);

void GlmAABBExact(benchmark::State& state)
{
    glm::mat4 source = ToGlm(Source());
    glm::mat4 destination = ToGlm(Destination());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&destination);
        for (const GlmBox& box : GlmBoxes())
        {
            // Taken once per box and shared by its eight corners.
            glm::mat4 inverse = glm::affineInverse(destination);
            GlmBox out;
            // The bits of i pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. With i = 5
            // that is max.x, min.y, max.z.
            for (int i = 0; i < 8; ++i)
            {
                glm::vec3 corner(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                 i & 4 ? box.max.z : box.min.z);
                glm::vec3 p(inverse * (source * glm::vec4(corner, 1)));
                // The first corner sets both bounds, as out holds no value before that. Starting
                // from zero instead would stretch every box to include the origin.
                out.min = i == 0 ? p : glm::min(out.min, p);
                out.max = i == 0 ? p : glm::max(out.max, p);
            }
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(GlmAABBExact);

void TransformAABBFast(benchmark::State& state)
{
    Mat4 source = Source();
    Mat4 destination = Destination();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&destination);
        for (const AABB& box : Boxes())
            benchmark::DoNotOptimize(Transform::AABB(box, source, destination, false));
    }
}
BENCHMARK(TransformAABBFast);

void GlmAABBFast(benchmark::State& state)
{
    glm::mat4 source = ToGlm(Source());
    glm::mat4 destination = ToGlm(Destination());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&destination);
        for (const GlmBox& box : GlmBoxes())
        {
            glm::mat4 inverse = glm::affineInverse(destination);
            glm::vec3 center = (box.min + box.max) * 0.5f;
            // A column is where the matrix sends a unit axis, so its length is the scale along
            // that axis, here 1.5 for all three.
            glm::vec3 scale(glm::length(glm::vec3(source[0])), glm::length(glm::vec3(source[1])),
                            glm::length(glm::vec3(source[2])));
            // Radius of a sphere around the scaled box, half its diagonal. A box of size (3, 2, 1)
            // scaled by 1.5 gives the length of (2.25, 1.5, 0.75), about 2.81. Rotation cannot
            // push a corner outside it.
            float r = glm::length(scale * (box.max - box.min) * 0.5f);
            glm::vec3 c(inverse * (source * glm::vec4(center, 1)));
            // GLM indexes by column, so transposing makes t[0] to t[2] the rows of the inverse.
            glm::mat3 t = glm::transpose(glm::mat3(inverse));
            // An offset of length r moves a result axis by at most r times the length of that row,
            // so the longest row bounds all three axes. Destination scales of 0.5, 2 and 1 give
            // row lengths 2, 0.5 and 1, hence a reach of 2. The resulting cube encloses the box
            // but is usually looser than the eight-corner form.
            float reach = glm::max(glm::length(t[0]), glm::max(glm::length(t[1]), glm::length(t[2])));
            benchmark::DoNotOptimize(GlmBox{c - r * reach, c + r * reach});
        }
    }
}
BENCHMARK(GlmAABBFast);

// Culling: signed plane distances and boxes classified against planes.

void PlaneDistanceToPoint(benchmark::State& state)
{
    Plane plane = Planes()[3];
    for (auto _ : state)
        for (const Vec3& p : Points())
            benchmark::DoNotOptimize(plane.DistanceToPoint(p));
}
BENCHMARK(PlaneDistanceToPoint);

void GlmPlaneDistance(benchmark::State& state)
{
    // Has to be the same index as in PlaneDistanceToPoint, so that both cases measure against one
    // plane.
    glm::vec4 plane = GlmPlanes()[3];
    for (auto _ : state)
        for (const glm::vec3& p : GlmPoints())
            benchmark::DoNotOptimize(glm::dot(glm::vec3(plane), p) + plane.w);
}
BENCHMARK(GlmPlaneDistance);

void AABBIntersectsPlane(benchmark::State& state)
{
    Plane plane = Planes()[3];
    for (auto _ : state)
        for (const AABB& box : Boxes())
            benchmark::DoNotOptimize(box.IntersectsPlane(plane));
}
BENCHMARK(AABBIntersectsPlane);

void GlmBoxAgainstPlane(benchmark::State& state)
{
    glm::vec4 plane = GlmPlanes()[3];
    for (auto _ : state)
        for (const GlmBox& box : GlmBoxes())
        {
            bool front = false;
            bool back = false;
            int side = 0;
            // Distances of 2, 0.5 and -1 end the loop at the third corner, since one corner on
            // each side already settles the answer. The cost per box therefore depends on where it
            // lies.
            for (int i = 0; i < 8; ++i)
            {
                glm::vec3 corner(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                 i & 4 ? box.max.z : box.min.z);
                float d = glm::dot(glm::vec3(plane), corner) + plane.w;
                // A corner exactly on the plane sets neither flag, so a box that only touches the
                // plane still counts as being on one side.
                front = front || d > 0;
                back = back || d < 0;
                if (front && back)
                    break;
            }
            // Gives 1 for in front, -1 for behind and 0 for a box that straddles the plane or lies
            // wholly in it.
            if (!(front && back))
                side = front ? 1 : back ? -1 : 0;
            benchmark::DoNotOptimize(side);
        }
}
BENCHMARK(GlmBoxAgainstPlane);

} // namespace
} // namespace Tandrevel
