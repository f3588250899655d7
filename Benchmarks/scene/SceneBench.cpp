/*
 * Times engine work on 100,000 roots (box queries, the visible walk, per-entity culling, moves,
 * world updates), mostly beside plain code doing the same job. One scene, built on first use,
 * serves all the benchmarks, so moved positions and added hooks stay for whatever runs later. The
 * query and culling benchmarks first count what engine and plain code find and refuse to run when
 * the counts disagree. Their timed loops then add up a count, which keeps the work alive and is
 * reported as an average per iteration.
 */
#include "TestGraphicsDriver.h"

#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Math.h"
#include "core/Plane.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "scene/OctreeNode.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// BM_MoveRootsAndFlush indexes the roots up to 9999 * 10 = 99990, so a count below 99991 would
// take it past the end.
constexpr int RootCount = 100000;

// A perspective camera of 90 degrees along its Z axis that draws nothing. Beside the engine's
// culling it keeps the view volume as six plain planes for the loops it is measured against.
class BenchCamera : public Camera
{
public:
    void Render(Entity*) override {}
    void DrawBox(const AABB&, int32_t) override {}
    void DrawBackground() override {}
    void SetGrid(float, int32_t) override {}
    // Rejects a box only when it lies wholly behind one plane, so a box near a corner of the
    // volume can pass while outside it. Reads what Prepare stored, which must therefore run first.
    bool PlainViewIntersects(const AABB& box) const
    {
        for (int i = 0; i < 6; ++i)
        {
            const Vec3& n = normals[i];
            // The corner farthest along the inward normal: if even this one is behind the plane,
            // the whole box is. For n = (-1, 0, 1) it takes min.x and max.z; y may be either, as
            // it adds nothing.
            Vec3 corner(n.x > 0 ? box.max.x : box.min.x, n.y > 0 ? box.max.y : box.min.y,
                        n.z > 0 ? box.max.z : box.min.z);
            if ((corner - eye).Dot(n) + offsets[i] < 0)
                return false;
        }
        return true;
    }
    // The view volume's planes for the camera where it stands.
    void Prepare()
    {
        // Row 3 of the matrix holds the position and rows 0 to 2 the axes, normalized so that a
        // scale cannot tilt the side planes. This is a snapshot: a camera moved later needs
        // another call.
        eye = mat.rows[3].xyz();
        Vec3 f = mat.rows[2].xyz().Normalize();
        Vec3 r = mat.rows[0].xyz().Normalize();
        Vec3 u = mat.rows[1].xyz().Normalize();
        // Inward normals. At 90 degrees a point at depth z and side offset x is inside when z - x
        // and z + x are both at least 0, which is f - r and f + r. These normals are not of unit
        // length, which is harmless as only the sign is tested. Another field of view would need
        // other planes.
        const Vec3 planes[6] = {f - r, f + r, f - u, f + u, f, -f};
        for (int i = 0; i < 6; ++i)
            normals[i] = planes[i];
        // The four side planes pass through the eye, and the corner is taken relative to the eye,
        // so they need no offset.
        offsets[0] = offsets[1] = offsets[2] = offsets[3] = 0;
        // Near and far: a corner at depth z passes when z - range.x >= 0 and range.y - z >= 0.
        offsets[4] = -range.x;
        offsets[5] = range.y;
    }

private:
    Vec3 eye;
    Vec3 normals[6];
    float offsets[6] = {};
};

// 100,000 pivot roots spread over the x-z extent of a 1024-unit world near the ground, as a map
// places them, with mixed pick radii and view ranges.
struct Scene
{
    World* world = nullptr;
    BenchCamera* camera = nullptr;
    std::vector<Entity*> roots;

    Scene()
    {
        // The scene needs no graphics interface.
        new TestGraphicsDriver;
        world = World::Create();
        // A fixed seed gives the same layout on each run, so that timings can be compared.
        Math::SeedRandom(1);
        roots.reserve(RootCount);
        for (int i = 0; i < RootCount; ++i)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(Math::Random(-510, 510), Math::Random(0, 4), Math::Random(-510, 510));
            pivot->SetPickMode(Entity::SpherePick);
            pivot->SetPickRadius(Math::Random(0.25f, 4.0f));
            // The cast gives 0 to 3, and the remainder folds a draw of exactly 4.0 back to 0. The
            // value 4, which LoopVisible exempts from its distance test, is thus not handed out.
            pivot->SetViewRange(static_cast<int32_t>(Math::Random(0, 4)) % 4);
            // LoopVisible skips roots whose count is not above 0, and a bare pivot has nothing to
            // render.
            pivot->renderablecount = 1;
            roots.push_back(pivot);
        }
        world->FlushPendingOctree();
        camera = new BenchCamera;
        camera->SetPosition(0, 2, -400);
        // The plain loops have no occlusion test, so the engine must not make one either.
        camera->SetOcclusionCullingMode(false);
        // Must follow SetPosition, since it copies the eye from the matrix.
        camera->Prepare();
        // Settles anything the camera left pending, so that the first timed walk does not pay for
        // it.
        world->FlushPendingOctree();
    }
};

// The static is built on the first call, which the benchmarks make before their timed loops, so
// construction is not measured.
Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// Deterministic query boxes of the given side, over the world's x-z extent.
std::vector<AABB> Boxes(float side)
{
    // Reseeding here makes the boxes depend on the side alone, so the octree and loop benchmarks
    // get the same 256 in the same order.
    Math::SeedRandom(7);
    std::vector<AABB> boxes;
    for (int i = 0; i < 256; ++i)
    {
        // Keeps the box inside the extent: for a side of 128 the centre lies between -448 and 448.
        float x = Math::Random(-512 + side / 2, 512 - side / 2);
        float z = Math::Random(-512 + side / 2, 512 - side / 2);
        // From -10 to 20 the box spans the heights 0 to 4 where roots are placed, leaving x and z
        // to decide.
        boxes.emplace_back(x - side / 2, -10, z - side / 2, x + side / 2, 20, z + side / 2);
    }
    return boxes;
}

// Side of a box covering 1/1000 and 1/64 of the 1024 by 1024 extent.
const float SmallSide = 1024.0f / std::sqrt(1000.0f);
// 128 * 128 = 16384 is 1/64 of 1024 * 1024, so a large box covers roughly 1,600 root centres. The
// small side is about 32.4, for about 100.
const float LargeSide = 1024.0f / 8.0f;

// The extra pointer must lead to an int64_t. The plain loops call this too, so both sides do the
// same work for a hit.
void Count(Entity*, void* extra)
{
    ++*static_cast<int64_t*>(extra);
}

// Both sides find the same entities (found by the engine, by plain code), some of them, or the
// benchmark is refused: a walk that stops short skips the work. The engine's boxes are rounded
// outward and its view test is its own, so the counts may differ by those at the edges, well
// under 1%.
bool SameFound(benchmark::State& state, int64_t engine, int64_t plain)
{
    // Integer form of "differs by less than 1%": 1000 against 991 passes (900 < 1000), 1000
    // against 990 does not (1000 < 1000). Two zero counts are refused as well, since they would
    // prove nothing.
    if (engine > 0 && plain > 0 && std::abs(engine - plain) * 100 < std::max(engine, plain))
        return true;
    state.SkipWithError(
        ("the engine finds " + std::to_string(engine) + " entities, the plain code " + std::to_string(plain))
            .c_str());
    return false;
}

// The entities one pass over the boxes finds through the octree, or by testing every root.
int64_t OctreeFinds(const std::vector<AABB>& boxes)
{
    int64_t found = 0;
    for (const AABB& box : boxes)
        TheScene().world->ForEachEntityInAABBDo(box, &Count, &found);
    return found;
}

// Brute force over 256 * 100,000 = 25.6 million pairs, run before the timed loop and outside its
// measurement.
int64_t LoopFinds(const std::vector<AABB>& boxes)
{
    int64_t found = 0;
    for (const AABB& box : boxes)
        for (Entity* entity : TheScene().roots)
            if (entity->GetAABB(Entity::RecursiveAABB).IntersectsAABB(box, 0))
                Count(entity, &found);
    return found;
}

// One iteration is one query, cycling through the boxes. The "found" average depends on which
// boxes the iterations reached, so it can differ slightly from the loop's figure when the
// iteration counts differ.
void BoxQueryOctree(benchmark::State& state, float side)
{
    Scene& scene = TheScene();
    std::vector<AABB> boxes = Boxes(side);
    if (!SameFound(state, OctreeFinds(boxes), LoopFinds(boxes)))
        return;
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state)
    {
        scene.world->ForEachEntityInAABBDo(boxes[i++ % boxes.size()], &Count, &found);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// Repeats the body of LoopFinds for a single box, so that an iteration matches one octree query.
void BoxQueryLoop(benchmark::State& state, float side)
{
    Scene& scene = TheScene();
    std::vector<AABB> boxes = Boxes(side);
    if (!SameFound(state, OctreeFinds(boxes), LoopFinds(boxes)))
        return;
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state)
    {
        const AABB& box = boxes[i++ % boxes.size()];
        for (Entity* entity : scene.roots)
            if (entity->GetAABB(Entity::RecursiveAABB).IntersectsAABB(box, 0))
                Count(entity, &found);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_BoxQuerySmall_Octree(benchmark::State& state)
{
    BoxQueryOctree(state, SmallSide);
}
void BM_BoxQuerySmall_Loop(benchmark::State& state)
{
    BoxQueryLoop(state, SmallSide);
}
void BM_BoxQueryLarge_Octree(benchmark::State& state)
{
    BoxQueryOctree(state, LargeSide);
}
void BM_BoxQueryLarge_Loop(benchmark::State& state)
{
    BoxQueryLoop(state, LargeSide);
}
// Benchmarks run in registration order by default, so these queries see the roots before the later
// ones move them or add hooks.
BENCHMARK(BM_BoxQuerySmall_Octree);
BENCHMARK(BM_BoxQuerySmall_Loop);
BENCHMARK(BM_BoxQueryLarge_Octree);
BENCHMARK(BM_BoxQueryLarge_Loop);

void CountVisible(Camera*, Entity*, void* extra)
{
    ++*static_cast<int64_t*>(extra);
}

// The entities one visible walk finds through the octree.
int64_t OctreeVisible()
{
    int64_t found = 0;
    TheScene().world->ForEachVisibleEntityDo(TheScene().camera, &CountVisible, &found);
    return found;
}

// The same per-entity tests without the tree: view volume, view-range distance, hidden,
// renderable count.
int64_t LoopVisible()
{
    // Sorts each root into a distance band r, from 0 (nearest) to 4 (beyond the camera's range),
    // and drops it when its own view range is smaller than the band.
    Scene& scene = TheScene();
    BenchCamera* camera = scene.camera;
    World* world = scene.world;
    int64_t found = 0;
    Vec3 eye = camera->GetPosition(true);
    for (Entity* entity : scene.roots)
    {
        const AABB& box = entity->GetAABB(Entity::RecursiveAABB);
        float d = box.DistanceToPoint(eye);
        // Each closer limit overwrites the last, so the checks must go from far to near. A root
        // with view range 1 stays for r of 0 or 1, that is, within viewdistances[1].
        int32_t r = 4;
        if (d < camera->range.y)
            r = 3;
        if (d < world->viewdistances[2])
            r = 2;
        if (d < world->viewdistances[1])
            r = 1;
        if (d < world->viewdistances[0])
            r = 0;
        if (entity->viewrange < r && entity->viewrange != 4)
            continue;
        // The six-plane test comes last, so roots dropped by the cheaper checks never reach it.
        if (entity->renderablecount > 0 && !entity->Hidden() && camera->PlainViewIntersects(box))
            CountVisible(camera, entity, &found);
    }
    return found;
}

void BM_VisibleWalk_Octree(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!SameFound(state, OctreeVisible(), LoopVisible()))
        return;
    int64_t found = 0;
    // The check above has already walked the tree, so the count restarts here to cover the timed
    // walks alone.
    scene.camera->nodesvisited = 0;
    for (auto _ : state)
    {
        scene.world->ForEachVisibleEntityDo(scene.camera, &CountVisible, &found);
        benchmark::DoNotOptimize(found);
    }
    state.counters["visits"] =
        static_cast<double>(scene.camera->nodesvisited) / static_cast<double>(state.iterations());
    // Measured after the loop, so that sizing the tree adds nothing to the timing.
    size_t nodes = 0;
    size_t bytes = 0;
    scene.world->octree->Measure(nodes, bytes);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_VisibleWalk_Octree);

void BM_VisibleWalk_Loop(benchmark::State& state)
{
    if (!SameFound(state, OctreeVisible(), LoopVisible()))
        return;
    int64_t found = 0;
    for (auto _ : state)
    {
        // LoopVisible returns the count of one walk, so the sum divided by the iterations is again
        // one walk's count.
        found += LoopVisible();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VisibleWalk_Loop);

// The roots the camera's culling keeps, the test the visible walk makes entity by entity.
int64_t CameraKeeps()
{
    Scene& scene = TheScene();
    int64_t found = 0;
    for (Entity* entity : scene.roots)
        if (!scene.camera->CullsEntity(entity))
            ++found;
    // Each pass puts the camera's test count back to zero, so that it does not build up over the
    // iterations.
    scene.camera->cullingtests = 0;
    return found;
}

// The same tests by plain code on the frustum's six planes, kept as arrays: the bounding sphere
// against each plane, the box corner nearest the inside against each, then the view-range
// distance from the camera to the sphere's centre.
struct PlainPlanes
{
    // Copies of the engine's own frustum planes, whose normals point outward: a positive result
    // means outside, the reverse of BenchCamera's planes. They are fixed at construction and do
    // not follow the camera.
    float a[6], b[6], c[6], d[6];
    float ex, ey, ez, far;
    float distances[3];

    PlainPlanes()
    {
        Scene& scene = TheScene();
        BenchCamera* camera = scene.camera;
        for (int i = 0; i < 6; ++i)
        {
            const Plane& plane = camera->frustum->faces[size_t(i)]->plane;
            a[i] = plane.a;
            b[i] = plane.b;
            c[i] = plane.c;
            d[i] = plane.d;
        }
        const Vec3 eye = camera->GetPosition(true);
        ex = eye.x, ey = eye.y, ez = eye.z;
        far = camera->range.y;
        for (int i = 0; i < 3; ++i)
            distances[i] = scene.world->viewdistances[i];
    }

    // Reads the stored box directly instead of asking GetAABB for it, so the box must already be
    // up to date.
    bool Visible(const Entity* entity) const
    {
        const AABB& box = entity->recursiveaabb;
        const float cx = box.center.x, cy = box.center.y, cz = box.center.z, radius = box.radius;
        // The sphere is wholly outside when its centre is farther out than its radius: with radius
        // 2, a centre 3 units out is dropped and one 1 unit out goes on to the box test.
        for (int i = 0; i < 6; ++i)
            if (a[i] * cx + b[i] * cy + c[i] * cz + d[i] > radius)
                return false;
        for (int i = 0; i < 6; ++i)
        {
            // The corner deepest inside takes the minimum where the outward normal is positive; if
            // even that one is outside, no part of the box is inside.
            const float x = a[i] > 0 ? box.min.x : box.max.x;
            const float y = b[i] > 0 ? box.min.y : box.max.y;
            const float z = c[i] > 0 ? box.min.z : box.max.z;
            if (a[i] * x + b[i] * y + c[i] * z + d[i] > 0)
                return false;
        }
        const float dx = cx - ex, dy = cy - ey, dz = cz - ez;
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        const int32_t range = entity->viewrange;
        // Only this range allows for the radius, keeping a root whose sphere still reaches the far
        // limit. The nearer ranges compare the centre alone.
        if (range == Entity::MaxViewRange)
            return distance <= far + radius;
        // The bounds checks stand before the look-up because distances has just three entries;
        // values outside 0 to 2 count as visible.
        return range == Entity::InfiniteViewRange || range < 0 || range >= 3 || distance <= distances[range];
    }

    int64_t Keeps() const
    {
        int64_t found = 0;
        for (const Entity* entity : TheScene().roots)
            if (Visible(entity))
                ++found;
        return found;
    }
};

void BM_CullsEntity(benchmark::State& state)
{
    if (!SameFound(state, CameraKeeps(), PlainPlanes().Keeps()))
        return;
    int64_t found = 0;
    for (auto _ : state)
    {
        found += CameraKeeps();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CullsEntity)->Unit(benchmark::kMicrosecond);

void BM_CullsEntity_PlainPlanes(benchmark::State& state)
{
    if (!SameFound(state, CameraKeeps(), PlainPlanes().Keeps()))
        return;
    // Built once outside the loop, so only the tests are timed and not the copying of the planes.
    const PlainPlanes planes;
    int64_t found = 0;
    for (auto _ : state)
    {
        found += planes.Keeps();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CullsEntity_PlainPlanes)->Unit(benchmark::kMicrosecond);

// Moves every tenth root and flushes inside the timed loop, so the cost of bringing the octree up
// to date is part of the result.
void BM_MoveRootsAndFlush(benchmark::State& state)
{
    Scene& scene = TheScene();
    float step = 0.5f;
    for (auto _ : state)
    {
        for (int i = 0; i < 10000; ++i)
        {
            Entity* entity = scene.roots[static_cast<size_t>(i) * 10];
            Vec3 p = entity->GetPosition();
            entity->SetPosition(p.x + step, p.y, p.z);
        }
        scene.world->FlushPendingOctree();
        // Alternating the direction keeps the roots from drifting: they end about where they
        // began, or one step off after an odd number of iterations.
        step = -step;
    }
}
BENCHMARK(BM_MoveRootsAndFlush)->Unit(benchmark::kMillisecond);

void BM_SetPosition_Entities(benchmark::State& state)
{
    Scene& scene = TheScene();
    float step = 0.25f;
    for (auto _ : state)
    {
        for (Entity* entity : scene.roots)
        {
            const Vec3& p = entity->position;
            entity->SetPosition(p.x + step, p.y, p.z);
        }
        step = -step;
    }
    // Flushed after the loop, so the tree update stays out of this timing and later benchmarks
    // start with a settled octree.
    scene.world->FlushPendingOctree();
}
BENCHMARK(BM_SetPosition_Entities)->Unit(benchmark::kMillisecond);

// Builds and stores the same matrices from the same values.
void BM_SetPosition_PlainMatrices(benchmark::State& state)
{
    Scene& scene = TheScene();
    std::vector<Vec3> positions;
    std::vector<Quat> rotations;
    std::vector<Vec3> scales;
    // Works on copies, so the scene's own roots stay where they are.
    for (Entity* entity : scene.roots)
    {
        positions.push_back(entity->position);
        rotations.push_back(entity->quaternion);
        scales.push_back(entity->scale);
    }
    std::vector<Mat4> matrices(positions.size());
    float step = 0.25f;
    for (auto _ : state)
    {
        for (size_t i = 0; i < positions.size(); ++i)
        {
            positions[i].x += step;
            matrices[i].MakeTransform(positions[i], rotations[i], scales[i]);
        }
        // Exposes the matrices to the optimizer as used; otherwise the stores could be dropped, as
        // nothing reads them.
        benchmark::DoNotOptimize(matrices.data());
        step = -step;
    }
}
BENCHMARK(BM_SetPosition_PlainMatrices)->Unit(benchmark::kMillisecond);

// Shared by both update benchmarks and not reset, so a check must compare against an earlier
// reading.
int64_t hookcalls = 0;

void UpdateHook(Object*)
{
    ++hookcalls;
}

void BM_UpdateWorld_Walk(benchmark::State& state)
{
    Scene& scene = TheScene();
    // The library may call this function several times to settle the iteration count. Without the
    // check each call would add another hook, and the total below would no longer match.
    for (Entity* entity : scene.roots)
        if (!entity->hooks)
            entity->AddHook(Entity::UpdateWorldHook, reinterpret_cast<void*>(&UpdateHook));
    // Ten iterations over 100,000 roots must raise the count by exactly 1,000,000.
    const int64_t before = hookcalls;
    for (auto _ : state)
    {
        scene.world->Update();
        benchmark::DoNotOptimize(hookcalls);
    }
    // The walk called every root's hook, as the plain loop calls it.
    if (hookcalls - before != state.iterations() * int64_t(scene.roots.size()))
        state.SkipWithError("the walk did not call every root's hook");
}
BENCHMARK(BM_UpdateWorld_Walk)->Unit(benchmark::kMillisecond);

void BM_UpdateWorld_PlainLoop(benchmark::State& state)
{
    Scene& scene = TheScene();
    // The volatile pointer is read again for each root, which forces a real indirect call.
    // Otherwise the compiler could inline the hook and reduce the loop to one addition.
    void (*volatile hook)(Object*) = &UpdateHook;
    for (auto _ : state)
    {
        for (Entity* entity : scene.roots)
            hook(entity);
        benchmark::DoNotOptimize(hookcalls);
    }
}
BENCHMARK(BM_UpdateWorld_PlainLoop)->Unit(benchmark::kMillisecond);

} // namespace
