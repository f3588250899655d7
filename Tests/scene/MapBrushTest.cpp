#include "BrushRecord.h"
#include "MapTest.h"
#include "TexWriter.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Debug.h"
#include "physics/Collision.h"
#include "physics/Shape.h"
#include "scene/Prefab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace Tandrevel
{

namespace
{

using Record = SceneWriter::Record;
using Triangle3 = std::array<std::array<float, 3>, 3>;

// A box brush record of the size at (x, y, z), its faces in the hull creator's order, with the
// material path on every face.
Record BoxBrush(int32_t id, float size, float x, float y, float z, const std::string& material = "")
{
    return BrushRecord(id, ConvexHull::CreateBox(size, size, size), x, y, z, material);
}

// The world-space triangles of the model's surfaces, each sorted by corner, all sorted.
std::vector<Triangle3> ModelTriangles(Model* model)
{
    std::vector<Triangle3> triangles;
    const Mat4 identity;
    for (Surface* surface : model->surfaces)
        for (int32_t t = 0; t < surface->CountTriangles(); ++t)
        {
            Triangle3 triangle;
            for (int32_t c = 0; c < 3; ++c)
            {
                const Vec3 p = Transform::Point(surface->GetVertexPosition(surface->GetTriangleVertex(t, c)),
                                                model->mat, identity);
                triangle[c] = {p.x, p.y, p.z};
            }
            std::sort(triangle.begin(), triangle.end());
            triangles.push_back(triangle);
        }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

} // namespace

class MapBrushTest : public MapTest
{
protected:
    std::vector<Model*> MergedModels()
    {
        std::vector<Model*> models;
        for (Entity* entity : world->models)
            if (static_cast<Model*>(entity)->collapsedfrombrushes)
                models.push_back(static_cast<Model*>(entity));
        return models;
    }

    // Loads the records and reports what the load printed that matters here.
    std::string LoadRecords(const std::vector<Record>& records, int32_t version = 39)
    {
        SceneWriter writer;
        writer.version = version;
        writer.records = records;
        lines.lines.clear();
        const bool ok = Load(writer, 0);
        for (const std::string& line : lines.lines)
            if (line.rfind("Error:", 0) == 0 || line.rfind("Warning:", 0) == 0)
                return line;
        return ok ? "" : "failed";
    }
};

// A brush record, kept as an entity (a trigger), is the brush the API builds from the same data,
// at every layout of the record.
TEST_F(MapBrushTest, RecordsLoadAsTheApiBuildsThem)
{
    folder.Write("Materials/stone.mat", "blendmode=0\n");
    for (int32_t version : {9, 23, 25, 26, 39})
    {
        SCOPED_TRACE(version);
        NewWorld();
        Record record = BoxBrush(1, 2, 3, 1, -2, "Materials/stone.mat");
        record.collisiontype = Collision::Trigger;
        for (size_t f = 0; f < record.faces.size(); ++f)
        {
            SceneWriter::Face& face = record.faces[f];
            face.hidden = f == 2;
            face.translation = {0.25f * f, -0.5f};
            face.rotation = {15.0f * f, 3};
            face.scale = {1 + 0.5f * f, 2};
            face.smoothing = int32_t(f % 3);
            face.planes = {0.5f, 0, 0.5f, 1, 0, -1, 0, 0.25f};
            for (size_t c = 0; c < face.indices.size(); ++c)
                face.coordinates.push_back({0.1f * c, 0.2f * f});
        }
        ASSERT_EQ(LoadRecords({record}, version), "");
        ASSERT_EQ(world->brushes.Size(), 1u);
        Brush* loaded = static_cast<Brush*>(world->brushes.Front());
        EXPECT_FALSE(Face::KeepBasePlanes);

        Brush* built = Brush::Create();
        built->SetPosition(3, 1, -2);
        for (const auto& v : record.vertices)
            built->AddVertex(v[0], v[1], v[2]);
        Material* stone = Material::Load("Materials/stone.mat");
        for (const SceneWriter::Face& written : record.faces)
        {
            Face* face = built->AddFace();
            for (size_t c = 0; c < written.indices.size(); ++c)
            {
                face->AddVertex(written.indices[c]);
                face->lightmapcoords.emplace_back(written.coordinates[c][0], written.coordinates[c][1]);
            }
            if (written.hidden)
                face->Hide();
            face->SetTextureTranslation(written.translation[0], written.translation[1]);
            face->SetTextureRotation(written.rotation[0], written.rotation[1]);
            face->SetTextureScale(written.scale[0], written.scale[1]);
            face->SetSmoothingGroups(written.smoothing);
            if (version >= 26)
            {
                const auto& p = written.planes;
                face->SetTextureMappingPlane(Plane(p[0], p[1], p[2], p[3]), 0, 0);
                face->SetTextureMappingPlane(Plane(p[4], p[5], p[6], p[7]), 1, 0);
            }
            face->SetMaterial(stone);
        }
        stone->Release();
        Face::KeepBasePlanes = version >= 26;
        built->Build();
        Face::KeepBasePlanes = false;

        EXPECT_EQ(loaded->hull->vertices, built->hull->vertices);
        ASSERT_EQ(loaded->CountFaces(), built->CountFaces());
        for (int32_t f = 0; f < built->CountFaces(); ++f)
        {
            Face* a = loaded->GetFace(f);
            Face* b = built->GetFace(f);
            EXPECT_EQ(a->corners, b->corners) << f;
            EXPECT_EQ(a->plane.GetNormal(), b->plane.GetNormal()) << f;
            EXPECT_EQ(a->Hidden(), b->Hidden()) << f;
            EXPECT_EQ(a->GetSmoothingGroups(), b->GetSmoothingGroups()) << f;
            EXPECT_EQ(a->GetMaterial(), b->GetMaterial()) << f;
            ASSERT_NE(a->GetMaterial(), nullptr);
            EXPECT_EQ(a->GetTextureMappingPlane(0, 0).GetNormal(), b->GetTextureMappingPlane(0, 0).GetNormal()) << f;
            ASSERT_EQ(a->lightmapcoords.size(), b->lightmapcoords.size());
            for (int32_t c = 0; c < a->CountVertices(); ++c)
            {
                EXPECT_EQ(a->lightmapcoords[c].x, b->lightmapcoords[c].x);
                EXPECT_EQ(a->GetVertexTexCoords(c).x, b->GetVertexTexCoords(c).x) << f;
                EXPECT_EQ(a->GetVertexTexCoords(c).y, b->GetVertexTexCoords(c).y) << f;
                EXPECT_EQ(a->GetVertexTexCoords(c, 1).y, b->GetVertexTexCoords(c, 1).y) << f;
            }
        }
        built->Release();
        // A brush built next chooses its axes itself.
        Brush* next = Brush::Box(1, 1, 1);
        EXPECT_EQ(next->GetFace(3)->GetTextureMappingPlane(0, 0).GetNormal(), Vec3(0, 0, 1));
        next->Release();
    }
}

// Old files have no record sizes: a brush under a record that yields nothing is read through, and
// the records after it load.
TEST_F(MapBrushTest, OldBrushUnderASkippedRecordIsReadThrough)
{
    Record unknown;
    unknown.classcode = 99;
    unknown.id = 1;
    unknown.children = {BoxBrush(2, 1, 0, 0, 0, "")};
    Record after = Named(3, "after", 5);
    after.position = {5, 0, 0};
    ASSERT_EQ(LoadRecords({unknown, after}, 9), "");
    EXPECT_NE(world->FindEntity("after"), nullptr);
    EXPECT_TRUE(world->brushes.Empty());
    EXPECT_TRUE(MergedModels().empty());
}

TEST_F(MapBrushTest, StaticBrushesMergePerKeyAndLeaf)
{
    struct Case
    {
        std::string name;
        std::function<void(Record&)> change;
        size_t models;
    };
    const Case cases[] = {
        {"one key", [](Record&) {}, 1},
        {"another colour", [](Record& r) { r.colors[0] = {1, 0, 0, 1}; }, 2},
        {"another intensity", [](Record& r) { r.intensities[0] = 2; }, 2},
        {"hidden", [](Record& r) { r.hidden = 1; }, 2},
        {"another leaf", [](Record& r) { r.matrix[12] = r.position[0] = 700; }, 2},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        NewWorld();
        world->SetSize(2048);
        Record a = BoxBrush(1, 1, 10, 10, 10), b = BoxBrush(2, 1, 10, 10, 10);
        test.change(b);
        ASSERT_EQ(LoadRecords({a, b}), "");
        const Vec3 pa(a.position[0], a.position[1], a.position[2]), pb(b.position[0], b.position[1], b.position[2]);
        EXPECT_EQ(world->octree->FindNodeContainingPoint(pa) == world->octree->FindNodeContainingPoint(pb),
                  test.name != "another leaf");
        EXPECT_TRUE(world->brushes.Empty());
        const std::vector<Model*> models = MergedModels();
        EXPECT_EQ(models.size(), test.models);
        for (Model* model : models)
            EXPECT_EQ(model->surfaces.at(0)->ownerclass, Object::BrushClass);
    }
}

// Caulk faces are dropped, found by file name in any case and folder, or by the material's key;
// the merged triangles are the other faces' fans in world space.
TEST_F(MapBrushTest, MergedTrianglesLeaveCaulkOut)
{
    folder.Write("Materials/Tools/CAULK.MAT", "blendmode=0\n");
    folder.Write("Materials/hidden.mat", "caulk=1\n");
    folder.Write("Materials/wall.mat", "blendmode=0\n");
    Record record = BoxBrush(1, 2, 10, 0, 0, "Materials/wall.mat");
    record.faces[1].material = "Materials/Tools/CAULK.MAT";
    record.faces[4].material = "Materials/hidden.mat";
    ASSERT_EQ(LoadRecords({record}), "");
    const std::vector<Model*> models = MergedModels();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->surfaces.size(), 1u);
    std::vector<Triangle3> expected;
    ConvexHull* box = ConvexHull::CreateBox(2, 2, 2);
    for (Face* face : box->faces)
    {
        if (face->GetIndex() == 1 || face->GetIndex() == 4)
            continue;
        for (size_t i = 2; i < face->corners.size(); ++i)
        {
            Triangle3 triangle;
            const int32_t corners[3] = {face->corners[0], face->corners[i - 1], face->corners[i]};
            for (int32_t c = 0; c < 3; ++c)
            {
                const Vec3 v = box->vertices[corners[c]];
                triangle[c] = {v.x + 10, v.y, v.z};
            }
            std::sort(triangle.begin(), triangle.end());
            expected.push_back(triangle);
        }
    }
    box->Release();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ModelTriangles(models[0]), expected);
    // Its poly-mesh shape answers picks.
    ASSERT_NE(models[0]->GetShape(), nullptr);
    EXPECT_EQ(models[0]->GetShape()->kind, Shape::PolyMeshKind);
    PickInfo pick;
    EXPECT_TRUE(world->Pick(Vec3(10, 0, 5), Vec3(10, 0, -5), pick));
}

// Brushes that move, run scripts or sense stay entities with shapes, already when the scripts
// start; the hook sees them, never a merged brush nor a merged model; a merged brush's children
// keep where they are.
TEST_F(MapBrushTest, DynamicBrushesStayAndChildrenKeepTheirPlace)
{
    folder.Write("Scripts/Spin.lua", "function Script:Start()\n"
                                     "  self.entity:SetKeyValue(\"shaped\", tostring(self.entity:GetShape() ~= nil))\n"
                                     "end\n");
    Record scripted = BoxBrush(1, 1, 0, 0, 0);
    scripted.scripts = {{"Scripts/Spin.lua", {}}};
    Record massive = BoxBrush(2, 1, 2, 0, 0);
    massive.mass = 5;
    Record trigger = BoxBrush(3, 1, 4, 0, 0);
    trigger.collisiontype = Collision::Trigger;
    Record fluid = BoxBrush(4, 1, 6, 0, 0);
    fluid.collisiontype = Collision::Fluid;
    Record merged = BoxBrush(5, 1, 8, 0, 0);
    Record child = Named(6, "child", 1);
    child.position = {1, 0, 0};
    merged.children = {child};
    SceneWriter writer;
    writer.records = {scripted, massive, trigger, fluid, merged};
    folder.Write("m.map", writer.Bytes());
    std::vector<Entity*> hooked;
    ASSERT_TRUE(Map::Load(
        "m.map", [](Entity* entity, void* data) { static_cast<std::vector<Entity*>*>(data)->push_back(entity); },
        &hooked, Map::LoadScripts));
    EXPECT_EQ(world->brushes.Size(), 4u);
    int32_t started = 0;
    for (Entity* brush : world->brushes)
    {
        if (brush->GetKeyValue("shaped") != "")
        {
            EXPECT_EQ(brush->GetKeyValue("shaped"), "true");
            ++started;
        }
        EXPECT_NE(brush->GetShape(), nullptr);
        EXPECT_NE(std::find(hooked.begin(), hooked.end(), brush), hooked.end());
    }
    for (Entity* entity : hooked)
    {
        EXPECT_NE(entity->GetClass(), Object::ModelClass);
        EXPECT_GT(entity->GetRefCount(), 0);
    }
    EXPECT_EQ(started, 1);
    Entity* moved = world->FindEntity("child");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetParent(), nullptr);
    ExpectNear(moved->GetPosition(true), Vec3(9, 0, 0));
    EXPECT_EQ(MergedModels().size(), 1u);
}

// A material file is one asset every face shares; a texture named as a face's material gives that
// face a material of its own, so a script editing one face's colour leaves the other faces alone.
// The texture is loaded once for the faces, and a path that gives nothing says so once: each face
// loaded its path again, with the loaders' two lines each where nothing was there.
TEST_F(MapBrushTest, TextureMaterialsAreEachFacesOwn)
{
    folder.Write("Materials/stone.mat", "blendmode=0\n");
    const std::vector<uint8_t> pixels =
        TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 4, 4, {std::vector<uint8_t>(4 * 4 * 4, 9)}, false)
            .Bytes();
    folder.Write("Materials/bark.tex", std::string(pixels.begin(), pixels.end()));
    for (const char* path : {"Materials/stone.mat", "Materials/bark.tex"})
    {
        SCOPED_TRACE(path);
        NewWorld();
        Record a = BoxBrush(1, 1, 0, 0, 0, path), b = BoxBrush(2, 1, 3, 0, 0, path);
        a.collisiontype = b.collisiontype = Collision::Trigger;
        ASSERT_EQ(LoadRecords({a, b}), "");
        ASSERT_EQ(world->brushes.Size(), 2u);
        std::set<Material*> materials;
        std::set<Texture*> textures;
        for (Entity* entity : world->brushes)
        {
            Brush* brush = static_cast<Brush*>(entity);
            for (int32_t f = 0; f < brush->CountFaces(); ++f)
            {
                ASSERT_NE(brush->GetFace(f)->GetMaterial(), nullptr);
                materials.insert(brush->GetFace(f)->GetMaterial());
                textures.insert(brush->GetFace(f)->GetMaterial()->GetTexture(0));
            }
        }
        EXPECT_EQ(materials.size(), std::string(path).ends_with(".mat") ? 1u : 12u);
        EXPECT_EQ(textures.size(), 1u);
    }
    NewWorld();
    Record a = BoxBrush(1, 1, 0, 0, 0, "Materials/missing.tex");
    Record b = BoxBrush(2, 1, 3, 0, 0, "Materials/missing.tex");
    a.collisiontype = b.collisiontype = Collision::Trigger;
    LoadRecords({a, b});
    const std::string missing = folder.Path("Materials/missing.tex");
    for (const std::string& line : {"Error: Failed to load texture \"" + missing + "\"",
                                    "Error: Failed to load material \"" + missing + "\"."})
        EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), line), 1) << line;
}

// An error raised after the read (here by the caller's hook) still leaves every brush of the load
// that stays in the world with its shape, the static ones the merge had not reached included.
TEST_F(MapBrushTest, AnErrorAfterTheReadLeavesEveryBrushShaped)
{
    Record dynamic = BoxBrush(1, 1, 0, 0, 0);
    dynamic.mass = 5;
    SceneWriter writer;
    writer.records = {dynamic, BoxBrush(2, 1, 3, 0, 0), BoxBrush(3, 1, 6, 0, 0)};
    folder.Write("m.map", writer.Bytes());
    EXPECT_ANY_THROW(Map::Load("m.map", [](Entity*, void*) { Debug::Error("stop"); }, nullptr));
    EXPECT_EQ(world->brushes.Size(), 3u);
    for (Entity* brush : world->brushes)
        EXPECT_NE(brush->GetShape(), nullptr);
}

// A prefab's static brush collapsed into its parent gives the parent its shape and goes; its
// children move up to the parent, where they were.
TEST_F(MapBrushTest, PrefabCollapsedBrushKeepsItsChildren)
{
    Record root = Named(1, "root", 3);
    Record brush = BoxBrush(2, 1, 1, 0, 0);
    brush.collapse = 1;
    Record handle = Named(3, "handle", 2);
    handle.position = {2, 0, 0};
    brush.children = {handle};
    root.children = {brush};
    SceneWriter writer;
    writer.records = {root};
    folder.Write("p.pfb", writer.Bytes());
    Entity* copy = Prefab::Load("p.pfb", 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->CountChildren(), 1);
    Entity* kept = copy->GetChild(0);
    EXPECT_EQ(kept->GetKeyValue("name"), "handle");
    ExpectNear(kept->GetPosition(true), Vec3(6, 0, 0));
    ASSERT_NE(copy->GetShape(), nullptr);
    EXPECT_EQ(copy->GetShape()->kind, Shape::ConvexHullKind);
    copy->Release();
}

// Hostile records end in the corrupt line, the skip line, or a loaded brush, in bounded time and
// memory.
TEST_F(MapBrushTest, HostileRecords)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::string corrupt = "Error: Map file is corrupt \"" + FileSystem::RealPath("m.map") + "\".";
    const std::string skipped = "Warning: Skipped brush records in map \"" + FileSystem::RealPath("m.map") + "\" (1).";
    // A brush whose corners lie past the bound of a hull's points stays, without a collision.
    const std::string farHull =
        "Error: A convex hull's point lies 1e+30 from the origin along an axis, farther than "
        "the 1e+12 a hull's points may lie.";
    auto trigger = [](Record r)
    {
        r.collisiontype = Collision::Trigger;
        return r;
    };
    auto box = [&] { return trigger(BoxBrush(1, 1, 0, 0, 0)); };
    auto with = [&](std::function<void(Record&)> change)
    {
        Record r = box();
        change(r);
        return std::vector<Record>{r};
    };
    // A face of every vertex of the record, a triangle fan's worth per face.
    auto manyfaces = [&](int32_t vertices, int32_t faces, int32_t corners)
    {
        Record r = box();
        r.vertices.clear();
        for (int32_t i = 0; i < vertices; ++i)
            r.vertices.push_back({float(i % 7), float(i % 5), float(i % 3)});
        r.faces.assign(size_t(faces), SceneWriter::Face());
        for (SceneWriter::Face& face : r.faces)
            for (int32_t c = 0; c < corners; ++c)
                face.indices.push_back(c % vertices);
        return std::vector<Record>{r};
    };
    struct Case
    {
        std::string name;
        std::vector<Record> records;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"index -1", with([](Record& r) { r.faces[0].indices[1] = -1; }), corrupt},
        {"index of the vertex count", with([](Record& r) { r.faces[0].indices[1] = 8; }), corrupt},
        {"index 2^31 - 1", with([](Record& r) { r.faces[3].indices[0] = 2147483647; }), corrupt},
        {"NaN vertex", with([&](Record& r) { r.vertices[2][1] = nan; }), corrupt},
        {"infinite vertex", with([&](Record& r) { r.vertices[2][1] = infinity; }), corrupt},
        {"NaN scale", with([&](Record& r) { r.faces[1].scale[0] = nan; }), corrupt},
        {"infinite plane", with([&](Record& r) { r.faces[1].planes[3] = -infinity; }), corrupt},
        {"NaN coordinate", with([&](Record& r) { r.faces[1].coordinates = {{nan, 0}}; }), corrupt},
        {"faces of 0, 1 and 2 corners",
         with([](Record& r)
              {
                  r.faces[0].indices.clear();
                  r.faces[1].indices = {3};
                  r.faces[2].indices = {3, 4};
              }),
         ""},
        {"repeated corners", with([](Record& r) { r.faces[0].indices = {0, 0, 1, 1, 2, 2}; }), ""},
        {"collinear corners", with([](Record& r) { r.vertices[1] = {0, 0, 0}; }), ""},
        {"flat brush",
         with([](Record& r)
              {
                  for (auto& v : r.vertices)
                      v[1] = 0;
              }),
         ""},
        {"coordinates of 1e30",
         with([](Record& r)
              {
                  for (auto& v : r.vertices)
                      for (float& c : v)
                          c = c > 0 ? 1e30f : -1e30f;
              }),
         farHull},
        {"4,096 triangles over 3 vertices", manyfaces(3, 4096, 3), ""},
        {"4,097 faces", manyfaces(3, 4097, 3), skipped},
        {"4,097 vertices", manyfaces(4097, 1, 3), skipped},
        {"16,385 corners", manyfaces(3, 1, 16385), skipped},
    };
    // A 90-sided sphere as a record.
    {
        Record r = box();
        ConvexHull* sphere = ConvexHull::CreateSphere(2, 2, 2, 90);
        r.vertices.clear();
        for (const Vec3& v : sphere->vertices)
            r.vertices.push_back({v.x, v.y, v.z});
        r.faces.clear();
        for (Face* face : sphere->faces)
        {
            SceneWriter::Face written;
            written.indices = face->corners;
            written.smoothing = 1;
            r.faces.push_back(written);
        }
        sphere->Release();
        cases.push_back({"90-sided sphere", {r}, ""});
    }
    // Coincident smoothed boxes, each smoothing against all the others: the cost grows with the
    // square of their number; 200 show it in a few seconds of a sanitizer build.
    {
        std::vector<Record> boxes;
        for (int32_t i = 0; i < 200; ++i)
        {
            Record r = BoxBrush(i + 1, 1, 0, 0, 0);
            for (SceneWriter::Face& face : r.faces)
                face.smoothing = 1;
            boxes.push_back(r);
        }
        cases.push_back({"200 coincident smoothed boxes", boxes, ""});
    }
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        NewWorld();
        EXPECT_EQ(LoadRecords(test.records), test.expected);
        if ((test.expected.empty() || test.expected == farHull) && test.records.size() == 1)
        {
            EXPECT_EQ(world->brushes.Size(), 1u);
        }
        world->Clear();
        EXPECT_TRUE(world->brushes.Empty());
        EXPECT_TRUE(world->models.Empty());
    }
}

} // namespace Tandrevel
