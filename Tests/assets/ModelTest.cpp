/*
 * Checks the model layer against a live world: primitive builders and their limits, shared and
 * copied surfaces, baked transforms, picking, geometry merging, shapes, drawing and bone bounds.
 * The fixture sets a world up around each test, and builders called without naming a world put
 * their entities into it, so entity counts show what a failed build leaves behind. Drawing tests
 * follow a model from Draw into the batches of its surfaces, or into the camera's sorted list, and
 * read the records there before or after the camera draws them. Tests that switch the driver's
 * surface creation off must switch it on again, and each test releases what it created before the
 * world goes.
 */
#include "AssetTest.h"
#include "TestBatch.h"
#include "TestCamera.h"
#include "EngineError.h"
#include "PrintCapture.h"
#include "TempFolder.h"
#include "ValueExpect.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Transform.h"
#include "graphics/Blend.h"
#include "physics/Shape.h"
#include "scene/Bone.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <functional>

namespace Tandrevel
{

class ModelTest : public AssetTest
{
protected:
    World* world = nullptr;

    // The base is set up first and torn down last, so the world exists only while the base fixture
    // is ready.
    void SetUp() override
    {
        AssetTest::SetUp();
        // Model::Create and the builders take no world argument, yet their models report this one
        // as their world, so it has to exist before a test body runs.
        world = World::Create();
    }

    void TearDown() override
    {
        world->Release();
        // Clears the current world after the release, so that nothing later picks up a pointer to
        // a world that is gone.
        World::SetCurrent(nullptr);
        AssetTest::TearDown();
    }
};

// The rows agree with simple sums for n sides. A cone has 3n + 3 vertices and 2n triangles: 12 and
// 6 for 3, 51 and 32 for 16. A cylinder has 4n vertices and 4n - 2 triangles: 64 and 62 for 16. A
// sphere has 4n(n - 1) triangles: 8 for 2, 960 for 16.
TEST_F(ModelTest, BuildersByTable)
{
    struct Case
    {
        const char* name;
        // The Cone(16) and Cylinder(16) rows call the builders without arguments, so they also pin
        // the default side count at 16.
        std::function<Model*()> build;
        int32_t vertices, triangles;
    } cases[] = {
        {"Box()", [] { return Model::Box(); }, 24, 12},
        {"Cone(3)", [] { return Model::Cone(3); }, 12, 6},
        {"Cylinder(3)", [] { return Model::Cylinder(3); }, 12, 10},
        {"Sphere(2)", [] { return Model::Sphere(2); }, 16, 8},
        {"Sphere(16)", [] { return Model::Sphere(16); }, 1984, 960},
        {"Cone(16)", [] { return Model::Cone(); }, 51, 32},
        {"Cylinder(16)", [] { return Model::Cylinder(); }, 64, 62},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model* model = c.build();
        // An ASSERT leaves the test at once, which keeps a null model or a missing surface from
        // being used below.
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->CountSurfaces(), 1);
        Surface* surface = model->GetSurface(0);
        EXPECT_EQ(surface->CountVertices(), c.vertices);
        EXPECT_EQ(surface->CountTriangles(), c.triangles);
        EXPECT_EQ(surface->ownerclass, Object::ModelClass);
        AABB box = model->GetAABB(Entity::LocalAABB);
        EXPECT_NEAR(box.min.y, -0.5f, 1e-6f);
        EXPECT_NEAR(box.max.y, 0.5f, 1e-6f);
        // No vertex of a unit primitive may lie farther out than a corner of the unit box, which
        // is sqrt(0.75) = 0.86603 from the centre. The limit is rounded up a little to allow for
        // float error.
        for (int32_t v = 0; v < surface->CountVertices(); ++v)
            EXPECT_LE(surface->GetVertexPosition(v).Length(), 0.8661f);
        model->Release();
    }
    // These are one below the smallest counts built above: a cone or cylinder needs 3 sides and a
    // sphere 2. Too small a count gives null instead of being raised to the minimum.
    EXPECT_EQ(Model::Cone(2), nullptr);
    EXPECT_EQ(Model::Cylinder(2), nullptr);
    EXPECT_EQ(Model::Sphere(1), nullptr);
}

// Counts whose vertices or indices a surface cannot hold are refused before anything is built: the
// products of such counts overflow 64 bits, and building up to the limit takes minutes.
TEST_F(ModelTest, BuildersRefuseAtOnceWhatASurfaceCannotHold)
{
    // Being constexpr, this can be passed by value inside the lambdas below without a capture.
    constexpr int32_t Most = INT32_MAX;
    const struct
    {
        const char* name;
        // The return type is the common base Object, since the table mixes builders of surfaces
        // and of models.
        std::function<Object*()> build;
    } cases[] = {
        {"Plane(2^31 - 1, 2^31 - 1)", [] { return Surface::Plane(Most, Most); }},
        {"Plane(2^31 - 1, 1)", [] { return Surface::Plane(Most, 1); }},
        {"Plane(1, 2^31 - 1)", [] { return Surface::Plane(1, Most); }},
        {"Plane(2^16, 2^16)", [] { return Surface::Plane(1 << 16, 1 << 16); }},
        {"Plane(40000, 40000)", [] { return Surface::Plane(40000, 40000); }},
        {"Cone(2^31 - 1)", [] { return Model::Cone(Most); }},
        {"Cone(2^28)", [] { return Model::Cone(1 << 28); }},
        {"Cylinder(2^31 - 1)", [] { return Model::Cylinder(Most); }},
        {"Cylinder(2^26)", [] { return Model::Cylinder(1 << 26); }},
        {"Sphere(2^31 - 1)", [] { return Model::Sphere(Most); }},
        {"Sphere(2^16)", [] { return Model::Sphere(1 << 16); }},
    };
    for (const auto& c : cases)
    {
        // At two triangles a cell, a plane of 40000 by 40000 cells needs 9.6 billion indices, far
        // past INT32_MAX, although its 1.6 billion corner points would still fit. Checking the
        // vertex count alone would therefore let it through.
        EXPECT_EQ(c.build(), nullptr) << c.name;
        EXPECT_EQ(world->CountEntities(), 0) << c.name;
    }
}

// A side count whose primitive would cost more than the bound at the measured cost of a vertex is
// refused before anything is built, with a line that says so: Cylinder(40000000) was accepted and
// ended in the system's out-of-memory kill. The first count above the bound is refused.
TEST_F(ModelTest, BuildersRefuseAtOnceAPrimitiveAboveTheirCostBound)
{
    // The bound is 268435456 bytes. The expected lines agree with 215 bytes a vertex, rounded up
    // to whole MB: Cone(416179) has 3 * 416179 + 3 = 1248540 vertices and so 268436100 bytes,
    // which reads as 257 MB. Cone(416178) comes to 268435455, one byte below the bound.
    EXPECT_EQ(Model::LargestPrimitiveBytes, 256 << 20);
    const struct
    {
        const char* name;
        std::function<Model*()> build;
        const char* line;
    } cases[] = {
        {"Cone(416179)", [] { return Model::Cone(416179); },
         "Error: A cone of 416179 sides would take 257 MB, more than the 256 MB a primitive may take."},
        {"Cylinder(312135)", [] { return Model::Cylinder(312135); },
         "Error: A cylinder of 312135 sides would take 257 MB, more than the 256 MB a primitive may take."},
        {"Sphere(396)", [] { return Model::Sphere(396); },
         "Error: A sphere of 396 sides would take 257 MB, more than the 256 MB a primitive may take."},
        {"Cylinder(40000000)", [] { return Model::Cylinder(40000000); },
         "Error: A cylinder of 40000000 sides would take 32807 MB, more than the 256 MB a primitive may take."},
        {"Cone(50000000)", [] { return Model::Cone(50000000); },
         "Error: A cone of 50000000 sides would take 30756 MB, more than the 256 MB a primitive may take."},
        {"Sphere(4000)", [] { return Model::Sphere(4000); },
         "Error: A sphere of 4000 sides would take 26242 MB, more than the 256 MB a primitive may take."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case means that the comparison below covers this case's output
        // alone, and comparing whole vectors demands exactly one line.
        PrintCapture printed;
        EXPECT_EQ(c.build(), nullptr);
        EXPECT_EQ(printed.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(world->CountEntities(), 0);
    }
    // The largest counts within the bound pass without a line: on a driver that makes no surfaces
    // (building them takes half a minute here) they go on to ask for one.
    driver->makesurfaces = false;
    // Null is the answer here too, because the driver makes no surface, so the return value cannot
    // tell these counts from refused ones. The empty capture does: a count above the bound would
    // have printed its line.
    PrintCapture printed;
    EXPECT_EQ(Model::Cone(416178), nullptr);
    EXPECT_EQ(Model::Cylinder(312134), nullptr);
    EXPECT_EQ(Model::Sphere(395), nullptr);
    EXPECT_TRUE(printed.lines.empty());
    // The flag is set back so that surfaces can be made again by whatever uses this driver next.
    driver->makesurfaces = true;
}

// A driver that makes no surfaces gives no primitive, and leaves no model behind.
TEST_F(ModelTest, BuildersGiveNullWhenTheDriverMakesNoSurface)
{
    driver->makesurfaces = false;
    // The parent is the one entity counted below. A model left over from a failed build would
    // raise that count to 2 or show up among the parent's children.
    Pivot* parent = Pivot::Create();
    const struct
    {
        const char* name;
        std::function<Model*()> build;
    } cases[] = {
        {"Box()", [&] { return Model::Box(parent); }},
        {"Box(2)", [&] { return Model::Box(2.0f, parent); }},
        {"Box(1, 2, 3)", [&] { return Model::Box(1, 2, 3, parent); }},
        {"Cone()", [&] { return Model::Cone(16, parent); }},
        {"Cylinder()", [&] { return Model::Cylinder(16, parent); }},
        {"Sphere()", [&] { return Model::Sphere(16, parent); }},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.build(), nullptr) << c.name;
        EXPECT_EQ(world->CountEntities(), 1) << c.name;
        EXPECT_EQ(parent->CountChildren(), 0) << c.name;
    }
    parent->Release();
    driver->makesurfaces = true;
}

TEST_F(ModelTest, BuilderVerticesFollowTheirTables)
{
    // A size of 2 gives half extents of 1, so the expected corners are plain ones. Vertices run
    // four to a face: the +z face starts at 4 and the -y face at 16, which makes 17 that face's
    // V1.
    Model* box = Model::Box(2.0f);
    Surface* s = box->GetSurface(0);
    // The +z face: V0 (-X, -Y, Z; 0, 1) facing +z; the -y face's V1 (-X, -Y, Z; 0, 0).
    EXPECT_EQ(s->GetVertexPosition(4), Vec3(-1, -1, 1));
    EXPECT_EQ(s->GetVertexNormal(4), Vec3(0, 0, 1));
    EXPECT_EQ(Pair(s->GetVertexTexCoords(4)), std::make_pair(float(0), float(1)));
    EXPECT_EQ(s->GetVertexPosition(17), Vec3(-1, -1, 1));
    EXPECT_EQ(Pair(s->GetVertexTexCoords(17)), std::make_pair(float(0), float(0)));
    // The +z face's triangles run V2 V1 V0: the winding the builder's face list gives.
    EXPECT_EQ(s->GetTriangleVertex(2, 0), 6);
    // With two triangles a face, triangle 2 is the first of the second face, whose vertices start
    // at 4. V2 is therefore vertex 6 and V0 is vertex 4.
    EXPECT_EQ(s->GetTriangleVertex(2, 2), 4);
    EXPECT_EQ(box->GetAABB(Entity::LocalAABB).max, Vec3(1, 1, 1));
    box->Release();

    Model* cone = Model::Cone(4);
    s = cone->GetSurface(0);
    EXPECT_EQ(s->GetVertexPosition(0), Vec3(0, 0.5f, 0));
    EXPECT_NEAR(s->GetVertexPosition(1).x, 0.5f, 1e-6f);
    EXPECT_EQ(s->GetVertexNormal(2), Vec3(0, -1, 0));
    // A y of 1 / sqrt(2) means that the side normal points as much up as outward.
    EXPECT_NEAR(s->GetVertexNormal(1).y, 0.7071068f, 1e-6f);
    cone->Release();

    Model* cylinder = Model::Cylinder(4);
    s = cylinder->GetSurface(0);
    // The first vertices of each part are checked: with 4 sides, 0 starts the cap facing down, 4
    // the cap facing up and 8 the side wall.
    EXPECT_EQ(s->GetVertexNormal(0), Vec3(0, -1, 0));
    EXPECT_EQ(s->GetVertexNormal(4), Vec3(0, 1, 0));
    // Side normals keep the radius' length.
    EXPECT_NEAR(s->GetVertexNormal(8).Length(), 0.5f, 1e-6f);
    cylinder->Release();

    Model* sphere = Model::Sphere(2);
    s = sphere->GetSurface(0);
    EXPECT_EQ(s->GetVertexPosition(0), Vec3(0, 0.5f, 0));
    EXPECT_EQ(s->GetVertexNormal(0), Vec3(0, 1, 0));
    EXPECT_EQ(Pair(s->GetVertexTexCoords(0)), std::make_pair(float(0.875f), float(0)));
    EXPECT_NEAR(s->GetVertexPosition(2).x, 0.0f, 1e-6f);
    EXPECT_NEAR(s->GetVertexPosition(2).z, 0.5f, 1e-6f);
    sphere->Release();
}

// The box keeps its local place at the origin of a parent that stands at x = 10, so its global box
// runs from 9.5 to 10.5. The bounds must take the parent's position in although it was set before
// the box was built.
TEST_F(ModelTest, APrimitiveUnderAParentElsewhereKeepsItsBoxThere)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(10, 0, 0);
    Model* box = Model::Box(1.0f, parent);
    AABB global = box->GetAABB(Entity::GlobalAABB);
    EXPECT_EQ(global.min, Vec3(9.5f, -0.5f, -0.5f));
    EXPECT_EQ(global.max, Vec3(10.5f, 0.5f, 0.5f));
    AABB recursive = parent->GetAABB(Entity::RecursiveAABB);
    // The recursive box only has to enclose the child, so these are one-sided comparisons that
    // leave room for whatever the parent itself adds.
    EXPECT_LE(recursive.min.x, 9.5f);
    EXPECT_GE(recursive.max.x, 10.5f);
    parent->Release();
}

// The surface's reference count tells sharing from copying. The box holds one reference and the
// instance adds a second; the copy has a surface of its own and leaves the count at 2. Releasing
// the instance brings it back to 1, so the box can still use the surface.
TEST_F(ModelTest, InstancesShareSurfacesAndCopiesDoNot)
{
    Model* box = Model::Box();
    Surface* surface = box->GetSurface(0);
    Model* instance = static_cast<Model*>(box->Instance());
    EXPECT_EQ(instance->GetSurface(0), surface);
    EXPECT_EQ(surface->refcount, 2);
    Model* copy = static_cast<Model*>(box->Copy());
    EXPECT_NE(copy->GetSurface(0), surface);
    EXPECT_EQ(copy->GetSurface(0)->CountVertices(), 24);
    EXPECT_EQ(surface->refcount, 2);
    // The box has a single surface, so 1 is the first index past the end and -1 the nearest one
    // below the range.
    EXPECT_EQ(EngineError([&] { box->GetSurface(1); }), "Error: Surface index out of range.");
    EXPECT_EQ(EngineError([&] { box->GetSurface(-1); }), "Error: Surface index out of range.");
    instance->Release();
    EXPECT_EQ(surface->refcount, 1);
    copy->Release();
    box->Release();
}

TEST_F(ModelTest, FindSurfaceMatchesMaterialAndFirstExtraTexture)
{
    Model* model = Model::Create();
    Material* material = Material::Create();
    Texture* texture = Texture::Create(2, 2);
    Surface* withtexture = model->AddSurface();
    withtexture->SetMaterial(material);
    withtexture->SetTexture(texture, 0);
    Surface* plain = model->AddSurface();
    plain->SetMaterial(material);
    // The textured surface was added first and has the same material, yet it is passed over:
    // without a texture argument, a surface that carries an extra texture does not match.
    EXPECT_EQ(model->FindSurface(material), plain);
    EXPECT_EQ(model->FindSurface(material, texture), withtexture);
    // Both surfaces have a material, so a null one matches neither.
    EXPECT_EQ(model->FindSurface(nullptr), nullptr);
    model->Release();
    texture->Release();
    material->Release();
}

TEST_F(ModelTest, BakedTransformsMoveTheGeometryNotTheEntity)
{
    Model* box = Model::Box();
    box->ScaleSurfaces(2, 2, 2);
    EXPECT_EQ(box->GetScale(), Vec3(1, 1, 1));
    EXPECT_EQ(box->GetAABB(Entity::LocalAABB).max, Vec3(1, 1, 1));
    box->TranslateSurfaces(1, 0, 0);
    EXPECT_EQ(box->GetAABB(Entity::LocalAABB).max, Vec3(2, 1, 1));
    EXPECT_EQ(box->GetAABB(Entity::GlobalAABB).min, Vec3(0, -1, -1));

    Model* scaled = Model::Box();
    scaled->SetScale(2, 3, 4);
    // The entity's scale is moved into its vertices and reset to 1. Vertex 0 of a unit box, (-0.5,
    // -0.5, -0.5), times (2, 3, 4) gives (-1, -1.5, -2), so the model keeps its size in the world.
    scaled->PropagateScale();
    EXPECT_EQ(scaled->GetScale(), Vec3(1, 1, 1));
    EXPECT_EQ(scaled->GetSurface(0)->GetVertexPosition(0), Vec3(-1, -1.5f, -2));
    scaled->Release();
    box->Release();
}

TEST_F(ModelTest, ModelsJoinTheWorldsModelListUntilDestroyed)
{
    // The values below are a new model's defaults. It is in the world's list straight after
    // Create, and its last release takes it out again.
    Model* model = Model::Create();
    EXPECT_EQ(world->models.Front(), model);
    EXPECT_EQ(model->world, world);
    EXPECT_EQ(model->GetShadowMode(), 1);
    EXPECT_EQ(model->GetPickMode(), Entity::PolygonPick);
    EXPECT_EQ(model->renderablecount, 1);
    model->Release();
    EXPECT_TRUE(world->models.Empty());
}

TEST_F(ModelTest, PickKeepsTheNearerSurfaceAndHandsShadowPicksOn)
{
    // Two surfaces along the ray: the far one is listed first, the near one wins with closest.
    Model* model = Model::Box();
    Model* near = Model::Box();
    near->GetSurface(0)->Translate(0, 0, 5);
    // This appends the moved surface to the target, where it becomes surface 1. The target still
    // has it after the source model is released.
    near->CopySurfaces(model, false);
    near->Release();
    model->SetPosition(10, 0, 0);
    // Surfaces were added and the entity moved, so both boxes are refreshed before picking to take
    // in the second surface, which spans z from 4.5 to 5.5.
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
    PickInfo pick;
    // The ray runs down the z axis from 10 to -10 at x = 10. It meets the moved surface at z = 5.5
    // and the model's own only at 0.5, so the search has to go on after its first hit in list
    // order.
    ASSERT_TRUE(model->Pick(Vec3(10, 0, 10), Vec3(10, 0, -10), pick, 0, true));
    EXPECT_EQ(pick.GetEntity(), model);
    EXPECT_EQ(pick.GetSurface(), model->GetSurface(1));
    EXPECT_NEAR(pick.position.x, 10.0f, 1e-5f);
    EXPECT_NEAR(pick.position.z, 5.5f, 1e-5f);
    EXPECT_NEAR(pick.normal.z, 1.0f, 1e-5f);
    // Without closest the first surface in the list that is hit answers.
    PickInfo first;
    ASSERT_TRUE(model->Pick(Vec3(10, 0, 10), Vec3(10, 0, -10), first, 0, false));
    EXPECT_EQ(first.GetSurface(), model->GetSurface(0));
    PickInfo miss;
    // The model ends at x = 10.5, so a ray at x = 20 passes it by.
    EXPECT_FALSE(model->Pick(Vec3(20, 0, 10), Vec3(20, 0, -10), miss, 0, true));
    // A shadow-caster pick takes part only with shadow mode 1; the entity answers the others.
    model->SetShadowMode(3);
    PickInfo shadow;
    EXPECT_FALSE(model->Pick(Vec3(10, 0, 10), Vec3(10, 0, -10), shadow, 0, true, true, -1));
    EXPECT_EQ(shadow.GetEntity(), nullptr);
    model->SetShadowMode(1);
    EXPECT_TRUE(model->Pick(Vec3(10, 0, 10), Vec3(10, 0, -10), shadow, 0, true, true, -1));
    model->Release();
}

// Both boxes with the material end up in one surface of 2 * 24 = 48 vertices. The child named
// Collision_Hull adds nothing; as it has no material, it would otherwise show as a second surface
// as well as in the bounds.
TEST_F(ModelTest, CollectGeometryMergesByMaterialAndSkipsCollisionChildren)
{
    Model* root = Model::Create();
    Material* material = Material::Create();
    Model* a = Model::Box(1.0f, root);
    a->SetPosition(2, 0, 0);
    a->SetMaterial(material);
    Model* b = Model::Box(1.0f, a);
    b->SetMaterial(material);
    Model* hidden = Model::Box(1.0f, root);
    hidden->SetKeyValue("name", "Collision_Hull");
    Model* target = Model::Create();
    target->SetPosition(0, 1, 0);
    root->CollectGeometry(target);
    ASSERT_EQ(target->CountSurfaces(), 1);
    EXPECT_EQ(target->GetSurface(0)->GetMaterial(), material);
    EXPECT_EQ(target->GetSurface(0)->CountVertices(), 48);
    // Positions are stored in the target's space. Both boxes stand at x = 2, since b sits at its
    // parent's origin, and the target is 1 up, so the top corner (2.5, 0.5, 0.5) becomes (2.5,
    // -0.5, 0.5).
    EXPECT_EQ(target->GetAABB(Entity::LocalAABB).max, Vec3(2.5f, -0.5f, 0.5f));
    target->Release();
    root->Release();
    material->Release();
}

// Both entities are turned and unevenly scaled, so the merged vertices differ from the source's in
// number values and agree only in world space. A wrong order of the two transforms, or normals
// handled like positions, would show here.
TEST_F(ModelTest, CollectedGeometryKeepsItsWorldPlaceUnderATurnedScaledTarget)
{
    Model* source = Model::Box(1.0f);
    source->SetPosition(10, 0, -1);
    source->SetRotation(30, 45, 10);
    source->SetScale(1, 2, 0.5f);
    Model* target = Model::Create();
    target->SetPosition(0, 0, 5);
    target->SetRotation(0, 90, 20);
    target->SetScale(2, 1, 3);
    source->CollectGeometry(target);
    ASSERT_EQ(target->CountSurfaces(), 1);
    Surface* from = source->GetSurface(0);
    Surface* merged = target->GetSurface(0);
    ASSERT_EQ(merged->CountVertices(), from->CountVertices());
    for (int32_t v = 0; v < from->CountVertices(); ++v)
    {
        // A null target space stands for the world. Comparing by index also requires the merge to
        // keep the source's vertex order.
        EXPECT_TRUE(Near(Transform::Point(merged->GetVertexPosition(v), target, nullptr),
                         Transform::Point(from->GetVertexPosition(v), source, nullptr), 1e-4f))
            << v;
        EXPECT_TRUE(Near(Transform::Normal(merged->GetVertexNormal(v), target, nullptr),
                         Transform::Normal(from->GetVertexNormal(v), source, nullptr), 1e-4f))
            << v;
    }
    target->Release();
    source->Release();
}

TEST_F(ModelTest, AMaterialFileReachesTheSurfaces)
{
    TempFolder folder;
    folder.Write("red.mat", "diffuse=1,0,0,1\n");
    Model* box = Model::Box(1.0f);
    // The file's material is set on the model and on its surface alike, as one shared object.
    EXPECT_TRUE(box->SetMaterial(folder.Path("red.mat")));
    ASSERT_NE(box->GetMaterial(), nullptr);
    EXPECT_EQ(box->GetSurface(0)->GetMaterial(), box->GetMaterial());
    {
        // Captures what the failed load prints, to keep it out of the test output. The failure
        // also clears the old material from the model and its surface instead of keeping it.
        PrintCapture quiet;
        EXPECT_FALSE(box->SetMaterial(folder.Path("missing.mat")));
    }
    EXPECT_EQ(box->GetMaterial(), nullptr);
    EXPECT_EQ(box->GetSurface(0)->GetMaterial(), nullptr);
    box->Release();
}

// The names test the rule for collision children: the word must open the name and its case does
// not matter. COLLISIONbox qualifies, while boxcollision, which has the word at the end, does not.
TEST_F(ModelTest, ShapesFromGeometry)
{
    Model* root = Model::Create();
    Model::Box(1.0f, root);
    Model* collision = Model::Box(2.0f, root);
    collision->SetKeyValue("name", "COLLISIONbox");
    Model* later = Model::Box(1.0f, root);
    later->SetKeyValue("name", "boxcollision");
    // Built with polygon meshes of all the geometry.
    ASSERT_TRUE(root->BuildShape(false, true));
    EXPECT_EQ(root->GetShape()->kind, Shape::PolyMeshKind);
    // Hulls, one per surface.
    ASSERT_TRUE(root->BuildShape(true, true));
    EXPECT_EQ(root->GetShape()->kind, Shape::ConvexHullKind);
    // Only the "collision" child makes a shape, and it is hidden.
    ASSERT_TRUE(root->BuildShapeFromCollisionMeshes(nullptr, nullptr, true));
    EXPECT_TRUE(collision->hidden);
    EXPECT_FALSE(later->hidden);
    // The collision box has size 2, so its half extent is 1, against 0.5 for the other children.
    // The bounds thus show which child made the shape, with some slack for the way a shape
    // measures itself.
    EXPECT_NEAR(root->GetShape()->aabb.max.x, 1.0f, 0.05f);
    // Nothing qualifies: false, and the shape stays.
    Shape* kept = root->GetShape();
    Model* empty = Model::Create();
    EXPECT_FALSE(empty->BuildShape());
    EXPECT_FALSE(empty->BuildShapeFromCollisionMeshes(nullptr, nullptr, true));
    EXPECT_EQ(root->GetShape(), kept);
    // Collapsed children become one mesh.
    later->collapse = true;
    EXPECT_TRUE(root->BuildShapeFromCollapsedChildren());
    EXPECT_EQ(root->GetShape()->kind, Shape::PolyMeshKind);
    empty->Release();
    root->Release();
}

namespace
{

// The colour of a batch's queued instance: the fourth column of its record.
Vec4 QueuedColour(Surface* surface, int32_t pass = 0, int32_t index = 0)
{
    // The record must still be queued when it is read. Pass 0 is the batch used by ordinary
    // cameras and pass 1 the one used by lights.
    Mat4 record = surface->batches[pass]->GetRecord(index);
    return Vec4(record.rows[0][3], record.rows[1][3], record.rows[2][3], record.rows[3][3]);
}

} // namespace

TEST_F(ModelTest, DrawingQueuesEachSurfaceWithItsColour)
{
    TestCamera* camera = TestCamera::Create();
    Material* shaded = Material::Create();
    shaded->alwaysuseshader = true;
    struct Case
    {
        const char* name;
        int32_t colormode;
        bool alwaysuseshader, highlight, editorview;
        // Intensity scales red, green and blue but not alpha: slot 2 holds (0, 0.25, 1.5, 0.5) at
        // intensity 2 and gives (0, 0.5, 3, 0.5). A highlight in an editor view turns an alpha of
        // 1 into -9, and a material that always uses its shader takes slot 0 even in colour mode
        // 2.
        Vec4 expected;
    } cases[] = {
        {"slot 0 times its intensity", 1, false, false, true, Vec4(0.5f, 0.25f, 0.125f, 1)},
        {"slot 2 in colour mode 2", 2, false, false, true, Vec4(0, 0.5f, 3, 0.5f)},
        {"slot 0 with a shader that is always used", 2, true, false, true, Vec4(0.5f, 0.25f, 0.125f, 1)},
        {"highlighted", 1, false, true, true, Vec4(0.5f, 0.25f, 0.125f, -9)},
        {"highlighted outside an editor view", 1, false, true, false, Vec4(0.5f, 0.25f, 0.125f, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model* model = Model::Box();
        model->SetPosition(1, 2, 3);
        model->color[0] = Vec4(1, 0.5f, 0.25f, 1);
        model->intensity[0] = 0.5f;
        model->color[2] = Vec4(0, 0.25f, 1.5f, 0.5f);
        model->intensity[2] = 2;
        model->highlight = c.highlight;
        if (c.alwaysuseshader)
            model->GetSurface(0)->SetMaterial(shaded);
        camera->colormode = c.colormode;
        camera->editorview = c.editorview;
        model->Draw(camera, false, false);
        Batch* batch = model->GetSurface(0)->batches[0];
        ASSERT_EQ(batch->count, 1);
        EXPECT_EQ(QueuedColour(model->GetSurface(0)), c.expected);
        // The first three columns carry the model's transform, whose last row starts with its x
        // position, 1.
        EXPECT_EQ(batch->GetRecord(0).rows[3][0], 1.0f);
        EXPECT_EQ(batch->entities[0], model);
        EXPECT_EQ(camera->batches.back(), batch);
        EXPECT_EQ(model->GetSurface(0)->batches[1]->count, 0);
        // The camera's list points at a batch of this model's surface, so the queue is worked off
        // while the model still exists.
        camera->DrawBatches();
        model->Release();
    }
    shaded->Release();
    camera->Release();
}

TEST_F(ModelTest, DrawingSkipsInvisibleSurfacesAndLightsUseTheSecondBatch)
{
    TestCamera* camera = TestCamera::Create();
    Model* model = Model::Box();
    Material* invisible = Material::Create();
    invisible->SetBlendMode(Blend::Invisible);
    model->GetSurface(0)->SetMaterial(invisible);
    model->Draw(camera, false, false);
    EXPECT_EQ(model->GetSurface(0)->batches[0]->count, 0);
    // A surface without a material is drawn, unlike one whose material is invisible.
    model->GetSurface(0)->SetMaterial(nullptr);
    camera->islight = true;
    model->Draw(camera, false, false);
    EXPECT_EQ(model->GetSurface(0)->batches[0]->count, 0);
    EXPECT_EQ(model->GetSurface(0)->batches[1]->count, 1);
    // Drops the instance queued for the light, so the draws below start from an empty queue.
    camera->ClearBatches();
    // Merged brushes count as BSP nodes each time they are drawn.
    camera->islight = false;
    model->collapsedfrombrushes = true;
    model->Draw(camera, false, false);
    model->RenderChildren(camera, false);
    // Draw and RenderChildren each add one to the statistic, which makes 2.
    EXPECT_EQ(world->statistics[World::BSPNodes], 2);
    invisible->Release();
    model->Release();
    camera->Release();
}

TEST_F(ModelTest, SortedSurfacesQueueTheModelOnceAndDrawInTheSortedPass)
{
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0, 0, -10);
    Model* model = Model::Box();
    Model* second = Model::Box();
    second->CopySurfaces(model, false);
    second->Release();
    Material* sorted = Material::Create();
    sorted->SetSortMode(true);
    model->SetMaterial(sorted);
    model->highlight = true;
    model->Draw(camera, false, false);
    // Two surfaces need sorting, but the list holds the model once, with its distance from the
    // camera: from z = -10 to the origin is 10. Nothing reaches the batches until the sorted list
    // is drawn.
    ASSERT_EQ(camera->sortedlist.size(), 1u);
    EXPECT_EQ(camera->sortedlist[0].entity, model);
    EXPECT_FLOAT_EQ(camera->sortedlist[0].distance, 10.0f);
    EXPECT_EQ(model->GetSurface(0)->batches[0]->count, 0);
    camera->DrawSortedEntities();
    EXPECT_TRUE(camera->sortedlist.empty());
    for (Surface* surface : model->surfaces)
    {
        // The cast is unchecked and relies on these surfaces having TestBatch batches, which keep
        // a list of drawn records after the queue itself is emptied.
        auto* batch = static_cast<TestBatch*>(surface->batches[0]);
        ASSERT_EQ(batch->drawn.size(), 1u);
        EXPECT_EQ(batch->count, 0);
        Mat4 record = batch->drawn[0].record;
        // In the sorted pass the highlight shows in green and blue too, not in alpha alone as in
        // the ordinary queue.
        EXPECT_EQ(Vec4(record.rows[0][3], record.rows[1][3], record.rows[2][3], record.rows[3][3]),
                  Vec4(1, 0.5f, 0.5f, -9));
    }
    // Without a material the sorted pass draws nothing.
    model->SetMaterial(nullptr);
    model->Draw(camera, false, true);
    // The one record is left from the earlier sorted draw; this call added none.
    EXPECT_EQ(static_cast<TestBatch*>(model->GetSurface(0)->batches[0])->drawn.size(), 1u);
    // RenderChildren draws every surface at once in black.
    model->RenderChildren(camera, false);
    auto* batch = static_cast<TestBatch*>(model->GetSurface(1)->batches[0]);
    // The second record is the one from RenderChildren. Its alpha is 1 and not -9, so the
    // highlight, which is still on, has no effect there.
    ASSERT_EQ(batch->drawn.size(), 2u);
    EXPECT_EQ(batch->drawn[1].record.rows[3][3], 1.0f);
    EXPECT_EQ(batch->drawn[1].record.rows[0][3], 0.0f);
    sorted->Release();
    model->Release();
    camera->Release();
}

// A bone's box holds, in its own space, the vertices of its model that it weighs at 0.5 or more.
TEST_F(ModelTest, ABoneFitsTheSkinItMoves)
{
    Model* model = Model::Create();
    model->SetPosition(0, 0, 5);
    Surface* surface = model->AddSurface();
    struct Influence
    {
        Vec3 position;
        int32_t slot, bone;
        float weight;
    };
    // The first three count for bone 0, in different slots and with 0.5 just enough. The fourth
    // falls short at 0.49 and the fifth belongs to bone 1; either would stretch the box visibly if
    // it were let in.
    const Influence influences[] = {
        {Vec3(2, 0, 0), 0, 0, 1.0f},      {Vec3(3, 1, 0), 1, 0, 0.5f},  {Vec3(2, -1, 4), 3, 0, 0.75f},
        {Vec3(10, 10, 10), 0, 0, 0.49f}, {Vec3(-5, 0, 0), 0, 1, 1.0f},
    };
    for (const Influence& influence : influences)
    {
        const int32_t v = surface->AddVertex(influence.position);
        surface->SetVertexBoneIndice(v, influence.slot, influence.bone);
        surface->SetVertexBoneWeight(v, influence.slot, influence.weight);
    }
    Bone* bone = Bone::Create(model);
    bone->SetPosition(1, 0, 0);
    // The index picks the vertices and the owner supplies them, so both are set before the bounds
    // are updated.
    bone->boneindex = 0;
    bone->SetSkeletonOwner(model);
    model->UpdateBoneBounds(true);
    const AABB& box = bone->GetAABB(Entity::LocalAABB);
    // The bone stands at x = 1 in its model, so 1 comes off each x: the three vertices become (1,
    // 0, 0), (2, 1, 0) and (1, -1, 4). The model's own z of 5 must not appear, as bone and
    // vertices share it.
    EXPECT_EQ(box.min, Vec3(1, -1, 0));
    EXPECT_EQ(box.max, Vec3(2, 1, 4));

    // A bone that weighs no vertex enough keeps an empty box at its origin.
    bone->boneindex = 2;
    bone->UpdateBoneBounds(false);
    EXPECT_EQ(bone->GetAABB(Entity::LocalAABB).size, Vec3());
    bone->Release();
    model->Release();
}

} // namespace Tandrevel
