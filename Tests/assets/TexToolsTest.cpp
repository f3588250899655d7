/*
 * Runs the two command-line tools as a user would and holds their results against the engine's own
 * texture loader. Files written by MKTEX are loaded and compared with the bytes on disk or with
 * the pattern asked for. TEXINFO is given valid, damaged and mutated files, and its exit code and
 * message must agree with what the loader does. Each test works in its own TempFolder, where later
 * runs overwrite the files of earlier ones.
 */
#include "AssetTest.h"
#include "Mutator.h"
#include "PrintCapture.h"
#include "RunTool.h"
#include "TestTexture.h"
#include "TextureFixture.h"
#include "TileSteps.h"
#include "assets/TextureFile.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

#include <cstdio>

namespace Tandrevel
{

using TexToolsTest = AssetTest;

TEST_F(TexToolsTest, MktexWritesEveryUncompressedFormatThatTheLoaderReadsBack)
{
    TempFolder folder;
    const char* sources[] = {"--solid 1,0.5,0.25,0.75", "--checker 2", "--noise 42", "--normal", "--radial"};
    // Counts the tool runs and so turns through the five sources, which spreads the patterns over
    // the formats.
    int32_t run = 0;
    for (int32_t format = 1; format <= Texture::R32UI; ++format)
    {
        // Numbers in the range that name no format are skipped; compressed data is tested further
        // down, from raw blocks.
        if (!Texture::IsKnownFormat(format) || Texture::IsCompressed(format))
            continue;
        // Each format in two of the four shapes, every shape for many formats: a tool run costs.
        const char* shapes[] = {"", " --chain", " --cube", " --cube --chain"};
        // Format 5 takes shapes 1 and 2, a chain and a cube; format 7 takes shape 3 and wraps
        // round to 0.
        for (const char* shape : {shapes[format % 4], shapes[(format + 1) % 4]})
        {
            std::string path = folder.Path("out.tex"), output;
            std::string command = std::string(MKTEX) + " " + path + " --format " + std::to_string(format) +
                                  " --size 8x8" + shape + " " + sources[run++ % 5];
            ASSERT_EQ(RunTool(command, output), 0) << command << "\n" << output;
            PrintCapture quiet;
            Texture* texture = Texture::Load(path, Asset::Unmanaged);
            ASSERT_NE(texture, nullptr) << command << "\n" << (quiet.lines.size() > 1 ? quiet.lines[1] : "");
            // Every level of every face holds the file's bytes.
            Stream* stream = FileSystem::ReadFile(path);
            TextureFile file;
            std::string error;
            ASSERT_TRUE(file.Read(stream, error)) << error;
            for (size_t level = 0; level < file.levels.size(); ++level)
                for (int32_t face = 0; face < file.CountFaces(); ++face)
                {
                    std::vector<char> expected(size_t(texture->GetTransferSize(int32_t(level))));
                    // Faces of a level lie one after another: with 256-byte faces, face 2 starts
                    // 512 bytes after the level's offset. The sum is made in 64 bits before it is
                    // narrowed for Seek.
                    stream->Seek(int32_t(file.levels[level].offset + int64_t(face) * file.levels[level].size));
                    stream->Read(expected.data(), int32_t(expected.size()));
                    const std::vector<char>& stored = static_cast<TestTexture*>(texture)->Level(int32_t(level), face);
                    // The stored buffer may be longer than the transfer size, so just that many
                    // leading bytes are compared.
                    ASSERT_EQ(std::vector<char>(stored.begin(), stored.begin() + long(expected.size())), expected)
                        << command << " level " << level << " face " << face;
                }
            stream->Release();
            texture->Release();
        }
    }
    std::string output;
    // The radial pattern: white at the centre, falling to nothing at the edge, in every channel.
    ASSERT_EQ(RunTool(std::string(MKTEX) + " " + folder.Path("r.tex") + " --format 1 --size 16x16 --radial", output), 0)
        << output;
    Texture* radial = Texture::Load(folder.Path("r.tex"), Asset::Unmanaged);
    ASSERT_NE(radial, nullptr);
    const std::vector<char>& texels = static_cast<TestTexture*>(radial)->Level(0);
    // Four bytes per texel, row by row: texel (7, 8) begins at (8 * 16 + 7) * 4 = 540.
    auto texel = [&](int32_t x, int32_t y) { return &texels[size_t(y * 16 + x) * 4]; };
    for (int32_t channel = 0; channel < 4; ++channel)
    {
        // Where char is signed, 240 would read as -16 without the cast.
        EXPECT_GE(uint8_t(texel(7, 8)[channel]), 240);
        EXPECT_EQ(texel(0, 0)[channel], 0);
        EXPECT_LE(uint8_t(texel(0, 8)[channel]), 4);
        EXPECT_EQ(texel(7, 8)[channel], texel(7, 8)[0]);
        EXPECT_GT(uint8_t(texel(4, 8)[channel]), uint8_t(texel(2, 8)[channel]));
    }
    radial->Release();
    // Four 4x4 blocks of 8 bytes cover the 8x8 level, and the 4x4, 2x2 and 1x1 levels take one
    // block each, 56 bytes in all.
    folder.Write("blocks.raw", std::string(size_t(32 + 8 + 8 + 8), 'b'));
    EXPECT_EQ(RunTool(std::string(MKTEX) + " " + folder.Path("c.tex") + " --format 8 --size 8x8 --chain --raw " +
                      folder.Path("blocks.raw"),
                  output),
              0)
        << output;
    Texture* compressed = Texture::Load(folder.Path("c.tex"));
    ASSERT_NE(compressed, nullptr);
    // Level 3 is the 1x1 level, filled from the last 8 bytes, so reaching it shows that the chain
    // is complete.
    EXPECT_EQ(static_cast<TestTexture*>(compressed)->Level(3)[0], 'b');
    compressed->Release();
}

TEST_F(TexToolsTest, MktexNoiseRepeatsWithTheImageSize)
{
    TempFolder folder;
    // The bark's own texture, a wide one, and one whose size no cell size divides.
    const char* cases[][2] = {{"16x16", "11"}, {"64x32", "42"}, {"48x40", "3"}};
    for (const auto& [size, seed] : cases)
    {
        std::string path = folder.Path("noise.tex"), output;
        std::string command = std::string(MKTEX) + " " + path + " --format " + std::to_string(Texture::RGBA) +
                              " --size " + size + " --noise " + seed;
        ASSERT_EQ(RunTool(command, output), 0) << command << "\n" << output;
        Texture* texture = Texture::Load(path, Asset::Unmanaged);
        ASSERT_NE(texture, nullptr) << command;
        const TileSteps steps = TileSteps::Measure(texture);
        texture->Release();
        // Rules out a nearly flat image before the seam is judged. With an inside step of 10, the
        // step across the wrapped edge must stay below 15.
        EXPECT_GT(steps.inside, 1.0) << command;
        EXPECT_LT(steps.wrap, 1.5 * steps.inside) << command << ": inside " << steps.inside;
    }
}

TEST_F(TexToolsTest, TexinfoPrintsTheFileAndTheEnginesVerdict)
{
    TempFolder folder;
    std::string output;
    std::string valid = Save(folder, "v.tex", ValidTex(Texture::RGBA, 4, 2, true));
    // Exit code 0 means that the file loads and 1 that it is refused; the checks below rely on
    // this.
    ASSERT_EQ(RunTool(std::string(TEXINFO) + " " + valid, output), 0) << output;
    EXPECT_NE(output.find("width: 4\nheight: 2\n"), std::string::npos) << output;
    // 4x2 halves to 2x1 and then to 1x1, as no side goes below 1, so level 2 is the last and holds
    // one 4-byte texel.
    EXPECT_NE(output.find("level 2: 1 x 1, 4 bytes x 1 faces at"), std::string::npos) << output;
    EXPECT_NE(output.find("verdict: loads"), std::string::npos) << output;

    TexWriter bad = ValidTex(Texture::RGBA, 4, 2, true);
    // Level 1 of a texture 4 wide must be 2 wide, so 3 is refused with both numbers in the
    // message.
    bad.levels[1].width = 3;
    ASSERT_EQ(RunTool(std::string(TEXINFO) + " " + Save(folder, "b.tex", bad), output), 1);
    EXPECT_NE(output.find("Error: Texture mipmap width contained in file (3) does not match calculated mipmap width (2).\n"),
              std::string::npos)
        << output;
    TexWriter count = ValidTex(Texture::RGBA, 4, 2, true);
    // Leaves two of the three levels that a 4x2 chain needs.
    count.levels.pop_back();
    ASSERT_EQ(RunTool(std::string(TEXINFO) + " " + Save(folder, "n.tex", count), output), 1);
    EXPECT_NE(output.find("Error: Texture mipmap count (2) does not match calculated mipmap count (3)."),
              std::string::npos)
        << output;

    // Over mutated files, texinfo's verdict is the loader's.
    Mutator mutator(5);
    std::vector<uint8_t> seed = ValidTex(Texture::RGBA, 8, 4, true).Bytes();
    for (int32_t i = 0; i < 25; ++i)
    {
        // Each round starts from the same valid bytes, so changes don't pile up.
        std::string bytes = mutator.Mutate(std::string(seed.begin(), seed.end()));
        folder.Write("m.tex", bytes);
        int code = RunTool(std::string(TEXINFO) + " " + folder.Path("m.tex"), output);
        // Made anew for each file, so its lines belong to this load alone.
        PrintCapture capture;
        Texture* texture = Texture::Load(folder.Path("m.tex"), Asset::Unmanaged);
        EXPECT_EQ(code, texture ? 0 : 1) << i << "\n" << output;
        if (!texture)
            EXPECT_NE(output.find(capture.lines.at(1)), std::string::npos) << i << "\n" << output;
        else
            texture->Release();
    }
}

} // namespace Tandrevel
