/*
 * Checks the primitive hull factories against known geometry. A table gives each shape its
 * factory, expected counts, volume and smoothing groups as functions of the side count, and one
 * test runs every row with several side counts. The other tests pin exact vertex positions and
 * normals, the size limits, and the lookup of edges by vertex pair. No driver is assigned, as only
 * the hull's own vertices, faces and edges are examined.
 */
#include "ConvexOracle.h"
#include "ValueExpect.h"
#include "brushes/ConvexHull.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace Tandrevel
{
namespace
{

using HullPtr = std::unique_ptr<ConvexHull, Object::Releaser>;

constexpr double Pi = 3.14159265358979323846;

struct PrimitiveCase
{
    std::string name;
    std::function<ConvexHull*(float, float, float, int32_t)> make;
    // Vertex and face counts for a side count, and the closed-form volume of a 2 x 3 x 4 solid
    // (NaN where there is none).
    std::function<int32_t(int32_t)> vertices;
    std::function<int32_t(int32_t)> faces;
    std::function<double(int32_t)> volume;
    // The smoothing groups of face f.
    std::function<int32_t(int32_t)> groups;
    // Below this side count the factory must return null. Box and wedge ignore the side count, so
    // theirs is 0.
    int32_t fewestsides;
};

// An n-sided polygon inscribed in an ellipse has the area n / 2 * sin(2 * Pi / n) times both
// radii, here 1 and 2, and the height is 3. Four sides give 2 * 1 * 1 * 2 * 3 = 12.
double CylinderVolume(int32_t n)
{
    return n / 2.0 * std::sin(2 * Pi / n) * (2 / 2.0) * (4 / 2.0) * 3;
}

// Face 0 of the cone and faces 0 and 1 of the cylinder are the flat ends, with no smoothing group.
// The sphere has two poles, s / 2 - 1 rings of s vertices and s / 2 bands of s faces. With 3 sides
// s / 2 is 1, which leaves no ring, so it needs at least 4.
const PrimitiveCase PrimitiveCases[] = {
    {"box", [](float w, float h, float d, int32_t) { return ConvexHull::CreateBox(w, h, d); },
     [](int32_t) { return 8; }, [](int32_t) { return 6; }, [](int32_t) { return 2.0 * 3 * 4; },
     [](int32_t) { return 0; }, 0},
    {"wedge", [](float w, float h, float d, int32_t) { return ConvexHull::CreateWedge(w, h, d); },
     [](int32_t) { return 6; }, [](int32_t) { return 5; }, [](int32_t) { return 2.0 * 3 * 4 / 2; },
     [](int32_t) { return 0; }, 0},
    {"cone", ConvexHull::CreateCone, [](int32_t s) { return s + 1; }, [](int32_t s) { return s + 1; },
     [](int32_t s) { return CylinderVolume(s) / 3; }, [](int32_t f) { return f == 0 ? 0 : 1; }, 3},
    {"cylinder", ConvexHull::CreateCylinder, [](int32_t s) { return 2 * s; }, [](int32_t s) { return s + 2; },
     CylinderVolume, [](int32_t f) { return f < 2 ? 0 : 1; }, 3},
    {"sphere", ConvexHull::CreateSphere, [](int32_t s) { return 2 + (s / 2 - 1) * s; },
     [](int32_t s) { return s / 2 * s; }, [](int32_t) { return std::nan(""); }, [](int32_t) { return 1; }, 4},
};

TEST(HullPrimitives, ShapesBySides)
{
    for (const PrimitiveCase& test : PrimitiveCases)
        for (int32_t sides : {3, 4, 5, 8, 16, 64})
        {
            const std::string name = test.name + " with " + std::to_string(sides) + " sides";
            // The dimensions must stay 2, 3 and 4, since the volume formulas in the table are
            // written for them.
            HullPtr hull(test.make(2, 3, 4, sides));
            if (sides < test.fewestsides)
            {
                EXPECT_EQ(hull, nullptr) << name;
                continue;
            }
            ASSERT_NE(hull, nullptr) << name;
            EXPECT_EQ(hull->CountVertices(), test.vertices(sides)) << name;
            EXPECT_EQ(hull->CountFaces(), test.faces(sides)) << name;
            // Vertices minus edges plus faces is 2 for a closed solid without holes, so a missing
            // or doubled edge shows up here.
            EXPECT_EQ(EulerCharacteristic(hull.get()), 2) << name;
            for (Edge* edge : hull->edges)
                EXPECT_TRUE(edge->face0 && edge->face1) << name;
            for (Face* face : hull->faces)
            {
                // Planes face outwards, so in a convex hull no vertex may lie in front of one; the
                // tolerance allows for rounding.
                for (const Vec3& vertex : hull->vertices)
                    EXPECT_LE(face->plane.DistanceToPoint(vertex), 1e-4f) << name << " face " << face->GetIndex();
                EXPECT_EQ(face->GetSmoothingGroups(), test.groups(face->GetIndex())) << name;
            }
            const double volume = test.volume(sides);
            if (!std::isnan(volume))
            {
                EXPECT_NEAR(HullVolume(hull.get()), volume, volume * 1e-5) << name;
            }
            if (test.name == "sphere")
                for (const Vec3& v : hull->vertices)
                {
                    // The half sizes are 1, 1.5 and 2, whose squares 1, 2.25 and 4 are the
                    // divisors. This stands in for the volume check, which the sphere skips.
                    EXPECT_NEAR(v.x * v.x / 1.0 + v.y * v.y / 2.25 + v.z * v.z / 4.0, 1.0, 1e-5) << name;
                }
        }
}

TEST(HullPrimitives, NamedShapes)
{
    HullPtr wedge(ConvexHull::CreateWedge(2, 2, 2));
    // With equal width and height the slope lies at 45 degrees between +x and +y.
    EXPECT_TRUE(Near(wedge->GetFace(2)->plane.GetNormal(), Vec3(0.7071068f, 0.7071068f, 0), 1e-5f));
    // Follows from the same sum: 6 vertices + 5 faces - 2 = 9 edges.
    EXPECT_EQ(wedge->edges.size(), 9u);
    HullPtr cylinder(ConvexHull::CreateCylinder(2, 2, 2, 4));
    // Pins the vertex order: vertex 1 lies on the bottom ring, y = -1, at the +z end.
    EXPECT_TRUE(Near(cylinder->GetVertexPosition(1), Vec3(0, -1, 1), 1e-6f));
    HullPtr sphere(ConvexHull::CreateSphere(2, 2, 2, 8));
    EXPECT_EQ(sphere->CountVertices(), 26);
    EXPECT_EQ(sphere->CountFaces(), 32);
    int32_t triangles = 0;
    for (Face* face : sphere->faces)
        triangles += face->CountVertices() == 3 ? 1 : 0;
    // Only the bands at the two poles are triangles, 8 each; the two bands between them have 16
    // faces of another kind.
    EXPECT_EQ(triangles, 16);
    // An odd count is halved rounding down: 5 / 2 = 2 bands, so one ring of 5 plus the poles makes
    // 7 vertices, and 2 * 5 makes 10 faces.
    HullPtr odd(ConvexHull::CreateSphere(2, 2, 2, 5));
    EXPECT_EQ(odd->CountVertices(), 7);
    EXPECT_EQ(odd->CountFaces(), 10);
}

// Solids past the limits would cost time and memory a file could claim at will: refused.
TEST(HullPrimitives, LimitsRefuseLargeSolids)
{
    // 90 sides make 45 * 90 = 4050 faces, still under 4096, while 92 make 46 * 92 = 4232. The
    // refused cylinder would have 2 * 2049 = 4098 vertices and the cone 4097.
    HullPtr largest(ConvexHull::CreateSphere(2, 2, 2, 90));
    ASSERT_NE(largest, nullptr);
    EXPECT_LE(largest->CountFaces(), ConvexHull::MaxFaces);
    EXPECT_EQ(EulerCharacteristic(largest.get()), 2);
    EXPECT_EQ(HullPtr(ConvexHull::CreateSphere(2, 2, 2, 92)), nullptr);
    EXPECT_EQ(HullPtr(ConvexHull::CreateCylinder(2, 2, 2, 2049)), nullptr);
    EXPECT_EQ(HullPtr(ConvexHull::CreateCone(2, 2, 2, 4096)), nullptr);
    EXPECT_FALSE(ConvexHull::WithinLimits(4097, 1, 1));
    EXPECT_FALSE(ConvexHull::WithinLimits(1, 4097, 1));
    EXPECT_FALSE(ConvexHull::WithinLimits(1, 1, 16385));
    EXPECT_TRUE(ConvexHull::WithinLimits(4096, 4096, 16384));
}

// Edges found through the vertex-pair map are those a search of the list finds, in its order.
TEST(HullPrimitives, EdgesMatchTheListSearch)
{
    HullPtr sphere(ConvexHull::CreateSphere(2, 2, 2, 16));
    for (Face* face : sphere->faces)
        for (int32_t j = 0, n = face->CountVertices(); j < n; ++j)
        {
            // The remainder joins the last corner back to the first, so the closing edge of each
            // face is tested too.
            const int32_t a = face->corners[j], b = face->corners[(j + 1) % n];
            Edge* found = nullptr;
            // Either order of the vertices matches, because the two faces of an edge walk along it
            // in opposite directions.
            for (Edge* edge : sphere->edges)
                if ((edge->vertex0 == a && edge->vertex1 == b) || (edge->vertex0 == b && edge->vertex1 == a))
                {
                    found = edge;
                    break;
                }
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(sphere->FindEdge(a, b), found);
            EXPECT_TRUE(found->face0 == face || found->face1 == face);
        }
}

} // namespace
} // namespace Tandrevel
