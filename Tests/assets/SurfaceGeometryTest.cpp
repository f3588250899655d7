/*
 * Checks the operations that rebuild or edit a Surface: normals, welding, unwelding, faceting,
 * tangents, appending, moving, and mapping texture coordinates. Each test makes a small mesh, runs
 * an operation on it and compares the result with values worked out by hand or by a slower,
 * plainer route such as CornerSum. The meshes are small enough to follow by hand except where the
 * width of the indices matters. Surfaces are collected in the fixture's list and released together
 * after the test.
 */
#include "AssetTest.h"
#include "assets/Surface.h"
#include "core/Mat4.h"

#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

// Compares each component on its own, so the tolerance applies per axis and not to the distance
// between the points.
void ExpectNear(const Vec3& a, const Vec3& b, const std::string& what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// The unit cube's 8 corners and 12 outward triangles.
const Vec3 Corners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Each row lists one face's corners in an order that makes its normal point outward. Cube splits a
// face along the line from the first entry to the third, so the order also decides which corners
// touch two triangles of a face; the normals expected below depend on that.
const int32_t Faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};

} // namespace

// Gives the tests cube meshes and an independent way to work out smoothed normals, and takes care
// of releasing their surfaces.
class SurfaceGeometryTest : public AssetTest
{
protected:
    // Surfaces to release at the end. Make adds its own; a test that gets one from Surface::Plane
    // or Copy must add it here itself.
    std::vector<Surface*> made;

    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT has left the test early, so the surfaces are
        // released then too. They go before the base class tears down its part.
        for (Surface* s : made)
            s->Release();
        AssetTest::TearDown();
    }

    Surface* Make()
    {
        made.push_back(Surface::Create());
        return made.back();
    }

    // A unit cube: 8 shared corners, or 4 vertices per face.
    Surface* Cube(bool shared)
    {
        Surface* s = Make();
        if (shared)
            for (const Vec3& corner : Corners)
                s->AddVertex(corner);
        for (const auto& face : Faces)
        {
            int32_t v[4];
            // AddVertex returns the index of the new vertex. The unshared cube thus gets 6 * 4 =
            // 24 vertices, and the two triangles of a face still share the two on their diagonal.
            for (int k = 0; k < 4; ++k)
                v[k] = shared ? face[k] : s->AddVertex(Corners[face[k]]);
            s->AddTriangle(v[0], v[1], v[2]);
            s->AddTriangle(v[0], v[2], v[3]);
        }
        return s;
    }

    // The face normals of the triangles at a position, one per triangle corner there.
    static Vec3 CornerSum(Surface* s, const Vec3& position)
    {
        // Goes through every triangle corner and compares positions, not indices, so it works for
        // shared and unshared cubes alike. Exact comparison is enough because the coordinates are
        // copies of the same 0 and 1 values.
        Vec3 sum;
        for (int32_t t = 0; t < s->CountTriangles(); ++t)
            for (int c = 0; c < 3; ++c)
                if (s->GetVertexPosition(s->GetTriangleVertex(t, c)) == position)
                    sum += s->GetTriangleNormal(t);
        return sum.Normalize();
    }
};

TEST_F(SurfaceGeometryTest, SmoothingByIndexSumsTheFaceNormalsOfEachVertex)
{
    Surface* cube = Cube(true);
    cube->UpdateNormals(false);
    EXPECT_EQ(cube->CountVertices(), 8);
    // Faces count once per triangle, so most normals are not the plain diagonal. Corner 1 touches
    // one triangle each of the -z and -y faces but both of the +x face, which sums to (2, -1, -1)
    // before normalising.
    for (int32_t v = 0; v < 8; ++v)
        ExpectNear(cube->GetVertexNormal(v), CornerSum(cube, Corners[v]), "corner " + std::to_string(v));
    // Corner 0 lies on the diagonal of three faces' splits: every face counts twice there.
    ExpectNear(cube->GetVertexNormal(0), Vec3(-1, -1, -1).Normalize(), "corner 0");
}

TEST_F(SurfaceGeometryTest, SmoothingByPositionWithinAnAngle)
{
    Surface* cube = Cube(false);
    // No index is shared between faces here, so smoothing has to find the neighbours by position.
    // A limit of 180 degrees lets every face at a corner take part, which gives the same normals
    // as the shared cube.
    cube->UpdateNormals(true, 0.01f, 180.0f);
    EXPECT_EQ(cube->CountVertices(), 24);
    for (int32_t v = 0; v < 24; ++v)
        ExpectNear(cube->GetVertexNormal(v), CornerSum(cube, cube->GetVertexPosition(v)), "vertex " + std::to_string(v));

    Surface* flat = Cube(false);
    // Cube faces meet at 90 degrees, more than the limit of 60, so nothing is smoothed across an
    // edge. The two triangles of a face agree and can go on sharing vertices, so the count stays
    // at 24.
    flat->UpdateNormals(true, 0.01f, 60.0f);
    EXPECT_EQ(flat->CountVertices(), 24);
    for (int32_t t = 0; t < flat->CountTriangles(); ++t)
        for (int c = 0; c < 3; ++c)
            ExpectNear(flat->GetVertexNormal(flat->GetTriangleVertex(t, c)), flat->GetTriangleNormal(t),
                       "triangle " + std::to_string(t));

    Surface* faceted = Cube(false);
    // An angle of zero splits every corner: 12 triangles give 36 vertices, numbered in triangle
    // order, so corner 2 of triangle 4 is vertex 14.
    faceted->UpdateNormals(true, 0.01f, 0.0f);
    EXPECT_EQ(faceted->CountVertices(), 36);
    for (int32_t t = 0; t < faceted->CountTriangles(); ++t)
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(faceted->GetTriangleVertex(t, c), t * 3 + c);
            ExpectNear(faceted->GetVertexNormal(t * 3 + c), faceted->GetTriangleNormal(t), "faceted");
        }
}

TEST_F(SurfaceGeometryTest, WeldMergesWithinTheTolerance)
{
    // Builds one triangle whose first two vertices differ only in what the caller passes. The
    // third lies 5 units away, beyond every tolerance used here, so a result of 2 vertices means
    // the pair merged and 3 means it did not. With boneb at 0 no bone data is set at all.
    auto pair = [&](const Vec3& b, const Vec4& colourb, int32_t boneb) {
        Surface* s = Make();
        s->AddVertex(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec2(), Vec2(), Vec4(1, 0, 0, 1));
        s->AddVertex(b, Vec3(0, 1, 0), Vec2(), Vec2(), colourb);
        s->AddVertex(Vec3(5, 0, 0));
        if (boneb)
        {
            s->SetVertexBoneWeight(1, 0, 1.0f);
            s->SetVertexBoneIndice(1, 0, boneb);
            s->SetVertexBoneWeight(0, 0, 1.0f);
        }
        s->AddTriangle(0, 1, 2);
        return s;
    };
    Surface* close = pair(Vec3(0.005f, 0, 0), Vec4(1, 0, 0, 1), 0);
    // The pair is 0.005 apart, within 0.01. The merged vertex takes the mean position, and the
    // triangle's second corner now points at vertex 0 as well.
    close->Weld(0.01f);
    EXPECT_EQ(close->CountVertices(), 2);
    ExpectNear(close->GetVertexPosition(0), Vec3(0.0025f, 0, 0), "midpoint");
    EXPECT_EQ(close->GetTriangleVertex(0, 1), 0);

    Surface* exact = pair(Vec3(0.005f, 0, 0), Vec4(1, 0, 0, 1), 0);
    // With a tolerance of zero, the same small gap keeps the two apart.
    exact->Weld(0.0f);
    EXPECT_EQ(exact->CountVertices(), 3);

    Surface* bones = pair(Vec3(0, 0, 0), Vec4(1, 0, 0, 1), 3);
    // The positions are equal and the tolerance is wide, yet vertices bound to different bones
    // must not merge.
    bones->Weld(1.0f);
    EXPECT_EQ(bones->CountVertices(), 3);

    Surface* colours = pair(Vec3(0, 0, 0), Vec4(0, 0, 1, 1), 0);
    // Red and blue merge into their average, (0.5, 0, 0.5). The margin of 1/255 allows for one
    // step of an 8 bit channel.
    colours->Weld(2.0f);
    ASSERT_EQ(colours->CountVertices(), 2);
    Vec4 c = colours->GetVertexColor(0);
    EXPECT_NEAR(c.x, 0.5f, 1.0f / 255);
    EXPECT_NEAR(c.y, 0.0f, 1.0f / 255);
    EXPECT_NEAR(c.z, 0.5f, 1.0f / 255);
    EXPECT_NEAR(c.w, 1.0f, 1.0f / 255);
}

TEST_F(SurfaceGeometryTest, WeldNumbersVerticesByFirstUse)
{
    Surface* s = Make();
    for (int32_t v = 0; v < 10; ++v)
        s->AddVertex(Vec3(float(v), 0, 0));
    // Only vertices 7, 5 and 6 are used. They become 0, 1 and 2 in that order, and the seven
    // unused ones are dropped, even though a tolerance of zero merges nothing here.
    s->AddTriangle(7, 5, 6);
    s->Weld(0.0f);
    EXPECT_EQ(s->CountVertices(), 3);
    EXPECT_EQ(s->GetTriangleVertex(0, 0), 0);
    EXPECT_EQ(s->GetTriangleVertex(0, 1), 1);
    EXPECT_EQ(s->GetTriangleVertex(0, 2), 2);
    EXPECT_EQ(s->GetVertexPosition(0), Vec3(7, 0, 0));
    EXPECT_EQ(s->GetVertexPosition(1), Vec3(5, 0, 0));
}

TEST_F(SurfaceGeometryTest, NaNPositionsWeldAndTinyTolerancesWork)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The tolerances cover exact matching, an ordinary value and both extremes. Dividing 1e30 by
    // 1e-30 would overflow a float, and 1e29 is huge but still smaller than the 2e30 between the
    // two far vertices.
    for (float tolerance : {0.0f, 0.5f, 1e-30f, 1e29f})
    {
        Surface* s = Make();
        s->AddVertex(Vec3(nan, 0, 0));
        s->AddVertex(Vec3(nan, 0, 0));
        s->AddVertex(Vec3(1e30f, 0, 0));
        s->AddVertex(Vec3(-1e30f, 0, 0));
        s->AddTriangle(0, 1, 2);
        s->AddTriangle(1, 3, 0);
        s->Weld(tolerance);
        // NaN equals only NaN: the two NaN vertices merge, the far ones stay apart.
        EXPECT_EQ(s->CountVertices(), 3) << tolerance;
        // In C++ a NaN compares unequal even to itself, so merging these two takes a rule beyond
        // plain ==.
        EXPECT_EQ(s->GetTriangleVertex(0, 0), s->GetTriangleVertex(0, 1)) << tolerance;
    }
}

TEST_F(SurfaceGeometryTest, UnweldGivesEveryIndexItsOwnVertex)
{
    Surface* s = Make();
    for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)})
        s->AddVertex(p);
    // Set on a vertex that both triangles use, to show that attributes other than the position are
    // copied along.
    s->SetVertexTangent(2, 0, 0, 1);
    s->AddTriangle(0, 1, 2);
    s->AddTriangle(0, 2, 3);
    s->Unweld();
    EXPECT_EQ(s->CountVertices(), 6);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(s->GetIndiceVertex(i), i);
    // The indices were 0, 1, 2, 0, 2, 3, so entry 4 named old vertex 2 and the new vertex 4 must
    // be its copy.
    EXPECT_EQ(s->GetVertexPosition(4), Vec3(1, 1, 0));
    EXPECT_EQ(s->GetVertexTangent(4), Vec3(0, 0, 1));
}

TEST_F(SurfaceGeometryTest, FacetKeepsEveryCornerOnSixteenBitSurfaces)
{
    Surface* s = Surface::Plane(150, 100); // 30,000 triangles, 90,000 corners
    made.push_back(s);
    ASSERT_EQ(s->bytesperindice, 2);
    // The corners are recorded first because Facet replaces both the vertices and the indices.
    std::vector<Vec3> corners;
    for (int32_t t = 0; t < s->CountTriangles(); ++t)
        for (int c = 0; c < 3; ++c)
            corners.push_back(s->GetVertexPosition(s->GetTriangleVertex(t, c)));
    s->Facet();
    // The grid has 151 * 101 = 15,251 vertices, which 16 bit indices can name. After Facet there
    // are 90,000, above the limit of 65,535, so the indices must widen to four bytes or the later
    // corners would wrap round to wrong vertices.
    EXPECT_EQ(s->bytesperindice, 4);
    ASSERT_EQ(s->CountVertices(), 90000);
    for (int32_t t = 0; t < s->CountTriangles(); ++t)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(s->GetVertexPosition(s->GetTriangleVertex(t, c)), corners[size_t(t * 3 + c)]) << t;
}

TEST_F(SurfaceGeometryTest, RebuildsNeedIndices)
{
    Surface* s = Make();
    s->AddVertex(Vec3(1, 2, 3), Vec3(0, 1, 0));
    s->AddVertex(Vec3(4, 5, 6));
    // Both members need the same signature to stand in one list. Without triangles neither of them
    // may touch the vertices.
    for (auto rebuild : {&Surface::Facet, &Surface::Unweld})
        (s->*rebuild)();
    // Weld drops unused vertices when there are triangles, but with no indices at all it must keep
    // both.
    s->Weld(0.1f);
    EXPECT_EQ(s->CountVertices(), 2);
    EXPECT_EQ(s->GetVertexNormal(0), Vec3(0, 1, 0));
}

TEST_F(SurfaceGeometryTest, TangentsSkipDegenerateTexturesAndFlipIsItsOwnInverse)
{
    Surface* s = Make();
    s->AddVertex(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec2(0.5f, 0.5f));
    s->AddVertex(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec2(0.5f, 0.5f));
    s->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec2(0.5f, 0.5f));
    s->SetVertexTangent(0, 3, 3, 3);
    s->AddTriangle(0, 1, 2);
    // All three texture coordinates are equal, so the triangle has no area in texture space and no
    // tangent direction follows from it. The call still succeeds and the tangent set earlier
    // stays.
    EXPECT_TRUE(s->UpdateTangentsAndBinormals());
    EXPECT_EQ(s->GetVertexTangent(0), Vec3(3, 3, 3));

    Surface* plane = Surface::Plane(2, 2);
    made.push_back(plane);
    // Vertex 4 is the centre of the 3 by 3 grid. Its normal is not of unit length, so the checks
    // also show that flipping changes the sign without normalising.
    plane->SetVertexNormal(4, 0.5f, 0.25f, 1);
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < plane->CountIndices(); ++i)
        indices.push_back(plane->GetIndiceVertex(i));
    // Flipping negates the normals and swaps the first and third corner of each triangle, so a
    // second call restores both.
    plane->FlipNormals();
    EXPECT_EQ(plane->GetVertexNormal(4), Vec3(-0.5f, -0.25f, -1));
    EXPECT_EQ(plane->GetTriangleVertex(0, 0), indices[2]);
    plane->FlipNormals();
    for (int32_t i = 0; i < plane->CountIndices(); ++i)
        EXPECT_EQ(plane->GetIndiceVertex(i), indices[size_t(i)]);
    EXPECT_EQ(plane->GetVertexNormal(4), Vec3(0.5f, 0.25f, 1));
}

TEST_F(SurfaceGeometryTest, PlaneBuildsTheGrid)
{
    Surface* plane = Surface::Plane();
    made.push_back(plane);
    ASSERT_EQ(plane->CountVertices(), 4);
    const Vec3 positions[] = {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}};
    for (int32_t v = 0; v < 4; ++v)
        EXPECT_EQ(plane->GetVertexPosition(v), positions[v]);
    const int32_t indices[] = {3, 2, 1, 2, 0, 1};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(plane->GetIndiceVertex(i), indices[i]);
    EXPECT_EQ(plane->GetVertexTexCoords(0).x, 0.0f);
    EXPECT_EQ(plane->GetVertexTexCoords(0).y, 1.0f);

    // 2 by 3 cells need 3 * 4 = 12 vertices and 2 * 3 * 2 = 12 triangles.
    Surface* grid = Surface::Plane(2, 3);
    made.push_back(grid);
    EXPECT_EQ(grid->CountVertices(), 12);
    EXPECT_EQ(grid->CountTriangles(), 12);

    // Zero and negative cell counts are treated as 1, which gives the same four corners and six
    // indices as the default plane.
    Surface* clamped = Surface::Plane(0, -3);
    made.push_back(clamped);
    for (int32_t v = 0; v < 4; ++v)
        EXPECT_EQ(clamped->GetVertexPosition(v), positions[v]);
    EXPECT_EQ(clamped->CountIndices(), 6);
    // This would take over ten billion vertices, more than a 32 bit index can name, so the result
    // is null and there is nothing to release.
    EXPECT_EQ(Surface::Plane(100000, 100000), nullptr);
}

TEST_F(SurfaceGeometryTest, AddAppendsTransformedGeometry)
{
    Surface* a = Make();
    // The normals have lengths 2, 3 and 4 and the tangent has length 5, so the checks on b show
    // that Add normalises both.
    a->AddVertex(Vec3(1, 0, 0), Vec3(0, 2, 0), Vec2(0.25f, 0.5f), Vec2(1, 1), Vec4(1, 0, 0, 1));
    a->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 3));
    a->AddVertex(Vec3(0, 0, 1), Vec3(4, 0, 0));
    a->SetVertexTangent(0, 5, 0, 0);
    a->SetVertexBoneWeight(0, 0, 1.0f);
    a->AddTriangle(0, 1, 2);
    Surface* b = Make();
    // The surface before the arrow is the source and the argument is the target. On the second
    // call the indices are shifted by the 3 vertices already there, so the last one, 2, becomes 5.
    a->Add(b, Mat4());
    a->Add(b, Mat4());
    ASSERT_EQ(b->CountVertices(), 6);
    EXPECT_EQ(b->GetVertexNormal(1), Vec3(0, 0, 1));
    EXPECT_EQ(b->GetVertexTangent(0), Vec3(1, 0, 0));
    EXPECT_EQ(b->GetVertexColor(3), Vec4(1, 0, 0, 1));
    EXPECT_EQ(b->GetVertexTexCoords(3, 1).x, 1.0f);
    // Bone weights are not carried over, although the source has them.
    EXPECT_EQ(b->arrays[Surface::BoneWeights], nullptr);
    EXPECT_EQ(b->GetIndiceVertex(5), 5);

    Surface* positions = Make();
    // The last argument limits the copy to positions, so the other arrays are not even created.
    a->Add(positions, Mat4(), Mat4(), true);
    EXPECT_EQ(positions->CountVertices(), 3);
    EXPECT_EQ(positions->arrays[Surface::Normals], nullptr);
    EXPECT_EQ(positions->arrays[Surface::Colors], nullptr);
    EXPECT_EQ(positions->arrays[Surface::TexCoords0], nullptr);

    Mat4 moved;
    moved.rows[3] = Vec4(10, 0, 0, 1);
    // Source and target are the same surface here, so the copy has to stop at the original 3
    // vertices although the surface grows meanwhile. Vertex 3 is vertex 0 moved by 10, so x is 11.
    a->Add(a, moved); // doubles once
    EXPECT_EQ(a->CountVertices(), 6);
    EXPECT_EQ(a->CountIndices(), 6);
    EXPECT_EQ(a->GetVertexPosition(3), Vec3(11, 0, 0));
    EXPECT_EQ(a->GetIndiceVertex(3), 3);
    a->Add(nullptr, moved);
    EXPECT_EQ(a->CountVertices(), 6);
}

TEST_F(SurfaceGeometryTest, TranslateAndScaleMoveTheVertices)
{
    Surface* s = Surface::Plane();
    made.push_back(s);
    // The bounds are computed before the move, so the checks below would notice if Translate left
    // them as they were.
    s->UpdateAABB();
    s->Translate(1, 0, 0);
    EXPECT_EQ(s->GetVertexPosition(0), Vec3(0.5f, 0, -0.5f));
    EXPECT_EQ(s->GetVertexNormal(0), Vec3(0, 1, 0));
    EXPECT_EQ(s->GetAABB().min, Vec3(0.5f, 0, -0.5f));
    EXPECT_EQ(s->GetAABB().max, Vec3(1.5f, 0, 0.5f));
    s->SetVertexNormal(0, 1, 1, 0);
    // The normal is multiplied by the same factors as the position and not normalised: (1, 1, 0)
    // becomes (2, 1, 0).
    s->Scale(2, 1, 1);
    EXPECT_EQ(s->GetVertexPosition(0), Vec3(1, 0, -0.5f));
    EXPECT_EQ(s->GetVertexNormal(0), Vec3(2, 1, 0));
}

TEST_F(SurfaceGeometryTest, MapTexCoordsModes)
{
    Surface* s = Make();
    s->AddVertex(Vec3(2, 0, 0), Vec3(), Vec2(0.5f, 0.25f));
    s->AddVertex(Vec3(0, 3, 0), Vec3(), Vec2(1, 1));
    s->AddVertex(Vec3(0, 0, -4), Vec3(), Vec2(0, 0));
    s->AddTriangle(0, 1, 2);
    Mat4 shift;
    shift.rows[3] = Vec4(-1, 0, 0, 1); // the matrix's space is one unit along -x
    const struct
    {
        // The expected coordinates are those at a scale of 1; the loop multiplies u by the scale
        // used for the mode. Mode 1 takes x and z of the position, so (2, 0, 0) gives (3, 0) after
        // the shift. Mode 4 takes u as mode 3 does but uses the plain height as v, and mode 7 only
        // scales the coordinates already there.
        int32_t mode;
        Vec2 expected[3];
    } cases[] = {
        // Point (u, v, 0) into the matrix's space: u + 1.
        {0, {{1.5f, 0.25f}, {2, 1}, {1, 0}}},
        {1, {{3, 0}, {1, 0}, {1, -4}}},
        // Spherical: n = normalised position in the matrix's space; (n.x/2 + 0.5, 1 - n.y/2 + 0.5).
        {3, {{1, 1.5f}, {0.5f + 0.5f / std::sqrt(10.0f), 1.5f - 1.5f / std::sqrt(10.0f)}, {0.5f + 0.5f / std::sqrt(17.0f), 1.5f}}},
        {4, {{1, 0}, {0.5f + 0.5f / std::sqrt(10.0f), 3}, {0.5f + 0.5f / std::sqrt(17.0f), 0}}},
        {7, {{0.5f, 0.25f}, {1, 1}, {0, 0}}},
    };
    for (const auto& c : cases)
    {
        // Every mode starts from a fresh copy, because mapping overwrites the texture coordinates
        // that modes 0 and 7 read.
        Surface* copy = s->Copy();
        made.push_back(copy);
        copy->MapTexCoords(c.mode, c.mode == 7 ? Mat4() : shift, c.mode == 7 ? 2.0f : 1.0f, 1.0f, 0);
        float scale = c.mode == 7 ? 2.0f : 1.0f;
        for (int32_t v = 0; v < 3; ++v)
        {
            EXPECT_NEAR(copy->GetVertexTexCoords(v).x, c.expected[v].x * scale, 1e-5f) << c.mode << " " << v;
            EXPECT_NEAR(copy->GetVertexTexCoords(v).y, c.expected[v].y, 1e-5f) << c.mode << " " << v;
        }
    }
}

TEST_F(SurfaceGeometryTest, BoxMappingUsesTheDominantAxis)
{
    // The unshared cube is needed because one corner gets different coordinates on each face it
    // belongs to.
    Surface* cube = Cube(false);
    cube->MapTexCoords(2, Mat4(), 1.0f, 1.0f, 0);
    for (int32_t t = 0; t < cube->CountTriangles(); ++t)
    {
        Vec3 n = cube->GetTriangleNormal(t);
        for (int c = 0; c < 3; ++c)
        {
            int32_t v = cube->GetTriangleVertex(t, c);
            Vec3 p = cube->GetVertexPosition(v);
            Vec2 uv = cube->GetVertexTexCoords(v);
            // The axis along which the normal is longest is left out and the other two become the
            // coordinates, so an x face maps by z and y. With an identity matrix and a scale of 1
            // they equal the position exactly.
            Vec2 expected = std::fabs(n.x) > 0.5f ? Vec2(p.z, p.y) : std::fabs(n.y) > 0.5f ? Vec2(p.x, p.z) : Vec2(p.x, p.y);
            EXPECT_EQ(uv.x, expected.x) << t;
            EXPECT_EQ(uv.y, expected.y) << t;
        }
    }
    // A normal with |x| = |y| maps by y.
    Surface* tilted = Make();
    tilted->AddVertex(Vec3(0, 0, 0));
    tilted->AddVertex(Vec3(0, 0, 1));
    tilted->AddVertex(Vec3(1, -1, 0));
    tilted->AddTriangle(0, 1, 2);
    tilted->MapTexCoords(2, Mat4(), 1.0f, 1.0f, 0);
    // The triangle's normal points along (1, 1, 0). Mapping by y takes x and z of (1, -1, 0),
    // which gives (1, 0), while mapping by x would give (0, -1). The vertex is looked up through
    // the triangle, so the check does not depend on how vertices are numbered afterwards.
    int32_t v = tilted->GetTriangleVertex(0, 2);
    EXPECT_EQ(tilted->GetVertexTexCoords(v).x, 1.0f);
    EXPECT_EQ(tilted->GetVertexTexCoords(v).y, 0.0f);
}

} // namespace Tandrevel
