// Brush drawing, picking, slicing, shapes and smoothing beside plain code doing the same work:
// instance records appended to vectors, brute-force segment clipping against the same planes,
// polygon clipping whose halves are built through the same calls, a Bullet hull of the same
// points given to a body in a world, and per-vertex normal sums over the same faces.
#include "../SameWork.h"
#include "MapLoadLoop.h"
#include "PlainRecords.h"
#include "SceneWriter.h"
#include "TempFolder.h"
#include "TestCamera.h"
#include "TestGraphicsDriver.h"

#include "assets/Material.h"
#include "core/Math.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "graphics/Batch.h"
#include "platform/System.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <LinearMath/btConvexHullComputer.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t SegmentCount = 10000;
constexpr int32_t CylinderCount = 1000;

void UseTestDriver()
{
    System::SetPrintMode(false);
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    (void)driver;
}

// Segments from outside a sphere of radius 3 to points near the origin, the same every run.
std::vector<std::array<Vec3, 2>> Segments()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::array<Vec3, 2>> segments;
    for (int32_t i = 0; i < SegmentCount; ++i)
    {
        Vec3 from(unit(random), unit(random), unit(random));
        from = from.Normalize() * 3.0f;
        segments.push_back({from, Vec3(unit(random), unit(random), unit(random)) * 0.5f});
    }
    return segments;
}

// A 24-sided cylinder: 26 faces, the closest entry wanted.
Brush* PickTarget()
{
    UseTestDriver();
    return Brush::Cylinder(2, 2, 2, 24);
}

// The segments one pass of the brush's picks hits.
int32_t BrushHits(Brush* brush, const std::vector<std::array<Vec3, 2>>& segments)
{
    int32_t hits = 0;
    for (const auto& segment : segments)
    {
        PickInfo pick;
        hits += brush->Pick(segment[0], segment[1], pick, 0.0f, true) ? 1 : 0;
    }
    return hits;
}

// The brush's face planes, as plain arrays.
std::vector<std::array<float, 4>> Planes(Brush* brush)
{
    std::vector<std::array<float, 4>> planes;
    for (Face* face : brush->hull->faces)
        planes.push_back({face->plane.a, face->plane.b, face->plane.c, face->plane.d});
    return planes;
}

// The segments one pass of plain clipping against the planes hits, with the last hit's record:
// the entry point and the entry face's normal.
int32_t ClipHits(const std::vector<std::array<float, 4>>& planes,
                 const std::vector<std::array<Vec3, 2>>& segments, Vec3& position, Vec3& normal)
{
    int32_t hits = 0;
    for (const auto& segment : segments)
    {
        const Vec3& a = segment[0];
        const Vec3 d = segment[1] - a;
        float enter = 0.0f, leave = 1.0f;
        int32_t entry = -1;
        for (size_t i = 0; i < planes.size() && enter <= leave; ++i)
        {
            const auto& p = planes[i];
            const float start = p[0] * a.x + p[1] * a.y + p[2] * a.z + p[3];
            const float step = p[0] * d.x + p[1] * d.y + p[2] * d.z;
            if (step == 0.0f)
            {
                if (start > 0.0f)
                    leave = -1.0f;
                continue;
            }
            const float t = -start / step;
            if (step < 0.0f && t > enter)
            {
                enter = t;
                entry = int32_t(i);
            }
            else if (step > 0.0f && t < leave)
                leave = t;
        }
        if (entry >= 0 && enter <= leave)
        {
            const auto& p = planes[size_t(entry)];
            position = a + d * enter;
            normal = Vec3(p[0], p[1], p[2]);
            ++hits;
        }
    }
    return hits;
}

// Both sides hit the same segments: a pick that misses the brush skips the work.
bool SameHits(benchmark::State& state)
{
    Brush* brush = PickTarget();
    const auto segments = Segments();
    Vec3 position, normal;
    const int32_t engine = BrushHits(brush, segments),
                  plain = ClipHits(Planes(brush), segments, position, normal);
    brush->Release();
    return SameWork(state, engine, plain, "segments hit");
}

void BrushPick(benchmark::State& state)
{
    if (!SameHits(state))
        return;
    Brush* brush = PickTarget();
    const auto segments = Segments();
    for (auto _ : state)
        benchmark::DoNotOptimize(BrushHits(brush, segments));
    brush->Release();
}
BENCHMARK(BrushPick)->Unit(benchmark::kMillisecond);

void PlainClipPick(benchmark::State& state)
{
    if (!SameHits(state))
        return;
    Brush* brush = PickTarget();
    const std::vector<std::array<float, 4>> planes = Planes(brush);
    brush->Release();
    const auto segments = Segments();
    Vec3 position, normal;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ClipHits(planes, segments, position, normal));
        benchmark::DoNotOptimize(position);
        benchmark::DoNotOptimize(normal);
    }
}
BENCHMARK(PlainClipPick)->Unit(benchmark::kMillisecond);

// Cuts of a 64-sided cylinder, a little off its middle.
void BrushSlice(benchmark::State& state)
{
    UseTestDriver();
    Brush* cylinder = Brush::Cylinder(2, 2, 2, 64);
    for (auto _ : state)
    {
        Brush* halves[2] = {Brush::Create(), Brush::Create()};
        Plane plane(0.3f, 0.9f, 0.1f, -0.1f);
        const bool cut = cylinder->Slice(&plane, halves[0], halves[1], 0.001f, nullptr);
        // Both halves are built, as the plain side builds them, or the benchmark is refused.
        const bool built = cut && !halves[0]->hull->faces.empty() && !halves[1]->hull->faces.empty();
        for (Brush* half : halves)
            half->Release();
        if (!built)
        {
            state.SkipWithError("the slice made no two halves");
            break;
        }
    }
    cylinder->Release();
}
BENCHMARK(BrushSlice)->Unit(benchmark::kMicrosecond);

// The same cut by plain polygon clipping on arrays; each half is then built through the same calls
// (vertices, faces, corners, Build).
void PlainPolygonSlice(benchmark::State& state)
{
    UseTestDriver();
    Brush* cylinder = Brush::Cylinder(2, 2, 2, 64);
    std::vector<Vec3> vertices = cylinder->hull->vertices;
    std::vector<std::vector<int32_t>> faces;
    for (Face* face : cylinder->hull->faces)
        faces.push_back(face->corners);
    cylinder->Release();
    const float plane[4] = {0.3f, 0.9f, 0.1f, -0.1f};
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    for (auto _ : state)
    {
        for (float sign : {1.0f, -1.0f})
        {
            std::vector<Vec3> points;
            std::vector<std::vector<int32_t>> polygons;
            std::vector<int32_t> cap;
            auto add = [&](const Vec3& p)
            {
                for (size_t i = 0; i < points.size(); ++i)
                    if ((points[i] - p).Length() < 0.001f)
                        return int32_t(i);
                points.push_back(p);
                return int32_t(points.size() - 1);
            };
            auto distance = [&](const Vec3& p)
            { return sign * (plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3]) / length; };
            for (const auto& face : faces)
            {
                std::vector<int32_t> kept;
                for (size_t m = 0; m < face.size(); ++m)
                {
                    const Vec3& c = vertices[face[m]];
                    const Vec3& e = vertices[face[m == 0 ? face.size() - 1 : m - 1]];
                    const float dc = distance(c), de = distance(e);
                    if ((dc < 0) != (de < 0))
                    {
                        const int32_t x = add(e + (c - e) * (de / (de - dc)));
                        kept.push_back(x);
                        cap.push_back(x);
                    }
                    if (dc < 0)
                        kept.push_back(add(c));
                }
                if (kept.size() > 2)
                    polygons.push_back(kept);
            }
            // The cap's corners by angle around their centre, in the plane.
            Vec3 centre;
            for (int32_t i : cap)
                centre = centre + points[i] / float(cap.size());
            const Vec3 n = Vec3(plane[0], plane[1], plane[2]).Normalize();
            const Vec3 u = n.Cross(Vec3(0, 0, 1)).Normalize(), w = n.Cross(u);
            std::sort(cap.begin(), cap.end(),
                      [&](int32_t a, int32_t b)
                      {
                          const Vec3 da = points[a] - centre, db = points[b] - centre;
                          return std::atan2(da.Dot(w), da.Dot(u)) < std::atan2(db.Dot(w), db.Dot(u));
                      });
            cap.erase(std::unique(cap.begin(), cap.end()), cap.end());
            polygons.push_back(cap);
            Brush* half = Brush::Create();
            for (const Vec3& p : points)
                half->AddVertex(p);
            for (const auto& polygon : polygons)
            {
                Face* face = half->AddFace();
                for (int32_t corner : polygon)
                    face->AddVertex(corner);
            }
            half->Build();
            const bool built = !half->hull->faces.empty();
            half->Release();
            if (!built)
                state.SkipWithError("the plain slice made no two halves");
        }
    }
}
BENCHMARK(PlainPolygonSlice)->Unit(benchmark::kMicrosecond);

// Smoothing of cylinders standing in a row in a world, touching their neighbours.
struct CylinderRow
{
    World* world = nullptr;
    std::vector<Brush*> cylinders;

    CylinderRow()
    {
        UseTestDriver();
        world = World::Create();
        for (int32_t i = 0; i < CylinderCount; ++i)
        {
            Brush* cylinder = Brush::Cylinder(2, 2, 2, 16);
            cylinder->SetPosition(float(i % 32) * 2, 0, float(i / 32) * 2);
            cylinders.push_back(cylinder);
        }
    }

    ~CylinderRow()
    {
        for (Brush* cylinder : cylinders)
            cylinder->Release();
        world->Release();
        World::SetCurrent(nullptr);
    }
};

void BrushUpdateNormals(benchmark::State& state)
{
    CylinderRow row;
    for (auto _ : state)
        for (Brush* cylinder : row.cylinders)
            cylinder->UpdateNormals();
}
BENCHMARK(BrushUpdateNormals)->Unit(benchmark::kMillisecond);

// The same sums on arrays, with the work every call of the engine's has to do: the brushes whose
// bounds, grown by 0.1, meet the cylinder's (through a grid of the bounds made beforehand, as the
// world's octree is); their vertices moved into the cylinder's space, those that may lie within
// 0.01 of a corner kept, with the faces around them and those faces' normals carried as planes;
// then per face corner, the normals of the same brush's faces around the vertex and of the kept
// neighbour faces near it that share its groups and lie within the angle, written into the same
// surfaces.
void PlainVertexNormalSums(benchmark::State& state)
{
    CylinderRow row;
    struct Solid
    {
        Mat4 matrix;
        Vec3 low, high;
        std::vector<Vec3> vertices;
        std::vector<std::vector<int32_t>> faces;
        std::vector<Vec3> normals;
        std::vector<int32_t> groups;
        std::vector<Face*> targets;
    };
    std::vector<Solid> solids;
    for (Brush* cylinder : row.cylinders)
    {
        Solid solid;
        solid.matrix = cylinder->mat;
        solid.low = cylinder->globalaabb.min;
        solid.high = cylinder->globalaabb.max;
        solid.vertices = cylinder->hull->vertices;
        for (Face* face : cylinder->hull->faces)
        {
            solid.faces.push_back(face->corners);
            solid.normals.push_back(face->plane.GetNormal());
            solid.groups.push_back(face->smoothinggroups);
            solid.targets.push_back(face);
        }
        solids.push_back(std::move(solid));
    }
    // The solids by grid cell of their bounds' low corner; a solid is smaller than a cell.
    constexpr float Cell = 4.0f;
    auto key = [](float x, float z) { return (int64_t(std::floor(x / Cell)) << 32) ^ int64_t(uint32_t(std::floor(z / Cell))); };
    std::unordered_map<int64_t, std::vector<int32_t>> grid;
    for (size_t i = 0; i < solids.size(); ++i)
        grid[key(solids[i].low.x, solids[i].low.z)].push_back(int32_t(i));
    std::vector<int32_t> starts, around, found;
    struct Near
    {
        Vec3 position;
        std::vector<std::pair<Vec3, int32_t>> faces;
    };
    std::vector<Near> near;
    std::vector<Vec3> moved;
    for (auto _ : state)
        for (const Solid& solid : solids)
        {
            // The faces of each vertex, in face order.
            starts.assign(solid.vertices.size() + 1, 0);
            for (const auto& corners : solid.faces)
                for (int32_t corner : corners)
                    ++starts[size_t(corner) + 1];
            for (size_t v = 0; v < solid.vertices.size(); ++v)
                starts[v + 1] += starts[v];
            around.resize(size_t(starts.back()));
            std::vector<int32_t> filled(starts.begin(), starts.end() - 1);
            for (size_t f = 0; f < solid.faces.size(); ++f)
                for (int32_t corner : solid.faces[f])
                    around[size_t(filled[size_t(corner)]++)] = int32_t(f);
            // The neighbours.
            const Vec3 low = solid.low - Vec3(0.1f), high = solid.high + Vec3(0.1f);
            found.clear();
            for (float x = std::floor((low.x - Cell) / Cell) * Cell; x <= high.x; x += Cell)
                for (float z = std::floor((low.z - Cell) / Cell) * Cell; z <= high.z; z += Cell)
                {
                    auto cell = grid.find(key(x + Cell / 2, z + Cell / 2));
                    if (cell == grid.end())
                        continue;
                    for (int32_t k : cell->second)
                    {
                        const Solid& other = solids[size_t(k)];
                        if (&other != &solid && other.low.x <= high.x && other.high.x >= low.x && other.low.y <= high.y &&
                            other.high.y >= low.y && other.low.z <= high.z && other.high.z >= low.z)
                            found.push_back(k);
                    }
                }
            // Their vertices near the corners, with the faces around them.
            Vec3 cornerlow = solid.vertices[0], cornerhigh = solid.vertices[0];
            for (const Vec3& v : solid.vertices)
            {
                cornerlow = Math::Min(cornerlow, v);
                cornerhigh = Math::Max(cornerhigh, v);
            }
            cornerlow = cornerlow - Vec3(0.02f);
            cornerhigh = cornerhigh + Vec3(0.02f);
            const Mat4 inverse = solid.matrix.Inverse();
            near.clear();
            for (int32_t k : found)
            {
                const Solid& other = solids[size_t(k)];
                moved.clear();
                for (const Vec3& v : other.vertices)
                    moved.push_back(inverse * (other.matrix * v));
                const Mat4 carry = other.matrix.Inverse() * solid.matrix;
                for (size_t j = 0; j < moved.size(); ++j)
                {
                    const Vec3& q = moved[j];
                    if (q.x < cornerlow.x || q.x > cornerhigh.x || q.y < cornerlow.y || q.y > cornerhigh.y ||
                        q.z < cornerlow.z || q.z > cornerhigh.z)
                        continue;
                    Near point{q, {}};
                    for (size_t f = 0; f < other.faces.size(); ++f)
                        if (std::find(other.faces[f].begin(), other.faces[f].end(), int32_t(j)) != other.faces[f].end())
                        {
                            // The plane normal carried by the inverse transpose.
                            const Vec3& m = other.normals[f];
                            const Vec3 n(m.x * carry.rows[0].x + m.y * carry.rows[0].y + m.z * carry.rows[0].z,
                                         m.x * carry.rows[1].x + m.y * carry.rows[1].y + m.z * carry.rows[1].z,
                                         m.x * carry.rows[2].x + m.y * carry.rows[2].y + m.z * carry.rows[2].z);
                            point.faces.emplace_back(n.Normalize(), other.groups[f]);
                        }
                    near.push_back(std::move(point));
                }
            }
            for (size_t f = 0; f < solid.faces.size(); ++f)
            {
                const Vec3& n = solid.normals[f];
                const int32_t groups = solid.groups[f];
                for (size_t c = 0; c < solid.faces[f].size(); ++c)
                {
                    const int32_t vertex = solid.faces[f][c];
                    Vec3 sum = n;
                    if (groups)
                    {
                        for (int32_t k = starts[size_t(vertex)]; k < starts[size_t(vertex) + 1]; ++k)
                        {
                            const size_t g = size_t(around[size_t(k)]);
                            if (g != f && (solid.groups[g] & groups) && solid.normals[g].Dot(n) >= -0.5f)
                                sum = sum + solid.normals[g];
                        }
                        const Vec3& p = solid.vertices[size_t(vertex)];
                        for (const Near& point : near)
                            if ((point.position - p).Length() <= 0.01f)
                                for (const auto& [m, mgroups] : point.faces)
                                    if ((mgroups & groups) && m.Dot(n) >= -0.5f)
                                        sum = sum + m;
                    }
                    const Vec3 unit = sum.Normalize();
                    solid.targets[f]->SetVertexNormal(int32_t(c), unit.x, unit.y, unit.z);
                }
            }
        }
}
BENCHMARK(PlainVertexNormalSums)->Unit(benchmark::kMillisecond);

// Built boxes in a row, each with its top and bottom in a second material: two render surfaces.
constexpr int32_t DrawnBrushes = 1000;

struct BoxRow
{
    World* world = nullptr;
    Material* materials[2] = {};
    std::vector<Brush*> brushes;
    TestCamera* camera = nullptr;

    BoxRow()
    {
        UseTestDriver();
        world = World::Create();
        for (Material*& material : materials)
            material = Material::Create();
        for (int32_t i = 0; i < DrawnBrushes; ++i)
        {
            Brush* brush = Brush::Box(1, 1, 1);
            brush->SetPosition(float(i % 32) * 2, 0, float(i / 32) * 2);
            for (Face* face : brush->hull->faces)
                face->SetMaterial(materials[std::abs(face->plane.b) > 0.5f ? 1 : 0]);
            brushes.push_back(brush);
        }
        camera = TestCamera::Create();
    }

    ~BoxRow()
    {
        camera->Release();
        for (Brush* brush : brushes)
            brush->Release();
        for (Material* material : materials)
            material->Release();
        world->Release();
        World::SetCurrent(nullptr);
    }
};

// A frame's draw of every brush for one camera; the batches are emptied between frames, keeping
// their storage. The first frame groups the faces, before the timing.
void BrushDraw(benchmark::State& state)
{
    BoxRow row;
    for (Brush* brush : row.brushes)
        brush->Draw(row.camera, false, false);
    // Every brush queues a record in each of its two surfaces' batches, as the plain side appends
    // them, or the benchmark is refused.
    int64_t records = 0;
    for (Batch* batch : row.camera->batches)
        records += batch->count;
    row.camera->ClearBatches();
    if (records != 2 * DrawnBrushes)
        state.SkipWithError(
            ("queued " + std::to_string(records) + " of " + std::to_string(2 * DrawnBrushes) + " records")
                .c_str());
    for (auto _ : state)
    {
        for (Brush* brush : row.brushes)
            brush->Draw(row.camera, false, false);
        row.camera->ClearBatches();
    }
}
BENCHMARK(BrushDraw)->Unit(benchmark::kMicrosecond);

// The same records: each brush's matrix with its colour, appended to the list of each of its two
// surfaces.
void PlainBrushRecords(benchmark::State& state)
{
    const std::vector<PlainInstance> instances = PlainInstances(
        DrawnBrushes, [](int32_t i) { return float(i % 32) * 2; }, [](int32_t i) { return float(i / 32) * 2; });
    std::vector<std::vector<float>> records(2);
    for (auto _ : state)
        AppendPlainRecords(instances, records);
}
BENCHMARK(PlainBrushRecords)->Unit(benchmark::kMicrosecond);

// The convex-hull shape of a 24-sided cylinder brush in a world, made again each time.
void BrushBuildShape(benchmark::State& state)
{
    UseTestDriver();
    World* world = World::Create();
    Brush* brush = Brush::Cylinder(2, 2, 2, 24);
    for (auto _ : state)
        benchmark::DoNotOptimize(brush->BuildShape());
    if (!brush->GetShape())
        state.SkipWithError("the brush has no shape");
    brush->Release();
    world->Release();
    World::SetCurrent(nullptr);
}
BENCHMARK(BrushBuildShape)->Unit(benchmark::kMicrosecond);

// The same work in plain Bullet: the hull of the same 48 points, its surface kept exact by
// shrinking it by the collision margin (as the engine's hulls are), given to a static body in a
// world in place of the last one, which is then deleted.
void PlainBulletHull(benchmark::State& state)
{
    UseTestDriver();
    ConvexHull* cylinder = ConvexHull::CreateCylinder(2, 2, 2, 24);
    std::vector<btScalar> points;
    for (const Vec3& v : cylinder->vertices)
        points.insert(points.end(), {v.x, v.y, v.z});
    cylinder->Release();
    const btScalar margin = 0.04f;
    auto hull = [&]()
    {
        btConvexHullComputer computer;
        const btScalar shrink =
            computer.compute(points.data(), 3 * sizeof(btScalar), int(points.size() / 3), margin, 0.25f);
        auto* shape = new btConvexHullShape();
        for (int i = 0; i < computer.vertices.size(); ++i)
            shape->addPoint(computer.vertices[i], false);
        shape->recalcLocalAabb();
        shape->setMargin(shrink > 0 ? shrink : 0.0f);
        return shape;
    };
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    btRigidBody body(0, nullptr, hull());
    world.addRigidBody(&body);
    for (auto _ : state)
    {
        btCollisionShape* old = body.getCollisionShape();
        world.removeRigidBody(&body);
        body.setCollisionShape(hull());
        world.addRigidBody(&body);
        delete old;
        benchmark::DoNotOptimize(body.getCollisionShape());
    }
    world.removeRigidBody(&body);
    delete body.getCollisionShape();
}
BENCHMARK(PlainBulletHull)->Unit(benchmark::kMicrosecond);

// A map of 10,000 static box brushes of side 2 on a grid 5 apart, their faces in three materials.
constexpr int32_t MapBrushes = 10000;

// A material file's name, built by appending: GCC 12 warns (-Wrestrict, wrongly) on the inlined
// insert of "m" + std::to_string(n).
std::string MaterialFile(size_t n)
{
    std::string name = "m";
    name += std::to_string(n);
    name += ".mat";
    return name;
}

struct BrushMap
{
    TempFolder folder;
    SceneWriter writer;

    BrushMap()
    {
        UseTestDriver();
        for (int32_t m = 0; m < 3; ++m)
            folder.Write(MaterialFile(size_t(m)), "blendmode=0\n");
        ConvexHull* box = ConvexHull::CreateBox(2, 2, 2);
        for (int32_t i = 0; i < MapBrushes; ++i)
        {
            SceneWriter::Record record;
            record.classcode = Object::BrushClass;
            record.id = i + 1;
            record.matrix[12] = float(i % 100) * 5 - 250;
            record.matrix[14] = float(i / 100) * 5 - 250;
            for (const Vec3& v : box->vertices)
                record.vertices.push_back({v.x, v.y, v.z});
            for (size_t f = 0; f < box->faces.size(); ++f)
            {
                SceneWriter::Face face;
                face.indices = box->faces[f]->corners;
                face.material = folder.Path(MaterialFile(f % 3));
                record.faces.push_back(face);
            }
            writer.records.push_back(record);
        }
        box->Release();
        writer.Save(folder.Path("brushes.map"));
    }
};

BrushMap& Brushes()
{
    static BrushMap map;
    return map;
}

// Loading merges the brushes into one model per material setting and octree leaf, each with its
// poly-mesh shape; the world is cleared outside the timing.
void BrushMapLoad(benchmark::State& state)
{
    LoadMapRepeatedly(state, Brushes().folder.Path("brushes.map"));
    World::SetCurrent(nullptr);
}
BENCHMARK(BrushMapLoad)->Unit(benchmark::kMillisecond);

// The same records made into the same merged geometry on arrays: world-space corners, face
// planes, world-aligned coordinates on the dominant axes, fans of triangles grouped by material
// and cell of 8 units, then a Bullet triangle mesh of each group.
void PlainBrushMerge(benchmark::State& state)
{
    BrushMap& map = Brushes();
    struct Group
    {
        std::vector<float> positions, normals, coords, triangles;
        std::vector<int32_t> indices;
    };
    for (auto _ : state)
    {
        std::unordered_map<std::string, int32_t> materials;
        std::map<std::tuple<int32_t, int32_t, int32_t, int32_t>, Group> groups;
        std::vector<Vec3> corners;
        for (const SceneWriter::Record& record : map.writer.records)
        {
            const Mat4 matrix(record.matrix.data());
            corners.clear();
            for (const auto& v : record.vertices)
                corners.push_back(matrix * Vec3(v[0], v[1], v[2]));
            const Vec3 at(matrix.rows[3].x, matrix.rows[3].y, matrix.rows[3].z);
            const int32_t cell[3] = {int32_t(std::floor(at.x / 8)), int32_t(std::floor(at.y / 8)),
                                     int32_t(std::floor(at.z / 8))};
            for (const SceneWriter::Face& face : record.faces)
            {
                const int32_t material = materials.emplace(face.material, int32_t(materials.size())).first->second;
                Group& group = groups[{material, cell[0], cell[1], cell[2]}];
                const Vec3& a = corners[size_t(face.indices[0])];
                const Vec3 n = (corners[size_t(face.indices[1])] - a).Cross(corners[size_t(face.indices[2])] - a).Normalize();
                const float ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
                const int32_t u = ax >= ay && ax >= az ? 2 : 0, v = ax >= ay && ax >= az ? 1 : ay >= az ? 2 : 1;
                const int32_t base = int32_t(group.positions.size() / 3);
                for (int32_t index : face.indices)
                {
                    const Vec3& p = corners[size_t(index)];
                    group.positions.insert(group.positions.end(), {p.x, p.y, p.z});
                    group.normals.insert(group.normals.end(), {n.x, n.y, n.z});
                    group.coords.insert(group.coords.end(), {p[u], -p[v]});
                }
                for (size_t k = 1; k + 1 < face.indices.size(); ++k)
                {
                    group.indices.insert(group.indices.end(), {base, base + int32_t(k), base + int32_t(k) + 1});
                    for (size_t c : {size_t(0), k, k + 1})
                    {
                        const Vec3& p = corners[size_t(face.indices[c])];
                        group.triangles.insert(group.triangles.end(), {p.x, p.y, p.z});
                    }
                }
            }
        }
        for (auto& [key, group] : groups)
        {
            btTriangleIndexVertexArray mesh(int(group.indices.size() / 3), group.indices.data(), 3 * int(sizeof(int32_t)),
                                            int(group.positions.size() / 3), group.positions.data(),
                                            3 * int(sizeof(float)));
            btBvhTriangleMeshShape shape(&mesh, true, true);
            benchmark::DoNotOptimize(&shape);
        }
        benchmark::DoNotOptimize(groups.size());
    }
}
BENCHMARK(PlainBrushMerge)->Unit(benchmark::kMillisecond);

} // namespace
