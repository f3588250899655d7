// The segment and swept-sphere tests of Triangle::IntersectsLine, against the triangle
// (0, 0, 0), (1, 0, 0), (0, 1, 0), which faces +z. Its edges: A from c0 to c1 along the x axis,
// B from c1 to c2 (the long one), C from c2 back to c0 along the y axis.
#include "core/Triangle.h"
#include "PrintCapture.h"
#include "ValueExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

Triangle Unit()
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
    Triangle tri = Unit();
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
    Triangle tri = Unit();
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
    Triangle tri = Unit();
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
    Triangle tri = Unit();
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
    Triangle tri = Unit();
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
    Triangle tri = Unit();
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
    Triangle tri = Unit();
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

} // namespace
} // namespace Tandrevel
