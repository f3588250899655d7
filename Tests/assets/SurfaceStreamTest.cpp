/*
 * Sends surfaces through an in-memory stream and back, and feeds Deserialize hand-built records,
 * some loadable and some malformed. Record gathers the bytes, Open turns them into a stream, and
 * Describe flattens a surface to text so that two surfaces, or one before and after a refused
 * load, compare as strings. A record holds the number of arrays, then location, components, type
 * and a sized block for each array, and last an index flag that may bring a width and a block.
 */
#include "AssetTest.h"
#include "EngineError.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "platform/BankStream.h"

#include <cstring>

namespace Tandrevel
{

namespace
{

// A stream of ints and raw blocks, written as a test states them.
class Record
{
public:
    // Appends four bytes in the machine's own order. Returning the same object lets a test chain a
    // whole record on a temporary, whose bytes are copied before the statement ends.
    Record& Int(int32_t value)
    {
        Put(&value, 4);
        return *this;
    }
    // The Bank stream form: byte count, bytes.
    Record& Block(const std::vector<float>& values)
    {
        Int(int32_t(values.size() * 4));
        Put(values.data(), values.size() * 4);
        return *this;
    }
    Record& Bytes(const std::vector<uint8_t>& bytes)
    {
        Int(int32_t(bytes.size()));
        Put(bytes.data(), bytes.size());
        return *this;
    }
    // Copies the bytes into a new bank, so the stream doesn't depend on the Record. The caller
    // releases the stream.
    Stream* Open() const
    {
        Bank* bank = Bank::Create(int32_t(data.size()));
        // An empty vector may return a null pointer, which memcpy doesn't accept even for zero
        // bytes.
        if (!data.empty())
            std::memcpy(bank->buffer, data.data(), data.size());
        return BankStream::Create(bank, true);
    }

private:
    std::vector<uint8_t> data;
    void Put(const void* p, size_t n) { data.insert(data.end(), (const uint8_t*)p, (const uint8_t*)p + n); }
};

// The attributes of the vertices (a sample of large surfaces) and the indices, as text, for
// comparing two surfaces.
std::string Describe(Surface* s)
{
    std::string text;
    // Three vertices give 3 / 16 = 0, raised to a step of 1, so all are described; 70000 give a
    // step of 4375 and 16 samples. A step of 0 would never end the loop.
    int32_t step = std::max(1, s->CountVertices() / 16);
    for (int32_t v = 0; v < s->CountVertices(); v += step)
    {
        text += s->GetVertexPosition(v).ToString() + s->GetVertexNormal(v).ToString() +
                std::to_string(s->GetVertexTexCoords(v, 0).x) + std::to_string(s->GetVertexTexCoords(v, 1).y) +
                s->GetVertexColor(v).ToString() + s->GetVertexTangent(v).ToString() +
                s->GetVertexBinormal(v).ToString() + ";";
    }
    for (int32_t i = 0; i < s->CountIndices(); ++i)
        text += std::to_string(s->GetIndiceVertex(i)) + ",";
    return text;
}

} // namespace

using SurfaceStreamTest = AssetTest;

TEST_F(SurfaceStreamTest, RoundTripRestoresEveryAttributeAndTheIndices)
{
    // The small surface keeps two-byte indices; the large one needs four, since its last vertex,
    // 69999, doesn't fit in 16 bits.
    for (int32_t vertices : {3, 70000})
    {
        Surface* source = Surface::Create();
        for (int32_t v = 0; v < vertices; ++v)
            source->AddVertex(Vec3(float(v), 1, 2), Vec3(0, 1, 0), Vec2(0.5f, float(v)), Vec2(1, 0.25f),
                              Vec4(1, 0.5f, 0, 1));
        source->SetVertexTangent(1, 1, 0, 0);
        source->SetVertexBinormal(2, 0, 0, 1);
        // Bone data is set so that its absence from the copy shows that the stream doesn't carry
        // it.
        source->SetVertexBoneWeight(0, 0, 1.0f);
        source->SetVertexBoneIndice(0, 0, 2);
        source->AddTriangle(0, 1, vertices - 1);
        EXPECT_EQ(source->bytesperindice, vertices > 65536 ? 4 : 2);

        Stream* stream = BankStream::Create(Bank::Create(0), true);
        source->Serialize(stream);
        stream->Seek(0);
        Surface* copy = Surface::Create();
        copy->Deserialize(stream);
        stream->Release();
        EXPECT_EQ(Describe(copy), Describe(source)) << vertices;
        EXPECT_EQ(copy->bytesperindice, source->bytesperindice);
        EXPECT_EQ(copy->arrays[Surface::BoneWeights], nullptr);
        EXPECT_EQ(copy->arrays[Surface::BoneIndices], nullptr);
        copy->Release();
        source->Release();
    }
}

TEST_F(SurfaceStreamTest, FlagOneReadsAsAnEmptyIndexArray)
{
    Surface* surface = Surface::Create();
    // One array of one vertex, then flag 1 with nothing after it. The result is an index array
    // that exists but holds no entries, unlike a null one.
    Stream* stream = Record().Int(1).Int(0).Int(3).Int(8).Block({1, 2, 3}).Int(1).Open();
    surface->Deserialize(stream);
    stream->Release();
    EXPECT_EQ(surface->CountVertices(), 1);
    ASSERT_NE(surface->indices, nullptr);
    EXPECT_EQ(surface->CountIndices(), 0);
    // Nothing rebuilds vertices from no indices.
    surface->Weld(0.0f);
    surface->Unweld();
    surface->Facet();
    EXPECT_EQ(surface->CountVertices(), 1);
    EXPECT_EQ(surface->GetVertexPosition(0), Vec3(1, 2, 3));
    surface->Release();
}

TEST_F(SurfaceStreamTest, ForgedRecordsLeaveTheSurfaceUnchanged)
{
    // At 12 bytes per position these are one and two vertices. indices16 holds 0 and 1 as
    // little-endian 16-bit values: too high for one vertex, valid for two.
    const std::vector<float> one = {1, 2, 3}, two = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> indices16 = {0, 0, 1, 0}, indices3 = {0, 0, 0};
    const struct
    {
        const char* name;
        Record record;
        std::string error;
    } cases[] = {
        {"location 4", Record().Int(1).Int(4).Int(3).Int(8).Block(one).Int(0), "Error: Invalid surface stream."},
        {"location 12", Record().Int(1).Int(12).Int(3).Int(8).Block(one).Int(0), "Error: Invalid surface stream."},
        {"a location twice",
         Record().Int(2).Int(0).Int(3).Int(8).Block(one).Int(0).Int(3).Int(8).Block(one).Int(0),
         "Error: Invalid surface stream."},
        {"type 2 at location 0", Record().Int(1).Int(0).Int(3).Int(2).Block(one).Int(0),
         "Error: Invalid surface stream."},
        {"components 5", Record().Int(1).Int(0).Int(5).Int(8).Block(one).Int(0), "Error: Invalid surface stream."},
        {"eight records", Record().Int(8), "Error: Invalid surface stream."},
        {"not a whole number of vertices", Record().Int(1).Int(0).Int(3).Int(8).Block({1, 2, 3, 4}).Int(0),
         "Error: Invalid surface stream."},
        {"normals for another vertex count",
         Record().Int(2).Int(0).Int(3).Int(8).Block(one).Int(1).Int(3).Int(8).Block(two).Int(0),
         "Error: Invalid surface stream."},
        {"hasIndices 3", Record().Int(1).Int(0).Int(3).Int(8).Block(two).Int(3), "Error: Invalid surface stream."},
        {"width 3", Record().Int(1).Int(0).Int(3).Int(8).Block(two).Int(2).Int(3).Bytes(indices3),
         "Error: Invalid surface stream."},
        {"part of an index", Record().Int(1).Int(0).Int(3).Int(8).Block(two).Int(2).Int(2).Bytes(indices3),
         "Error: Invalid surface stream."},
        {"an index equal to the vertex count",
         Record().Int(1).Int(0).Int(3).Int(8).Block(one).Int(2).Int(2).Bytes(indices16),
         "Error: Invalid surface stream."},
        {"a size beyond the stream", Record().Int(1).Int(0).Int(3).Int(8).Int(1200), "Error: Illegal bank size."},
    };
    Surface* surface = Surface::Plane(1, 1);
    // Gives the surface a colour array, which the successful load at the end must remove rather
    // than keep beside the new positions.
    surface->SetVertexColor(0, 1, 0, 0, 1);
    const std::string before = Describe(surface);
    // One surface serves all cases, so a refused record must leave no trace. The index cases come
    // after a good position array, which means nothing may be replaced until the whole record has
    // passed.
    for (const auto& c : cases)
    {
        Stream* stream = c.record.Open();
        EXPECT_EQ(EngineError([&] { surface->Deserialize(stream); }), c.error) << c.name;
        stream->Release();
        EXPECT_EQ(Describe(surface), before) << c.name;
    }
    // The two-vertex record with valid 16-bit indices loads.
    Stream* stream = Record().Int(1).Int(0).Int(3).Int(8).Block(two).Int(2).Int(2).Bytes(indices16).Open();
    surface->Deserialize(stream);
    stream->Release();
    EXPECT_EQ(surface->CountVertices(), 2);
    EXPECT_EQ(surface->CountIndices(), 2);
    EXPECT_EQ(surface->arrays[Surface::Colors], nullptr);
    surface->Release();
}

} // namespace Tandrevel
