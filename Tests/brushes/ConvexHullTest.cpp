/*
 * Tests the convex hull on its own, without a world: its box shape, index checks, containment,
 * picking, edges, face winding and overlap tests. Hulls come from the creators or are shaped by
 * writing vertices directly, in which case Update has to run before anything that reads the face
 * planes. The pick test compares the hull with a plain loop over its faces, and the random overlap
 * tests compare it with separating axes. Hulls are held by HullPtr, which releases them at the end
 * of their scope.
 */
#include "brushes/ConvexHull.h"
#include "EngineError.h"
#include "SeparatingAxis.h"
#include "ValueExpect.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "scene/PickInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace Tandrevel
{
namespace
{

using HullPtr = std::unique_ptr<ConvexHull, Object::Releaser>;

HullPtr UnitBox()
{
    // Sides of 1 centred on the origin put the faces at 0.5 from it, the figure the cases below
    // are worked from.
    return HullPtr(ConvexHull::CreateBox(1, 1, 1));
}

// Every face plane has every hull vertex on or behind it.
::testing::AssertionResult Outward(ConvexHull* hull)
{
    // Reads the stored planes, so it is only meaningful while they match the vertices; the 0.0001
    // leaves room for rounding.
    for (Face* face : hull->faces)
        for (const Vec3& vertex : hull->vertices)
            if (face->plane.DistanceToPoint(vertex) > 0.0001f)
                return ::testing::AssertionFailure() << "face " << face->GetIndex() << " faces inward";
    return ::testing::AssertionSuccess();
}

TEST(ConvexHull, BoxShape)
{
    HullPtr box(ConvexHull::CreateBox(2, 4, 6));
    ASSERT_EQ(box->CountVertices(), 8);
    ASSERT_EQ(box->CountFaces(), 6);
    // Vertex 6 is the corner where all three coordinates are largest, at half of 2, 4 and 6.
    EXPECT_EQ(box->GetVertexPosition(6), Vec3(1, 2, 3));
    EXPECT_EQ(box->bounds.min, Vec3(-1, -2, -3));
    EXPECT_EQ(box->bounds.max, Vec3(1, 2, 3));
    EXPECT_TRUE(Outward(box.get()));
    // The faces keep their order: bottom, top, -x, +x, -z, +z.
    const Vec3 normals[6] = {Vec3(0, -1, 0), Vec3(0, 1, 0),  Vec3(-1, 0, 0),
                             Vec3(1, 0, 0),  Vec3(0, 0, -1), Vec3(0, 0, 1)};
    // Other tests name faces by this order, such as 4 and 5 for the two z sides in the pick cases,
    // so a change here would break them as well.
    for (int32_t i = 0; i < 6; ++i)
    {
        EXPECT_TRUE(Near(box->GetFace(i)->plane.GetNormal(), normals[i], 1e-6f)) << i;
        EXPECT_EQ(box->GetFace(i)->GetIndex(), i);
    }
    // Six faces with 4 sides each make 24, and every edge is shared by two faces, which leaves 12.
    ASSERT_EQ(box->edges.size(), 12u);
    for (Edge* edge : box->edges)
    {
        EXPECT_NE(edge->face0, nullptr);
        EXPECT_NE(edge->face1, nullptr);
    }
}

TEST(ConvexHull, IndicesOutOfRangeRaise)
{
    HullPtr box = UnitBox();
    // Indices just below and just past the valid range are tried, as those are the ones an
    // off-by-one check would let through.
    EXPECT_EQ(EngineError([&] { box->GetFace(-1); }), "Error: Face index out of range.");
    EXPECT_EQ(EngineError([&] { box->GetFace(box->CountFaces()); }), "Error: Face index out of range.");
    EXPECT_EQ(EngineError([&] { box->GetVertexPosition(8); }), "Error: Vertex index out of range.");
    EXPECT_EQ(EngineError([&] { box->SetVertexPosition(-1, Vec3()); }), "Error: Vertex index out of range.");
    EXPECT_EQ(EngineError([&] { box->SetVertexPosition(8, 0, 0, 0); }), "Error: Vertex index out of range.");
    EXPECT_EQ(EngineError([&] { box->GetFace(0)->AddVertex(8); }), "Error: Vertex index out of range.");
    EXPECT_EQ(EngineError([&] { box->GetFace(0)->AddVertex(-1); }), "Error: Vertex index out of range.");
    // The two failed additions must leave the face with its own four corners.
    EXPECT_EQ(box->GetFace(0)->CountVertices(), 4);
    // Looking up a vertex the hull does not have is an ordinary question, answered with -1 and no
    // error.
    EXPECT_EQ(box->GetFace(0)->FindVertex(100), -1);
}

TEST(ConvexHull, ContainsPoint)
{
    HullPtr box = UnitBox();
    struct Case
    {
        Vec3 point;
        float radius;
        bool inside;
    };
    // A point on the surface is inside. At 0.5001 it is 0.0001 too far out, which fails with
    // radius 0 but passes with radius 0.001.
    const Case cases[] = {
        {Vec3(0.5f, 0, 0), 0, true}, {Vec3(0.5001f, 0, 0), 0, false}, {Vec3(0.5001f, 0, 0), 0.001f, true},
        {Vec3(0, 0, 0), 0, true},    {Vec3(-0.6f, 0, 0), 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box->ContainsPoint(c.point, c.radius), c.inside) << Vec3(c.point).ToString() << c.radius;
    EXPECT_TRUE(box->ContainsPoint(Vec3(0.5f, 0.5f, 0.5f)));
    // An empty hull has no plane that could reject the point, so it contains every point; callers
    // that need an empty hull to hold nothing must check for that themselves.
    EXPECT_TRUE(HullPtr(ConvexHull::Create())->ContainsPoint(Vec3(100, 0, 0)));
}

TEST(ConvexHull, Pick)
{
    HullPtr box = UnitBox();
    struct Case
    {
        Vec3 from, to;
        bool hit;
        Vec3 position, normal;
        int32_t face;
    };
    // Faces are hit only from their front: the segment starting at the centre leaves through the
    // +z face without a hit. The last segment runs beside the box at x = 2.
    const Case cases[] = {
        {Vec3(0, 0, 2), Vec3(0, 0, -2), true, Vec3(0, 0, 0.5f), Vec3(0, 0, 1), 5},
        {Vec3(0, 0, -2), Vec3(0, 0, 2), true, Vec3(0, 0, -0.5f), Vec3(0, 0, -1), 4},
        {Vec3(0, 0, 0), Vec3(0, 0, 2), false, Vec3(), Vec3(), -1},
        {Vec3(2, 0, 2), Vec3(2, 0, -2), false, Vec3(), Vec3(), -1},
    };
    for (const Case& c : cases)
    {
        PickInfo pick;
        // A marker no hit could produce, so that a miss can be seen to leave the position alone.
        pick.position = Vec3(9, 9, 9);
        EXPECT_EQ(box->Pick(c.from, c.to, pick, 0, true, true), c.hit) << Vec3(c.from).ToString();
        if (c.hit)
        {
            EXPECT_TRUE(Near(pick.position, c.position, 1e-6f));
            EXPECT_TRUE(Near(pick.normal, c.normal, 1e-6f));
            EXPECT_EQ(pick.GetFace(), box->GetFace(c.face));
        }
        else
        {
            EXPECT_EQ(pick.position, Vec3(9, 9, 9));
            EXPECT_EQ(pick.GetFace(), nullptr);
        }
    }
}

TEST(ConvexHull, PickForgetsADestroyedFace)
{
    PickInfo pick;
    {
        // The inner scope releases the box, and its faces with it, while the pick lives on. The
        // pick then has to report no face instead of a pointer to a destroyed one.
        HullPtr box = UnitBox();
        ASSERT_TRUE(box->Pick(Vec3(0, 0, 2), Vec3(0, 0, -2), pick, 0, false, false));
        ASSERT_NE(pick.GetFace(), nullptr);
    }
    EXPECT_EQ(pick.GetFace(), nullptr);
}

// The hull pick and segment test give, bit for bit, what testing each face in index order gives
// (the one-sided crossing, then every other plane within 0.0001): on hulls of few and of many
// faces, for segments through the solid, past it, from inside, and along edges and corners, where
// several faces' crossings lie within the tolerance of the others.
TEST(ConvexHull, PickMatchesTheFaceByFaceTest)
{
    auto reference = [](ConvexHull* hull, const Vec3& p0, const Vec3& p1, Vec3& position) -> Face*
    {
        // The first face in index order wins. Near an edge several faces can pass, so the order
        // decides which one is expected, and the hull has to keep to the same order.
        for (Face* face : hull->faces)
        {
            Vec3 crossing;
            if (!face->plane.IntersectsLine(p0, p1, crossing))
                continue;
            bool on = true;
            for (Face* other : hull->faces)
                if (other != face && other->plane.DistanceToPoint(crossing) > 0.0001f)
                    on = false;
            if (on)
            {
                position = crossing;
                return face;
            }
        }
        return nullptr;
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto around = [&](float size) { return Vec3(unit(random), unit(random), unit(random)) * size; };
    HullPtr hulls[] = {UnitBox(), HullPtr(ConvexHull::CreateCylinder(2, 2, 2, 24)),
                       HullPtr(ConvexHull::CreateSphere(2, 3, 2, 24)), HullPtr(ConvexHull::CreateCone(1, 2, 1, 7))};
    // The sphere stands for hulls of many faces; were it ever built coarser, that case would go
    // untested without this check.
    ASSERT_GT(hulls[2]->CountFaces(), 64);
    int32_t hits = 0;
    for (const HullPtr& hull : hulls)
        for (int32_t s = 0; s < 4000; ++s)
        {
            Vec3 p0 = around(3), p1 = around(0.5f);
            // The segments come in four kinds. Remainder 0 keeps a line from around the hull
            // towards its middle, 1 aims at a vertex or edge, 2 swaps the ends so that the line
            // starts near the middle, and 3 is a short piece of at most 0.2 along each axis.
            if (s % 4 == 1)
            {
                // Through a vertex or an edge's middle, nudged by less than the tolerance.
                const Edge* edge = hull->edges[size_t(s / 4) % hull->edges.size()];
                const Vec3 target = s % 8 == 1 ? hull->vertices[size_t(edge->vertex0)]
                                               : (hull->vertices[size_t(edge->vertex0)] +
                                                  hull->vertices[size_t(edge->vertex1)]) * 0.5f;
                // At most 0.00005 on each axis is less than 0.00009 in length, below the 0.0001
                // that the planes allow.
                p1 = target + around(0.00005f);
                // Starts 2 units from the target, in a direction that leads roughly away from the
                // middle of the hull.
                p0 = p1 + (p1 - p0 * 0.1f).Normalize() * 2.0f;
                // Carries the end a quarter of those 2 units, 0.5, past the target, so the segment
                // passes through it and does not stop there.
                p1 = p1 - (p0 - p1) * 0.25f;
            }
            else if (s % 4 == 2)
                std::swap(p0, p1);
            else if (s % 4 == 3)
                p1 = p0 + around(1.0f) * 0.2f;
            // The same marker goes into the pick below, so on a miss the comparisons hold only if
            // the pick leaves its position untouched.
            Vec3 expected(7, 7, 7);
            Face* face = reference(hull.get(), p0, p1, expected);
            // The last argument must make no difference to a bare hull, so both values are held to
            // the same answer.
            for (bool shadows : {false, true})
            {
                PickInfo pick;
                pick.position = Vec3(7, 7, 7);
                ASSERT_EQ(hull->Pick(p0, p1, pick, 0, false, shadows), face != nullptr) << s;
                EXPECT_EQ(pick.GetFace(), face) << s;
                // Each coordinate is compared as a plain float, with no tolerance, because the two
                // ways must agree to the bit.
                EXPECT_EQ(pick.position.x, expected.x) << s;
                EXPECT_EQ(pick.position.y, expected.y) << s;
                EXPECT_EQ(pick.position.z, expected.z) << s;
                if (face)
                {
                    EXPECT_EQ(pick.normal, face->plane.GetNormal()) << s;
                }
            }
            // A face is only crossed from its front, so a segment that starts inside or lies
            // wholly inside has no face to show for it; the tests of its two ends cover those.
            const bool crosses = hull->bounds.IntersectsLine(p0, p1) &&
                                 (hull->ContainsPoint(p0) || hull->ContainsPoint(p1) || face != nullptr);
            EXPECT_EQ(hull->IntersectsSegment(p0, p1), crosses) << s;
            hits += face != nullptr;
        }
    EXPECT_GT(hits, 4000);
}

TEST(ConvexHull, SegmentsAndPlanes)
{
    HullPtr box = UnitBox();
    EXPECT_TRUE(box->IntersectsSegment(Vec3(-2, 0.1f, 0.2f), Vec3(2, 0.1f, 0.2f))); // through
    EXPECT_FALSE(box->IntersectsSegment(Vec3(-2, 0.7f, 0), Vec3(2, 0.7f, 0)));      // beside
    EXPECT_TRUE(box->IntersectsSegment(Vec3(-0.1f, 0, 0), Vec3(0.1f, 0, 0)));       // inside
    EXPECT_TRUE(box->IntersectsSegment(Vec3(2, 2, 2), Vec3(-2, -2, -2)));           // corner to corner
    EXPECT_FALSE(box->IntersectsSegment(Vec3(0.6f, 0, -2), Vec3(2, 0, 2))); // in the bounds, not the hull
    // The whole box lies on one side of this plane or within 0.0001 of it. To count as crossed, a
    // plane needs vertices clearly on both sides.
    EXPECT_FALSE(box->IntersectsPlane(Plane(1, 0, 0, -0.5f), 0.0001f));     // touching one face
    EXPECT_TRUE(box->IntersectsPlane(Plane(1, 0, 0, 0), 0.0001f));          // through the centre
    EXPECT_FALSE(box->IntersectsPlane(Plane(1, 0, 0, -3), 0.0001f));
    // Without vertices there is nothing on either side, so even a plane through the origin misses.
    EXPECT_FALSE(HullPtr(ConvexHull::Create())->IntersectsPlane(Plane(1, 0, 0, 0), 0));
}

TEST(ConvexHull, ContainsAABBFailsOnOneCorner)
{
    HullPtr box = UnitBox();
    // A box that fills the hull exactly still counts as contained.
    EXPECT_TRUE(box->ContainsAABB(AABB(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f)));
    EXPECT_TRUE(box->ContainsAABB(AABB(-0.2f, -0.2f, -0.2f, 0.2f, 0.2f, 0.2f)));
    for (int axis = 0; axis < 3; ++axis)
    {
        Vec3 max(0.4f, 0.4f, 0.4f);
        // Only this one side reaches 0.01 past the face at 0.5. The centre and the opposite
        // corners stay inside, so a test that looked at those alone would wrongly pass.
        max[axis] = 0.51f;
        EXPECT_FALSE(box->ContainsAABB(AABB(Vec3(-0.4f, -0.4f, -0.4f), max))) << axis;
    }
}

TEST(ConvexHull, EdgesOfOneQuad)
{
    HullPtr quad(ConvexHull::Create());
    // The corners run anticlockwise as seen from +z, which is what gives the face its +z normal
    // below.
    for (const Vec3& v : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)})
        quad->AddVertex(v.x, v.y, v.z);
    Face* face = quad->AddFace();
    // AddVertex returns the new number of corners, so the calls give 1 to 4.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(face->AddVertex(i), i + 1);
    // The edges are read only after Update has run over the finished face.
    quad->Update();
    ASSERT_EQ(quad->edges.size(), 4u);
    for (Edge* edge : quad->edges)
    {
        // With a single face, the second side of every edge stays empty; this is how an open rim
        // shows.
        EXPECT_EQ(edge->face0, face);
        EXPECT_EQ(edge->face1, nullptr);
    }
    // The direction does not matter: 1 to 0 finds the edge that runs from 0 to 1. The diagonal
    // from 0 to 2 is no side of the face and gives null.
    EXPECT_EQ(quad->FindEdge(1, 0), quad->edges[0]);
    EXPECT_EQ(quad->FindEdge(0, 2), nullptr);
    EXPECT_TRUE(Near(face->plane.GetNormal(), Vec3(0, 0, 1), 1e-6f));
    // A vertex added later joins every face's corner map unused.
    EXPECT_EQ(quad->AddVertex(0, 0, 5), 4);
    EXPECT_EQ(face->FindVertex(4), -1);
    std::unique_ptr<Edge, Object::Releaser> copy(quad->edges[2]->Copy());
    EXPECT_EQ(copy->vertex0, 2);
    EXPECT_EQ(copy->vertex1, 3);
    EXPECT_EQ(copy->face0, face);
}

TEST(ConvexHull, InvertAndOrient)
{
    HullPtr hull(ConvexHull::Create());
    // Ten vertices are made and only 4, 7 and 9 are used, so a mix-up between a corner's place in
    // the face and its vertex index cannot go unnoticed.
    for (int32_t i = 0; i < 10; ++i)
        hull->AddVertex(0, 0, 0);
    hull->SetVertexPosition(4, 0, 0, 0);
    hull->SetVertexPosition(7, Vec3(1, 0, 0));
    hull->SetVertexPosition(9, 0, 1, 0);
    Face* face = hull->AddFace();
    face->AddVertex(4);
    face->AddVertex(7);
    face->AddVertex(9);
    face->UpdatePlane();
    const Plane before = face->plane;
    // Inverting has to reverse the corners, keep the lookup from vertex to corner in step, and
    // flip the plane by itself, as UpdatePlane is not called again before the checks.
    face->Invert();
    EXPECT_EQ(face->corners, (std::vector<int32_t>{9, 7, 4}));
    EXPECT_EQ(face->FindVertex(4), 2);
    EXPECT_EQ(face->FindVertex(7), 1);
    EXPECT_EQ(face->FindVertex(9), 0);
    EXPECT_EQ(face->GetVertex(0), 9);
    EXPECT_EQ(face->plane.c, -before.c);
    EXPECT_EQ(face->plane.d, -before.d);

    // Orient looks past the face's own corners and vertices barely in front of it: the plane now
    // faces -z, so a vertex at z = -0.0005 stays, and one at z = -1 turns the face.
    face->Invert();
    // The second Invert has brought back the order 4, 7, 9 and the +z normal. The seven unused
    // vertices go 0.0005 in front of the face, which is too little to turn it.
    for (int32_t i = 0; i < 10; ++i)
        if (face->FindVertex(i) == -1)
            hull->SetVertexPosition(i, 0, 0, 0.0005f);
    face->Orient();
    EXPECT_EQ(face->corners, (std::vector<int32_t>{4, 7, 9}));
    // One vertex clearly in front means the solid lies on that side, so the face must turn its
    // back to it and end up with the -z normal.
    hull->SetVertexPosition(8, 0, 0, 1);
    face->Orient();
    EXPECT_EQ(face->corners, (std::vector<int32_t>{9, 7, 4}));
    EXPECT_TRUE(Near(face->plane.GetNormal(), Vec3(0, 0, -1), 1e-6f));
}

TEST(ConvexHull, TranslateAndRotate)
{
    HullPtr box = UnitBox();
    const std::vector<Vec3> vertices = box->vertices;
    box->Rotate(45, 30, 10);
    EXPECT_EQ(box->vertices, vertices);
    box->Translate(1, 2, 3);
    for (size_t i = 0; i < vertices.size(); ++i)
        EXPECT_EQ(box->vertices[i], vertices[i] + Vec3(1, 2, 3));
    EXPECT_EQ(box->bounds.center, Vec3(1, 2, 3));
    EXPECT_EQ(box->bounds.min, Vec3(0.5f, 1.5f, 2.5f));
    // Planes follow only on Update.
    EXPECT_FALSE(box->ContainsPoint(Vec3(1, 2, 3)));
    box->Update();
    EXPECT_TRUE(box->ContainsPoint(Vec3(1, 2, 3)));
}

// A box turned 45 degrees about z: a diamond in x and y whose edges run along z.
HullPtr Diamond()
{
    HullPtr hull = UnitBox();
    // The sine and cosine of 45 degrees are both this value, so the corner at (0.5, 0.5) moves to
    // about (0, 0.707).
    const float c = std::sqrt(0.5f);
    for (Vec3& v : hull->vertices)
        v = Vec3((v.x - v.y) * c, (v.x + v.y) * c, v.z);
    // The loop wrote the vertices directly, so the planes still have to be brought up to date.
    hull->Update();
    return hull;
}

TEST(ConvexHull, ThinBoxThroughAnEdgeRegion)
{
    HullPtr diamond = Diamond();
    // Centre and corners outside the hull, no hull vertex inside the box: only the edge tests
    // find the crossing.
    const AABB thin(0.65f, -0.1f, -0.3f, 0.85f, 0.1f, 0.3f);
    ASSERT_FALSE(diamond->ContainsPoint(thin.center));
    // This loop and the next prove that the easy tests cannot find the overlap, so the result
    // really rests on the edges.
    for (const Vec3& corner : ConvexSolid::Of(thin).corners)
        ASSERT_FALSE(diamond->ContainsPoint(corner));
    for (const Vec3& vertex : diamond->vertices)
        ASSERT_FALSE(thin.IntersectsPoint(vertex));
    EXPECT_TRUE(diamond->IntersectsAABB(thin));
    // Moved on by 0.1, the box begins at x = 0.75, past the edge at 0.707.
    EXPECT_FALSE(diamond->IntersectsAABB(AABB(0.75f, -0.1f, -0.3f, 0.95f, 0.1f, 0.3f)));
}

// A frustum-shaped hull: the unit box's corners with the near face shrunk, turned and moved.
HullPtr RandomFrustum(std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(-1, 1);
    HullPtr hull = UnitBox();
    // Adding 1 and halving maps the draw from -1..1 to 0..1, so the near end keeps between 0.05
    // and 0.55 of its width and never shrinks to a point. The depth is mapped the same way to
    // 1..5.
    const float nearscale = 0.05f + 0.5f * (unit(random) + 1) / 2;
    const float depth = 1 + 4 * (unit(random) + 1) / 2;
    Vec3 axis(unit(random), unit(random), unit(random));
    // An axis that is almost zero cannot be normalised reliably, so y is used in its place.
    axis = axis.Length() > 0.01f ? axis / axis.Length() : Vec3(0, 1, 0);
    const float angle = unit(random) * 3.14159f;
    const Vec3 offset(unit(random) * 2, unit(random) * 2, unit(random) * 2);
    for (Vec3& v : hull->vertices)
    {
        Vec3 p(v.x * 2, v.y * 2, v.z * depth);
        // x and y shrink by the same factor, so the four sloping sides stay flat and the box's
        // faces can be kept as they are.
        if (v.z < 0)
            p = Vec3(p.x * nearscale, p.y * nearscale, p.z);
        // Rodrigues' rotation.
        p = p * std::cos(angle) + axis.Cross(p) * std::sin(angle) +
            axis * (axis.Dot(p) * (1 - std::cos(angle)));
        v = p + offset;
    }
    // Brings the planes in line with the vertices written above, which the overlap tests depend
    // on.
    hull->Update();
    return hull;
}

AABB RandomBox(std::mt19937& random, float spread)
{
    std::uniform_real_distribution<float> unit(-1, 1);
    std::uniform_real_distribution<float> extent(0.01f, 1.5f);
    const Vec3 centre(unit(random) * spread, unit(random) * spread, unit(random) * spread);
    // Thin boxes now and then: the edge regions are where a careless test goes wrong.
    Vec3 half(extent(random), extent(random), extent(random));
    // About one box in four has one axis cut to a fiftieth, at most 0.03 from centre to side.
    half[static_cast<int>(random() % 3)] *= random() % 4 == 0 ? 0.02f : 1.0f;
    return AABB(centre - half, centre + half);
}

// Touching cases, where float rounding decides, are left out.
constexpr float Touching = 1e-3f;

TEST(ConvexHull, IntersectsAABBAgreesWithSeparatingAxes)
{
    std::mt19937 random(1234);
    int32_t hits = 0, misses = 0;
    HullPtr frustum = RandomFrustum(random);
    for (int32_t i = 0; i < 10000; ++i)
    {
        // Each frustum serves 100 boxes, so the 10000 rounds cover 100 shapes; assigning the new
        // one releases the old.
        if (i % 100 == 0)
            frustum = RandomFrustum(random);
        const AABB box = RandomBox(random, 4);
        const float separation = Separation(ConvexSolid::Of(frustum.get()), ConvexSolid::Of(box));
        if (std::fabs(separation) < Touching)
            continue;
        // A negative separation means that no axis parts the two solids, so they overlap.
        const bool expected = separation < 0;
        ASSERT_EQ(frustum->IntersectsAABB(box), expected) << i << " " << AABB(box).ToString();
        (expected ? hits : misses)++;
    }
    // Both answers are well represented.
    EXPECT_GT(hits, 500);
    // These floors catch a change to the random shapes that would leave nearly all pairs apart, or
    // nearly all overlapping, and so test only one answer.
    EXPECT_GT(misses, 1000);
}

TEST(ConvexHull, IntersectsHullAgreesWithSeparatingAxes)
{
    std::mt19937 random(99);
    int32_t hits = 0, misses = 0;
    for (int32_t i = 0; i < 1000; ++i)
    {
        HullPtr a = RandomFrustum(random);
        HullPtr b = RandomFrustum(random);
        // The extra shift along x moves the pairs apart on average, so that misses turn up as well
        // as hits.
        b->Translate(1.5f, 0, 0);
        // Translate leaves the planes behind, and without this the hull would be tested with
        // planes from its old place.
        b->Update();
        const float separation = Separation(ConvexSolid::Of(a.get()), ConvexSolid::Of(b.get()));
        if (std::fabs(separation) < Touching)
            continue;
        const bool expected = separation < 0;
        ASSERT_EQ(a->IntersectsHull(b.get()), expected) << i;
        // Overlap has no direction, so both hulls must give the same answer about each other.
        ASSERT_EQ(b->IntersectsHull(a.get()), expected) << i;
        (expected ? hits : misses)++;
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
}

} // namespace
} // namespace Tandrevel
