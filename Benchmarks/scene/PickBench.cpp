// World picks among 10,000 models beside a brute-force loop over all their triangles and beside a
// Bullet collision world of the same meshes with its closest ray test and convex sweep.
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int ModelCount = 10000;
constexpr int SegmentCount = 1000;

using Tri = std::array<Vec3, 3>;

// 10,000 boxes and spheres placed, turned and scaled by seed over a 1024-unit world, their
// triangles in world space for the plain loop, and 1,000 seeded segments of up to 100 units.
struct PickScene
{
    World* world = nullptr;
    std::vector<Model*> models;
    std::vector<Tri> triangles;
    std::vector<std::pair<Vec3, Vec3>> segments;

    PickScene()
    {
        new TestGraphicsDriver;
        world = World::Create();
        Math::SeedRandom(3);
        for (int i = 0; i < ModelCount; ++i)
        {
            Model* model = i % 2 ? Model::Sphere(12) : Model::Box();
            model->SetPosition(Math::Random(-510, 510), Math::Random(-20, 20), Math::Random(-510, 510));
            model->SetRotation(Math::Random(-180, 180), Math::Random(-180, 180), Math::Random(-180, 180));
            model->SetScale(Math::Random(1, 8), Math::Random(1, 8), Math::Random(1, 8));
            models.push_back(model);
            const Mat4 m = model->GetMatrix(true);
            Surface* surface = model->GetSurface(0);
            for (int32_t t = 0; t < surface->CountTriangles(); ++t)
            {
                Tri tri;
                for (int c = 0; c < 3; ++c)
                {
                    const Vec3 p = surface->GetVertexPosition(surface->GetTriangleVertex(t, c));
                    tri[c] = m.rows[0].xyz() * p.x + m.rows[1].xyz() * p.y + m.rows[2].xyz() * p.z +
                             m.rows[3].xyz();
                }
                triangles.push_back(tri);
            }
        }
        world->FlushPendingOctree();
        for (int i = 0; i < SegmentCount; ++i)
        {
            const Vec3 a(Math::Random(-500, 500), Math::Random(-20, 20), Math::Random(-500, 500));
            const Vec3 d(Math::Random(-1, 1), Math::Random(-0.2f, 0.2f), Math::Random(-1, 1));
            segments.emplace_back(a, a + d.Normalize() * Math::Random(10, 100));
        }
    }
};

PickScene& ThePickScene()
{
    static PickScene scene;
    return scene;
}

// The brute-force loops test every triangle for every segment, about 1.5 million each: beside
// them the picks take only the first segments, as many as the loop covers in about a second.
constexpr int BruteForceRaySegments = 50;
constexpr int BruteForceSweepSegments = 5;

// The segments among the first `count` that the world's picks hit.
int WorldHits(float radius, int count)
{
    PickScene& scene = ThePickScene();
    PickInfo info;
    int hits = 0;
    for (int i = 0; i < count; ++i)
        hits += scene.world->Pick(scene.segments[size_t(i)].first, scene.segments[size_t(i)].second, info,
                                  radius, true);
    return hits;
}

// Both sides of a pick pair hit the same segments, some of them when they take all 1,000, or the
// benchmark is refused: a pick that misses the scene skips the work. Of the first segments the
// brute-force pairs take, few hit anything (none of the first five sweeps).
bool SameHits(benchmark::State& state, int engine, int other, int count)
{
    state.counters["hits"] = double(engine);
    if (engine == other && (engine > 0 || count < SegmentCount))
        return true;
    state.SkipWithError(("the world's picks hit " + std::to_string(engine) + " segments, the other side's " +
                         std::to_string(other))
                            .c_str());
    return false;
}

// The picks along the first `count` segments (all of them by default), which hit as many as the
// other side's (other, given radius and count) do.
void WorldPick(benchmark::State& state, float radius, int (*other)(float, int), int count = SegmentCount)
{
    int hits = 0;
    for (auto _ : state)
    {
        hits = WorldHits(radius, count);
        benchmark::DoNotOptimize(hits);
    }
    SameHits(state, hits, other(radius, count), count);
    state.SetItemsProcessed(state.iterations() * count);
}

// The nearest crossing of a segment with a triangle from either side, as a fraction.
bool RayTriangle(const Vec3& p, const Vec3& d, const Tri& t, float& best)
{
    const Vec3 e1 = t[1] - t[0], e2 = t[2] - t[0];
    const Vec3 q = d.Cross(e2);
    const float det = e1.Dot(q);
    if (std::fabs(det) < 1e-12f)
        return false;
    const float inv = 1 / det;
    const Vec3 s = p - t[0];
    const float u = s.Dot(q) * inv;
    if (u < 0 || u > 1)
        return false;
    const Vec3 r = s.Cross(e1);
    const float v = d.Dot(r) * inv;
    if (v < 0 || u + v > 1)
        return false;
    const float f = e2.Dot(r) * inv;
    if (f < 0 || f >= best)
        return false;
    best = f;
    return true;
}

// The first touch of a sphere moving p + f d with a point, from outside.
void SpherePoint(const Vec3& m, const Vec3& d, float r, float& best)
{
    const float a = d.Dot(d), b = m.Dot(d), c = m.Dot(m) - r * r;
    const float disc = b * b - a * c;
    if (c < 0 || b >= 0 || disc < 0)
        return;
    const float f = (-b - std::sqrt(disc)) / a;
    if (f < best)
        best = f;
}

// The first touch of a sphere with a triangle: its face moved r towards the start, then its
// edges and corners.
void SphereTriangle(const Vec3& p, const Vec3& d, const Tri& t, float r, float& best)
{
    Vec3 n = (t[1] - t[0]).Cross(t[2] - t[0]);
    const float length = n.Length();
    if (length == 0)
        return;
    n = n * (1 / length);
    const float h = (p - t[0]).Dot(n), dn = d.Dot(n);
    const float side = h >= 0 ? 1.0f : -1.0f;
    if (dn * side < 0 && h * side >= r)
    {
        const float f = (side * r - h) / dn;
        const Vec3 q = p + d * f - n * (side * r);
        bool inside = f < best;
        for (int i = 0; i < 3 && inside; ++i)
            inside = (t[(i + 1) % 3] - t[i]).Cross(q - t[i]).Dot(n) >= 0;
        if (inside && f <= 1)
            best = f;
    }
    for (int i = 0; i < 3; ++i)
    {
        SpherePoint(p - t[i], d, r, best);
        const Vec3 e = (t[(i + 1) % 3] - t[i]);
        const float el = e.Length();
        const Vec3 u = e * (1 / el);
        const Vec3 m = p - t[i];
        const Vec3 across = m - u * m.Dot(u), dacross = d - u * d.Dot(u);
        float f = best;
        SpherePoint(across, dacross, r, f);
        if (f < best)
        {
            const float along = (m + d * f).Dot(u);
            if (along >= 0 && along <= el)
                best = f;
        }
    }
}

// The segments among the first `count` that every triangle tested for each finds a crossing of.
int BruteForceHits(float radius, int count)
{
    PickScene& scene = ThePickScene();
    int hits = 0;
    for (size_t i = 0; i < size_t(count); ++i)
    {
        const auto& [p0, p1] = scene.segments[i];
        const Vec3 d = p1 - p0;
        float best = 1.0f + 1e-6f;
        for (const Tri& t : scene.triangles)
            if (radius == 0)
                RayTriangle(p0, d, t, best);
            else
                SphereTriangle(p0, d, t, radius, best);
        hits += best <= 1;
    }
    return hits;
}

// One brute-force pass takes about a second: the world's picks are compared with the first one
// of the program.
int FirstBruteForceHits(float radius, int count)
{
    static const int rays = BruteForceHits(0, BruteForceRaySegments);
    static const int sweeps = BruteForceHits(0.5f, BruteForceSweepSegments);
    return radius == 0 && count == BruteForceRaySegments        ? rays
           : radius == 0.5f && count == BruteForceSweepSegments ? sweeps
                                                                : BruteForceHits(radius, count);
}

void BruteForce(benchmark::State& state, float radius)
{
    const int count = int(state.range(0));
    int hits = 0;
    for (auto _ : state)
    {
        hits = BruteForceHits(radius, count);
        benchmark::DoNotOptimize(hits);
    }
    SameHits(state, WorldHits(radius, count), hits, count);
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}

void BM_WorldPick_Ray(benchmark::State& state)
{
    WorldPick(state, 0, FirstBruteForceHits, int(state.range(0)));
}
BENCHMARK(BM_WorldPick_Ray)->Arg(BruteForceRaySegments)->Unit(benchmark::kMillisecond);

void BM_WorldPick_Sweep(benchmark::State& state)
{
    WorldPick(state, 0.5f, FirstBruteForceHits, int(state.range(0)));
}
BENCHMARK(BM_WorldPick_Sweep)->Arg(BruteForceSweepSegments)->Unit(benchmark::kMillisecond);

void BM_WorldPick_BruteForceRay(benchmark::State& state)
{
    BruteForce(state, 0);
}
BENCHMARK(BM_WorldPick_BruteForceRay)->Arg(BruteForceRaySegments)->Unit(benchmark::kMillisecond);

void BM_WorldPick_BruteForceSweep(benchmark::State& state)
{
    BruteForce(state, 0.5f);
}
BENCHMARK(BM_WorldPick_BruteForceSweep)->Arg(BruteForceSweepSegments)->Unit(benchmark::kMillisecond);

// A Bullet collision world of the same meshes: one triangle-mesh shape per kind, scaled per model.
struct BulletScene
{
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<int>> indices;
    std::vector<std::unique_ptr<btTriangleIndexVertexArray>> arrays;
    std::vector<std::unique_ptr<btBvhTriangleMeshShape>> meshes;
    std::vector<std::unique_ptr<btScaledBvhTriangleMeshShape>> scaled;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};
    btSphereShape sphere{0.5f};

    BulletScene()
    {
        PickScene& scene = ThePickScene();
        for (int kind = 0; kind < 2; ++kind)
        {
            Surface* surface = scene.models[kind]->GetSurface(0);
            std::vector<float> v;
            for (int32_t i = 0; i < surface->CountVertices(); ++i)
            {
                const Vec3 p = surface->GetVertexPosition(i);
                v.insert(v.end(), {p.x, p.y, p.z});
            }
            std::vector<int> order;
            for (int32_t t = 0; t < surface->CountTriangles(); ++t)
                for (int c = 0; c < 3; ++c)
                    order.push_back(surface->GetTriangleVertex(t, c));
            vertices.push_back(std::move(v));
            indices.push_back(std::move(order));
        }
        for (int kind = 0; kind < 2; ++kind)
        {
            arrays.push_back(std::make_unique<btTriangleIndexVertexArray>(
                int(indices[kind].size() / 3), indices[kind].data(), 3 * int(sizeof(int)),
                int(vertices[kind].size() / 3), vertices[kind].data(), 3 * int(sizeof(float))));
            meshes.push_back(std::make_unique<btBvhTriangleMeshShape>(arrays.back().get(), true, true));
        }
        for (size_t i = 0; i < scene.models.size(); ++i)
        {
            // Models alternate between the box (kind 0) and the sphere.
            const Mat4 m = scene.models[i]->GetMatrix(true);
            const Vec3 s = m.GetScale();
            scaled.push_back(std::make_unique<btScaledBvhTriangleMeshShape>(meshes[i % 2].get(),
                                                                            btVector3(s.x, s.y, s.z)));
            btMatrix3x3 basis;
            for (int r = 0; r < 3; ++r)
            {
                const Vec3 axis = m.rows[r].xyz() * (1 / (&s.x)[r]);
                // The engine's rows are the images of the axes; Bullet's basis holds them as columns.
                for (int c = 0; c < 3; ++c)
                    basis[c][r] = axis[c];
            }
            auto object = std::make_unique<btCollisionObject>();
            object->setCollisionShape(scaled.back().get());
            object->setWorldTransform(btTransform(basis, btVector3(m.rows[3].x, m.rows[3].y, m.rows[3].z)));
            world.addCollisionObject(object.get());
            objects.push_back(std::move(object));
        }
        world.updateAabbs();
    }
    ~BulletScene()
    {
        for (auto& object : objects)
            world.removeCollisionObject(object.get());
    }
};

BulletScene& TheBulletScene()
{
    static BulletScene scene;
    return scene;
}

// The segments Bullet's world hits: its rays, or its sweeps of the sphere for a radius.
int BulletHits(float radius, int)
{
    BulletScene& bullet = TheBulletScene();
    int hits = 0;
    for (const auto& [p0, p1] : ThePickScene().segments)
    {
        const btVector3 a(p0.x, p0.y, p0.z), b(p1.x, p1.y, p1.z);
        if (radius > 0)
        {
            btCollisionWorld::ClosestConvexResultCallback result(a, b);
            bullet.world.convexSweepTest(&bullet.sphere, btTransform(btMatrix3x3::getIdentity(), a),
                                         btTransform(btMatrix3x3::getIdentity(), b), result);
            hits += result.hasHit();
        }
        else
        {
            btCollisionWorld::ClosestRayResultCallback result(a, b);
            bullet.world.rayTest(a, b, result);
            hits += result.hasHit();
        }
    }
    return hits;
}

// The same picks again, each paired with the Bullet world (one baseline per name).
void BM_WorldPick_RayAsBullet(benchmark::State& state)
{
    WorldPick(state, 0, BulletHits);
}
BENCHMARK(BM_WorldPick_RayAsBullet)->Unit(benchmark::kMillisecond);

void BM_WorldPick_SweepAsBullet(benchmark::State& state)
{
    WorldPick(state, 0.5f, BulletHits);
}
BENCHMARK(BM_WorldPick_SweepAsBullet)->Unit(benchmark::kMillisecond);

void BulletPicks(benchmark::State& state, float radius)
{
    int hits = 0;
    for (auto _ : state)
    {
        hits = BulletHits(radius, SegmentCount);
        benchmark::DoNotOptimize(hits);
    }
    SameHits(state, WorldHits(radius, SegmentCount), hits, SegmentCount);
    state.SetItemsProcessed(state.iterations() * SegmentCount);
}

void BM_WorldPick_BulletRay(benchmark::State& state)
{
    BulletPicks(state, 0);
}
BENCHMARK(BM_WorldPick_BulletRay)->Unit(benchmark::kMillisecond);

void BM_WorldPick_BulletSweep(benchmark::State& state)
{
    BulletPicks(state, 0.5f);
}
BENCHMARK(BM_WorldPick_BulletSweep)->Unit(benchmark::kMillisecond);

} // namespace
