/*
 * Checks how a convex brush is drawn, edited and cut. A test builds a brush, changes faces,
 * vertices or its transform, calls Build, Draw or Slice, and then inspects the hull, its face
 * surfaces and the batches that drawing fills. Queued instances stay in those batches until
 * cleared, so tests that compare counts over several draws empty them in between. Expected values
 * come from closed formulas where there is one, while random cuts are compared with an independent
 * description of the solid. Brushes are released by hand at the end of each test or loop pass, and
 * materials go when their smart pointers leave scope.
 */
#include "ConvexOracle.h"
#include "TestBatch.h"
#include "TestCamera.h"
#include "ValueExpect.h"
#include "WorldFixture.h"
#include "assets/Material.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Blend.h"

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

// The colour an instance record carries in its fourth column.
Vec4 RecordColor(Batch* batch, int32_t index)
{
    const Mat4 record = batch->GetRecord(index);
    return Vec4(record.rows[0].w, record.rows[1].w, record.rows[2].w, record.rows[3].w);
}

class BrushEditTest : public WorldFixture
{
protected:
    void SetUp() override
    {
        // The world must be set up before the camera is created, and TearDown undoes the two in
        // the opposite order.
        WorldFixture::SetUp();
        camera = TestCamera::Create();
    }

    void TearDown() override
    {
        camera->Release();
        WorldFixture::TearDown();
    }

    // Every queued instance is dropped, as a camera's frame end does.
    void ClearBatches(Brush* brush)
    {
        for (Surface* surface : brush->rendersurfaces)
            for (Batch* batch : surface->batches)
                batch->Clear();
        // A brush that was not built yet may have no wireframe, so the pointer is checked before
        // its batches are walked.
        if (brush->hull->wireframe)
            for (Batch* batch : brush->hull->wireframe->batches)
                batch->Clear();
    }

    // The normal of the face's corner at the hull vertex.
    static Vec3 CornerNormal(Face* face, int32_t vertex)
    {
        // Hull vertices are shared between faces while normals are stored per face corner.
        // FindVertex turns the hull index into this face's own corner index.
        return face->surface->GetVertexNormal(face->FindVertex(vertex));
    }

    TestCamera* camera = nullptr;
};

TEST_F(BrushEditTest, RenderSurfacesPerMaterial)
{
    Brush* brush = Brush::Box(1, 1, 1);
    MaterialPtr a(Material::Create()), b(Material::Create()), invisible(Material::Create());
    invisible->SetBlendMode(Blend::Invisible);
    // Faces 0 to 2 get one material and 3 to 5 the other. Drawing must merge them into two
    // surfaces of 3 * 4 = 12 vertices, not six separate ones.
    for (int32_t f = 0; f < 6; ++f)
        brush->GetFace(f)->SetMaterial(f < 3 ? a.get() : b.get());
    // The statistic is compared as a difference, so that earlier draws in the same world do not
    // matter.
    const int32_t drawn = world->statistics[World::BrushesDrawn];
    brush->Draw(camera, false, false);
    ASSERT_EQ(brush->rendersurfaces.size(), 2u);
    EXPECT_EQ(world->statistics[World::BrushesDrawn], drawn + 1);
    EXPECT_EQ(brush->rendersurfaces[0]->CountVertices(), 12);
    EXPECT_EQ(brush->rendersurfaces[0]->ownerclass, Object::BrushClass);
    // One draw queues one instance per surface. A second one would draw the brush twice.
    for (Surface* surface : brush->rendersurfaces)
        EXPECT_EQ(surface->batches[0]->count, 1);
    // Adding and hiding a face makes the merged surfaces out of date. They are dropped at once and
    // made again by the next Draw, not by the edit.
    brush->AddFace()->Hide();
    EXPECT_TRUE(brush->rendersurfaces.empty());
    brush->GetFace(5)->SetMaterial(invisible.get());
    // Build does not make the render surfaces either: the list stays empty until the Draw below.
    brush->Build();
    EXPECT_TRUE(brush->rendersurfaces.empty());
    ClearBatches(brush);
    brush->Draw(camera, false, false);
    ASSERT_EQ(brush->rendersurfaces.size(), 2u);
    // Face 5 is invisible now, so the second material is left with faces 3 and 4, 2 * 4 = 8
    // vertices.
    EXPECT_EQ(brush->rendersurfaces[1]->CountVertices(), 8);
    brush->SetMaterial(invisible.get());
    ClearBatches(brush);
    brush->Draw(camera, false, false);
    // With the invisible material on the whole brush, drawing makes no surfaces at all rather than
    // empty ones.
    EXPECT_TRUE(brush->rendersurfaces.empty());
    brush->SetMaterial(a.get());
    brush->Draw(camera, false, false);
    // One shared material again means one merged surface, however the faces were split before.
    ASSERT_EQ(brush->rendersurfaces.size(), 1u);
    EXPECT_EQ(brush->rendersurfaces[0]->GetMaterial(), a.get());
    brush->Release();
}

TEST_F(BrushEditTest, ColoursByCameraAndSelection)
{
    struct Case
    {
        std::string name;
        int32_t colormode;
        int32_t texturemode;
        bool selected;
        bool editorview;
        // Intensity scales red, green and blue but not alpha: (0.5, 0.25, 1) * 2 with alpha 0.75
        // gives (1, 0.5, 2, 0.75), and slot 2 gives (0.3, 0.6, 0.9, 0.4). A selected brush in an
        // editor view has 10 taken from its alpha, 0.75 - 10 = -9.25, while texture mode 0 turns
        // it plain red.
        Vec4 expected;
    };
    // Diffuse (0.5, 0.25, 1, 0.75) at intensity 2; slot 2 (0.1, 0.2, 0.3, 0.4) at intensity 3.
    const Case cases[] = {
        {"mode 0", 0, 1, false, true, Vec4(1, 0.5f, 2, 0.75f)},
        {"mode 1", 1, 1, false, true, Vec4(1, 0.5f, 2, 0.75f)},
        {"mode 2", 2, 1, false, true, Vec4(0.3f, 0.6f, 0.9f, 0.4f)},
        {"mode 3", 3, 1, false, true, Vec4(0, 0, 0, 0)},
        {"selected, texture mode 0", 1, 0, true, true, Vec4(1, 0, 0, 1)},
        {"selected in an editor view", 1, 1, true, true, Vec4(1, 0.5f, 2, -9.25f)},
        {"selected outside an editor view", 1, 1, true, false, Vec4(1, 0.5f, 2, 0.75f)},
    };
    Brush* brush = Brush::Box(1, 1, 1);
    brush->SetColor(0.5f, 0.25f, 1, 0.75f, 0);
    brush->SetIntensity(2, 0);
    brush->SetColor(0.1f, 0.2f, 0.3f, 0.4f, 2);
    brush->SetIntensity(3, 2);
    for (const Case& test : cases)
    {
        // One brush serves all cases, so each pass sets every field that a case depends on.
        // Otherwise a case would inherit the camera or selection state of the previous one.
        camera->colormode = test.colormode;
        camera->texturemode = test.texturemode;
        camera->editorview = test.editorview;
        brush->highlight = test.selected;
        // Clearing first makes record 0 the one queued by the draw below, not a leftover of the
        // previous case.
        ClearBatches(brush);
        brush->Draw(camera, false, false);
        ASSERT_EQ(brush->rendersurfaces.size(), 1u);
        EXPECT_TRUE(Near(RecordColor(brush->rendersurfaces[0]->batches[0], 0), test.expected, 1e-6f)) << test.name;
        Batch* wireframe = brush->hull->wireframe->batches[0];
        // The wireframe follows the selection alone. It is queued for the last case too, which is
        // selected outside an editor view.
        ASSERT_EQ(wireframe->count, test.selected ? 1 : 0) << test.name;
        if (test.selected)
        {
            // The overlay has a fixed yellow of its own and does not take the brush colour or the
            // colour mode.
            EXPECT_EQ(RecordColor(wireframe, 0), Vec4(1, 1, 0, 1)) << test.name;
        }
    }
    brush->Release();
}

TEST_F(BrushEditTest, LineModeAndLightPass)
{
    Brush* brush = Brush::Box(1, 1, 1);
    brush->SetPosition(3, 0, 0);
    // Texture coordinates depend on where the brush stands, so they are refreshed after the move.
    // The unbuilt brush at the end is compared with these values.
    brush->UpdateTexCoords();
    // The overlays' materials wait for the first draw that shows them; each overlay has its own.
    ConvexHull* hull = brush->hull;
    EXPECT_EQ(hull->wireframe->GetMaterial(), nullptr);
    EXPECT_EQ(hull->faceoverlay->GetMaterial(), nullptr);
    // In this mode the brush is drawn as lines: the wireframe gets an instance and no render
    // surfaces are made.
    camera->drawmode = 2;
    brush->Draw(camera, false, false);
    EXPECT_TRUE(brush->rendersurfaces.empty());
    EXPECT_EQ(brush->hull->wireframe->batches[0]->count, 1);
    for (Surface* overlay : {hull->wireframe, hull->faceoverlay})
    {
        ASSERT_NE(overlay->GetMaterial(), nullptr);
        EXPECT_TRUE(overlay->GetMaterial()->alwaysuseshader);
    }
    EXPECT_NE(hull->wireframe->GetMaterial(), hull->faceoverlay->GetMaterial());
    ClearBatches(brush);
    camera->drawmode = 4;
    camera->islight = true;
    brush->Draw(camera, false, true);
    ASSERT_EQ(brush->rendersurfaces.size(), 1u);
    // A draw for a light's camera queues into batch 1 and leaves batch 0 empty, which keeps the
    // two passes apart.
    EXPECT_EQ(brush->rendersurfaces[0]->batches[0]->count, 0);
    EXPECT_EQ(brush->rendersurfaces[0]->batches[1]->count, 1);
    // Switched off again because the same camera draws the unbuilt brush below.
    camera->islight = false;
    // An unbuilt brush's wireframe is made with its own matrix, so its faces map where it stands.
    Brush* unbuilt = Brush::Create();
    // The position is set before the hull has any geometry, so the mapping has to pick it up when
    // the surfaces are made.
    unbuilt->SetPosition(3, 0, 0);
    for (const Vec3& v : brush->hull->vertices)
        unbuilt->AddVertex(v);
    for (Face* face : brush->hull->faces)
    {
        Face* copy = unbuilt->AddFace();
        // The vertices were added in the order of the source hull, so its corner indices fit the
        // copy without translation.
        for (int32_t corner : face->corners)
            copy->AddVertex(corner);
    }
    // Updates the hull directly and leaves out the brush's Build, so it is the Draw that follows
    // which has to complete the brush.
    unbuilt->hull->Update();
    camera->drawmode = 2;
    unbuilt->Draw(camera, false, false);
    for (int32_t f = 0; f < 6; ++f)
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(unbuilt->GetFace(f)->GetVertexTexCoords(c).x, brush->GetFace(f)->GetVertexTexCoords(c).x) << f;
    unbuilt->Release();
    brush->Release();
}

TEST_F(BrushEditTest, SmoothedNormalsInClosedForm)
{
    Brush* box = Brush::Box(1, 1, 1);
    box->SetPosition(0, 10, 0);
    for (Face* face : box->hull->faces)
        face->SetSmoothingGroups(1);
    box->Build();
    for (Face* face : box->hull->faces)
        for (int32_t corner : face->corners)
        {
            const Vec3 v = box->hull->vertices[corner];
            // Three faces with perpendicular normals meet at a box corner. Their sum is (±1, ±1,
            // ±1), which has the direction of the corner itself, so the normalized vertex position
            // is the expected normal. Positions are local, so the brush standing at y = 10 makes
            // no difference.
            EXPECT_TRUE(Near(CornerNormal(face, corner), Vec3(v.x, v.y, v.z).Normalize(), 1e-6f));
        }
    for (Face* face : box->hull->faces)
        face->SetSmoothingGroups(0);
    box->Build();
    for (Face* face : box->hull->faces)
        for (int32_t corner : face->corners)
            EXPECT_TRUE(Near(CornerNormal(face, corner), face->plane.GetNormal(), 1e-6f));
    box->Release();
    Brush* cylinder = Brush::Cylinder(2, 2, 2, 16);
    // Faces 0 and 1 are the caps and are skipped. With 16 sides the normals of two neighbours lie
    // 11.25 degrees to either side of their shared edge, so their average points straight out from
    // the axis.
    for (int32_t f = 2; f < cylinder->CountFaces(); ++f)
    {
        Face* face = cylinder->GetFace(f);
        for (int32_t corner : face->corners)
        {
            const Vec3 v = cylinder->hull->vertices[corner];
            EXPECT_TRUE(Near(CornerNormal(face, corner), Vec3(v.x, 0, v.z).Normalize(), 1e-5f)) << f;
        }
    }
    cylinder->Release();
}

// Two unit boxes side by side, in smoothing group 1: the corner of the first's top face at the
// seam takes the second's faces in only when their vertices are near enough, whatever the second's
// turn (a box turned a quarter about y has the same faces).
TEST_F(BrushEditTest, NeighboursSmoothAcrossTheSeam)
{
    struct Case
    {
        std::string name;
        float gap;
        float turn;
        // At the seam the first box has normals +x, +y and +z and the second has -x, +y and +z.
        // Taken together the x parts cancel and leave (0, 1, 1). Without the neighbour (1, 1, 1)
        // remains. The cases show that a gap of 0.01 still joins and 0.011 does not.
        bool smoothed;
    };
    const Case cases[] = {{"touching", 0.0f, 0, true},
                          {"0.01 apart", 0.01f, 0, true},
                          {"0.011 apart", 0.011f, 0, false},
                          {"turned neighbour", 0.0f, 90, true}};
    for (const Case& test : cases)
    {
        Brush* a = Brush::Box(1, 1, 1);
        Brush* b = Brush::Box(1, 1, 1);
        b->SetPosition(1 + test.gap, 0, 0);
        b->SetRotation(0, test.turn, 0);
        for (Brush* brush : {a, b})
            for (Face* face : brush->hull->faces)
                face->SetSmoothingGroups(1);
        // Building comes last, when the neighbour already stands in place with its smoothing
        // groups set, since the normals of a depend on both.
        a->Build();
        // The top face's corner at (0.5, 0.5, 0.5).
        const Vec3 expected = test.smoothed ? Vec3(0, 1, 1).Normalize() : Vec3(1, 1, 1).Normalize();
        EXPECT_TRUE(Near(CornerNormal(a->GetFace(1), 6), expected, 1e-5f)) << test.name;
        // Both boxes must be gone before the next case, or they would count as further neighbours
        // at the same seam.
        a->Release();
        b->Release();
    }
}

TEST_F(BrushEditTest, SliceTheNamedCases)
{
    Brush* box = Brush::Box(2, 2, 2);
    Brush* behind = Brush::Create();
    Brush* infront = Brush::Create();
    Plane plane(0, 1, 0, 0);
    // The normal points up, so the first output gets the part below the plane and the second the
    // part above. The source is not consumed: the same box is cut again several times below.
    ASSERT_TRUE(box->Slice(&plane, behind, infront, 0.001f, nullptr));
    for (auto [half, capnormal] : {std::pair{behind, Vec3(0, 1, 0)}, std::pair{infront, Vec3(0, -1, 0)}})
    {
        EXPECT_EQ(half->hull->CountVertices(), 8);
        // The five clipped box faces are followed by the cap, so the cap is face 5. It looks out
        // of its half, up for the lower part and down for the upper one. Each half measures 2 * 1
        // * 2 = 4 of the volume of 8.
        ASSERT_EQ(half->CountFaces(), 6);
        EXPECT_TRUE(Near(half->GetFace(5)->plane.GetNormal(), capnormal, 1e-6f));
        EXPECT_NEAR(HullVolume(half->hull), 4.0, 1e-5);
    }
    Brush* untouched = Brush::Create();
    Plane face(0, 1, 0, -1);
    // The plane y = 1 lies in the top face and leaves nothing in front. That is not a cut: Slice
    // returns false and adds no vertices to the output.
    EXPECT_FALSE(box->Slice(&face, untouched, nullptr, 0.001f, nullptr));
    EXPECT_EQ(untouched->hull->CountVertices(), 0);
    Brush* wedges[2] = {Brush::Create(), Brush::Create()};
    // The plane x = y runs through two opposite edges of the box, so the cut needs no new points.
    // Each wedge keeps 4 vertices on the plane and 2 beside it, and has two triangles, two squares
    // and the cap as faces.
    Plane diagonal(0.7071068f, -0.7071068f, 0, 0);
    ASSERT_TRUE(box->Slice(&diagonal, wedges[0], wedges[1], 0.001f, nullptr));
    for (Brush* wedge : wedges)
    {
        EXPECT_EQ(wedge->hull->CountVertices(), 6);
        EXPECT_EQ(wedge->CountFaces(), 5);
    }
    Brush* lower = Brush::Create();
    Plane again(0, 1, 0, 0);
    // Either output may be null if that half is not wanted, but with both null the call below
    // returns false.
    ASSERT_TRUE(box->Slice(&again, lower, nullptr, 0.001f, nullptr));
    EXPECT_EQ(lower->hull->bounds.max.y, 0.0f);
    EXPECT_FALSE(box->Slice(&again, nullptr, nullptr, 0.001f, nullptr));
    // A solid thinner than the crossing step a segment test refuses, cut with epsilon 0: both
    // halves still end built.
    Brush* thin = Brush::Box(1, 2e-7f, 1);
    Brush* halves[2] = {Brush::Create(), Brush::Create()};
    Plane middle(0, 1, 0, 0);
    ASSERT_TRUE(thin->Slice(&middle, halves[0], halves[1], 0, nullptr));
    for (Brush* half : halves)
        EXPECT_NE(half->hull->wireframe, nullptr);
    for (Brush* brush : {box, behind, infront, untouched, wedges[0], wedges[1], lower, thin, halves[0], halves[1]})
        brush->Release();
}

TEST_F(BrushEditTest, SliceAttributesAndExistingGeometry)
{
    Brush* box = Brush::Box(2, 2, 2);
    MaterialPtr material(Material::Create()), capmaterial(Material::Create());
    Face* side = box->GetFace(3);
    side->SetMaterial(material.get());
    side->SetTextureTranslation(0.25f, 0.5f);
    side->SetTextureScale(2, 3);
    side->SetTextureRotation(30, 4);
    side->SetSmoothingGroups(5);
    // Selection is set along with the attributes that must be inherited, because it is the one
    // that must not be: the piece of a selected face ends up unselected.
    side->SetSelected(true);
    Brush* cap = Brush::Box(1, 1, 1);
    cap->GetFace(0)->SetMaterial(capmaterial.get());
    cap->GetFace(0)->SetSmoothingGroups(9);
    // The output already holds the box's upper half: the cut vertices are shared with it.
    Brush* behind = Brush::Create();
    for (int32_t i = 0; i < 4; ++i)
        behind->AddVertex(i & 1 ? 1.0005f : -1.0f, 0, i & 2 ? 1 : -1);
    Plane plane(0, 1, 0, 0);
    ASSERT_TRUE(box->Slice(&plane, behind, nullptr, 0.001f, cap->GetFace(0)));
    EXPECT_EQ(behind->hull->CountVertices(), 8);
    Face* split = nullptr;
    // One face of the box has this material, so the material is enough to find its piece, whatever
    // index it got in the output.
    for (Face* face : behind->hull->faces)
        if (face->GetMaterial() == material.get())
            split = face;
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->texturetranslation.x, 0.25f);
    EXPECT_EQ(split->texturescale.y, 3.0f);
    EXPECT_EQ(split->texturerotation.y, 4.0f);
    EXPECT_EQ(split->GetSmoothingGroups(), 5);
    EXPECT_FALSE(split->GetSelected());
    // The cap is added last and takes its material and smoothing groups from the face passed to
    // Slice, not from the cut brush.
    Face* capface = behind->GetFace(behind->CountFaces() - 1);
    EXPECT_EQ(capface->GetMaterial(), capmaterial.get());
    EXPECT_EQ(capface->GetSmoothingGroups(), 9);
    EXPECT_TRUE(Near(capface->plane.GetNormal(), Vec3(0, 1, 0), 1e-3f));
    for (Brush* brush : {box, cap, behind})
        brush->Release();
}

// Random solids cut by random planes: the halves are closed, on their sides, fill the whole and
// nothing else.
TEST_F(BrushEditTest, SlicesOfRandomSolids)
{
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(52);
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> coordinate(-1.6f, 1.6f);
    int32_t cuts = 0;
    // Counts successful cuts, not attempts: passes where the plane misses the solid or runs too
    // close to a vertex are thrown away and drawn again.
    while (cuts < 30)
    {
        const RandomSolid solid = RandomSolid::Draw(random, 4, 20);
        Brush* source = BrushFromSolid(solid);
        Vec3 n(gauss(random), gauss(random), gauss(random));
        n = n.Normalize();
        // The distance is scaled to at most 0.48, which keeps the plane near the middle, where it
        // is likely to hit the solid.
        Plane plane(n.x, n.y, n.z, coordinate(random) * 0.3f);
        bool clear = true;
        for (const Vec3& v : solid.vertices)
            clear = clear && std::fabs(plane.DistanceToPoint(v)) >= 0.01f;
        Brush* halves[2] = {Brush::Create(), Brush::Create()};
        // Slice takes its plane by pointer, so it gets a copy and the original stays the reference
        // for the checks.
        Plane cut = plane;
        if (!clear || !source->Slice(&cut, halves[0], halves[1], 0.001f, nullptr))
        {
            for (Brush* brush : {source, halves[0], halves[1]})
                brush->Release();
            continue;
        }
        ++cuts;
        const double whole = HullVolume(source->hull);
        // The bound is relative, as the solids differ in size. Volume lost or counted twice would
        // show up here.
        EXPECT_NEAR(HullVolume(halves[0]->hull) + HullVolume(halves[1]->hull), whole, whole * 1e-4) << cuts;
        for (int32_t k = 0; k < 2; ++k)
        {
            ConvexHull* hull = halves[k]->hull;
            // Vertices minus edges plus faces is 2 for a closed solid without holes. A missing cap
            // would change the sum.
            EXPECT_EQ(EulerCharacteristic(hull), 2) << cuts;
            for (const Vec3& v : hull->vertices)
                EXPECT_LE(plane.DistanceToPoint(v) * (k == 0 ? 1 : -1), 0.001f) << cuts;
            for (Face* face : hull->faces)
                for (const Vec3& v : hull->vertices)
                    EXPECT_LE(face->plane.DistanceToPoint(v), 0.001f) << cuts;
        }
        for (int32_t s = 0; s < 200; ++s)
        {
            const Vec3 p(coordinate(random), coordinate(random), coordinate(random));
            // Points this close to the cut or to the surface are left out, since rounding could
            // put them on either side.
            if (std::fabs(plane.DistanceToPoint(p)) < 1e-3f || solid.BoundaryDistance(p) < 1e-3)
                continue;
            const bool inside = solid.Contains(p);
            const int32_t in = (halves[0]->IntersectsPoint(p, 0) ? 1 : 0) + (halves[1]->IntersectsPoint(p, 0) ? 1 : 0);
            // The sum of both answers catches two faults at once: 0 for an inside point means a
            // gap between the halves, and 2 means that they overlap.
            EXPECT_EQ(in, inside ? 1 : 0) << cuts;
        }
        for (Brush* brush : {source, halves[0], halves[1]})
            brush->Release();
    }
}

// Under a non-uniform scale the cut still lies on the world plane.
TEST_F(BrushEditTest, SliceOfAScaledBrushFollowsTheWorldPlane)
{
    Brush* box = Brush::Box(2, 2, 2);
    box->SetScale(2, 1, 1);
    box->SetRotation(0, 30, 0);
    box->SetPosition(0.5f, 0, 0);
    Brush* behind = Brush::Create();
    const Plane world(0.7071068f, 0.7071068f, 0, -0.2f);
    Plane cut = world;
    ASSERT_TRUE(box->Slice(&cut, behind, nullptr, 0.001f, nullptr));
    int32_t onplane = 0;
    const Mat4 identity;
    for (const Vec3& v : behind->hull->vertices)
    {
        // The output hull is in local space, so its vertices go through the matrix of the output
        // brush before they are measured against the world plane.
        const Vec3 p = Transform::Point(v, behind->mat, identity);
        bool original = false;
        for (const Vec3& o : box->hull->vertices)
            original = original || (o - v).Length() < 1e-5f;
        if (original)
            continue;
        ++onplane;
        EXPECT_NEAR(world.DistanceToPoint(p), 0.0f, 1e-5f);
    }
    // A cut face has at least three corners. Without this check the loop could pass by finding no
    // cut vertices at all.
    EXPECT_GE(onplane, 3);
    box->Release();
    behind->Release();
}

TEST_F(BrushEditTest, PivotAndBaking)
{
    Brush* brush = Brush::Create();
    for (int32_t i = 0; i < 8; ++i)
        brush->AddVertex(i & 1 ? 12.0f : 10.0f, i & 2 ? 2.0f : 0.0f, i & 4 ? 2.0f : 0.0f);
    // A temporary hull that lends its face layout, corner order included. Its size is irrelevant
    // because only the signs of its coordinates are used.
    ConvexHull* box = ConvexHull::CreateBox(1, 1, 1);
    for (Face* face : box->faces)
    {
        Face* added = brush->AddFace();
        for (int32_t corner : face->corners)
        {
            // CreateBox's vertex order differs from the bit order above.
            const Vec3 v = box->vertices[corner];
            added->AddVertex((v.x > 0 ? 1 : 0) | (v.y > 0 ? 2 : 0) | (v.z > 0 ? 4 : 0));
        }
    }
    box->Release();
    brush->Build();
    brush->CenterPivot();
    // The pivot moves to the centre of the solid and the vertices are shifted back by as much, so
    // the local bounds become -1 to 1 on each axis.
    EXPECT_TRUE(Near(brush->GetPosition(true), Vec3(11, 1, 1), 1e-5f));
    EXPECT_TRUE(Near(brush->hull->bounds.min, Vec3(-1, -1, -1), 1e-5f));
    // Turned and scaled: world positions stay, and the local bounds hold the vertices.
    Brush* turned = Brush::Box(2, 2, 2);
    turned->SetPosition(4, 0, 0);
    turned->SetRotation(0, 45, 20);
    turned->SetScale(1, 2, 1);
    // Moves the vertices away from the pivot. Otherwise the box would be centred already and
    // CenterPivot would have nothing to do.
    turned->TranslateVertices(3, 0, 0);
    const Mat4 identity;
    std::vector<Vec3> before;
    for (const Vec3& v : turned->hull->vertices)
        before.push_back(Transform::Point(v, turned->mat, identity));
    turned->CenterPivot();
    // The shift of the pivot has to pass through rotation and scale for the vertices to stay where
    // they are in the world.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(Near(Transform::Point(turned->hull->vertices[i], turned->mat, identity), before[i], 1e-4f)) << i;
    for (const Vec3& v : turned->hull->vertices)
    {
        EXPECT_TRUE(turned->localaabb.min.x <= v.x + 1e-5f && v.x <= turned->localaabb.max.x + 1e-5f);
        EXPECT_TRUE(turned->localaabb.min.y <= v.y + 1e-5f && v.y <= turned->localaabb.max.y + 1e-5f);
    }
    turned->SetPosition(5, 0, 0);
    turned->SetRotation(0, 90, 0);
    turned->SetScale(1, 1, 1);
    before.clear();
    for (const Vec3& v : turned->hull->vertices)
        before.push_back(Transform::Point(v, turned->mat, identity));
    // Baking writes the world positions into the vertices and resets the matrix to identity, so
    // local vertices can be compared directly with the positions saved above.
    turned->BakeTransform();
    EXPECT_TRUE(Near(turned->mat, identity, 1e-6f));
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(Near(turned->hull->vertices[i], before[i], 1e-4f)) << i;
    brush->Release();
    turned->Release();
}

TEST_F(BrushEditTest, MovingVerticesMovesEachSurfaceOnce)
{
    Brush* brush = Brush::Box(2, 2, 2);
    // The merged surfaces have to exist before the vertices move, as the loop below checks that
    // they were moved along with the hull.
    brush->hull->BuildVisibleSurfaces();
    brush->TranslateVertices(1, 0, 0);
    EXPECT_EQ(brush->localaabb.max, Vec3(2, 1, 1));
    EXPECT_EQ(brush->globalaabb.max, Vec3(2, 1, 1));
    brush->ScaleVertices(2, 2, 2);
    // Vertex 6 starts at (1, 1, 1), moves to (2, 1, 1) and is doubled to (4, 2, 2). The order
    // matters: scaling first would give (3, 2, 2).
    EXPECT_EQ(brush->GetVertexPosition(6), Vec3(4, 2, 2));
    for (Face* face : brush->hull->faces)
        for (int32_t c = 0; c < face->CountVertices(); ++c)
        {
            const Vec3 expected = brush->GetVertexPosition(face->corners[c]);
            EXPECT_EQ(face->surface->GetVertexPosition(c), expected);
            // A face's corners lie in its own surface and again in the merged one, starting at the
            // face's offset. A surface moved twice would be ahead of the hull: after the first
            // step x would be 3 instead of 2.
            EXPECT_EQ(brush->hull->materialsurfaces[face->materialsurfaceindex]->GetVertexPosition(
                          c + face->materialsurfaceoffset),
                      expected);
        }
    const std::vector<Vec3> kept = brush->hull->vertices;
    brush->RotateVertices(10, 20, 30);
    EXPECT_EQ(brush->hull->vertices, kept);
    brush->Release();
}

TEST_F(BrushEditTest, TextureLockKeepsCoordinates)
{
    Brush* brush = Brush::Box(2, 2, 2);
    MaterialPtr material(Material::Create());
    // Different width and height make a lock that mixes up the two texture axes visible.
    Texture* texture = Texture::Create(512, 256);
    material->SetTexture(texture, 0);
    texture->Release();
    brush->SetMaterial(material.get());
    // One face with its own scale and one with its own rotation, so the lock is also tested where
    // the texture axes are not the default ones.
    brush->GetFace(3)->SetTextureScale(2, 0.5f);
    brush->GetFace(1)->SetTextureRotation(30, 0);
    brush->Build();
    std::vector<Vec2> before;
    for (Face* face : brush->hull->faces)
        for (int32_t c = 0; c < face->CountVertices(); ++c)
            before.push_back(face->GetVertexTexCoords(c));
    brush->Move(0.3f, -1.2f, 2.5f, true);
    // Locking takes the same offset as the move and adjusts the texture settings, not the stored
    // coordinates. These change with UpdateTexCoords, so the comparison has to wait for it.
    brush->LockTextures(0.3f, -1.2f, 2.5f, 0, false, 0, 0, 0);
    brush->UpdateTexCoords();
    // Runs on across the faces in the order in which the coordinates were saved, so each corner
    // meets its own earlier value.
    size_t i = 0;
    for (Face* face : brush->hull->faces)
        for (int32_t c = 0; c < face->CountVertices(); ++c, ++i)
        {
            EXPECT_NEAR(face->GetVertexTexCoords(c).x, before[i].x, 1e-5f) << face->GetIndex();
            EXPECT_NEAR(face->GetVertexTexCoords(c).y, before[i].y, 1e-5f) << face->GetIndex();
        }
    // A brush never mapped: the lock stays finite.
    Brush* fresh = Brush::Create();
    for (const Vec3& v : brush->hull->vertices)
        fresh->AddVertex(v);
    Face* face = fresh->AddFace();
    // One corner gives the face no area and thus no plane or mapping to work from. The lock must
    // still not leave infinities or NaN in the translation.
    face->AddVertex(0);
    fresh->LockTextures(1, 2, 3, 0, false, 0, 0, 0);
    EXPECT_TRUE(std::isfinite(face->texturetranslation.x) && std::isfinite(face->texturetranslation.y));
    fresh->Release();
    brush->Release();
}

} // namespace
} // namespace Tandrevel
