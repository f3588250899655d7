#include "HeapInUse.h"
#include "MapTest.h"
#include "Mutator.h"
#include "RunTool.h"
#include "StreamText.h"

#include "graphics/Attractor.h"
#include "graphics/Emitter.h"
#include "graphics/LensFlare.h"
#include "graphics/Sprite.h"
#include "platform/BankStream.h"
#include "scene/LoadBudget.h"
#include "scene/Pivot.h"
#include "terrain/Terrain.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tandrevel
{

namespace
{

using Record = SceneWriter::Record;

// The reader's own raised errors, which a file value may cause.
bool IsReaderError(const std::string& error)
{
    return error == "Error: String index out of range." || error == "Error: Assert failed." ||
           error == "Error: Invalid physics mode.";
}

// A small valid scene with a counted thing at every counted place: scripts with properties, a
// connection with an argument, a child, lightmaps, a post-effect and a terrain.
SceneWriter Counted()
{
    SceneWriter writer;
    writer.settings.lightmaps = {4, 1};
    writer.settings.posteffects = {"Scripts/none.lua"};
    Record door;
    door.id = 1;
    door.name = "door";
    door.scripts = {{"Scripts/Door.lua", {{"speed", "2"}}}};
    door.connections = {{"Opened", 2, "Switch", {{1, "GetSpeed"}}}};
    Record child;
    child.id = 2;
    child.scripts = {{"Scripts/Switch.lua", {{"count", "1"}}}};
    door.children = {child};
    Record light;
    light.classcode = Object::PointLightClass;
    light.id = 3;
    writer.records = {door, light};
    writer.terrain.resolution = 64;
    writer.terrain.alphamaps[0].assign(64 * 64 * 4, 7);
    return writer;
}

// Sample files as little-endian numbers, for the maps assembled by hand.
std::string I(int32_t value)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::string F(std::initializer_list<float> values)
{
    std::string bytes;
    for (float value : values)
    {
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.append(raw, 4);
    }
    return bytes;
}

// An emitter and a sprite under a moved pivot, an attractor and a lens flare beside it.
SceneWriter Effects(int32_t version)
{
    SceneWriter writer;
    writer.version = version;
    Record holder;
    holder.id = 1;
    holder.name = "holder";
    holder.matrix[12] = 40;
    holder.position = {40, 0, 0};
    Record emitter;
    emitter.classcode = Object::EmitterClass;
    emitter.id = 2;
    emitter.name = "spray";
    emitter.matrix[13] = 3;
    emitter.position = {0, 3, 0};
    emitter.children = {Record()};
    emitter.children[0].id = 3;
    emitter.children[0].name = "under";
    holder.children = {emitter};
    Record attractor;
    attractor.classcode = Object::AttractorClass;
    attractor.id = 4;
    attractor.values = {2.5f, 7, 0, 0};
    attractor.mode = 0;
    Record sprite;
    sprite.classcode = Object::SpriteClass;
    sprite.id = 5;
    sprite.mode = 2;
    sprite.values = {2, 0.5f, 0, 0};
    holder.children.push_back(sprite);
    Record flare;
    flare.classcode = Object::LensFlareClass;
    flare.id = 6;
    flare.values = {0.5f, 8, 50, 0};
    writer.records = {holder, attractor, flare};
    return writer;
}

} // namespace

class MapFileTest : public MapTest
{
protected:
    void SetUp() override
    {
        MapTest::SetUp();
        WriteSampleScripts();
    }

    // Loads the bytes, from memory or from a file: true, false, or the error raised.
    std::string LoadBytes(const std::string& bytes, bool fromfile, bool& result)
    {
        return EngineError(
            [&]
            {
                if (fromfile)
                {
                    folder.Write("m.map", bytes);
                    result = Map::Load("m.map", Map::LoadScripts);
                    return;
                }
                BankStream* stream = MemoryStream(bytes);
                struct Release
                {
                    BankStream* stream;
                    ~Release() { stream->Release(); }
                } release{stream};
                result = Map::Load(stream, Map::LoadScripts, nullptr, nullptr, "memory");
            });
    }

    // The file must fail with its line, raising nothing; the world is cleared afterwards.
    void ExpectRefused(const std::string& bytes, const std::string& name, bool fromfile = false)
    {
        lines.lines.clear();
        bool result = true;
        const std::string error = LoadBytes(bytes, fromfile, result);
        EXPECT_EQ(error, "") << name;
        EXPECT_FALSE(result) << name;
        bool printed = false;
        for (const std::string& line : lines.lines)
            printed = printed ||
                      StartsWithOneOf(line, {"Error: Map file is corrupt \"", "Error: Map file identifier"});
        EXPECT_TRUE(printed) << name;
        world->Clear();
    }
};

// Every count, size, offset and applied float that a file forges fails the file with the corrupt
// line, in bounded time and memory, raising nothing.
TEST_F(MapFileTest, ForgedFieldsAreRefused)
{
    const std::vector<std::pair<SceneWriter, std::vector<std::string>>> sources = {
        {Counted(),
         {"strings.count", "records.count", "record.children", "scripts.count", "properties.count",
          "connections.count", "arguments.count", "lightmaps.count", "posteffects.count"}},
        // Records that make nothing are read through in files without record sizes.
        {SceneWriter::Sample(9), {"brush.vertices", "brush.faces", "face.indices", "emitter.points"}},
    };
    for (auto [writer, labels] : sources)
    {
        const std::string bytes = writer.Bytes();
        {
            bool result = false;
            ASSERT_EQ(LoadBytes(bytes, false, result), "");
            ASSERT_TRUE(result);
            world->Clear();
        }
        for (const std::string& label : labels)
        {
            const std::vector<size_t> offsets = writer.Offsets(label);
            ASSERT_FALSE(offsets.empty()) << label;
            for (size_t offset : offsets)
            {
                const int32_t left = int32_t(bytes.size() - offset - 4);
                for (int32_t value : {-1, INT_MAX, left + 1})
                {
                    std::string forged = bytes;
                    SceneWriter::Patch(forged, offset, value);
                    ExpectRefused(forged, label + " = " + std::to_string(value));
                }
            }
        }
    }

    SceneWriter writer = Counted();
    const std::string bytes = writer.Bytes();
    // Header offsets before or past the stream.
    for (const char* label :
         {"header.strings", "header.entities", "header.world", "header.terrain", "header.navigation"})
        for (int32_t value : {-1, int32_t(bytes.size()) + 1})
        {
            std::string forged = bytes;
            SceneWriter::Patch(forged, writer.Offsets(label)[0], value);
            ExpectRefused(forged, std::string(label) + " = " + std::to_string(value));
        }
    // Record and script block sizes: negative, zero, short, past the stream and past the parent
    // (the record that holds them).
    std::vector<std::pair<size_t, int64_t>> records;
    for (size_t offset : writer.Offsets("record.size"))
    {
        int32_t size;
        std::memcpy(&size, bytes.data() + offset, 4);
        records.push_back({offset, int64_t(offset) + 4 + size});
    }
    for (const char* label : {"record.size", "script.size"})
        for (size_t offset : writer.Offsets(label))
        {
            int64_t parent = int64_t(bytes.size());
            for (const auto& [start, end] : records)
                if (start < offset && end > int64_t(offset) && end < parent)
                    parent = end;
            const int32_t left = int32_t(bytes.size() - offset - 4);
            std::vector<int32_t> values = {-1, 0, 3, left + 1};
            if (parent < int64_t(bytes.size()))
                values.push_back(int32_t(parent - int64_t(offset) - 4 + 1));
            for (int32_t value : values)
            {
                std::string forged = bytes;
                SceneWriter::Patch(forged, offset, value);
                ExpectRefused(forged, std::string(label) + " = " + std::to_string(value));
            }
        }
    // A lightmap size below 1 with lightmaps; a terrain far larger than its bytes.
    for (int32_t value : {0, -3})
    {
        std::string forged = bytes;
        SceneWriter::Patch(forged, writer.Offsets("lightmaps.size")[0], value);
        ExpectRefused(forged, "lightmap size " + std::to_string(value));
    }
    {
        std::string forged = bytes;
        SceneWriter::Patch(forged, writer.Offsets("terrain.resolution")[0], 8192);
        ExpectRefused(forged, "terrain of 8192");
    }
    // Floats the reader applies that are not finite.
    for (const char* label :
         {"record.matrix", "record.color", "world.gravity", "terrain.scale", "world.ambient"})
        for (float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        {
            std::string forged = bytes;
            SceneWriter::Patch(forged, writer.Offsets(label)[0], value);
            ExpectRefused(forged, std::string(label) + " = " + std::to_string(value));
        }
}

// Every truncation of a small valid file fails, from disk and from memory; what was made stays
// and nothing is started.
TEST_F(MapFileTest, TruncationsAreRefused)
{
    SceneWriter writer = SceneWriter::Sample(39);
    writer.records.resize(2);
    const std::string bytes = writer.Bytes();
    for (size_t length = 0; length < bytes.size(); ++length)
        ExpectRefused(bytes.substr(0, length), "length " + std::to_string(length), length % 2 == 0);
}

// Records nest at most 1024 deep, a top-level record counting as 1.
TEST_F(MapFileTest, NestingDepth)
{
    for (int32_t depth : {1024, 1025})
    {
        SceneWriter writer;
        Record record;
        record.name = "deepest";
        for (int32_t i = 1; i < depth; ++i)
        {
            Record parent;
            parent.children.push_back(std::move(record));
            record = std::move(parent);
        }
        writer.records.push_back(std::move(record));
        if (depth == 1024)
        {
            EXPECT_TRUE(Load(writer, 0));
            EXPECT_NE(world->FindEntity("deepest"), nullptr);
            world->Clear();
        }
        else
            ExpectRefused(writer.Bytes(), "1025 deep");
    }
}

// Mutations and truncations of the seed maps each load, fail with the corrupt line or raise one
// of the reader's own errors; some from files, the rest from memory.
TEST_F(MapFileTest, MutatedSeeds)
{
    const std::vector<std::string> seeds = SceneWriter::SampleFiles();
    Mutator mutator(2626);
    for (int32_t i = 0; i < 10000; ++i)
    {
        const std::string bytes = mutator.Mutate(seeds[size_t(i) % seeds.size()]);
        System::SetPrintMode(i < 50);
        lines.lines.clear();
        bool result = false;
        const std::string error = LoadBytes(bytes, i % 16 == 0, result);
        System::SetPrintMode(true);
        ASSERT_TRUE(error.empty() || IsReaderError(error)) << i << ": " << error;
        if (i < 50 && error.empty() && !result)
        {
            bool printed = false;
            for (const std::string& line : lines.lines)
                printed =
                    printed || StartsWithOneOf(line, {"Error: Map file ", "Error: Failed to read file"});
            ASSERT_TRUE(printed) << i;
        }
        world->Clear();
    }
}

// Maps assembled from the layout tables, so that writer and reader share no misreading: a
// version-16 file of a 20-byte header, a version-9 record without sizes, a version-35 transform.
TEST_F(MapFileTest, HandAssembledFiles)
{
    // The entity body of a pivot named string 0, for a version.
    auto body = [](int32_t v)
    {
        std::string b = I(0) + F({1, 1, 1, 1});
        if (v > 11)
            b += F({1});
        b += F({1, 1, 1, 1});
        if (v > 11)
            b += F({1});
        b += F({1, 1, 1, 1});
        if (v > 23)
            b += std::string(8, '\0');
        b += I(-1) + I(0) + I(0);
        if (v > 4)
            b += I(1);
        b += F({0}) + I(0) + F({0, 0, 0, 0, 0, 0, 1, 1, 1});
        if (v > 23)
            b += std::string(8, '\0');
        b += I(-1) + I(0) + I(1);
        if (v > 7)
            b += F({0});
        if (v > 14)
            b += I(3);
        if (v > 18)
            b += I(0);
        if (v > 28)
            b += I(0);
        return b;
    };
    const std::string strings = I(1) + std::string("hand\0", 5);
    const std::string world16 =
        I(0) + I(0) + F({0.5f, 0.5f, 0.5f, 1, 512, -9.8f}) + I(0) + I(0) + std::string(4 * 36, '\0');
    // Version 16: the header has no terrain offsets; the old transform puts the pivot at (1, 2, 3).
    {
        const std::string scripts = I(0) + I(0) + I(0) + I(0) + I(0);
        std::string record = I(1) + I(7) + I(0) + I(0) + F({1, 2, 3, 0, 90, 0, 1, 1, 1}) + I(0) + body(16) +
                             I(int32_t(scripts.size())) + scripts + I(0);
        std::string entities = I(1) + I(int32_t(record.size())) + record;
        const int32_t worldat = 20, entitiesat = worldat + int32_t(world16.size()),
                      stringsat = entitiesat + int32_t(entities.size());
        const std::string file =
            "SCEN" + I(16) + I(stringsat) + I(entitiesat) + I(worldat) + world16 + entities + strings;
        folder.Write("v16.map", file);
        ASSERT_TRUE(Map::Load("v16.map"));
        Entity* hand = world->FindEntity("hand");
        ASSERT_NE(hand, nullptr);
        ExpectNear(hand->GetPosition(true), Vec3(1, 2, 3));
        ExpectNear(hand->GetRotation(), Vec3(0, 90, 0));
        EXPECT_EQ(world->GetAmbientLight().x, 0.5f);
        // Version 16 reads the world size and gravity without applying them.
        EXPECT_EQ(world->GetSize(), 1024.0f);
        NewWorld();
    }
    // Version 9: no record or script block sizes; the blocks sit in the record.
    {
        std::string record = I(1) + I(7) + I(0) + I(0) + F({4, 5, 6, 0, 0, 0, 2, 2, 2}) + I(0) + body(9) +
                             I(0) + I(0) + I(0) + I(0) + I(0) + I(0);
        std::string entities = I(1) + record;
        const std::string world9 = I(0) + I(0);
        const int32_t entitiesat = 20 + int32_t(world9.size()),
                      stringsat = entitiesat + int32_t(entities.size());
        const std::string file =
            "SCEN" + I(9) + I(stringsat) + I(entitiesat) + I(20) + world9 + entities + strings;
        folder.Write("v9.map", file);
        ASSERT_TRUE(Map::Load("v9.map"));
        Entity* hand = world->FindEntity("hand");
        ASSERT_NE(hand, nullptr);
        ExpectNear(hand->GetPosition(true), Vec3(4, 5, 6));
        ExpectNear(hand->GetScale(), Vec3(2, 2, 2));
        NewWorld();
    }
    // Version 35: Euler angles and a quaternion before the matrix; the stored angles are the
    // file's (0, 180, 0), not an equivalent triple.
    {
        const std::string scripts = I(0) + I(0) + I(0) + I(0) + I(0);
        std::string b = body(35);
        std::string record = I(1) + I(7) + I(0) + I(0) + F({0, 180, 0, 0, 1, 0, 0}) +
                             F({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 5, 0, 0, 1}) + I(0) + b +
                             I(int32_t(scripts.size())) + scripts + I(-1) + I(0) + I(0);
        std::string entities = I(1) + I(int32_t(record.size())) + record;
        const std::string world35 =
            world16 + "\r\n" + I(0) + "\r\n" + std::string(8, '\0') + I(0) + F({0, 0, 0, 0, 1});
        const int32_t worldat = 32, entitiesat = worldat + int32_t(world35.size()),
                      terrainat = entitiesat + int32_t(entities.size()), navigationat = terrainat + 4,
                      stringsat = navigationat + 4;
        const std::string file = "SCEN" + I(35) + I(stringsat) + I(entitiesat) + I(worldat) + I(terrainat) +
                                 I(navigationat) + I(0) + world35 + entities + I(0) + I(0) + strings;
        folder.Write("v35.map", file);
        ASSERT_TRUE(Map::Load("v35.map"));
        Entity* hand = world->FindEntity("hand");
        ASSERT_NE(hand, nullptr);
        EXPECT_EQ(hand->GetRotation(), Vec3(0, 180, 0));
        ExpectNear(hand->GetPosition(true), Vec3(5, 0, 0));
        EXPECT_EQ(world->GetSize(), 512.0f);
        EXPECT_EQ(world->GetGravity().y, -9.8f);
    }
}

// A terrain block assembled by hand: samples (1, 0) and (0, 1) differ, so a transposed read shows.
TEST_F(MapFileTest, HandAssembledTerrain)
{
    std::string heights(64 * 64 * 2, '\0');
    heights[2] = 1;      // sample (1, 0): 1
    heights[64 * 2] = 2; // sample (0, 1): 2
    std::string layers;
    for (int layer = 0; layer < 16; ++layer)
    {
        layers += F({2, 0, 90, 0, -100, 100, 0, 0.5f}) + I(1) + I(0);
        for (int slot = 0; slot < 3; ++slot)
            layers += "\r\n" + std::string(8, '\0');
    }
    const std::string terrain = I(64) + F({2, 50, 2}) + heights + layers + I(0) + I(0) + I(0) + I(0);
    const std::string worldblock = I(0) + I(0) + F({0.25f, 0.25f, 0.25f, 1, 1024, -25}) + I(0) + I(0) +
                                   std::string(4 * 36, '\0') + "\r\n" + I(0) + "\r\n" + std::string(8, '\0') +
                                   I(0) + F({0, 0, 0, 0, 1});
    const int32_t worldat = 32, entitiesat = worldat + int32_t(worldblock.size()), terrainat = entitiesat + 4,
                  navigationat = terrainat + int32_t(terrain.size()), stringsat = navigationat + 4;
    const std::string file = "SCEN" + I(39) + I(stringsat) + I(entitiesat) + I(worldat) + I(terrainat) +
                             I(navigationat) + I(0) + worldblock + I(0) + terrain + I(0) + I(0);
    folder.Write("t.map", file);
    ASSERT_TRUE(Map::Load("t.map"));
    Terrain* loaded = world->terrain;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetScale(), Vec3(2, 50, 2));
    EXPECT_EQ(loaded->heights[1], 1);
    EXPECT_EQ(loaded->heights[64], 2);
    EXPECT_EQ(loaded->GetLayerDisplacement(3), 0.5f);
    EXPECT_EQ(loaded->GetLayerTextureMappingMode(3), 1);
}

// mapdump exits 0 exactly when the engine loads the file and every file it names (a file that
// does not load is reported with an error line), over the seeds and some mutations.
TEST_F(MapFileTest, MapdumpAgreesWithTheEngine)
{
    const std::vector<std::string> seeds = SceneWriter::SampleFiles();
    Mutator mutator(77);
    for (size_t i = 0; i < seeds.size() + 12; ++i)
    {
        const std::string bytes = i < seeds.size() ? seeds[i] : mutator.Mutate(seeds[i % seeds.size()]);
        folder.Write("d.map", bytes);
        bool result = false;
        lines.lines.clear();
        const std::string error = LoadBytes(bytes, false, result);
        const bool failedfile = std::any_of(lines.lines.begin(), lines.lines.end(),
                                            [](const std::string& line) { return line.rfind("Error: ", 0) == 0; });
        world->Clear();
        std::string output;
        const int code = RunTool(std::string(MAPDUMP) + " d.map", output);
        EXPECT_EQ(code, error.empty() && result && !failedfile ? 0 : 1) << i << "\n" << output;
        if (i == 0)
        {
            EXPECT_NE(output.find("version: 39"), std::string::npos);
            EXPECT_NE(output.find("Pivot \"door\" (2, 0, 0) "), std::string::npos) << output;
            EXPECT_NE(output.find("  SpotLight \"\""), std::string::npos) << output;
        }
    }
}

TEST_F(MapFileTest, EffectRecords)
{
    for (int32_t version : {29, 30})
    {
        SCOPED_TRACE(version);
        bool result = false;
        SceneWriter writer = Effects(version);
        ASSERT_EQ(LoadBytes(writer.Bytes(), false, result), "");
        ASSERT_TRUE(result);
        auto* emitter = static_cast<Emitter*>(world->GetEntity(0, Object::EmitterClass));
        ASSERT_NE(emitter, nullptr);
        EXPECT_EQ(emitter->GetParticleCount(), 50);
        EXPECT_FALSE(emitter->GetPaused());
        EXPECT_TRUE(emitter->GetLoopMode());
        EXPECT_EQ(emitter->GetDuration(), 1000);
        EXPECT_EQ(emitter->GetVelocity(0), Vec3(1, 2, 3));
        EXPECT_EQ(emitter->GetVelocity(1), Vec3(4, 5, 6));
        EXPECT_EQ(emitter->GetAcceleration(), Vec3(7, 8, 9));
        EXPECT_EQ(emitter->GetEmissionVolume(), Vec3(1, 1, 1));
        EXPECT_EQ(emitter->GetParticleColor(1), Vec4(1, 1, 1, 1));
        // Points hold their value first: (0, 0.5) and (1, 0.5) are value 0 and 1 at time 0.5.
        ASSERT_EQ(emitter->CountAlphaControlPoints(), 2);
        EXPECT_EQ(emitter->GetAlphaControlPointTime(1), 0.5f);
        EXPECT_EQ(emitter->GetAlphaControlPointValue(1), 1.0f);
        // The second scale value came with version 30.
        EXPECT_EQ(emitter->GetMaxScale().x, 1.0f);
        EXPECT_EQ(emitter->GetMaxScale().y, version > 29 ? 2.0f : 1.0f);
        EXPECT_EQ(emitter->CountChildren(), 1);
        // Reset after the transform: every particle waits where the emitter stands, within its
        // emission volume of 1.
        const Vec3 at = emitter->GetPosition(true);
        ExpectNear(at, Vec3(40, 3, 0));
        for (const Particle& p : emitter->GetParticles())
            EXPECT_LE((Vec3(p.spawnposition) - at).Length(), std::sqrt(3.0f) + 1e-4f);
        auto* attractor =
            static_cast<Attractor*>(world->attractors.Size() ? *world->attractors.begin() : nullptr);
        ASSERT_NE(attractor, nullptr);
        EXPECT_EQ(attractor->GetForce(), 2.5f);
        EXPECT_EQ(attractor->GetRange(), 7.0f);
        EXPECT_FALSE(attractor->GetAlphaMode());
        auto kind = [this](int32_t classcode) -> Entity*
        {
            for (Entity* entity : world->entities)
                if (entity->GetClass() == classcode)
                    return entity;
            return nullptr;
        };
        auto* sprite = static_cast<Sprite*>(kind(Object::SpriteClass));
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->GetViewMode(), 2);
        EXPECT_EQ(sprite->GetSize().x, 2.0f);
        EXPECT_EQ(sprite->GetSize().y, 0.5f);
        EXPECT_EQ(sprite->GetParent(), world->FindEntity("holder"));
        auto* flare = static_cast<LensFlare*>(kind(Object::LensFlareClass));
        ASSERT_NE(flare, nullptr);
        EXPECT_EQ(flare->GetRadius().x, 0.5f);
        EXPECT_EQ(flare->GetRadius().y, 8.0f);
        EXPECT_EQ(flare->GetRange(), 50.0f);
        EXPECT_EQ(flare->GetRotationSpeed(), 0.0f);
        world->Clear();
    }

    // The point order on assembled bytes: value 0.5, then time 1.
    SceneWriter writer = Effects(39);
    writer.records[0].children[0].points = 1;
    std::string bytes = writer.Bytes();
    const size_t points = writer.Offsets("emitter.points")[0];
    SceneWriter::Patch(bytes, points + 4, 0.5f);
    SceneWriter::Patch(bytes, points + 8, 1.0f);
    bool result = false;
    ASSERT_EQ(LoadBytes(bytes, false, result), "");
    auto* emitter = static_cast<Emitter*>(world->GetEntity(0, Object::EmitterClass));
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->GetAlphaControlPointTime(0), 1.0f);
    EXPECT_EQ(emitter->GetAlphaControlPointValue(0), 0.5f);
    world->Clear();

    // A count beyond the range yields no emitter, with its line, and its children are skipped.
    bytes = writer.Bytes();
    SceneWriter::Patch(bytes, writer.Offsets("emitter.count")[0], 65537);
    lines.lines.clear();
    ASSERT_EQ(LoadBytes(bytes, false, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(world->CountEntities(Object::EmitterClass), 0);
    EXPECT_EQ(world->FindEntity("under"), nullptr);
    EXPECT_NE(world->FindEntity("holder"), nullptr);
    EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(),
                        "Error: Emitter particle count must be 0 to 65536."),
              lines.lines.end());
    world->Clear();

    // Frame counts that are not finite or lie beyond the int range fail the file.
    for (size_t offset : writer.Offsets("emitter.frames"))
        for (float value :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e9f, -3e9f})
        {
            std::string forged = writer.Bytes();
            SceneWriter::Patch(forged, offset, value);
            ExpectRefused(forged, "emitter.frames = " + std::to_string(value));
        }
}

// The emitters a load makes share one budget of particles, the prefabs' templates and copies
// included: a few hundred bytes of records asked for a few hundred thousand particles, a few
// hundred bytes of memory each. Past the budget an emitter is left out, with its children, as one
// whose count is out of range; a new load has a budget of its own.
TEST_F(MapFileTest, EmittersShareABudgetOfParticles)
{
    // The line of an emitter left out.
    auto refused = [this](int32_t count)
    {
        return "Error: The emitters of \"" + folder.Path("m.map") +
               "\" would hold more than 131072 particles: " + std::to_string(count) + " more are refused.";
    };
    auto particles = [this]
    {
        int64_t total = 0;
        for (Entity* entity : world->entities)
            if (entity->GetClass() == Object::EmitterClass)
                total += static_cast<Emitter*>(entity)->GetParticleCount();
        return total;
    };
    SceneWriter writer;
    for (int32_t id = 1; id <= 5; ++id)
    {
        Record emitter = Named(id, "spray" + std::to_string(id));
        emitter.classcode = Object::EmitterClass;
        emitter.children = {Named(10 + id, "under" + std::to_string(id))};
        writer.records.push_back(emitter);
    }
    std::string bytes = writer.Bytes();
    for (size_t offset : writer.Offsets("emitter.count"))
        SceneWriter::Patch(bytes, offset, Emitter::MaxParticles);
    lines.lines.clear();
    const size_t before = HeapInUse();
    bool result = false;
    ASSERT_EQ(LoadBytes(bytes, true, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(particles(), Emitter::MaxBudgetParticles);
    EXPECT_LE(HeapInUse() - before, size_t(Emitter::MaxBudgetParticles) * 320);
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), refused(Emitter::MaxParticles)), 3);
    EXPECT_NE(world->FindEntity("under2"), nullptr);
    EXPECT_EQ(world->FindEntity("under3"), nullptr);
    world->Clear();

    // The next load has a budget of its own. A prefab's template draws on the budget of the load
    // that reads it, and so does each copy: a template of 40,000 particles and two copies fit, the
    // other three copies come without it.
    SceneWriter prefab;
    Record holder = Named(1, "holder");
    Record spray = Named(2, "spray");
    spray.classcode = Object::EmitterClass;
    holder.children = {spray};
    prefab.records = {holder};
    std::string prefabbytes = prefab.Bytes();
    SceneWriter::Patch(prefabbytes, prefab.Offsets("emitter.count")[0], 40000);
    folder.Write("spray.pfb", prefabbytes);
    SceneWriter placing = Placing(5, "spray.pfb");
    lines.lines.clear();
    ASSERT_EQ(LoadBytes(placing.Bytes(), true, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(particles(), 80000);
    EXPECT_EQ(std::count_if(world->entities.begin(), world->entities.end(),
                            [](Entity* entity) { return entity->GetKeyValue("name") == "placed"; }),
              5);
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), refused(40000)), 3);
    world->Clear();
}

// What a load makes shares one budget of bytes, the prefabs' templates and copies included: a few
// records of 170 bytes placed a copy of a prefab of any size each, and a name of the string table
// was copied whole into every record naming it. Past the budget a copy or a record is left out,
// and everything after it, after one line for the load; a new load has a budget of its own.
TEST_F(MapFileTest, EntitiesShareABudgetOfBytes)
{
    // A prefab of a thousand pivots.
    folder.Write("wide.pfb", SceneWriter::Wide(1000).Bytes());
    // A map of 200 references to it, then 20 records of one name of a megabyte.
    SceneWriter placing = Placing(200, "wide.pfb");
    const std::string longname(size_t(1) << 20, 'n');
    for (int32_t id = 201; id <= 220; ++id)
        placing.records.push_back(Named(id, longname));
    const std::string bytes = placing.Bytes();
    ASSERT_LT(bytes.size(), size_t(1) << 21);

    lines.lines.clear();
    const size_t before = HeapInUse();
    bool result = false;
    ASSERT_EQ(LoadBytes(bytes, true, result), "");
    EXPECT_TRUE(result);
    const size_t heap = HeapInUse() - before;
    int64_t entities = 0;
    int32_t copies = 0;
    int32_t named = 0;
    for (Entity* entity : world->entities)
    {
        ++entities;
        copies += entity->GetKeyValue("name") == "placed";
        named += entity->GetKeyValue("name") == longname;
    }
    // The template and the copies fill the budget but for less than two more copies, counted as
    // the heap counts them; the names of a megabyte come after it.
    EXPECT_EQ(entities, int64_t(copies) * 1000 + named)
        << heap << " bytes of heap for a file of " << bytes.size();
    ASSERT_GT(copies, 0);
    EXPECT_LT(copies, 200);
    EXPECT_EQ(named, 0);
    EXPECT_LE(heap, size_t(LoadBudget::MaxBytes));
    EXPECT_GT(heap + 2 * heap / size_t(copies + 1), size_t(LoadBudget::MaxBytes));
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(),
                         "Error: The entities of \"" + folder.Path("m.map") +
                             "\" would take more than 1073741824 bytes: those past it are left out."),
              1);
    world->Clear();

    // The next load has a budget of its own.
    placing.records.resize(1);
    ASSERT_EQ(LoadBytes(placing.Bytes(), true, result), "");
    EXPECT_TRUE(result);
    EXPECT_NE(world->FindEntity("placed"), nullptr);
    world->Clear();
}

} // namespace Tandrevel
