/*
 * Exercises textures against a test driver. Files are written to a temporary folder, loaded, and
 * compared byte for byte with what was written, while other cases create textures directly.
 * Results are read from printed lines, stored level bytes and two driver counters, memory in use
 * and live textures, which show whether a failed or released texture gave back what it took. The
 * streaming cases share static state of the texture class: they pick a loading mode before
 * loading, then set the stream gate to -1 before binding to stand for a new frame. Textures are
 * released before a test ends so that the counters can be compared with exact values.
 */
#include "AssetTest.h"
#include "EngineError.h"
#include "PrintCapture.h"
#include "TestTexture.h"
#include "TextureFixture.h"
#include "assets/Texture.h"
#include "platform/Stream.h"
#include "platform/Time.h"

#include <cstring>
#include <fstream>

namespace Tandrevel
{

class TextureTest : public AssetTest
{
protected:
    TempFolder folder;

    // An unchecked downcast. It holds as long as the texture was made by the test driver, whose
    // textures keep their level bytes, an upload count and a storage flag for the tests to read.
    static TestTexture* Test(Texture* texture) { return static_cast<TestTexture*>(texture); }

    // Loads the file and returns the printed lines after the loading line.
    Texture* LoadLines(const std::string& path, std::vector<std::string>& lines, int32_t flags = 0)
    {
        // The capture must exist before Load runs, or the first lines would be missed. On return
        // lines[0] is the loading line itself, and after a failed load lines[1] holds the reason.
        PrintCapture capture;
        Texture* texture = Texture::Load(path, flags);
        lines = capture.lines;
        return texture;
    }
};

TEST_F(TextureTest, FilesThatLoad)
{
    const struct
    {
        const char* name;
        TexWriter file;
        // A chain halves both sides, rounding down but not below 1, until it reaches 1x1, so the
        // longer side decides the count. 256x128 has 9 levels (256 down to 1) and 100x60 has 7
        // (100, 50, 25, 12, 6, 3, 1). A cube map adds faces, not levels: 8x8 gives 4 levels on 6
        // faces.
        int32_t levels, faces, depth;
    } cases[] = {
        {"RGBA 256x128 chain", ValidTex(Texture::RGBA, 256, 128, true), 9, 1, 1},
        {"DXT1 100x60", ValidTex(Texture::DXT1, 100, 60, false), 1, 1, 1},
        {"DXT5 2x2", ValidTex(Texture::DXT5, 2, 2, false), 1, 1, 1},
        {"cube map chain", ValidTex(Texture::RGBA, 8, 8, true, Texture::Cubemap), 4, 6, 1},
        {"one level", ValidTex(Texture::RGB, 33, 17, false), 1, 1, 1},
        {"3D intensity", ValidTex(Texture::Intensity, 8, 4, false, Texture::Texture3D, 4), 1, 1, 4},
        {"100x60 chain", ValidTex(Texture::RGBA, 100, 60, true), 7, 1, 1},
        {"target 0", ValidTex(Texture::RGBA, 4, 4, false, 0), 1, 1, 1},
        {"target 5", ValidTex(Texture::RGBA, 4, 4, false, 5), 1, 1, 1},
        {"2D DXT1 of depth 2", ValidTex(Texture::DXT1, 8, 8, false, Texture::Texture2D, 2), 1, 1, 2},
    };
    for (const auto& c : cases)
    {
        std::string path = Save(folder, "t.tex", c.file);
        std::vector<std::string> lines;
        Texture* texture = LoadLines(path, lines);
        // ASSERT leaves the test here because the checks below dereference the texture. The
        // message adds the reason line if one was printed, and the size check keeps it from
        // reading past a list that holds just the loading line.
        ASSERT_NE(texture, nullptr) << c.name << ": " << (lines.size() > 1 ? lines[1] : "");
        // Equality with a one-entry list also rules out warnings: a successful load prints its
        // loading line and nothing more.
        EXPECT_EQ(lines, std::vector<std::string>{"Loading texture \"" + path + "\"..."}) << c.name;
        EXPECT_EQ(texture->CountMipmaps(), c.levels) << c.name;
        EXPECT_EQ(texture->CountFaces(), c.faces) << c.name;
        EXPECT_EQ(texture->GetDepth(), c.depth) << c.name;
        // Nothing pending and no open stream means that the levels were read in full during Load,
        // without waiting for a bind.
        EXPECT_EQ(texture->pendinglevel, -1) << c.name;
        EXPECT_EQ(texture->stream, nullptr) << c.name;
        // Every level of every face holds the file's bytes.
        for (int32_t face = 0; face < c.faces; ++face)
            for (int32_t level = 0; level < c.levels; ++level)
            {
                // A 2D or cube texture transfers one image of a level, whatever depth it states.
                const std::vector<char>& stored = Test(texture)->Level(level, face);
                // The writer numbers its levels as the texture does, level 0 being the largest,
                // with one byte vector per face.
                const std::vector<uint8_t>& expected = c.file.levels[size_t(level)].faces[size_t(face)];
                size_t bytes = size_t(texture->GetTransferSize(level));
                EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + bytes),
                          std::vector<uint8_t>(expected.begin(), expected.begin() + bytes))
                    << c.name << " level " << level << " face " << face;
            }
        // The cases share the name t.tex, so the texture has to go before the next one is saved.
        // While it lived, the cache would answer Load with this texture instead of reading the new
        // file.
        texture->Release();
    }
    // Every case has been released by now, so a remainder would mean that bytes were added when
    // loading but not subtracted when deleting.
    EXPECT_EQ(driver->texturememoryusage, 0);
}

TEST_F(TextureTest, FilesThatFail)
{
    // The file comes in by value, so a change works on a copy and the two templates below stay
    // intact for the cases that follow.
    auto with = [](TexWriter file, const std::function<void(TexWriter&)>& change) {
        change(file);
        return file;
    };
    TexWriter rgba = ValidTex(Texture::RGBA, 256, 128, true);
    TexWriter small = ValidTex(Texture::RGBA, 4, 4, false);
    const struct
    {
        const char* name;
        TexWriter file;
        // The reason line, expected between the loading line and the closing failure line. Each
        // case breaks one property of an otherwise valid file, so the text shows which check
        // refused it.
        std::string line;
        size_t cut = 0; // bytes cut from the end
    } cases[] = {
        {"magic", with(small, [](TexWriter& f) { f.magic = std::string("TEX", 3) + "!"; }),
         "Error: Texture file header not found."},
        {"version 2", with(small, [](TexWriter& f) { f.version = 2; }), "Error: Unsupported texture file version."},
        {"width", with(small, [](TexWriter& f) { f.levels[0].width = 5; }),
         "Error: Texture mipmap width contained in file (5) does not match calculated mipmap width (4)."},
        {"height", with(small, [](TexWriter& f) { f.levels[0].height = 3; }),
         "Error: Texture mipmap height contained in file (3) does not match calculated mipmap height (4)."},
        {"size", with(small, [](TexWriter& f) { f.levels[0].size = 60; }),
         "Error: Texture mipmap data size contained in file (60) does not match calculated mipmap data size (64)."},
        {"8 levels for 256x128", with(rgba, [](TexWriter& f) { f.levels.pop_back(); }),
         "Error: Texture mipmap count (8) does not match calculated mipmap count (9)."},
        {"0 levels", with(small, [](TexWriter& f) { f.levels.clear(); }),
         "Error: Texture mipmap count (0) does not match calculated mipmap count (1)."},
        {"truncated last level", rgba, "Error: Texture file is truncated.", 1},
        {"format 9", with(small, [](TexWriter& f) {
             // The level is emptied as well, yet the expected line is the initialization error and
             // not a size mismatch. An unknown format is thus refused before level sizes are
             // compared.
             f.format = 9;
             f.levels[0].size = 0;
             f.levels[0].faces[0].clear();
         }),
         "Error: Failed to intialize texture."},
        {"target 1", with(small, [](TexWriter& f) { f.target = 1; }), "Error: Failed to intialize texture."},
        {"16385 wide", ValidTex(Texture::Alpha, 16385, 1, false), "Error: Failed to intialize texture."},
        {"non-square cube map", ValidTex(Texture::RGBA, 8, 4, false, Texture::Cubemap),
         "Error: Failed to intialize texture."},
        {"3D DXT1", ValidTex(Texture::DXT1, 8, 8, false, Texture::Texture3D, 2), "Error: Failed to intialize texture."},
        {"3D Depth", ValidTex(Texture::Depth, 8, 8, false, Texture::Texture3D, 2),
         "Error: Failed to intialize texture."},
        {"16384 squared RGBA32", with(small, [](TexWriter& f) {
             // 16384 * 16384 pixels of 16 bytes are 2^28 * 2^4 = 2^32 = 4294967296 bytes. In 32
             // bits that product wraps to 0 and would match the 0 stated in the file, so this case
             // needs the size to be calculated in 64 bits.
             f.format = Texture::RGBA32;
             f.width = f.height = f.levels[0].width = f.levels[0].height = 16384;
             f.levels[0].size = 0;
             f.levels[0].faces[0].clear();
         }),
         "Error: Texture mipmap data size contained in file (0) does not match calculated mipmap data size "
         "(4294967296)."},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> bytes = c.file.Bytes();
        // Cutting the finished byte image leaves the header and level records as written. With a
        // cut of 1, just the final byte is missing, the smallest possible truncation.
        bytes.resize(bytes.size() - c.cut);
        folder.Write("bad.tex", std::string(bytes.begin(), bytes.end()));
        std::string path = folder.Path("bad.tex");
        // Taken before the load, so that the later comparison shows whether the failed attempt
        // left a driver texture behind.
        int32_t count = driver->CountTextures();
        std::vector<std::string> lines;
        Texture* texture = LoadLines(path, lines);
        EXPECT_EQ(texture, nullptr) << c.name;
        EXPECT_EQ(lines, (std::vector<std::string>{"Loading texture \"" + path + "\"...", c.line,
                                                   "Error: Failed to load texture \"" + path + "\""}))
            << c.name;
        // Some cases fail after the texture was initialized, such as the size and truncation ones.
        // Memory already counted by then must have been given back.
        EXPECT_EQ(driver->texturememoryusage, 0) << c.name;
        EXPECT_EQ(driver->CountTextures(), count) << c.name;
        // A failed texture must also leave the engine's list, or later walks over that list would
        // meet a deleted object.
        EXPECT_TRUE(Texture::textures.empty()) << c.name;
    }
}

TEST_F(TextureTest, LoaderLinesAndTheCache)
{
    std::string path = Save(folder, "Wall.tex", ValidTex(Texture::RGBA, 4, 4, false));
    Texture* first = Texture::Load(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Texture::Load(path), first);
    // The lookup ignores letter case in the file name. No second texture is made: this is the
    // third Load that returns the same object, hence the count of 3 below.
    EXPECT_EQ(Texture::Load(folder.Path("WALL.TEX")), first);
    EXPECT_EQ(first->GetRefCount(), 3);
    first->Release();
    first->Release();
    // The Unmanaged flag goes past the cache and gives a separate texture for the same file. It is
    // released on its own and does not touch the count of the first, which is down to 1 here.
    Texture* unmanaged = Texture::Load(path, Asset::Unmanaged);
    EXPECT_NE(unmanaged, first);
    unmanaged->Release();

    {
        // The capture starts just before the last reference goes. The deletion line belongs to
        // that final Release, not to the earlier ones that merely lower the count.
        PrintCapture capture;
        first->Release();
        EXPECT_EQ(capture.lines, std::vector<std::string>{"Deleting texture \"" + path + "\""});
    }
    {
        PrintCapture capture;
        EXPECT_EQ(Texture::Load(path, 0, 123), nullptr);
        // With a third argument of 123 the loading line shows the bare file name and the number in
        // brackets, while the failure line keeps the full path. No reason line comes between them.
        EXPECT_EQ(capture.lines, (std::vector<std::string>{"Loading texture \"Wall.tex\" [123]...",
                                                           "Error: Failed to load texture \"" + path + "\""}));
    }
    {
        std::string thumb = Save(folder, "w.thb", ValidTex(Texture::RGBA, 4, 4, false));
        // Opened after the file is saved and kept until after Release, so the empty list covers
        // both ends: a .thb file prints neither a loading nor a deleting line.
        PrintCapture capture;
        Texture* texture = Texture::Load(thumb);
        ASSERT_NE(texture, nullptr);
        texture->Release();
        EXPECT_TRUE(capture.lines.empty());
    }
    // CreateNew keeps the texture of a file that does not load.
    Texture* kept = Texture::Load(folder.Path("missing.tex"), Asset::CreateNew);
    ASSERT_NE(kept, nullptr);
    // Without CreateNew this load would return null. With it the caller gets a usable texture one
    // pixel wide.
    EXPECT_EQ(kept->GetWidth(), 1);
    kept->Release();
}

TEST_F(TextureTest, ReloadRefusals)
{
    std::string path = Save(folder, "a.tex", ValidTex(Texture::RGBA, 4, 4, false));
    Texture* texture = Texture::Load(path);
    // A nonzero count stands for a texture bound to a buffer. Set by hand here, it makes Reload
    // refuse and print why, and it is put back to 0 before the texture is released.
    texture->attachcount = 1;
    {
        PrintCapture capture;
        EXPECT_FALSE(texture->Reload(0));
        EXPECT_EQ(capture.lines,
                  std::vector<std::string>{"Error: Texture can't be reloaded because it is currently bound to a buffer."});
    }
    // The refusal has to come before the old contents are dropped: size and storage are as they
    // were.
    EXPECT_EQ(texture->GetWidth(), 4);
    EXPECT_TRUE(Test(texture)->storage);
    texture->attachcount = 0;
    texture->Release();

    Texture* made = Texture::Create(8, 8);
    // A texture made in code has no file to read again. Reload answers false and, as above, must
    // leave the storage alone.
    EXPECT_FALSE(made->Reload(0));
    EXPECT_TRUE(Test(made)->storage);
    made->Release();
}

TEST_F(TextureTest, CreateAndCubeMapRefuseBadValues)
{
    EXPECT_EQ(Texture::Create(0, 64), nullptr);
    // A fifth argument of 0 is refused, while the 1000000 used further down is accepted.
    EXPECT_EQ(Texture::Create(64, 64, Texture::RGBA, 0, 0), nullptr);
    EXPECT_EQ(Texture::Create(64, 64, Texture::RGBA, 0, 1, 5), nullptr);
    // Two samples are refused for RGB and, on the next line, for RGBA with mipmaps. Plain RGBA
    // with 2 samples is valid, so it is the combination that fails.
    EXPECT_EQ(Texture::Create(64, 64, Texture::RGB, 0, 1, 2), nullptr);
    EXPECT_EQ(Texture::Create(64, 64, Texture::RGBA, Texture::Mipmaps, 1, 2), nullptr);
    EXPECT_EQ(Texture::Create(64, 64, 9), nullptr);
    EXPECT_EQ(Texture::CubeMap(64, 0), nullptr);
    EXPECT_EQ(Texture::CubeMap(64, 64, Texture::RGBA, 0, 1, 1), nullptr);
    // The refusals above must not leave half-made textures registered with the driver.
    EXPECT_EQ(driver->CountTextures(), 0);
    // The driver checks the format itself, so a bad value is refused even when Texture::Create is
    // bypassed.
    EXPECT_EQ(driver->CreateTexture(64, 64, 9, 0, 1), nullptr);

    Texture* many = Texture::Create(64, 64, Texture::RGBA, 0, 1000000);
    ASSERT_NE(many, nullptr);
    // The huge fifth argument does not multiply the work: one level on one face is one upload.
    EXPECT_EQ(Test(many)->uploads, 1);
    Texture* cube = Texture::CubeMap(32, 999, Texture::RGBA, Texture::Mipmaps);
    ASSERT_NE(cube, nullptr);
    // A cube face is square, so the height of 999 gives way to the width of 32. Levels 32, 16, 8,
    // 4, 2 and 1 on 6 faces then make 36 uploads.
    EXPECT_EQ(cube->GetHeight(), 32);
    EXPECT_EQ(Test(cube)->uploads, 6 * 6);
    Texture* made = driver->CreateTexture(16, 8, Texture::RGBA, Texture::Mipmaps, 1);
    ASSERT_NE(made, nullptr);
    // 16x8 goes on until both sides are 1: 16, 8, 4, 2, 1 on the longer side, so 5 levels.
    EXPECT_EQ(made->CountMipmaps(), 5);
    EXPECT_EQ(driver->CountTextures(), 3);
    Texture* copy = static_cast<Texture*>(made->Copy());
    EXPECT_EQ(driver->CountTextures(), 4);
    for (Texture* t : {many, cube, made, copy})
        t->Release();
    EXPECT_EQ(driver->CountTextures(), 0);
    // Mode 3 counts among the bad values: Instant is what the getter reports afterwards.
    Texture::SetLoadingMode(3);
    EXPECT_EQ(Texture::GetLoadingMode(), Texture::Instant);
}

TEST_F(TextureTest, DeferredStreamingOneLevelPerFrame)
{
    std::string path = Save(folder, "s.tex", ValidTex(Texture::RGBA, 16, 16, true));
    Texture::SetLoadingMode(Texture::Deferred);
    Texture* texture = Texture::Load(path);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pendinglevel, 3); // only the coarsest of 5 levels
    // Memory is counted for the full chain at load, although a single level has been read so far:
    // 1024 + 256 + 64 + 16 + 4 = 1364 bytes.
    EXPECT_EQ(driver->texturememoryusage, 16 * 16 * 4 + 8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4);
    for (int32_t frame = 0; frame < 4; ++frame)
    {
        // Resetting the gate stands for the start of a frame. Without it the bind below would
        // stream nothing, and pendinglevel would not step through 2, 1, 0 and -1.
        Texture::streamgate = -1;
        texture->Bind(0);
        texture->Bind(1); // a second bind in the same frame streams nothing
        EXPECT_EQ(texture->pendinglevel, 2 - frame) << frame;
    }
    // In Deferred mode the file is let go once level 0 is in, as nothing will be read from it
    // again.
    EXPECT_EQ(texture->stream, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(Test(texture)->Level(0).begin(), Test(texture)->Level(0).end()),
              Pattern(16 * 16 * 4));
    texture->Release();
}

TEST_F(TextureTest, ManagedModeDropsDetailOfUnusedTextures)
{
    std::string path = Save(folder, "m.tex", ValidTex(Texture::RGBA, 8, 8, true));
    Texture::SetLoadingMode(Texture::Managed);
    // Unmanaged makes two separate textures from one file. A cached load would return the same
    // object twice, and the two ages set below would overwrite each other.
    Texture* old = Texture::Load(path, Asset::Unmanaged);
    Texture* recent = Texture::Load(path, Asset::Unmanaged);
    // Coarse levels come first within a frame: the second texture waits a frame for each level.
    for (int32_t frame = 0; frame < 6; ++frame)
    {
        Texture::streamgate = -1;
        old->Bind(0);
        recent->Bind(1);
    }
    ASSERT_EQ(old->pendinglevel, -1);
    EXPECT_NE(old->stream, nullptr); // kept open in Managed mode
    int32_t now = Time::GetCurrent();
    // The two ages lie on either side of 3000: the older texture gives up its detail and the newer
    // one keeps it.
    old->lastused = now - 3001;
    recent->lastused = now - 2999;
    Texture::UpdateManagedTextures();
    // Pending level 2 means that level 3, the 1x1 one, is still there to draw with while the rest
    // is gone.
    EXPECT_EQ(old->pendinglevel, 2);
    EXPECT_EQ(recent->pendinglevel, -1);
    EXPECT_EQ(Texture::textures.front(), old);
    // Only the coarsest level is left counted; binds bring the rest back, coarse first.
    EXPECT_EQ(driver->texturememoryusage, 4 + (8 * 8 + 4 * 4 + 2 * 2 + 1) * 4);
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        Texture::streamgate = -1;
        old->Bind(0);
    }
    EXPECT_EQ(old->pendinglevel, -1);
    EXPECT_EQ(driver->texturememoryusage, 2 * (8 * 8 + 4 * 4 + 2 * 2 + 1) * 4);
    old->Release();
    recent->Release();
}

TEST_F(TextureTest, AFileCutAfterLoadingStopsTheStreaming)
{
    TexWriter file = ValidTex(Texture::RGBA, 16, 16, true);
    std::string path = Save(folder, "c.tex", file);
    Texture::SetLoadingMode(Texture::Deferred);
    Texture* texture = Texture::Load(path);
    texture->Release(); // closes nothing yet: reopen below
    texture = Texture::Load(path, Asset::Unmanaged);
    // A shortened copy of the same file, to be written over the original once the texture has
    // accepted its header and loaded its coarsest level.
    std::vector<uint8_t> bytes = file.Bytes();
    bytes.resize(bytes.size() - 100);
    // Dropping the open stream makes the next bind open the path again, so that streaming meets
    // the shortened file instead of the one it started with.
    texture->stream->Release();
    texture->stream = nullptr;
    folder.Write("c.tex", std::string(bytes.begin(), bytes.end()));
    // Started after both loads, so that their own lines stay out of the comparison.
    PrintCapture capture;
    for (int32_t frame = 0; frame < 5; ++frame)
    {
        Texture::streamgate = -1;
        texture->Bind(0);
    }
    // Five frames give one error line: the first short read ends streaming for good, clearing the
    // pending level and the stream, and later binds do not try again.
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Error: Texture file is truncated."});
    EXPECT_EQ(texture->pendinglevel, -1);
    EXPECT_EQ(texture->stream, nullptr);
    texture->Release();
}

TEST_F(TextureTest, ReleaseMipmapAndResetGiveBackExactly)
{
    Texture* texture = Texture::Create(64, 32, Texture::RGBA, Texture::Mipmaps);
    int64_t full = driver->texturememoryusage;
    texture->ReleaseMipmap(1);
    // Level 1 of 64x32 is 32x16, so 2048 bytes go. Releasing it a second time must subtract
    // nothing, or the counter would drift below the real use.
    EXPECT_EQ(driver->texturememoryusage, full - 32 * 16 * 4);
    texture->ReleaseMipmap(1);
    EXPECT_EQ(driver->texturememoryusage, full - 32 * 16 * 4);
    texture->Reset();
    EXPECT_EQ(driver->texturememoryusage, 0);
    EXPECT_FALSE(Test(texture)->storage);
    // After Reset every level has no entry: releasing one changes no count.
    texture->ReleaseMipmap(3);
    EXPECT_EQ(driver->texturememoryusage, 0);
    texture->Release();
}

TEST_F(TextureTest, ManagedModeReleasesATextureKeptAfterAFailedReload)
{
    TexWriter file = ValidTex(Texture::RGBA, 256, 128, true);
    file.levels.pop_back(); // count mismatch after Initialize
    std::string path = Save(folder, "k.tex", file);
    Texture::SetLoadingMode(Texture::Managed);
    // CreateNew keeps the object although its chain has 8 levels where 256x128 needs 9. It still
    // has its mipmap flag, so the managed update treats it as a candidate.
    Texture* kept = Texture::Load(path, Asset::CreateNew);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->mipmaps);
    kept->lastused = Time::GetCurrent() - 5000;
    Texture::UpdateManagedTextures();
    // A texture that can stream keeps its coarsest level counted after the update. This one ends
    // with nothing counted at all.
    EXPECT_EQ(driver->texturememoryusage, 0);
    kept->Release();
}

TEST_F(TextureTest, PixelTransfers)
{
    Texture* texture = Texture::Create(4, 2, Texture::RGBA, Texture::Mipmaps);
    std::vector<uint8_t> pixels = Pattern(4 * 2 * 4), back(pixels.size());
    texture->SetPixels(pixels.data(), 0);
    texture->GetPixels(back.data(), 0);
    EXPECT_EQ(back, pixels);
    for (int32_t level : {-1, 15})
    {
        EXPECT_EQ(EngineError([&] { texture->GetPixels(back.data(), level); }), "Error: Invalid mipmap level.");
        EXPECT_EQ(EngineError([&] { texture->SetPixels(back.data(), level); }), "Error: Invalid mipmap level.");
        EXPECT_EQ(EngineError([&] { texture->ReleaseMipmap(level); }), "Error: Invalid mipmap level.");
        // Unlike the three calls above, SetPixel ignores a bad level without an error. The
        // comparison at the end of the test shows that level 0 was not written instead.
        texture->SetPixel(0, 0, 1, 2, 3, 4, level);
    }
    EXPECT_EQ(EngineError([&] { texture->Bind(32); }), "Error: Invalid texture unit.");
    EXPECT_EQ(EngineError([&] { texture->Bind(-1); }), "Error: Invalid texture unit.");
    // A level below 0 is read as level 0 here, where the pixel transfers above refuse it.
    EXPECT_EQ(texture->GetWidth(-1), texture->GetWidth(0));
    EXPECT_FALSE(texture->GetClampMode(3));
    // Pixel (1, 1) of a texture 4 wide starts at byte (1 * 4 + 1) * 4 = 20, which is why bytes 20
    // to 23 are checked and patched below.
    texture->SetPixel(1, 1, 9, 8, 7, 6);
    texture->SetPixel(1, 2, 1, 1, 1, 1); // y = height: ignored
    texture->GetPixels(back.data(), 0);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 20, back.begin() + 24), (std::vector<uint8_t>{9, 8, 7, 6}));
    pixels[20] = 9, pixels[21] = 8, pixels[22] = 7, pixels[23] = 6;
    EXPECT_EQ(back, pixels);
    // Overwriting the field is a way to reach the format error on a texture that exists, since
    // Create refuses format 9. The real format is restored before the release.
    texture->format = 9;
    EXPECT_EQ(EngineError([&] { texture->SetPixels(pixels.data(), 0); }),
              "Error: Called SetPixels() with incompatible texture format 9.");
    texture->format = Texture::RGBA;
    texture->Release();

    Texture* rg = Texture::Create(4, 4, Texture::RG);
    EXPECT_EQ(EngineError([&] { rg->GetPixels(back.data(), 0); }), "Error: Unknown pixel format.");
    rg->Release();
    Texture* cube = Texture::CubeMap(4, 4);
    // Faces run from 0 to 5, so 6 is the first index out of range.
    EXPECT_EQ(EngineError([&] { cube->SetPixels(pixels.data(), 0, 0, 6); }), "Error: Invalid cube map face.");
    cube->Release();
}

TEST_F(TextureTest, BuildMipmapsNeedsPowersOfTwo)
{
    Texture* square = Texture::Create(256, 256);
    EXPECT_TRUE(square->BuildMipmaps());
    EXPECT_EQ(square->CountMipmaps(), 9);
    EXPECT_EQ(square->GetFilter(), Texture::Smooth);
    EXPECT_EQ(square->levelbytes.size(), 9u);
    // A 100x60 chain can be loaded from a file, as FilesThatLoad shows, but it cannot be built
    // here because neither side is a power of two.
    Texture* odd = Texture::Create(100, 60);
    EXPECT_FALSE(odd->BuildMipmaps());
    square->Release();
    odd->Release();
    // A multisampled texture has no mipmaps, whatever its size: asking leaves it as it was.
    for (int32_t samples : {1, 2})
    {
        // 64x64 would pass the power-of-two rule, so the sample count alone causes the refusal. A
        // count of 1 behaves like 2 here.
        Texture* sampled = Texture::Create(64, 64, Texture::RGBA, 0, 1, samples);
        ASSERT_NE(sampled, nullptr) << samples;
        EXPECT_FALSE(sampled->BuildMipmaps()) << samples;
        EXPECT_FALSE(sampled->mipmaps) << samples;
        EXPECT_EQ(sampled->CountMipmaps(), 1) << samples;
        sampled->Release();
    }
}

TEST_F(TextureTest, BindKeepsTheBoundTextureTable)
{
    Texture* a = Texture::Create(4, 4);
    Texture* b = Texture::Create(4, 4);
    a->Bind(3);
    EXPECT_EQ(Texture::boundtextures[3], a);
    EXPECT_EQ(a->boundunit, 3);
    // Taking over a unit must also clear the unit stored in the texture that held it before.
    b->Bind(3);
    EXPECT_EQ(a->boundunit, -1);
    EXPECT_EQ(b->boundunit, 3);
    // A texture remembers one unit, the latest, while the table may name it under several. After
    // this bind b stands under both 3 and 5.
    b->Bind(5); // the entry of unit 3 stays
    EXPECT_EQ(Texture::boundtextures[3], b);
    b->Reset();
    EXPECT_EQ(Texture::boundtextures[5], nullptr);
    a->Release();
    b->Release();
    // The release has to clear the older entry as well, not just that of the last unit, or the
    // table would point to a deleted texture.
    EXPECT_EQ(Texture::boundtextures[3], nullptr);
}

TEST_F(TextureTest, CopyTakesEveryFaceAndLevel)
{
    Texture* mipmapped = Texture::Create(8, 4, Texture::RGBA, Texture::Mipmaps);
    Texture* cube = Texture::CubeMap(4, 4, Texture::RGBA, Texture::Mipmaps);
    cube->SetClampMode(true, false, true);
    for (Texture* source : {mipmapped, cube})
    {
        for (int32_t face = 0; face < source->CountFaces(); ++face)
            for (int32_t level = 0; level < source->CountMipmaps(); ++level)
            {
                // The seed face + level gives the six faces of one level different bytes, so a
                // copy that mixed up faces would not compare equal.
                std::vector<uint8_t> data = Pattern(size_t(source->GetMipmapSize(level)), face + level);
                source->SetPixels(data.data(), level, 0, face);
            }
        Texture* copy = static_cast<Texture*>(source->Copy());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetTarget(), source->GetTarget());
        EXPECT_EQ(copy->GetClampMode(2), source->GetClampMode(2));
        EXPECT_EQ(Test(copy)->levels, Test(source)->levels);
        copy->Release();
    }
    mipmapped->Release();
    cube->Release();
    Texture* multisampled = Texture::Create(4, 4, Texture::RGBA, 0, 1, 4);
    // Counted after the multisampled texture exists. The refused copy must not leave a new driver
    // texture behind.
    int32_t count = driver->CountTextures();
    EXPECT_EQ(multisampled->Copy(), nullptr);
    EXPECT_EQ(driver->CountTextures(), count);
    multisampled->Release();
}

TEST_F(TextureTest, EmbeddedLightMapsReloadOnlyWhole)
{
    const int32_t edge = 2048, offset = 10;
    std::string bytes(size_t(offset), 'x');
    // Raw levels follow one another from 2048 down to 1, twelve in all, with no header between
    // them. Each is filled with its edge length & 255, so the large levels from 256 up hold 0 and
    // the last one holds 1.
    for (int32_t n = edge; n >= 1; n /= 2)
        bytes += std::string(size_t(n) * size_t(n) * 4, char(n & 255));
    folder.Write("scene.map", bytes);
    Texture* texture = Texture::Create(edge, edge);
    // Path and offset are set by hand to point at raw level data inside a larger file. The 10
    // leading bytes must be skipped: read from 0, level 0 would begin with 'x'.
    texture->path = folder.Path("scene.map");
    texture->embeddedoffset = offset;
    EXPECT_TRUE(texture->Reload(0));
    EXPECT_EQ(texture->GetFilter(), Texture::Smooth);
    // The texture was created without mipmaps, yet level 11 exists after the reload and holds the
    // value of the last level in the file.
    EXPECT_EQ(Test(texture)->Level(11)[0], char(1));
    EXPECT_EQ(Test(texture)->Level(0)[5], char(0));
    // One missing byte at the very end is enough to refuse the reload.
    folder.Write("scene.map", bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(texture->Reload(0));
    texture->path.clear();
    texture->Release();
}

} // namespace Tandrevel
