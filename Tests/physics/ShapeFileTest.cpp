#include "FreshDriver.h"

#include "PrintCapture.h"
#include "TempFolder.h"

#include "physics/BulletShape.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Tandrevel;

namespace
{

// Little-endian bytes of a shape file.
class PhyBytes
{
public:
    PhyBytes& Text(const std::string& text)
    {
        bytes += text;
        bytes += '\0';
        return *this;
    }
    PhyBytes& Int(int32_t value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    PhyBytes& Float(float value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    PhyBytes& Header(int32_t count) { return Text("PHY").Int(2).Int(count); }
    PhyBytes& Primitive(int32_t kind, const Vec3& position, const Vec3& size)
    {
        Int(kind).Float(position.x).Float(position.y).Float(position.z).Float(0).Float(0).Float(0);
        return Float(size.x).Float(size.y).Float(size.z);
    }
    PhyBytes& Points(const std::vector<Vec3>& points)
    {
        for (const Vec3& p : points)
            Float(p.x).Float(p.y).Float(p.z);
        return *this;
    }
    std::string bytes;
};

const std::vector<Vec3> Cube = {Vec3(-1, -1, -1), Vec3(1, -1, -1), Vec3(-1, 1, -1), Vec3(1, 1, -1),
                                Vec3(-1, -1, 1),  Vec3(1, -1, 1),  Vec3(-1, 1, 1),  Vec3(1, 1, 1)};

class ShapeFileTest : public ::testing::Test
{
protected:
    // The files are written to a temporary folder, outside what a sandboxed program may write.
    void SetUp() override { SandboxMode = false; }

    // Loads bytes written to a file; the lines printed meanwhile go to lines.
    Shape* Load(const std::string& bytes, int32_t flags = Asset::Unmanaged, const std::string& name = "s.phy")
    {
        folder.Write(name, bytes);
        PrintCapture capture;
        Shape* shape = Shape::Load(folder.Path(name), flags);
        lines = capture.lines;
        return shape;
    }
    FreshDriver driver;
    TempFolder folder;
    std::vector<std::string> lines;
};

} // namespace

TEST_F(ShapeFileTest, HeaderFailuresPrintTheirLine)
{
    const std::string path = FileSystem::RealPath(folder.Path("s.phy"));
    struct Case
    {
        std::string bytes, line;
    } cases[] = {
        {"", "Error: Shape file header not found."},
        {PhyBytes().Text("PHZ").Int(2).Int(0).bytes, "Error: Shape file header not found."},
        {PhyBytes().Text("PHY").Int(1).Int(0).bytes, "Error: Unsupported shape file version."},
        {PhyBytes().Text("PHY").Int(3).Int(0).bytes, "Error: Unsupported shape file version."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Load(c.bytes), nullptr) << c.line;
        ASSERT_EQ(lines.size(), 3u) << c.line;
        EXPECT_EQ(lines[0], "Loading shape \"" + path + "\"...");
        EXPECT_EQ(lines[1], c.line);
        EXPECT_EQ(lines[2], "Error: Failed to load shape \"" + path + "\"");
        // Quiet loads fail without a line, the reader's own included.
        EXPECT_EQ(Load(c.bytes, Asset::Unmanaged | Asset::LoadQuiet), nullptr);
        EXPECT_EQ(lines, std::vector<std::string>{}) << c.line;
    }
    const std::string corrupt = PhyBytes().Header(1).Int(Shape::ConvexHullKind).Int(1000).bytes;
    EXPECT_EQ(Load(corrupt, Asset::Unmanaged | Asset::LoadQuiet), nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{});
    PrintCapture capture;
    EXPECT_EQ(Shape::Load(folder.Path("missing.phy"), Asset::Unmanaged), nullptr);
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[1], "Error: Failed to read file \"" + FileSystem::RealPath(folder.Path("missing.phy")) + "\".");
    EXPECT_EQ(Shape::Load(folder.Path("missing.phy"), Asset::Unmanaged | Asset::LoadQuiet), nullptr);
    EXPECT_EQ(capture.lines.size(), 3u);
}

TEST_F(ShapeFileTest, RecordsBuildTheShape)
{
    // Only the tag and version: an empty shape that loads.
    Shape* empty = Load(PhyBytes().Text("PHY").Int(2).bytes);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind, Shape::Empty);
    empty->Release();

    // Two primitives: the second replaces the first.
    Shape* two = Load(PhyBytes().Header(2).Primitive(1, Vec3(), Vec3(1)).Primitive(4, Vec3(0, 3, 0), Vec3(2)).bytes);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->kind, Shape::SphereKind);
    EXPECT_EQ(static_cast<BulletShape*>(two)->collisions.size(), 1u);
    EXPECT_NEAR(two->aabb.max.y, 4.0f, 1e-5f);
    two->Release();

    // Kind 7 consumes only its kind word: the next word is read as the next record's kind.
    Shape* odd = Load(PhyBytes().Header(2).Int(7).Primitive(1, Vec3(), Vec3(2)).bytes);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->kind, Shape::BoxKind);
    odd->Release();

    // Hulls load without any graphics driver, one collision per record.
    Shape* hulls = Load(PhyBytes().Header(2).Int(5).Int(8).Points(Cube).Int(5).Int(8).Points(Cube).bytes);
    ASSERT_NE(hulls, nullptr);
    EXPECT_EQ(hulls->kind, Shape::ConvexHullKind);
    EXPECT_EQ(static_cast<BulletShape*>(hulls)->collisions.size(), 2u);
    hulls->Release();
}

// A hull record's work is bounded: a hull keeps at most 16,384 corners, and its points lie within
// 1e12 of the origin along each axis, where its volume and mass are still finite in single
// precision. A paraboloid over a grid of 128 by 128 (16,090 corners) loads; 32,768 points spread
// over a sphere (nearly all corners) are refused with their line, the shape loading with an empty
// collision in their place. 1,000 points between 1e11 and 1e12, and a cube whose corners lie at
// the bound, make hulls; 1,000 points between 1e12 and 1e13 (whose volume overflowed into an empty
// collision without a word) and 40,000 between 1e16 and 1e17 (a 480 KB file) are refused with
// their line, and so are cubes with one coordinate not a number or infinite (refused without a
// word before).
TEST_F(ShapeFileTest, HullRecordsAreBounded)
{
    std::mt19937 random(480);
    const auto cloud = [&](size_t count, float low, float high)
    {
        std::uniform_real_distribution<float> coordinate(low, high);
        std::vector<Vec3> points(count);
        for (Vec3& p : points)
            p = Vec3(coordinate(random), coordinate(random), coordinate(random));
        return points;
    };
    std::vector<Vec3> boundCube;
    for (const Vec3& corner : Cube)
        boundCube.push_back(corner * 1e12f);
    std::vector<Vec3> grid;
    for (int32_t i = -64; i < 64; ++i)
        for (int32_t j = -64; j < 64; ++j)
            grid.emplace_back(float(i), float(i * i + j * j), float(j));
    std::vector<Vec3> sphere(32768);
    for (size_t i = 0; i < sphere.size(); ++i)
    {
        const float y = 1 - (float(i) + 0.5f) * 2 / float(sphere.size()), r = std::sqrt(1 - y * y);
        const float turn = float(i) * 2.39996323f;
        sphere[i] = Vec3(std::cos(turn) * r, y, std::sin(turn) * r) * 100;
    }
    std::vector<Vec3> notNumber = Cube, signedNotNumber = Cube, infinite = Cube, pastBound = Cube;
    notNumber[3].y = std::numeric_limits<float>::quiet_NaN();
    // As 0/0 makes it: the sign bit set.
    signedNotNumber[2].x = std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f);
    infinite[5].z = -std::numeric_limits<float>::infinity();
    // The first float past 1e12: the line must not read as the bound.
    pastBound[6].y = std::nextafter(float(1e12), std::numeric_limits<float>::infinity());
    // The refusal lines, the number between head and tail: over the corners' bound, past the
    // coordinates' bound, or the coordinate that is not finite as written.
    struct Refusal
    {
        std::string head, tail;
        double bound;
        std::string number;
    };
    const Refusal corners = {"Error: A convex hull of ", " corners has more than the 16384 a hull may have.",
                             16384, ""},
                  far = {"Error: A convex hull's point lies ",
                         " from the origin along an axis, farther than the 1e+12 a hull's points may lie.",
                         1e12, ""},
                  nan = {"Error: A convex hull's point has the coordinate ", ", not a finite number.", 0,
                         "nan"},
                  inf = {nan.head, nan.tail, 0, "-inf"},
                  // Six digits read "1e+12", the bound itself.
                  pastFar = {far.head, far.tail, 0, "1.00000006e+12"};
    const struct
    {
        const char* name;
        std::vector<Vec3> points;
        BulletCollisionShape::Kind kind;
        const Refusal* refusal;
    } hulls[] = {{"within 1e12", cloud(1000, 1e11f, 1e12f), BulletCollisionShape::Kind::Hull, nullptr},
                 {"a cube at the bound", boundCube, BulletCollisionShape::Kind::Hull, nullptr},
                 {"beyond 1e12", cloud(1000, 1e12f, 1e13f), BulletCollisionShape::Kind::Empty, &far},
                 {"far points", cloud(40000, 1e16f, 1e17f), BulletCollisionShape::Kind::Empty, &far},
                 {"a point just past 1e12", pastBound, BulletCollisionShape::Kind::Empty, &pastFar},
                 {"a point not a number", notNumber, BulletCollisionShape::Kind::Empty, &nan},
                 {"a point not a number, its sign bit set", signedNotNumber, BulletCollisionShape::Kind::Empty,
                  &nan},
                 {"an infinite point", infinite, BulletCollisionShape::Kind::Empty, &inf},
                 {"a grid", grid, BulletCollisionShape::Kind::Hull, nullptr},
                 {"a sphere", sphere, BulletCollisionShape::Kind::Empty, &corners}};
    for (const auto& h : hulls)
    {
        Shape* loaded =
            Load(PhyBytes().Header(1).Int(5).Int(int32_t(h.points.size())).Points(h.points).bytes);
        ASSERT_NE(loaded, nullptr) << h.name;
        auto* shape = static_cast<BulletShape*>(loaded);
        ASSERT_EQ(shape->collisions.size(), 1u) << h.name;
        EXPECT_EQ(shape->hullPoints[0].size(), h.points.size() * 3) << h.name;
        EXPECT_EQ(shape->collisions[0].GetKind(), h.kind) << h.name;
        ASSERT_EQ(lines.size(), h.refusal ? 2u : 1u) << h.name;
        if (h.refusal)
        {
            const std::string &line = lines[1], &head = h.refusal->head, &tail = h.refusal->tail;
            ASSERT_GT(line.size(), head.size() + tail.size()) << line;
            EXPECT_EQ(line.substr(0, head.size()), head) << line;
            EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
            if (!h.refusal->number.empty())
                EXPECT_EQ(line.substr(head.size(), line.size() - head.size() - tail.size()),
                          h.refusal->number);
            else
                EXPECT_GT(std::stod(line.substr(head.size())), h.refusal->bound) << line;
        }
        loaded->Release();
    }
}

TEST_F(ShapeFileTest, MeshTrianglesAreFilteredByRepeatsAndArea)
{
    // Right triangles of legs a: area a * a / 2.
    const float big = std::sqrt(0.0202f), small = std::sqrt(0.02f) * 0.999f;
    PhyBytes file;
    file.Header(1).Int(6).Int(9).Int(4);
    file.Points({Vec3(0, 0, 0), Vec3(big, 0, 0), Vec3(0, 0, big), Vec3(0, 1, 0), Vec3(small, 1, 0),
                 Vec3(0, 1, small), Vec3(0, 2, 0), Vec3(5, 2, 0), Vec3(0, 2, 5)});
    // Repeated index (dropped before the range check, so 99 does not fail the file), tiny, just
    // above the threshold, large.
    file.Int(0).Int(0).Int(99).Int(3).Int(4).Int(5).Int(0).Int(1).Int(2).Int(6).Int(8).Int(7);
    Shape* mesh = Load(file.bytes);
    ASSERT_NE(mesh, nullptr);
    auto* m = static_cast<BulletShape*>(mesh);
    EXPECT_EQ(m->triangleCount, 2);
    EXPECT_EQ(m->polyMeshTriangles.size(), 18u);
    mesh->Release();

    // All triangles dropped: no mesh, still a successful load.
    Shape* none = Load(PhyBytes().Header(1).Int(6).Int(3).Int(1).Points({Vec3(), Vec3(0.01f, 0, 0), Vec3(0, 0, 0.01f)})
                           .Int(0).Int(1).Int(2)
                           .bytes);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(static_cast<BulletShape*>(none)->collisions.empty());
    none->Release();
}

TEST_F(ShapeFileTest, CorruptFilesFailCleanly)
{
    const std::string path = FileSystem::RealPath(folder.Path("s.phy"));
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"index out of range", PhyBytes().Header(1).Int(6).Int(3).Int(1).Points({Vec3(), Vec3(1, 0, 0), Vec3(0, 0, 1)})
                                   .Int(0).Int(1).Int(3)
                                   .bytes},
        {"negative index", PhyBytes().Header(1).Int(6).Int(3).Int(1).Points({Vec3(), Vec3(1, 0, 0), Vec3(0, 0, 1)})
                               .Int(0).Int(1).Int(-1)
                               .bytes},
        {"negative hull count", PhyBytes().Header(1).Int(5).Int(-8).bytes},
        {"huge hull count", PhyBytes().Header(1).Int(5).Int(0x7fffffff).Points(Cube).bytes},
        {"cut inside points", PhyBytes().Header(1).Int(5).Int(9).Points(Cube).bytes},
        {"huge mesh counts", PhyBytes().Header(1).Int(6).Int(0x40000000).Int(0x40000000).bytes},
        {"negative triangles", PhyBytes().Header(1).Int(6).Int(3).Int(-1).Points({Vec3(), Vec3(1, 0, 0), Vec3(0, 0, 1)})
                                   .bytes},
    };
    for (const Case& c : cases)
    {
        Shape* shape = Load(c.bytes, Asset::Unmanaged | Asset::CreateNew);
        ASSERT_NE(shape, nullptr) << c.name;
        EXPECT_EQ(shape->kind, Shape::Empty) << c.name;
        EXPECT_TRUE(static_cast<BulletShape*>(shape)->collisions.empty()) << c.name;
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[1], "Error: Shape file is corrupt \"" + path + "\".") << c.name;
        EXPECT_FALSE(shape->Reload(0)) << c.name;
        shape->Release();
    }
    // A huge record count over a short file stops at its end, as empty records would.
    Shape* counted = Load(PhyBytes().Header(0x7fffffff).Primitive(1, Vec3(), Vec3(1)).bytes);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->kind, Shape::Empty);
    counted->Release();
    // A file cut inside a primitive loads with zeros for the missing values.
    Shape* cut = Load(PhyBytes().Header(1).Int(1).Float(0).Float(0).Float(0).Float(0).Float(0).Float(0).Float(2).bytes);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->kind, Shape::BoxKind);
    EXPECT_EQ(cut->size.x, 2.0f);
    EXPECT_EQ(cut->size.y, 0.0f);
    cut->Release();
}

TEST_F(ShapeFileTest, LoadsAreSharedByPath)
{
    const std::string bytes = PhyBytes().Header(1).Primitive(1, Vec3(), Vec3(1)).bytes;
    Shape* first = Load(bytes, 0);
    EXPECT_EQ(lines.size(), 1u);
    Shape* second = Load(bytes, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_TRUE(lines.empty());
    Shape* unmanaged = Load(bytes, Asset::Unmanaged);
    EXPECT_NE(unmanaged, first);
    unmanaged->Release();
    second->Release();
    first->Release();
}

TEST_F(ShapeFileTest, SavedShapesLoadBack)
{
    Shape* box = Shape::Box(1, 2, 3, 10, 20, 30, 4, 5, 6);
    ASSERT_TRUE(box->Save(folder.Path("box.phy")));
    const std::string saved = folder.Read("box.phy");
    ASSERT_EQ(saved.size(), 52u);
    std::string expected = PhyBytes().Header(1).Int(1).bytes;
    for (float v : {1.f, 2.f, 3.f, 10.f, 20.f, 30.f, 4.f, 5.f, 6.f})
        expected += PhyBytes().Float(v).bytes;
    EXPECT_EQ(saved, expected);
    box->Release();

    std::vector<float> points;
    for (const Vec3& p : Cube)
        points.insert(points.end(), {p.x, p.y, p.z});
    Shape* hull = driver->CreateConvexHullFromPoints(points, nullptr);
    points.push_back(7.0f); // a stray float: not a whole point, not written
    driver->CreateConvexHullFromPoints(points, hull);
    ASSERT_TRUE(hull->Save(folder.Path("hull.phy")));
    Shape* loaded = Shape::Load(folder.Path("hull.phy"), Asset::Unmanaged | Asset::LoadQuiet);
    ASSERT_NE(loaded, nullptr);
    auto* h = static_cast<BulletShape*>(loaded);
    ASSERT_EQ(h->hullPoints.size(), 2u);
    EXPECT_EQ(h->hullPoints[1].size(), 24u);
    EXPECT_EQ(h->hullPoints[0], std::vector<float>(points.begin(), points.end() - 1));
    loaded->Release();
    hull->Release();

    // A mesh is written as a soup: v = 3t, indices 0 to 3t - 1.
    Shape* mesh = Load(PhyBytes().Header(1).Int(6).Int(4).Int(2).Points({Vec3(), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 1)})
                           .Int(0).Int(1).Int(2).Int(1).Int(3).Int(2)
                           .bytes);
    ASSERT_TRUE(mesh->Save(folder.Path("mesh.phy")));
    Shape* meshBack = Shape::Load(folder.Path("mesh.phy"), Asset::Unmanaged | Asset::LoadQuiet);
    EXPECT_EQ(static_cast<BulletShape*>(meshBack)->polyMeshTriangles,
              static_cast<BulletShape*>(mesh)->polyMeshTriangles);
    EXPECT_EQ(folder.Read("mesh.phy").size(), 12u + 12u + 12u * 6 + 12u * 2);
    meshBack->Release();
    mesh->Release();

    // Empty shapes still write their 8 bytes.
    Shape* empty = driver->CreateShape();
    ASSERT_TRUE(empty->Save(folder.Path("empty.phy")));
    EXPECT_EQ(folder.Read("empty.phy").size(), 8u);
    empty->Release();
}

TEST_F(ShapeFileTest, UnwritableShapesRefuseAndLeaveTheFileAlone)
{
    folder.Write("keep.phy", "precious");
    Shape* capsule = Shape::Capsule();
    Shape* field = driver->CreateHeightfield(4, nullptr, 1, 1, 0);
    Shape* mixed = Shape::Box();
    std::vector<float> points;
    for (const Vec3& p : Cube)
        points.insert(points.end(), {p.x, p.y, p.z});
    driver->CreateConvexHullFromPoints(points, mixed);
    for (Shape* shape : {capsule, field, mixed})
    {
        PrintCapture capture;
        EXPECT_FALSE(shape->Save(folder.Path("keep.phy")));
        EXPECT_EQ(capture.lines, std::vector<std::string>{"Error: Shape cannot be written."});
        EXPECT_EQ(folder.Read("keep.phy"), "precious");
        shape->Release();
    }
}
