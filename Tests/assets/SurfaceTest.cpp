/*
 * Checks how a surface stores vertices and indices, which flags its edits raise, what copying and
 * clearing keep, and the order in which its arrays reach the driver. The fixture hands each test a
 * new empty surface. Steps inside a test build on one another, and the tables of writes and events
 * run in order against that one surface, so moving an entry changes what later ones should find.
 * Expected failures are compared as the text that EngineError returns.
 */
#include "AssetTest.h"
#include "EngineError.h"
#include "TestSurface.h"
#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <algorithm>

namespace Tandrevel
{

namespace
{

const std::string IllegalOffset = "Error: Illegal bank offset.";
const std::string InvalidIndice = "Error: Invalid vertex indice.";

// The stored bytes of one vertex in an attribute array.
std::vector<uint8_t> Stored(Surface* surface, Surface::Attribute attribute, int32_t vertex, int32_t bytes)
{
    Bank* data = surface->arrays[attribute]->data;
    // The bytes argument is both the stride and the length, so it must be the full size of one
    // vertex in that array: 12 for normals, 8 for texture coordinates, 4 for colours. Normal 1
    // thus starts at byte 12.
    const uint8_t* start = reinterpret_cast<const uint8_t*>(data->buffer) + vertex * bytes;
    return std::vector<uint8_t>(start, start + bytes);
}

} // namespace

// Gives each test an empty surface. The base fixture is set up first and torn down last, so the
// surface exists only while the base is in place.
class SurfaceTest : public AssetTest
{
protected:
    Surface* surface = nullptr;

    void SetUp() override
    {
        AssetTest::SetUp();
        surface = Surface::Create();
        ASSERT_NE(surface, nullptr);
    }

    void TearDown() override
    {
        surface->Release();
        AssetTest::TearDown();
    }

    // A null entry means that the attribute isn't stored and its readers get the default.
    bool Has(Surface::Attribute attribute) { return surface->arrays[attribute] != nullptr; }
};

TEST_F(SurfaceTest, NewSurfaceIsEmpty)
{
    EXPECT_EQ(surface->GetClass(), Object::SurfaceClass);
    EXPECT_EQ(surface->GetClassName(), "Surface");
    EXPECT_EQ(surface->CountVertices(), 0);
    EXPECT_EQ(surface->CountIndices(), 0);
    EXPECT_EQ(surface->CountTriangles(), 0);
    EXPECT_EQ(surface->CountPrimitives(), 0);
    // Without an index array a read gives 0; once an array exists, a bad position raises the
    // bank's error.
    EXPECT_EQ(surface->GetIndiceVertex(0), 0);
    // A surface without positions has no vertex to read or write.
    EXPECT_EQ(EngineError([&] { surface->GetVertexColor(0); }), IllegalOffset);
    EXPECT_EQ(EngineError([&] { surface->SetVertexNormal(0, 1, 0, 0); }), IllegalOffset);
    EXPECT_EQ(EngineError([&] { surface->GetVertexTexCoords(0, 1); }), IllegalOffset);
}

TEST_F(SurfaceTest, VertexWritesMakeArraysOnlyForValuesOtherThanTheDefault)
{
    surface->AddVertex(Vec3(0, 0, 0));
    surface->AddVertex(Vec3(1, 0, 0));
    EXPECT_TRUE(Has(Surface::Positions));
    for (auto attribute : {Surface::Normals, Surface::TexCoords0, Surface::TexCoords1, Surface::Colors,
                           Surface::Binormals, Surface::Tangents, Surface::BoneIndices, Surface::BoneWeights})
        EXPECT_FALSE(Has(attribute)) << attribute;

    // Cases run in order on one surface and build on each other. One with an empty write looks at
    // another vertex after the write before it.
    struct Case
    {
        const char* name;
        std::function<void()> write;
        Surface::Attribute attribute;
        int32_t vertex;
        std::vector<uint8_t> bytes; // empty: the array stays missing
    };
    auto floats = [](std::initializer_list<float> values) {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.begin(), bytes.size());
        return bytes;
    };
    // NaN fails every ordered comparison, and converting it to an integer is undefined, so the
    // stored byte has to be settled before the conversion.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Red, green and blue are stored inverted and alpha as it is, so white is 0, 0, 0, 255.
    // Through SetVertexColor, red 0.5 becomes (1 - 0.5) * 255 = 127.5, cut to 127; red 1.2 clamps
    // to 1 and stores 0, green -0.5 clamps to 0 and stores 255. A NaN red stores byte 0 and so
    // stands for full red, while a NaN alpha stands for 0. Bone weights aren't inverted, and 0.5
    // is stored as 128.
    const Case cases[] = {
        {"default normal", [&] { surface->SetVertexNormal(1, 0, 0, 0); }, Surface::Normals, 1, {}},
        {"first normal back-fills zeros", [&] { surface->SetVertexNormal(1, 0, 1, 0); }, Surface::Normals, 0,
         floats({0, 0, 0})},
        {"the normal itself", [] {}, Surface::Normals, 1, floats({0, 1, 0})},
        {"white colour", [&] { surface->SetVertexColor(0, 1, 1, 1, 1); }, Surface::Colors, 0, {}},
        {"colour back-fills white", [&] { surface->SetVertexColor(1, 0.5f, 1, 1, 1); }, Surface::Colors, 0,
         {0, 0, 0, 255}},
        {"SetVertexColor 0.5 truncates to 127", [] {}, Surface::Colors, 1, {127, 0, 0, 255}},
        {"AddVertex 0.5 rounds to 127",
         [&] { surface->AddVertex(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1, 1, 1); }, Surface::Colors, 2,
         {127, 0, 0, 255}},
        {"1.2 and -0.5 clamp", [&] { surface->SetVertexColor(2, 1.2f, -0.5f, 1, 2); }, Surface::Colors, 2,
         {0, 255, 0, 255}},
        {"NaN stores 0", [&] { surface->SetVertexColor(2, nan, 1, 1, nan); }, Surface::Colors, 2, {0, 0, 0, 0}},
        {"AddVertex NaN stores 0",
         [&] { surface->AddVertex(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, nan, 0, 1, 1); }, Surface::Colors, 3,
         {0, 255, 0, 255}},
        {"zero bone weight", [&] { surface->SetVertexBoneWeight(0, 1, 0.0f); }, Surface::BoneWeights, 0, {}},
        {"zero bone index", [&] { surface->SetVertexBoneIndice(0, 1, 0); }, Surface::BoneIndices, 0, {}},
        {"bone weight", [&] { surface->SetVertexBoneWeight(1, 2, 0.5f); }, Surface::BoneWeights, 1, {0, 0, 128, 0}},
        {"NaN bone weight", [&] { surface->SetVertexBoneWeight(1, 2, nan); }, Surface::BoneWeights, 1, {0, 0, 0, 0}},
        {"bone index clamps", [&] { surface->SetVertexBoneIndice(1, 3, 300); }, Surface::BoneIndices, 1,
         {0, 0, 0, 255}},
        {"bone slot 4 writes nothing", [&] { surface->SetVertexBoneIndice(1, 4, 7); }, Surface::BoneIndices, 1,
         {0, 0, 0, 255}},
        {"texture set 2 writes nothing", [&] { surface->SetVertexTexCoords(0, 1, 1, 2); }, Surface::TexCoords0, 0,
         {}},
        {"texture set 1", [&] { surface->SetVertexTexCoords(0, 0.25f, 1, 1); }, Surface::TexCoords1, 0,
         floats({0.25f, 1})},
    };
    for (const Case& c : cases)
    {
        c.write();
        if (c.bytes.empty())
            EXPECT_FALSE(Has(c.attribute)) << c.name;
        else
        {
            // Stops the test here, because Stored would dereference the missing array.
            ASSERT_TRUE(Has(c.attribute)) << c.name;
            EXPECT_EQ(Stored(surface, c.attribute, c.vertex, int32_t(c.bytes.size())), c.bytes) << c.name;
        }
    }
    EXPECT_EQ(surface->GetVertexColor(0), Vec4(1, 1, 1, 1));
    // The byte 127 reads back as 1 - 127 / 255, about 0.502, not the 0.5 that was written.
    EXPECT_FLOAT_EQ(surface->GetVertexColor(1).x, 1.0f - 127.0f / 255.0f);
    // Reads from a texture set or bone slot that doesn't exist give 0, just as writes to them do
    // nothing.
    EXPECT_EQ(surface->GetVertexTexCoords(0, 2).x, 0.0f);
    EXPECT_EQ(surface->GetVertexBoneIndice(1, 9), 0);
    // Two AddVertex cases raised the count from 2 to 4, so 4 is the first vertex out of range.
    // Bone writes answer it with an assert, not with the bank's offset error.
    EXPECT_EQ(EngineError([&] { surface->SetVertexBoneWeight(4, 0, 1.0f); }), "Error: Assert failed.");
    EXPECT_EQ(EngineError([&] { surface->SetVertexBoneWeight(-1, 0, 1.0f); }), "Error: Assert failed.");
}

TEST_F(SurfaceTest, TwoWhiteVerticesThenARedOne)
{
    surface->AddVertex(Vec3(0, 0, 0));
    surface->AddVertex(Vec3(1, 0, 0));
    EXPECT_FALSE(Has(Surface::Colors));
    // The colour array first appears here, so the two earlier vertices have to be filled in as
    // white.
    surface->AddVertex(Vec3(2, 0, 0), Vec3(), Vec2(), Vec2(), Vec4(1, 0, 0, 1));
    EXPECT_EQ(surface->GetVertexColor(0), Vec4(1, 1, 1, 1));
    EXPECT_EQ(surface->GetVertexColor(1), Vec4(1, 1, 1, 1));
    EXPECT_EQ(surface->GetVertexColor(2), Vec4(1, 0, 0, 1));
}

TEST_F(SurfaceTest, VertexPositionsOutsideTheArraysAreBankOffsets)
{
    surface->AddVertex(Vec3(1, 2, 3));
    // The extremes catch offsets computed in 32 bits: the lowest int times 12 bytes per position
    // wraps to 0, which would pass for vertex 0.
    for (int32_t vertex : {-1, 1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
    {
        EXPECT_EQ(EngineError([&] { surface->GetVertexPosition(vertex); }), IllegalOffset) << vertex;
        EXPECT_EQ(EngineError([&] { surface->SetVertexPosition(vertex, 0, 0, 0); }), IllegalOffset) << vertex;
    }
    // No index array exists yet, so even this position returns without an error.
    EXPECT_EQ(EngineError([&] { surface->GetTriangleVertex(std::numeric_limits<int32_t>::max(), 2); }), "");
    surface->AddTriangle(0, 0, 0);
    // 715827882 * 3 + 2 is 2147483648, one more than an int32_t holds. Wrapped and then doubled
    // for two-byte indices it would come to offset 0, so the range has to be checked on the true
    // value.
    EXPECT_EQ(EngineError([&] { surface->GetTriangleVertex(715827882, 2); }), IllegalOffset);
    EXPECT_EQ(EngineError([&] { surface->GetIndiceVertex(-1); }), IllegalOffset);
}

TEST_F(SurfaceTest, IndicesWidenAbove65535)
{
    // These vertices are numbered 0 to 65536, and the last is the first that needs more than 16
    // bits. The width follows the indices stored, not the vertex count: using 65535 still leaves
    // it at 2 bytes.
    for (int32_t v = 0; v < 65537; ++v)
        surface->AddVertex(float(v), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(surface->AddTriangle(0, 1, 2), 0);
    EXPECT_EQ(surface->AddTriangle(65535, 2, 1), 1);
    EXPECT_EQ(surface->bytesperindice, 2);
    // Widening has to carry over the six indices already stored, which the list below checks along
    // with the new one.
    surface->AddIndice(65536);
    EXPECT_EQ(surface->bytesperindice, 4);
    EXPECT_EQ(surface->CountIndices(), 7);
    const int32_t expected[] = {0, 1, 2, 65535, 2, 1, 65536};
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(surface->GetIndiceVertex(i), expected[i]) << i;
    // 65537 equals the vertex count, one past the last vertex.
    EXPECT_EQ(EngineError([&] { surface->AddIndice(65537); }), InvalidIndice);
    EXPECT_EQ(EngineError([&] { surface->AddIndice(-1); }), InvalidIndice);
}

TEST_F(SurfaceTest, SetIndiceVertexChecksTheVertexAndWidens)
{
    // Unlike a read, a write needs an existing index array.
    EXPECT_EQ(EngineError([&] { surface->SetIndiceVertex(0, 0); }), "Error: Indice array does not exist.");
    for (int32_t v = 0; v < 70000; ++v)
        surface->AddVertex(Vec3(float(v), 0, 0));
    surface->AddTriangle(0, 1, 2);
    EXPECT_EQ(EngineError([&] { surface->SetIndiceVertex(1, surface->CountVertices()); }), InvalidIndice);
    EXPECT_EQ(EngineError([&] { surface->SetTriangleVertex(0, 2, -1); }), InvalidIndice);
    // Vertex 0 is valid, but position 3 lies past the three stored indices, so the bank reports
    // it.
    EXPECT_EQ(EngineError([&] { surface->SetIndiceVertex(3, 0); }), IllegalOffset);
    EXPECT_EQ(surface->GetIndiceVertex(1), 1);
    // Corner 1 of triangle 0 is index 1. Its neighbours must keep their values when the array is
    // widened around it.
    surface->SetTriangleVertex(0, 1, 65536);
    EXPECT_EQ(surface->bytesperindice, 4);
    EXPECT_EQ(surface->GetIndiceVertex(0), 0);
    EXPECT_EQ(surface->GetIndiceVertex(1), 65536);
    EXPECT_EQ(surface->GetIndiceVertex(2), 2);
}

TEST_F(SurfaceTest, PrimitiveCountsFollowThePrimitiveType)
{
    for (int32_t v = 0; v < 3; ++v)
        surface->AddVertex(Vec3(float(v), 0, 0));
    // Twelve divides evenly by 1, 2, 3 and 4, and i % 3 stays within the three vertices.
    for (int32_t i = 0; i < 12; ++i)
        surface->AddIndice(i % 3);
    const struct
    {
        // Type 1 gives 12 / 3 = 4 primitives, all triangles; type 4 gives 12 / 4 = 3, none counted
        // as triangles. Type 7 has 0 indices per primitive and must yield 0 rather than divide by
        // it.
        int32_t type, perprimitive, primitives, triangles;
    } cases[] = {{1, 3, 4, 4}, {2, 2, 6, 0}, {3, 1, 12, 0}, {4, 4, 3, 0}, {7, 0, 0, 0}};
    for (const auto& c : cases)
    {
        surface->primitivetype = c.type;
        EXPECT_EQ(surface->CountIndicesPerPrimitive(), c.perprimitive) << c.type;
        EXPECT_EQ(surface->CountPrimitives(), c.primitives) << c.type;
        EXPECT_EQ(surface->CountTriangles(), c.triangles) << c.type;
    }
}

TEST_F(SurfaceTest, FlagsFollowEachEvent)
{
    struct Case
    {
        const char* name;
        std::function<void()> event;
        // Expected state after the event, which adds to those before it. A new vertex sets
        // boundsmodified even inside the box, but boundsstale only when it is the first or lies
        // outside. Texture coordinates leave the bounds alone and make the tangents stale.
        bool boundsmodified, boundsstale, tangentsstale;
    };
    const Case cases[] = {
        {"first vertex", [&] { surface->AddVertex(Vec3(0, 0, 0)); }, true, true, true},
        {"UpdateAABB", [&] { surface->UpdateAABB(); }, false, false, true},
        {"tangents", [&] { surface->UpdateTangentsAndBinormals(); }, false, false, false},
        {"vertex inside the bounds", [&] { surface->AddVertex(Vec3(0, 0, 0)); }, true, false, true},
        {"UpdateAABB again", [&] { surface->UpdateAABB(); }, false, false, true},
        {"vertex outside the bounds", [&] { surface->AddVertex(Vec3(0, 2, 0)); }, true, true, true},
        {"Update(false)", [&] { surface->Update(false); }, false, false, false},
        {"texture coordinates", [&] { surface->SetVertexTexCoords(0, 1, 1); }, false, false, true},
        {"position", [&] { surface->SetVertexPosition(0, 5, 5, 5); }, true, true, true},
    };
    for (const Case& c : cases)
    {
        c.event();
        EXPECT_EQ(surface->boundsmodified, c.boundsmodified) << c.name;
        EXPECT_EQ(surface->boundsstale, c.boundsstale) << c.name;
        EXPECT_EQ(surface->tangentsstale, c.tangentsstale) << c.name;
    }
    // Vertex 0 has moved to (5, 5, 5), and the vertices left at (0, 0, 0) and (0, 2, 0) keep the
    // minimum at the origin.
    surface->UpdateAABB();
    EXPECT_EQ(surface->GetAABB().min, Vec3(0, 0, 0));
    EXPECT_EQ(surface->GetAABB().max, Vec3(5, 5, 5));
}

TEST_F(SurfaceTest, UpdateRecomputesOnlyWhatIsStale)
{
    Surface* plane = Surface::Plane();
    plane->UpdateAABB();
    plane->SetVertexTangent(0, 7, 7, 7); // stale flags are clear: Update(false) keeps it
    // Written directly, so no flag is raised and the planted value survives until an update is
    // forced.
    plane->aabb.min = Vec3(-9, -9, -9);
    plane->Update(false);
    EXPECT_EQ(plane->GetVertexTangent(0), Vec3(7, 7, 7));
    EXPECT_EQ(plane->GetAABB().min, Vec3(-9, -9, -9));
    // The argument forces the work although no flag is set, replacing both planted values.
    plane->Update(true);
    EXPECT_EQ(plane->GetVertexTangent(0), Vec3(1, 0, 0));
    EXPECT_EQ(plane->GetAABB().min, Vec3(-0.5f, 0, -0.5f));
    plane->Release();
}

TEST_F(SurfaceTest, CopyToAndClearKeepAndDropWhatTheyShould)
{
    Material* material = Material::Create();
    Texture* texture = Texture::Create(4, 4);
    surface->SetMaterial(material);
    surface->SetTexture(texture, 1);
    surface->AddVertex(Vec3(1, 2, 3), Vec3(0, 1, 0), Vec2(0.5f, 0.5f), Vec2(1, 1), Vec4(1, 0, 0, 1));
    surface->SetVertexTangent(0, 1, 0, 0);
    surface->SetVertexBinormal(0, 0, 0, 1);
    surface->SetVertexBoneWeight(0, 0, 1.0f);
    surface->SetVertexBoneIndice(0, 0, 3);
    surface->AddTriangle(0, 0, 0);
    surface->primitivetype = Surface::Points;
    // Differs from the default, as does the owner below, so the copy's 1 and 0 show that neither
    // was carried over.
    surface->pointsize = 16;
    surface->ownerclass = Object::ModelClass;
    surface->UpdateAABB();

    Surface* copy = surface->Copy();
    EXPECT_EQ(copy->GetMaterial(), material);
    // One reference each for the test, the surface and the copy.
    EXPECT_EQ(material->GetRefCount(), 3);
    EXPECT_EQ(copy->primitivetype, Surface::Points);
    EXPECT_EQ(copy->GetAABB().max, Vec3(1, 2, 3));
    EXPECT_EQ(copy->GetVertexPosition(0), Vec3(1, 2, 3));
    EXPECT_EQ(copy->GetVertexNormal(0), Vec3(0, 1, 0));
    EXPECT_EQ(copy->GetVertexTexCoords(0, 1).x, 1.0f);
    EXPECT_EQ(copy->GetVertexColor(0), Vec4(1, 0, 0, 1));
    EXPECT_EQ(copy->GetVertexTangent(0), Vec3(1, 0, 0));
    EXPECT_EQ(copy->GetVertexBinormal(0), Vec3(0, 0, 1));
    EXPECT_EQ(copy->CountIndices(), 3);
    // Bone data, extra textures, point size and owner stay behind.
    EXPECT_EQ(copy->arrays[Surface::BoneWeights], nullptr);
    EXPECT_EQ(copy->arrays[Surface::BoneIndices], nullptr);
    EXPECT_EQ(copy->textures[1], nullptr);
    EXPECT_EQ(copy->pointsize, 1);
    EXPECT_EQ(copy->ownerclass, 0);
    // The copy's arrays are its own.
    copy->SetVertexPosition(0, 9, 9, 9);
    EXPECT_EQ(surface->GetVertexPosition(0), Vec3(1, 2, 3));
    copy->Release();

    // Empties the positions but keeps their array, along with the material, the bounds and the
    // primitive type. Normals, indices and the extra texture are dropped.
    surface->Clear();
    EXPECT_EQ(surface->CountVertices(), 0);
    EXPECT_NE(surface->arrays[Surface::Positions], nullptr);
    EXPECT_EQ(surface->arrays[Surface::Normals], nullptr);
    EXPECT_EQ(surface->indices, nullptr);
    EXPECT_EQ(surface->textures[1], nullptr);
    EXPECT_EQ(surface->GetMaterial(), material);
    EXPECT_EQ(surface->GetAABB().max, Vec3(1, 2, 3));
    EXPECT_EQ(surface->primitivetype, Surface::Points);
    // Only the test's own reference is left, so clearing made the surface let go of the texture.
    EXPECT_EQ(texture->GetRefCount(), 1);
    texture->Release();
    material->Release();
}

TEST_F(SurfaceTest, ArraysAreVisitedInTheirOrders)
{
    // All nine attributes and the indices get data, since a missing array would leave its call out
    // of the log.
    surface->AddVertex(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec2(1, 0), Vec2(0, 1), Vec4(1, 0, 0, 1));
    surface->SetVertexTangent(0, 1, 0, 0);
    surface->SetVertexBinormal(0, 0, 1, 0);
    surface->SetVertexBoneWeight(0, 0, 1.0f);
    surface->SetVertexBoneIndice(0, 0, 1);
    surface->AddTriangle(0, 0, 0);
    driver->recording = true;
    // Empties the log, makes the call and returns a copy of what was logged, so each expectation
    // sees one call alone.
    auto run = [&](const std::function<void()>& call) {
        driver->calls.clear();
        call();
        return driver->calls;
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(run([&] { surface->UploadArrays(); }),
              (Calls{"upload 0", "upload 1", "upload 2", "upload 3", "upload 5", "upload 6", "upload 7",
                     "upload indices", "upload 8", "upload 9"}));
    EXPECT_EQ(run([&] { surface->MarkArraysModified(); }),
              (Calls{"dirty 0", "dirty 1", "dirty 2", "dirty 3", "dirty 5", "dirty 6", "dirty 7", "dirty indices",
                     "dirty 8", "dirty 9"}));
    // Enabling takes 7 before 6 and 9 before 8, the reverse of uploading. Disabling does the same
    // but leaves the indices until last.
    EXPECT_EQ(run([&] { surface->Enable(0, 0); }),
              (Calls{"enable 0", "enable 1", "enable 2", "enable 3", "enable 5", "enable 7", "enable 6",
                     "enable indices", "enable 9", "enable 8"}));
    EXPECT_EQ(run([&] { surface->Disable(); }),
              (Calls{"disable 0", "disable 1", "disable 2", "disable 3", "disable 5", "disable 7", "disable 6",
                     "disable 9", "disable 8", "disable indices"}));
    // At this feature level 8 and 9 drop out of uploading, enabling and disabling, and the rest
    // keep their order.
    driver->featurelevel = 210;
    EXPECT_EQ(run([&] { surface->UploadArrays(); }),
              (Calls{"upload 0", "upload 1", "upload 2", "upload 3", "upload 5", "upload 6", "upload 7",
                     "upload indices"}));
    EXPECT_EQ(run([&] { surface->Enable(0, 0); }),
              (Calls{"enable 0", "enable 1", "enable 2", "enable 3", "enable 5", "enable 7", "enable 6",
                     "enable indices"}));
    EXPECT_EQ(run([&] { surface->Disable(); }),
              (Calls{"disable 0", "disable 1", "disable 2", "disable 3", "disable 5", "disable 7", "disable 6",
                     "disable indices"}));
}

// Picks run on the physics driver's triangle mesh; a surface without triangles has none.
TEST_F(SurfaceTest, PickingNeedsTriangles)
{
    Surface* plane = Surface::Plane(2, 2);
    // As lines the plane still has its indices but counts no triangles, so it must answer like the
    // empty surface.
    plane->primitivetype = Surface::Lines;
    Surface* empty = Surface::Create();
    for (Surface* surface : {plane, empty})
    {
        alignas(16) char storage[256] = {}; // the pick is not touched without a pick shape
        // The ray crosses the plane's centre and the box below encloses the plane, so neither
        // result can be blamed on a query that misses it.
        EXPECT_FALSE(surface->Pick(Vec3(0, 1, 0), Vec3(0, -1, 0), *reinterpret_cast<PickInfo*>(storage)));
        EXPECT_EQ(std::count(storage, storage + sizeof storage, 0), long(sizeof storage));
        EXPECT_EQ(surface->Extract(AABB(-1, -1, -1, 1, 1, 1)), nullptr);
        EXPECT_EQ(surface->CreatePickShape(), nullptr);
        surface->Release();
    }
}

} // namespace Tandrevel
