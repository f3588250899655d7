/*
 * Checks LoadHeightmap on raw files that have no header. Unless the caller passes the bytes per
 * texel, the file size divided by the number of texels picks the form: 1, 2, 3, 4 or 12 bytes. The
 * tests go from single values through refused sizes and large maps to the effect on boxes, octree
 * and picking, and end with thousands of generated files. A load replaces every sample or, when it
 * fails, leaves all of them as they were.
 */
#include "TerrainTest.h"

#include "scene/PickInfo.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace Tandrevel
{

namespace
{

using HeightmapFileTest = TerrainTest;

// Puts each value into the first float of its texel and leaves the rest zero. The stride counts
// floats, not bytes: 1 makes a file of the 4-byte form, 3 one of the 12-byte form.
std::string Floats(const std::vector<float>& values, int stride)
{
    std::string bytes(values.size() * 4 * size_t(stride), '\0');
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(&bytes[i * 4 * size_t(stride)], &values[i], 4);
    return bytes;
}

// A file of r * r texels whose first texel holds the value and every other texel zero.
std::string FirstTexel(int r, int bytes, const std::string& value)
{
    std::string file(size_t(r) * size_t(r) * size_t(bytes), '\0');
    // Overwrites in place and keeps the length, since the length decides how the file is read; the
    // value must not be longer than the file.
    file.replace(0, value.size(), value);
    return file;
}

// The float's bytes as they lie in memory, padded with zeros; bytes must be at least 4.
std::string Float(float f, int bytes = 4)
{
    std::string text(size_t(bytes), '\0');
    std::memcpy(&text[0], &f, 4);
    return text;
}

TEST_F(HeightmapFileTest, FormsAndValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A single byte gives byte / 255 * 1000 * scale, so 0x80 at scale 2 becomes 1003.9 and is
    // stored as 1003. Two bytes are the sample itself, low byte first. Of three bytes the first
    // counts, times 257: 128 * 257 = 32896. Floats are multiplied by 65535 and cut off, not
    // rounded as in SetHeight, so 0.5 gives 32767; in the 12-byte form the first float counts.
    // Results outside 0 to 65535 are clamped and NaN gives 0.
    const struct
    {
        int bytes;    // texel size written
        int argument; // bytes argument passed (0 detects)
        float scale;
        std::string value; // the first texel
        uint16_t sample;
    } cases[] = {
        {1, 0, 1, "\xff", 1000},
        {1, 1, 100, "\xff", 65535},
        {1, 0, 2, "\x80", uint16_t(128.0 / 255 * 2000)},
        {1, 0, std::nanf(""), "\xff", 0},
        {1, 0, -1, "\xff", 0},
        {2, 0, 1, std::string("\x34\x12", 2), 0x1234},
        {2, 2, 1, std::string("\xff\xff", 2), 65535},
        {3, 0, 1, std::string("\x80\x01\x02", 3), 32896},
        {4, 0, 1, Float(0.5f), 32767},
        {4, 4, 1, Float(1.0f), 65535},
        {4, 0, 1, Float(1.5f), 65535},
        {4, 0, 1, Float(-0.5f), 0},
        {4, 0, 1, Float(nan), 0},
        {4, 0, 1, Float(inf), 65535},
        {4, 0, 1, Float(-inf), 0},
        {12, 0, 1, Float(0.25f, 4) + Float(1.0f) + Float(1.0f), 16383},
        {12, 12, 1, Float(0.0f, 4) + Float(1.0f) + Float(1.0f), 0},
    };
    Terrain* terrain = Make(64);
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(n);
        const std::string name = "map" + std::to_string(n++) + ".raw";
        folder.Write(name, FirstTexel(64, c.bytes, c.value));
        // A value that no case expects, so the zeros checked below prove that the load wrote the
        // other texels too.
        std::fill(terrain->heights, terrain->heights + 64 * 64, 7);
        terrain->heightschanged = false;
        PrintCapture lines;
        ASSERT_TRUE(terrain->LoadHeightmap(name, c.scale, c.argument));
        EXPECT_TRUE(lines.lines.empty());
        EXPECT_EQ(SampleAt(terrain, 0, 0), c.sample);
        EXPECT_EQ(SampleAt(terrain, 1, 0), 0);
        EXPECT_EQ(SampleAt(terrain, 63, 63), 0);
        EXPECT_TRUE(terrain->heightschanged);
    }
}

TEST_F(HeightmapFileTest, FailuresChangeNothing)
{
    Terrain* terrain = Make(64);
    std::fill(terrain->heights, terrain->heights + 64 * 64, 7);
    // With 4096 texels, 5 and 6 bytes per texel are no known form, and one byte too many or too
    // few fits none. An explicit argument has to match the size: 8192 bytes are fine for
    // detection, but not when 4 bytes per texel are asked for.
    const struct
    {
        size_t size;
        int argument;
    } cases[] = {{64 * 64 * 5, 0}, {64 * 64 * 2 + 1, 0}, {64 * 64 - 1, 0},  {0, 0},
                 {64 * 64 * 2, 5}, {64 * 64 * 2, 4},     {64 * 64 * 2, -1}, {64 * 64 * 6, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        // The filler differs from the 7 in the samples, so even a partly applied load would show
        // up at the end.
        folder.Write("bad.raw", std::string(c.size, '\x55'));
        PrintCapture lines;
        EXPECT_FALSE(terrain->LoadHeightmap("bad.raw", 1, c.argument));
        EXPECT_EQ(lines.lines, std::vector<std::string>{"Error: Failed to load heightmap \"bad.raw\""});
    }
    PrintCapture lines;
    EXPECT_FALSE(terrain->LoadHeightmap("missing.raw"));
    // A file that cannot be read adds the reader's own line before the terrain's.
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Error: Failed to read file \"missing.raw\".",
                                                     "Error: Failed to load heightmap \"missing.raw\""}));
    // Checked once after all the failures, as none of them may have changed a sample.
    for (int i = 0; i < 64 * 64; ++i)
        ASSERT_EQ(terrain->heights[i], 7) << i;
}

TEST_F(HeightmapFileTest, LargeFilesOfEachForm)
{
    Terrain* terrain = Make(1024, Vec3(1, 100, 1));
    const size_t count = 1024 * 1024;
    {
        std::string file(count * 2, '\0');
        // Stores the low 16 bits of the index, low byte first, so each sample must equal its own
        // index cut to 16 bits.
        for (size_t i = 0; i < count; ++i)
        {
            file[2 * i] = char(i & 0xff);
            file[2 * i + 1] = char((i >> 8) & 0xff);
        }
        folder.Write("two.raw", file);
        ASSERT_TRUE(terrain->LoadHeightmap("two.raw"));
        // A step of 4099 moves on by four rows and three columns, so each probe looks at a
        // different column.
        for (size_t i = 0; i < count; i += 4099)
            ASSERT_EQ(terrain->heights[i], uint16_t(i));
        EXPECT_EQ(terrain->heights[count - 1], uint16_t(count - 1));
    }
    {
        folder.Write("one.raw", std::string(count, '\xff'));
        ASSERT_TRUE(terrain->LoadHeightmap("one.raw"));
        EXPECT_EQ(terrain->heights[12345], 1000);
    }
    {
        std::vector<float> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = float(i % 1000) / 999.0f;
        folder.Write("float.raw", Floats(values, 1));
        ASSERT_TRUE(terrain->LoadHeightmap("float.raw"));
        // Value 999 is 999 / 999 = 1.0, the full height.
        EXPECT_EQ(terrain->heights[999], 65535);
        // Repeats the conversion with its cut-off: 1048575 % 1000 = 575, and 575 / 999 * 65535
        // gives 37720.
        EXPECT_EQ(terrain->heights[count - 1], uint16_t(float((count - 1) % 1000) / 999.0f * 65535.0f));
        folder.Write("three.raw", std::string(count * 3, '\x01'));
        ASSERT_TRUE(terrain->LoadHeightmap("three.raw"));
        // Byte 1 times 257.
        EXPECT_EQ(terrain->heights[77], 257);
        folder.Write("twelve.raw", Floats(values, 3));
        ASSERT_TRUE(terrain->LoadHeightmap("twelve.raw"));
        // The three-byte file had set this sample to 257, so 65535 shows that the 12-byte file was
        // really loaded.
        EXPECT_EQ(terrain->heights[999], 65535);
        folder.Write("wrong.raw", std::string(count * 5, '\x01'));
        EXPECT_FALSE(terrain->LoadHeightmap("wrong.raw"));
        EXPECT_EQ(terrain->heights[999], 65535);
    }
}

TEST_F(HeightmapFileTest, ALoadMovesBoundsOctreeAndPicks)
{
    Terrain* terrain = Make(128, Vec3(1, 100, 1));
    // Empties the queue left by the terrain's creation, so that octreepending below comes from the
    // load.
    world->FlushPendingOctree();
    std::vector<float> values(128 * 128, 0.0f);
    // Texel (100, 100) lies in column 1, row 1 of the 2 x 2 patches, and at 100 - 64 = 36 in world
    // units, where the pick goes straight down.
    values[100 * 128 + 100] = 1.0f;
    folder.Write("hill.raw", Floats(values, 1));
    terrain->heightschanged = false;
    ASSERT_TRUE(terrain->LoadHeightmap("hill.raw"));
    EXPECT_TRUE(terrain->heightschanged);
    TerrainPatch* patch = terrain->patches[1 * 2 + 1];
    EXPECT_FLOAT_EQ(patch->GetAABB(Entity::GlobalAABB).max.y, 100.0f);
    EXPECT_TRUE(patch->octreepending);
    // Patch (0, 0) does not touch the hill, so its box stays flat.
    EXPECT_FLOAT_EQ(terrain->patches[0]->GetAABB(Entity::GlobalAABB).max.y, 0.0f);
    PickInfo info;
    ASSERT_TRUE(terrain->Pick(Vec3(36, 200, 36), Vec3(36, -1, 36), info, 0, true));
    EXPECT_NEAR(info.position.y, 100.0f, 1e-3f);
}

// Generated files around every valid size, with random bytes, NaN and denormal floats: each
// loads with every sample in range or fails with its lines and leaves the samples alone.
TEST_F(HeightmapFileTest, GeneratedFiles)
{
    Terrain* terrain = Make(64);
    // The fixed seed gives the same files on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    const size_t texels = 64 * 64;
    // Holds the samples of the last successful load; each failed load is compared with it.
    std::vector<uint16_t> before(terrain->heights, terrain->heights + texels);
    int loaded = 0;
    // Each file is a slice of one pool of random bytes, taken at a random offset: as random as
    // fresh bytes, at a fraction of the generator's cost under the sanitizers.
    std::string pool(texels * 12 * 4, '\0');
    for (size_t at = 0; at < pool.size(); at += 4)
    {
        const uint32_t word = random();
        std::memcpy(&pool[at], &word, 4);
    }
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
    {
        const int form = int(random() % 5);
        const size_t valid = texels * size_t(std::array<int, 5>{1, 2, 3, 4, 12}[size_t(form)]);
        // From -3 to 3, so about one file in seven has exactly the size of its form.
        const int offset = int(random() % 7) - 3;
        const size_t size = offset < 0 && valid < size_t(-offset) ? 0 : size_t(int64_t(valid) + offset);
        // The largest slice is 4096 * 12 + 3 = 49155 bytes of a pool of 196608, so the modulus
        // stays above 0 and the slice inside the pool.
        bytes.assign(pool, random() % (pool.size() - size), size);
        // Only forms 3 and 4 are read as floats. Half of those files get special values on every
        // first to third float, and the loop's bound keeps the copy inside files that were cut
        // short.
        if (form >= 3 && random() % 2)
        {
            const float special[] = {std::nanf(""), 1e-40f, -1e-40f, INFINITY, -0.0f, 1e30f};
            for (size_t at = 0; at + 4 <= size; at += 4 * size_t(1 + random() % 3))
                std::memcpy(&bytes[at], &special[random() % 6], 4);
        }
        folder.Write("fuzz.raw", bytes);
        PrintCapture lines;
        // Three files in four leave the form to detection; the others pass -1 to 12, which seldom
        // fits the size.
        const int argument = random() % 4 == 0 ? int(random() % 14) - 1 : 0;
        if (terrain->LoadHeightmap("fuzz.raw", float(random() % 200) / 10.0f, argument))
        {
            ++loaded;
            EXPECT_TRUE(lines.lines.empty());
            before.assign(terrain->heights, terrain->heights + texels);
        }
        else
        {
            ASSERT_EQ(lines.lines.size(), 1u);
            ASSERT_TRUE(std::equal(before.begin(), before.end(), terrain->heights));
        }
    }
    // Guards against a run in which nearly everything is refused and the success branch goes
    // untested; around 500 loads are to be expected.
    EXPECT_GT(loaded, 100);
}

} // namespace

} // namespace Tandrevel
