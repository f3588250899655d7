/*
 * Builds small hulls and checks what their faces derive from them: texture axes and coordinates,
 * planes, corner order, surfaces, merged surfaces and copies. A test first sets up the hull and
 * its face settings, then calls UpdateTexCoords when only the mapping planes matter, or
 * BuildSurfaces with a world transform when vertex coordinates are read. BuildVisibleSurfaces
 * comes after BuildSurfaces and groups the visible faces by material. Much of the checking is
 * about indices: a face corner indexes a hull vertex, and the merged surfaces add a per-face
 * offset to the corner number.
 */
#include "ValueExpect.h"
#include "WorldFixture.h"
#include "assets/Material.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/ConvexHull.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace Tandrevel
{
namespace
{

using HullPtr = std::unique_ptr<ConvexHull, Object::Releaser>;
using MaterialPtr = std::unique_ptr<Material, Object::Releaser>;

// A std::pair gives the tests an exact comparison of both components, and gtest can print it when
// they differ.
std::pair<float, float> TexPair(const Vec2& v)
{
    return {v.x, v.y};
}

// Hulls whose surfaces the test graphics driver makes.
class FaceTest : public WorldFixture
{
protected:
    // The driver is set before the hull is handed out, so it is in place by the time a test builds
    // surfaces. The box is centred on the origin: size 1 spans -0.5 to 0.5 on each axis.
    HullPtr Box(float size = 1)
    {
        HullPtr hull(ConvexHull::CreateBox(size, size, size));
        hull->driver = driver;
        return hull;
    }

    // The corner of the face that uses the hull vertex at that position.
    static int32_t CornerAt(Face* face, const Vec3& position)
    {
        // The result is the position within the face's corner list, not the hull vertex index;
        // surface vertices and texture coordinates are addressed by this corner number.
        for (int32_t c = 0; c < face->CountVertices(); ++c)
            if (Near(face->hull->vertices[face->corners[c]], position, 1e-6f))
                return c;
        return -1;
    }

    // The reference from Create is given up once the material has been handed the texture, so the
    // caller has only the material to release.
    static MaterialPtr TexturedMaterial(int32_t width, int32_t height)
    {
        MaterialPtr material(Material::Create());
        Texture* texture = Texture::Create(width, height);
        material->SetTexture(texture, 0);
        texture->Release();
        return material;
    }
};

// A plane normal with the texture axes expected for it.
struct AxisCase
{
    Vec3 normal;
    Vec3 u;
    Vec3 v;
};

TEST_F(FaceTest, AxesFollowTheDominantNormal)
{
    // The axis with the largest part of the normal picks the pair, and its sign flips u. Ties are
    // settled too: x against y goes to y, as (0.7, 0.7, 0) shows, and x against z goes to z, as
    // (0.6, 0.5, 0.6) shows. A zero normal gets the same axes as -z.
    const AxisCase cases[] = {
        {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)},          {Vec3(-1, 0, 0), Vec3(0, 0, -1), Vec3(0, -1, 0)},
        {Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1)},          {Vec3(0, -1, 0), Vec3(-1, 0, 0), Vec3(0, 0, -1)},
        {Vec3(0, 0, 1), Vec3(-1, 0, 0), Vec3(0, -1, 0)},         {Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(0, -1, 0)},
        {Vec3(0.6f, 0.6f, 0.53f), Vec3(1, 0, 0), Vec3(0, 0, -1)}, {Vec3(0.6f, 0.5f, 0.6f), Vec3(-1, 0, 0), Vec3(0, -1, 0)},
        {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, -1, 0)},          {Vec3(0.7f, 0.7f, 0), Vec3(1, 0, 0), Vec3(0, 0, -1)},
    };
    HullPtr hull(ConvexHull::Create());
    // The face gets no corners: the mapping is worked out from the plane alone.
    Face* face = hull->AddFace();
    for (const AxisCase& test : cases)
    {
        face->plane = Plane(test.normal.x, test.normal.y, test.normal.z, 0);
        face->UpdateTexCoords(Mat4());
        // The comparison is exact, so a slanted face must get the pure world axis and not one
        // tilted into its plane.
        EXPECT_EQ(face->basemapping.u.GetNormal(), test.u) << test.normal.x << " " << test.normal.y << " " << test.normal.z;
        EXPECT_EQ(face->basemapping.v.GetNormal(), test.v) << test.normal.x << " " << test.normal.y << " " << test.normal.z;
        EXPECT_EQ(face->basemapping.u.d, 0.0f);
    }
}

// The +x face of a unit box at the origin, at its corner (0.5, 0.5, 0.5).
TEST_F(FaceTest, CoordinatesOfTheXFace)
{
    struct Case
    {
        std::string name;
        Vec2 translation;
        Vec2 scale;
        Vec2 texture;
        Vec2 expected;
    };
    // On this face u runs along +z and v along -y, so the corner gives (0.5, -0.5). Translation is
    // added, 0.5 + 0.25 = 0.75, and scale divides, 0.5 / 2 = 0.25. Texture size divides as well:
    // 512 texels double u, while 256 texels multiply v by four.
    const Case cases[] = {
        {"plain", Vec2(0, 0), Vec2(1, 1), Vec2(), Vec2(0.5f, -0.5f)},
        {"translated", Vec2(0.25f, 0), Vec2(1, 1), Vec2(), Vec2(0.75f, -0.5f)},
        {"scaled", Vec2(0, 0), Vec2(2, 2), Vec2(), Vec2(0.25f, -0.25f)},
        {"512 by 256 texels", Vec2(0, 0), Vec2(1, 1), Vec2(512, 256), Vec2(1.0f, -2.0f)},
        // A zero scale would divide by zero: it divides as 1, and is kept as given.
        {"zero scale", Vec2(0, 0), Vec2(0, 1), Vec2(), Vec2(0.5f, -0.5f)},
    };
    for (const Case& test : cases)
    {
        HullPtr hull = Box();
        Face* face = hull->GetFace(3);
        MaterialPtr material;
        // The cases with a default texture size leave the face without a material, so no texel
        // size enters the result.
        if (test.texture.x > 0)
        {
            material = TexturedMaterial(int32_t(test.texture.x), int32_t(test.texture.y));
            face->SetMaterial(material.get());
        }
        // Both settings must be in place before BuildSurfaces, which works out the coordinates
        // from them.
        face->SetTextureTranslation(test.translation.x, test.translation.y);
        face->SetTextureScale(test.scale.x, test.scale.y);
        hull->BuildSurfaces(Mat4());
        const int32_t corner = CornerAt(face, Vec3(0.5f, 0.5f, 0.5f));
        // An assertion that ends the test here keeps a corner of -1 from being used as an index
        // below.
        ASSERT_GE(corner, 0);
        EXPECT_TRUE(Near(Vec3(face->GetVertexTexCoords(corner).x, face->GetVertexTexCoords(corner).y, 0),
                         Vec3(test.expected.x, test.expected.y, 0), 1e-6f))
            << test.name;
        EXPECT_EQ(TexPair(face->GetTextureScale()), TexPair(test.scale)) << test.name;
    }
}

TEST_F(FaceTest, RotationTurnsTheAxes)
{
    HullPtr hull = Box();
    Face* face = hull->GetFace(3);
    // The quarter turn takes u from +z to -y and v from -y to -z. The second angle, 7, has no
    // effect on these two axes but must still be read back unchanged.
    face->SetTextureRotation(90, 7);
    face->UpdateTexCoords(Mat4());
    EXPECT_TRUE(Near(face->finalmapping.u.GetNormal(), Vec3(0, -1, 0), 1e-6f));
    EXPECT_TRUE(Near(face->finalmapping.v.GetNormal(), Vec3(0, 0, -1), 1e-6f));
    EXPECT_EQ(TexPair(face->GetTextureRotation()), TexPair(Vec2(90, 7)));
}

TEST_F(FaceTest, KeepBasePlanesKeepsStoredPlanes)
{
    // The flag is static and shared by every face in the process, so its value is put back at the
    // end. The check in the loop is an EXPECT, which does not leave the test before that happens.
    const bool saved = Face::KeepBasePlanes;
    HullPtr hull = Box();
    Face* face = hull->GetFace(3);
    // Differs from the plane this face would compute, normal (0, 0, 1) with d 0, so the two
    // outcomes cannot be confused. Its normal is not of unit length either, so a kept plane must
    // come back without being normalized.
    const Plane stored(0.5f, 0.25f, 0, 3);
    for (bool keep : {true, false})
    {
        // Stored again in each round, so the second round does not depend on what the first left
        // behind.
        face->SetTextureMappingPlane(stored, 0, 0);
        Face::KeepBasePlanes = keep;
        face->UpdateTexCoords(Mat4());
        const Plane u = face->GetTextureMappingPlane(0, 0);
        EXPECT_EQ(u.GetNormal() == stored.GetNormal() && u.d == stored.d, keep) << keep;
    }
    Face::KeepBasePlanes = saved;
}

TEST_F(FaceTest, InvertReversesCornersAndPlane)
{
    HullPtr hull(ConvexHull::Create());
    // Vertices 4, 7 and 9 come out as (1, 1, 1), (1, 2, 4) and (0, 3, 1). They are not on one
    // line, so the face has a proper plane.
    for (int32_t i = 0; i < 10; ++i)
        hull->AddVertex(float(i % 3), float(i / 3), float(i * i % 5));
    Face* face = hull->AddFace();
    // These vertex indices differ from the corner numbers 0 to 2, so a FindVertex that mixed up
    // the two would be noticed.
    for (int32_t corner : {4, 7, 9})
        face->AddVertex(corner);
    face->UpdatePlane();
    const Plane before = face->plane;
    face->Invert();
    // After the reversal FindVertex must answer with the new positions: vertex 4 moves from corner
    // 0 to corner 2. A vertex the face does not use gives -1.
    EXPECT_EQ(face->corners, (std::vector<int32_t>{9, 7, 4}));
    EXPECT_EQ(face->FindVertex(4), 2);
    EXPECT_EQ(face->FindVertex(7), 1);
    EXPECT_EQ(face->FindVertex(9), 0);
    EXPECT_EQ(face->FindVertex(5), -1);
    EXPECT_EQ(face->plane.GetNormal(), -before.GetNormal());
    EXPECT_EQ(face->plane.d, -before.d);
}

TEST_F(FaceTest, PentagonIsAFan)
{
    HullPtr hull(ConvexHull::Create());
    hull->driver = driver;
    Face* face = hull->AddFace();
    // The step is a fifth of a full turn in radians, which gives a regular pentagon in the z = 0
    // plane.
    for (int32_t i = 0; i < 5; ++i)
        face->AddVertex(hull->AddVertex(std::cos(i * 1.2566371f), std::sin(i * 1.2566371f), 0));
    // The plane has to be computed before the surface is built, because the texture axes are
    // chosen from its normal.
    face->UpdatePlane();
    face->BuildSurface(Mat4());
    ASSERT_EQ(face->surface->CountVertices(), 5);
    // A fan over n corners has n - 2 triangles, all starting at corner 0: here (0, 1, 2), (0, 2,
    // 3) and (0, 3, 4).
    ASSERT_EQ(face->surface->CountTriangles(), 3);
    for (int32_t t = 0; t < 3; ++t)
    {
        EXPECT_EQ(face->surface->GetTriangleVertex(t, 0), 0);
        EXPECT_EQ(face->surface->GetTriangleVertex(t, 1), t + 1);
        EXPECT_EQ(face->surface->GetTriangleVertex(t, 2), t + 2);
    }
    EXPECT_EQ(face->surface->ownerclass, Object::BrushClass);
}

// Coordinates follow world positions: touching boxes agree where they meet, and a move slides
// the texture by exactly the distance.
TEST_F(FaceTest, MappingIsWorldAligned)
{
    HullPtr left = Box(), right = Box();
    Mat4 moved;
    // The transform goes only to BuildSurfaces. The right box keeps the same local vertices as the
    // left one, yet is mapped as if centred at x = 1.
    moved.MakeTranslation(1, 0, 0);
    left->BuildSurfaces(Mat4());
    right->BuildSurfaces(moved);
    // The top faces share the world points (0.5, 0.5, +-0.5).
    Face* lefttop = left->GetFace(1);
    Face* righttop = right->GetFace(1);
    for (float z : {-0.5f, 0.5f})
    {
        // Local x = 0.5 on the left box and local x = -0.5 on the right box are both world x =
        // 0.5, so the coordinates must match exactly.
        const Vec2 a = lefttop->GetVertexTexCoords(CornerAt(lefttop, Vec3(0.5f, 0.5f, z)));
        const Vec2 b = righttop->GetVertexTexCoords(CornerAt(righttop, Vec3(-0.5f, 0.5f, z)));
        EXPECT_EQ(TexPair(a), TexPair(b)) << z;
    }
    // On these faces u runs along the x axis, forwards or backwards, so moving by 1 changes it by
    // 1 with either sign. The v axis is at right angles to the move and stays the same.
    for (int32_t f : {4, 5})
    {
        Face* before = left->GetFace(f);
        Face* after = right->GetFace(f);
        for (int32_t c = 0; c < 4; ++c)
        {
            const Vec3 p = left->vertices[before->corners[c]];
            const int32_t corner = CornerAt(after, p);
            EXPECT_EQ(std::fabs(after->GetVertexTexCoords(corner).x - before->GetVertexTexCoords(c).x), 1.0f) << f;
            EXPECT_EQ(after->GetVertexTexCoords(corner).y, before->GetVertexTexCoords(c).y) << f;
        }
    }
}

TEST_F(FaceTest, MaterialSurfacesMergeVisibleFaces)
{
    HullPtr hull = Box();
    MaterialPtr a(Material::Create()), b(Material::Create());
    hull->GetFace(0)->SetMaterial(a.get());
    hull->GetFace(1)->SetMaterial(b.get());
    hull->GetFace(2)->SetMaterial(a.get());
    // Face 3 shares material a but is hidden, which shows that visibility counts as well as the
    // material.
    hull->GetFace(3)->SetMaterial(a.get());
    hull->GetFace(3)->Hide();
    hull->GetFace(4)->Hide();
    hull->GetFace(5)->Hide();
    hull->BuildSurfaces(Mat4());
    hull->BuildVisibleSurfaces();
    // Faces 0 and 2 share the first surface and face 1 has the second. With four corners per face
    // the first holds 8 vertices, and face 2 starts at offset 4.
    ASSERT_EQ(hull->materialsurfaces.size(), 2u);
    EXPECT_EQ(hull->materialsurfaces[0]->GetMaterial(), a.get());
    EXPECT_EQ(hull->materialsurfaces[0]->CountVertices(), 8);
    EXPECT_EQ(hull->GetFace(2)->materialsurfaceoffset, 4);
    EXPECT_EQ(hull->GetFace(3)->materialsurfaceindex, -1);
    EXPECT_EQ(hull->FindSurface(b.get()), 1);
    EXPECT_EQ(hull->materialsurfaces[0]->ownerclass, Object::BrushClass);
    // The same material again leaves them; another clears them.
    hull->GetFace(0)->SetMaterial(a.get());
    EXPECT_EQ(hull->materialsurfaces.size(), 2u);
    hull->GetFace(0)->SetMaterial(b.get());
    EXPECT_TRUE(hull->materialsurfaces.empty());
    // Changing face 0 also resets the index of face 2, which was not touched; otherwise it would
    // still point into the emptied list.
    EXPECT_EQ(hull->GetFace(2)->materialsurfaceindex, -1);
}

TEST_F(FaceTest, MovedVertexFollowsInEverySurface)
{
    HullPtr hull = Box();
    hull->BuildSurfaces(Mat4());
    hull->BuildVisibleSurfaces();
    const Vec3 target(2, 3, 4);
    hull->SetVertexPosition(6, target.x, target.y, target.z, true);
    // The wireframe is addressed by hull vertex index. The surfaces checked below hold a separate
    // vertex for each face corner, so each face has to translate the index first.
    EXPECT_EQ(hull->wireframe->GetVertexPosition(6), target);
    int32_t checked = 0;
    for (Face* face : hull->faces)
    {
        const int32_t corner = face->FindVertex(6);
        if (corner < 0)
            continue;
        ++checked;
        EXPECT_EQ(face->surface->GetVertexPosition(corner), target);
        // The overlay and the merged surfaces hold the corners of several faces one after another,
        // so the corner number is shifted by where this face begins.
        EXPECT_EQ(hull->faceoverlay->GetVertexPosition(corner + face->overlayoffset), target);
        EXPECT_EQ(hull->materialsurfaces[face->materialsurfaceindex]->GetVertexPosition(
                      corner + face->materialsurfaceoffset),
                  target);
    }
    // Three faces meet at a box corner. The count also shows that the loop did not skip every
    // face.
    EXPECT_EQ(checked, 3);
    // Without the flag only the wireframe and the position move.
    hull->SetVertexPosition(0, 9, 9, 9, false);
    EXPECT_EQ(hull->wireframe->GetVertexPosition(0), Vec3(9, 9, 9));
    // Vertex 0 started at (-0.5, -0.5, -0.5), and the face surface still shows that position.
    EXPECT_EQ(hull->GetFace(0)->surface->GetVertexPosition(hull->GetFace(0)->FindVertex(0)), Vec3(-0.5f));
}

TEST_F(FaceTest, CopyIsDeep)
{
    HullPtr hull = Box();
    MaterialPtr a(Material::Create());
    hull->GetFace(2)->SetMaterial(a.get());
    hull->GetFace(2)->SetSmoothingGroups(6);
    hull->BuildSurfaces(Mat4());
    hull->BuildVisibleSurfaces();
    HullPtr copy(hull->Copy());
    // The copies' materials clear the source's merged surfaces.
    EXPECT_TRUE(hull->materialsurfaces.empty());
    ASSERT_EQ(copy->CountFaces(), 6);
    ASSERT_EQ(copy->edges.size(), hull->edges.size());
    for (size_t i = 0; i < copy->edges.size(); ++i)
    {
        // Copied edges must refer to the copy's own faces at the same index. A pointer carried
        // over from the source would tie the copy to the source hull's lifetime.
        EXPECT_EQ(copy->edges[i]->face0, copy->faces[hull->edges[i]->face0->GetIndex()]);
        EXPECT_EQ(copy->edges[i]->face1, copy->faces[hull->edges[i]->face1->GetIndex()]);
    }
    for (Face* face : copy->faces)
    {
        EXPECT_EQ(face->hull, copy.get());
        EXPECT_NE(face->surface, hull->faces[face->GetIndex()]->surface);
    }
    // The material itself is shared: the copy's face refers to the same object and not to a
    // duplicate.
    EXPECT_EQ(copy->GetFace(2)->GetMaterial(), a.get());
    EXPECT_EQ(copy->GetFace(2)->GetSmoothingGroups(), 6);
    EXPECT_NE(copy->wireframe, hull->wireframe);
    // The flag makes the move reach the copy's surfaces as well, so a surface still shared with
    // the source would show up in the last check.
    copy->SetVertexPosition(0, 5, 5, 5, true);
    EXPECT_EQ(hull->GetVertexPosition(0), Vec3(-0.5f));
    EXPECT_EQ(hull->GetFace(0)->surface->GetVertexPosition(hull->GetFace(0)->FindVertex(0)), Vec3(-0.5f));
}

TEST_F(FaceTest, ScaleKeepsTheCentreAndSelectionCounts)
{
    HullPtr hull = Box();
    hull->Translate(1, 0, 0);
    // The box is moved off the origin first. Scaling about the origin would put the centre at (2,
    // 0, 0), while scaling about its own centre leaves it at (1, 0, 0).
    hull->Scale(2, 2, 2);
    EXPECT_EQ(hull->bounds.center, Vec3(1, 0, 0));
    EXPECT_EQ(hull->bounds.size, Vec3(2, 2, 2));
    hull->GetFace(0)->SetSelected(true);
    // Selecting a face that is already selected must not count it twice: the count is 2 after
    // three calls.
    hull->GetFace(0)->SetSelected(true);
    hull->GetFace(1)->SetSelected(true);
    EXPECT_EQ(hull->selectedfaces, 2);
    hull->GetFace(1)->SetSelected(false);
    EXPECT_EQ(hull->selectedfaces, 1);
}

} // namespace
} // namespace Tandrevel
