/*
 * Tests brushes as entities of a world: how they are created and listed, how copies own their
 * hulls, and how picks, point tests and overlaps answer. The fixed cases use boxes whose results
 * can be worked out by hand. The randomised ones build brushes from drawn solids and compare the
 * engine with a second answer, taken from plain half-spaces or from separating axes, after
 * dropping borderline cases where float rounding would decide. Brushes are released by hand, and
 * some checks read the world's brush list, so a brush left behind would still be counted there.
 */
#include "ConvexOracle.h"
#include "SeparatingAxis.h"
#include "TestBatch.h"
#include "TestCamera.h"
#include "ValueExpect.h"
#include "WorldFixture.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "graphics/Blend.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace Tandrevel
{
namespace
{

using MaterialPtr = std::unique_ptr<Material, Object::Releaser>;

class BrushTest : public WorldFixture
{
protected:
    // The queued instances of the brush's render surfaces and wireframe for the camera's pass.
    static int32_t Queued(Surface* surface, int32_t pass = 0)
    {
        return surface && surface->batches[pass] ? surface->batches[pass]->count : 0;
    }
};

TEST_F(BrushTest, DefaultsAndTheWorldList)
{
    Brush* brush = Brush::Create();
    EXPECT_EQ(brush->hull->CountVertices(), 0);
    EXPECT_EQ(brush->CountFaces(), 0);
    EXPECT_EQ(brush->GetCollisionType(), 2);
    EXPECT_TRUE(brush->GetNavigationMode());
    EXPECT_EQ(brush->GetShadowMode(), 1);
    EXPECT_EQ(brush->GetClass(), Object::BrushClass);
    EXPECT_EQ(brush->GetClassName(), "Brush");
    EXPECT_EQ(brush->smoothingangle, 45.0f);
    Brush* second = Brush::Box(1, 1, 1);
    // A new brush goes to the front of the world's list, and releasing it takes it out at once, so
    // the older brush is in front again below.
    EXPECT_EQ(world->brushes.Front(), second);
    EXPECT_EQ(world->brushes.Size(), 2u);
    second->Release();
    ASSERT_EQ(world->brushes.Size(), 1u);
    EXPECT_EQ(world->brushes.Front(), brush);
    EXPECT_EQ(brush->AddVertex(0, 0, 0), 0);
    EXPECT_EQ(brush->AddVertex(Vec3(1, 0, 0)), 1);
    MaterialPtr material(Material::Create());
    // The material is set on the brush before a face exists, and the face added next has to pick
    // it up.
    brush->Entity::SetMaterial(material.get());
    EXPECT_EQ(brush->AddFace()->GetMaterial(), material.get());
    brush->Release();
    EXPECT_TRUE(world->brushes.Empty());
}

TEST_F(BrushTest, CreatorsAndBounds)
{
    Brush* box = Brush::Box(2, 3, 4);
    EXPECT_EQ(box->hull->CountVertices(), 8);
    // Sizes are full widths centred on the origin, so 2, 3, 4 gives half extents of 1, 1.5 and 2.
    EXPECT_EQ(box->localaabb.min, Vec3(-1, -1.5f, -2));
    EXPECT_EQ(box->localaabb.max, Vec3(1, 1.5f, 2));
    Pivot* parent = Pivot::Create();
    Brush* child = Brush::Wedge(1, 1, 1, parent);
    EXPECT_EQ(child->GetParent(), parent);
    // Side counts that are refused, here 2 for a cone and 92 for a sphere, give null and must not
    // leave a half-made brush in the world's list.
    const size_t before = world->brushes.Size();
    EXPECT_EQ(Brush::Cone(1, 1, 1, 2), nullptr);
    EXPECT_EQ(Brush::Sphere(1, 1, 1, 92), nullptr);
    EXPECT_EQ(world->brushes.Size(), before);
    // A turned cylinder's global box is that of its turned vertices, tighter than its turned box.
    Brush* cylinder = Brush::Cylinder(2, 2, 2, 16);
    cylinder->SetRotation(0, 45, 0);
    cylinder->SyncMove();
    AABB exact;
    const Mat4 world0;
    for (size_t i = 0; i < cylinder->hull->vertices.size(); ++i)
    {
        const Vec3 p = Transform::Point(cylinder->hull->vertices[i], cylinder->mat, world0);
        // The first vertex seeds both ends of the box, so whatever a default AABB holds never
        // enters the result.
        exact.min = i ? Math::Min(exact.min, p) : p;
        exact.max = i ? Math::Max(exact.max, p) : p;
    }
    EXPECT_TRUE(Near(cylinder->globalaabb.min, exact.min, 1e-5f));
    EXPECT_TRUE(Near(cylinder->globalaabb.max, exact.max, 1e-5f));
    const AABB loose = Transform::AABB(cylinder->localaabb, cylinder->mat, world0, true);
    // Turned by 45 degrees, a square of half width 1 reaches about 1.41 along x while a circle of
    // radius 1 still reaches 1. A global box made from the turned local box would therefore fail
    // this margin of 0.1.
    EXPECT_LT(cylinder->globalaabb.max.x, loose.max.x - 0.1f);
    for (Entity* e : std::initializer_list<Entity*>{box, child, parent, cylinder})
        e->Release();
}

TEST_F(BrushTest, CopiesOwnTheirHulls)
{
    Brush* source = Brush::Box(1, 1, 1);
    source->SetPosition(3, 0, 0);
    // Copy and Instance are held to the same rule: the new brush has a hull of its own, so moving
    // one of its vertices leaves the source's corner at -0.5.
    for (bool instance : {false, true})
    {
        Brush* copy = static_cast<Brush*>(instance ? source->Instance() : source->Copy());
        ASSERT_NE(copy->hull, source->hull);
        EXPECT_EQ(copy->GetPosition(true), Vec3(3, 0, 0));
        copy->SetVertexPosition(0, 9, 9, 9);
        EXPECT_EQ(source->GetVertexPosition(0), Vec3(-0.5f));
        copy->Release();
    }
    Brush* target = Brush::Box(5, 5, 5);
    // Copying onto a brush that already has a shape replaces that shape: 8 vertices rather than
    // 16, and a size of 1 rather than 5.
    source->CopyTo(target, 0);
    EXPECT_EQ(target->hull->CountVertices(), 8);
    EXPECT_EQ(target->hull->bounds.size, Vec3(1, 1, 1));
    target->Release();
    source->Release();
}

// Random solids built through the editing calls: closed, outward, and their point and pick tests
// agree with the plain half-space answers.
TEST_F(BrushTest, RandomSolidsAgreeWithTheirHalfSpaces)
{
    // The fixed seed makes the rounds repeat from run to run, so the round number printed with a
    // failure leads back to the same solid.
    std::mt19937 random(50);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    int32_t points = 0, picks = 0;
    for (int32_t round = 0; round < 20; ++round)
    {
        const RandomSolid solid = RandomSolid::Draw(random);
        Brush* brush = BrushFromSolid(solid);
        ConvexHull* hull = brush->hull;
        // A closed solid without holes has vertices minus edges plus faces equal to 2; a box gives
        // 8 - 12 + 6.
        EXPECT_EQ(EulerCharacteristic(hull), 2) << round;
        // An edge with only one face would be the rim of a gap in the surface.
        for (Edge* edge : hull->edges)
            EXPECT_TRUE(edge->face0 && edge->face1) << round;
        for (Face* face : hull->faces)
            for (const Vec3& v : hull->vertices)
                EXPECT_LE(face->plane.DistanceToPoint(v), 0.001f) << round;
        // The quota is cumulative, since points is not reset: the first round runs to 500, the
        // second to 1000, and 20 rounds end at the 10000 checked below. A skipped point does not
        // count and another is drawn in its place.
        while (points < (round + 1) * 500)
        {
            const Vec3 p(coordinate(random), coordinate(random), coordinate(random));
            if (solid.BoundaryDistance(p) < 1e-4)
                continue;
            ++points;
            EXPECT_EQ(brush->IntersectsPoint(p, 0), solid.Contains(p)) << round;
        }
        for (int32_t s = 0; s < 100; ++s)
        {
            const Vec3 p0(coordinate(random) * 2, coordinate(random) * 2, coordinate(random) * 2);
            const Vec3 p1(coordinate(random) * 2, coordinate(random) * 2, coordinate(random) * 2);
            if (solid.Contains(p0, 1e-4))
                continue;
            // Plain clipping of the line against every half-space.
            const Vec3 d = p1 - p0;
            // Along p0 + t * d, enter is the last t at which the line passes into a half-space and
            // leave the first at which it passes out of one. The line is inside the solid between
            // the two, and entry remembers which plane set enter, as that is the face the pick
            // should report.
            double enter = -1e30, leave = 1e30;
            int32_t entry = -1;
            for (size_t i = 0; i < solid.planes.size(); ++i)
            {
                const HalfSpace& h = solid.planes[i];
                // Distance is positive outside, and step is how much it changes over the whole
                // segment, so a negative step heads inward.
                const double start = h.Distance(p0), step = h.n[0] * d.x + h.n[1] * d.y + h.n[2] * d.z;
                // A line parallel to the plane never crosses it. If it also runs outside, it
                // misses the solid, and a leave of -1e30 rules out a hit whatever the other planes
                // say, because leave can only shrink.
                if (std::fabs(step) < 1e-12)
                {
                    if (start > 0)
                        leave = -1e30;
                    continue;
                }
                // Solves start + t * step = 0: a start 3 outside with a step of -4 crosses at t =
                // 0.75.
                const double t = -start / step;
                if (step < 0 && t > enter)
                {
                    enter = t;
                    entry = int32_t(i);
                }
                if (step > 0)
                    leave = std::min(leave, t);
            }
            const double length = d.Length();
            // The entry has to lie on the segment itself; a start inside the solid gives a
            // negative enter and so no hit.
            const bool hit = enter <= leave && enter >= 0 && enter <= 1;
            // Differences in t are multiplied by the length to give distances. Segments that only
            // graze the solid, or that begin or end almost on the entry plane, are dropped because
            // rounding could decide them either way.
            if (std::fabs(enter - leave) * length < 1e-3 || std::fabs(enter) * length < 1e-4 ||
                std::fabs(enter - 1) * length < 1e-4)
                continue;
            const Vec3 point = p0 + d * float(enter);
            // Close to a second plane the hit is at an edge or corner, where either face is a fair
            // answer and the normal cannot be predicted.
            bool nearedge = false;
            for (size_t i = 0; i < solid.planes.size(); ++i)
                if (int32_t(i) != entry && std::fabs(solid.planes[i].Distance(point)) < 1e-4)
                    nearedge = true;
            if (hit && nearedge)
                continue;
            PickInfo pick;
            ASSERT_EQ(brush->Pick(p0, p1, pick), hit) << round << " segment " << s;
            if (!hit)
                continue;
            ++picks;
            EXPECT_TRUE(Near(pick.position, point, 1e-4f)) << round;
            // A hit needs enter to be at least 0, which only a half-space can have set, so entry
            // is a valid index here.
            const HalfSpace& h = solid.planes[entry];
            EXPECT_TRUE(Near(pick.normal, Vec3(float(h.n[0]), float(h.n[1]), float(h.n[2])), 1e-4f)) << round;
            EXPECT_EQ(pick.GetEntity(), brush);
        }
        brush->Release();
    }
    EXPECT_EQ(points, 10000);
    // Keeps the test from passing on misses alone.
    EXPECT_GT(picks, 150);
}

TEST_F(BrushTest, PickInWorldSpace)
{
    Brush* brush = Brush::Box(2, 2, 2);
    brush->SetPosition(5, 1, -2);
    brush->SetRotation(30, 40, 10);
    // The uneven scale matters: a normal carried over like an ordinary direction would no longer
    // be square to the scaled face, which the corner loop below would show.
    brush->SetScale(2, 1, 0.5f);
    PickInfo pick;
    // Old values are put in first, because a hit on a face has to clear both the surface and the
    // triangle.
    pick.SetSurface(brush);
    pick.triangle = 7;
    ASSERT_TRUE(brush->Pick(Vec3(5, 30, -2), Vec3(5, -30, -2), pick));
    EXPECT_EQ(pick.GetEntity(), brush);
    EXPECT_EQ(pick.GetSurface(), nullptr);
    EXPECT_EQ(pick.triangle, -1);
    Face* face = static_cast<Face*>(pick.GetFace());
    ASSERT_NE(face, nullptr);
    // The world normal stands square on the face's world corners.
    const Mat4 identity;
    // Lines from corner 0 to the others all lie in the face, so each must have a zero dot product
    // with the normal.
    for (int32_t c = 1; c < face->CountVertices(); ++c)
    {
        const Vec3 a = Transform::Point(brush->GetVertexPosition(face->corners[0]), brush->mat, identity);
        const Vec3 b = Transform::Point(brush->GetVertexPosition(face->corners[c]), brush->mat, identity);
        EXPECT_NEAR((b - a).Normalize().Dot(pick.normal), 0.0f, 1e-5f) << c;
    }
    EXPECT_NEAR(pick.normal.Length(), 1.0f, 1e-5f);
    EXPECT_FALSE(brush->Pick(Vec3(NAN, 0, 0), Vec3(0, 0, 0), pick));
    brush->Release();
}

TEST_F(BrushTest, PickFiltersAndClosestChildren)
{
    Brush* brush = Brush::Box(2, 2, 2);
    brush->SetShadowMode(2);
    PickInfo pick;
    // The segment and the other arguments are the same in both calls, so only the shadow mode
    // decides whether the pick is let through.
    EXPECT_FALSE(brush->Pick(Vec3(0, 0, 5), Vec3(0, 0, -5), pick, 0, false, false, -1));
    brush->SetShadowMode(1);
    EXPECT_TRUE(brush->Pick(Vec3(0, 0, 5), Vec3(0, 0, -5), pick, 0, false, false, -1));
    // A child nearer the start replaces the hit only with closest.
    Brush* child = Brush::Box(1, 1, 1, brush);
    // From z = 5 the child's near side at 3.5 is 1.5 away and the brush's at 1 is 4 away, so the
    // child is plainly the closer one.
    child->SetPosition(0, 0, 3);
    child->SetPickMode(Entity::BoxPick);
    child->SetPickBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    ASSERT_TRUE(brush->Pick(Vec3(0, 0, 5), Vec3(0, 0, -5), pick, 0, false, true));
    EXPECT_EQ(pick.GetEntity(), brush);
    ASSERT_TRUE(brush->Pick(Vec3(0, 0, 5), Vec3(0, 0, -5), pick, 0, true, true));
    EXPECT_EQ(pick.GetEntity(), child);
    brush->Release();
}

TEST_F(BrushTest, IntersectionsAgreeWithSeparatingAxes)
{
    std::mt19937 random(51);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f), angle(0.0f, 360.0f), scale(0.5f, 1.5f);
    int32_t overlapping = 0, apart = 0;
    for (int32_t round = 0; round < 60; ++round)
    {
        Brush* brushes[2];
        ConvexSolid solids[2];
        // Taken by reference so that the new pointers are stored in the array itself.
        for (Brush*& brush : brushes)
        {
            brush = BrushFromSolid(RandomSolid::Draw(random, 4, 12));
            brush->SetPosition(offset(random), offset(random), offset(random));
            brush->SetRotation(angle(random), angle(random), angle(random));
            brush->SetScale(scale(random), scale(random), scale(random));
            brush->SyncMove();
        }
        const Mat4 identity;
        for (int32_t k = 0; k < 2; ++k)
        {
            ConvexHull* hull = brushes[k]->hull;
            for (const Vec3& v : hull->vertices)
                solids[k].corners.push_back(Transform::Point(v, brushes[k]->mat, identity));
            for (Face* face : hull->faces)
            {
                const Vec3 a = solids[k].corners[face->corners[0]], b = solids[k].corners[face->corners[1]],
                           c = solids[k].corners[face->corners[2]];
                // Normals are taken from the world corners rather than from the hull's planes,
                // which are in local space and would not survive the uneven scale unchanged.
                solids[k].normals.push_back((b - a).Cross(c - a));
            }
            // Two convex solids can also be parted along the cross product of an edge from each,
            // so face normals alone would not be enough.
            for (Edge* edge : hull->edges)
                solids[k].directions.push_back(solids[k].corners[edge->vertex1] - solids[k].corners[edge->vertex0]);
        }
        const float separation = Separation(solids[0], solids[1]);
        if (std::fabs(separation) >= 1e-4f)
        {
            const bool expected = separation < 0;
            (expected ? overlapping : apart)++;
            EXPECT_EQ(brushes[0]->Intersects(brushes[1], nullptr), expected) << round;
            // The other solid as a model of its world triangles.
            Model* model = Model::Create();
            Surface* surface = model->AddSurface();
            for (const Vec3& corner : solids[1].corners)
                surface->AddVertex(corner);
            // Cuts each face into a fan around its first corner: a quad gives 0, 1, 2 and 0, 2, 3.
            // Hull indices can be used directly because the corners were added to the surface in
            // hull order.
            for (Face* face : brushes[1]->hull->faces)
                for (size_t i = 2; i < face->corners.size(); ++i)
                    surface->AddTriangle(face->corners[0], face->corners[i - 1], face->corners[i]);
            EXPECT_EQ(brushes[0]->IntersectsModel(model), expected) << round;
            EXPECT_EQ(surface->primitivetype, Surface::Triangles);
            model->Release();
        }
        for (Brush* brush : brushes)
            brush->Release();
    }
    EXPECT_GT(overlapping, 5);
    EXPECT_GT(apart, 5);
}

// A model's surfaces are left as they are, lines and points included, which have no triangles.
TEST_F(BrushTest, IntersectsModelLeavesTheModel)
{
    Brush* brush = Brush::Box(2, 2, 2);
    Model* model = Model::Create();
    Surface* lines = model->AddSurface();
    // The points start at x = 5, well clear of the box, which ends at x = 1.
    lines->AddVertex(Vec3(5, 0, 0));
    lines->AddVertex(Vec3(6, 0, 0));
    lines->AddVertex(Vec3(7, 0, 0));
    lines->primitivetype = Surface::Lines;
    lines->AddIndice(0);
    lines->AddIndice(1);
    EXPECT_FALSE(brush->IntersectsModel(model));
    EXPECT_EQ(lines->primitivetype, Surface::Lines);
    model->Release();
    brush->Release();
}

TEST_F(BrushTest, PointAndFaceOverlaps)
{
    Brush* a = Brush::Box(2, 2, 2);
    // The face is at x = 1, so a point at 1.5 with radius 0.5 just touches it, and touching
    // counts.
    EXPECT_TRUE(a->IntersectsPoint(Vec3(1.5f, 0, 0), 0.5f));
    EXPECT_FALSE(a->IntersectsPoint(Vec3(1.5001f, 0, 0), 0.5f));
    Brush* b = Brush::Box(2, 2, 2);
    // At x = 2 both boxes have a face in the plane x = 1 and still count as overlapping; 0.01
    // further they are apart.
    for (const auto& [x, touching] : {std::pair{2.0f, true}, std::pair{2.01f, false}})
    {
        b->SetPosition(x, 0, 0);
        EXPECT_EQ(a->Intersects(b, nullptr), touching) << x;
    }
    // A thin plate through the middle of a, none of its corners inside: found by its edges.
    Brush* plate = Brush::Box(4, 0.1f, 0.5f);
    // The plate's ends reach x = -2 and 2 while a stops at -1 and 1, so its face passes right
    // through with all its corners outside.
    EXPECT_TRUE(a->Intersects(plate, plate->GetFace(1)));
    plate->SetPosition(0, 5, 0);
    EXPECT_FALSE(a->Intersects(plate, plate->GetFace(1)));
    for (Brush* brush : {a, b, plate})
        brush->Release();
}

TEST_F(BrushTest, ShapeIsAHullOfTheVertices)
{
    Brush* box = Brush::Box(2, 3, 4);
    box->BuildShape(true, false);
    // Asked of the same brush after the call above, and it still has to succeed.
    EXPECT_TRUE(box->BuildShape(false, true));
    box->Release();
}

} // namespace
} // namespace Tandrevel
