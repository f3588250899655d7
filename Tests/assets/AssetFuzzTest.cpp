/*
 * Feeds mutated texture files, material files and surface streams to their loaders and checks that
 * each input either loads or fails in an expected way. Each test starts from valid seed bytes,
 * changes them anew in every iteration and captures both engine errors and printed lines. Textures
 * must be gone after their loads, while the surface test reuses one object throughout, so a load
 * also has to cope with what the previous one left behind.
 */
#include "AssetTest.h"
#include "CurrentFolder.h"
#include "EngineError.h"
#include "Mutator.h"
#include "PrintCapture.h"
#include "TextureFixture.h"
#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "platform/System.h"

#include <cstring>
#include <set>

namespace Tandrevel
{

// Printing is switched off after the first iterations of a loop, whose lines are checked: each
// printed line is flushed to the console and the log, which would cost more than the loads.
class AssetFuzzTest : public AssetTest
{
protected:
    // The number of iterations that print in the texture test; the material test uses a quarter of
    // it, 500.
    static constexpr int32_t CheckedLines = 2000;

    void TearDown() override
    {
        // The print mode is static and outlives the test. A failed ASSERT leaves a loop early with
        // printing possibly off, so it is restored here and not at the end of each test.
        System::SetPrintMode(true);
        AssetTest::TearDown();
    }
};

TEST_F(AssetFuzzTest, MutatedTexFilesLoadOrFailWithTheirLine)
{
    TempFolder folder;
    const std::vector<std::string> seeds = TexSeeds();
    Mutator mutator(1234);
    std::string path = folder.Path("f.tex");
    for (int32_t i = 0; i < 5000; ++i)
    {
        folder.Write("f.tex", mutator.Mutate(seeds[size_t(i) % seeds.size()]));
        // The mode changes with every file, so over the iterations the seeds meet different
        // loading modes.
        Texture::SetLoadingMode(i % 3);
        System::SetPrintMode(i < CheckedLines);
        PrintCapture capture;
        std::string error = EngineError([&] { LoadAndStream(path); });
        ASSERT_EQ(error, "") << i;
        for (const std::string& line : capture.lines)
            ASSERT_TRUE(IsTextureLine(line)) << i << ": " << line;
        // Checked in every iteration, so a leak is reported at the input that caused it.
        ASSERT_EQ(driver->texturememoryusage, 0) << i;
    }
}

TEST_F(AssetFuzzTest, MutatedMaterialFilesNeverFail)
{
    CurrentFolder folder;
    Save(folder, "white.tex", ValidTex(Texture::RGBA, 2, 2, false));
    // The same texture is named twice, plain and as a quoted relative path with a number after it,
    // so that mutations reach both spellings.
    const std::string seed = "blendmode=1\ntexture0=white.tex\ntexture1=\"./white.tex\",5\nuser:tint=1,0.5\n"
                             "diffuse=1,0.5,0.25,1\nmappingscale=2,2,2\ncastshadows=0x0\nzsort=1\n";
    Mutator mutator(99);
    for (int32_t i = 0; i < 2000; ++i)
    {
        folder.Write("m.mat", mutator.Mutate(seed));
        System::SetPrintMode(i < CheckedLines / 4);
        PrintCapture quiet;
        // Load may return null for a mutated file, which is no failure here; only a raised engine
        // error is.
        std::string error = EngineError([&] {
            if (Material* material = Material::Load(folder.Path("m.mat"), Asset::Unmanaged))
                material->Release();
        });
        ASSERT_EQ(error, "") << i;
    }
    // Zero shows that the released materials let go of white.tex, however often it was loaded.
    EXPECT_EQ(driver->CountTextures(), 0);
}

TEST_F(AssetFuzzTest, MutatedSurfaceStreamsLoadOrAreRefused)
{
    Surface* source = Surface::Plane(3, 2);
    source->SetVertexColor(1, 1, 0, 0, 1);
    Stream* stream = BankStream::Create(Bank::Create(0), true);
    source->Serialize(stream);
    std::string seed(size_t(stream->GetSize()), '\0');
    stream->Seek(0);
    stream->Read(seed.data(), int32_t(seed.size()));
    stream->Release();
    source->Release();

    // The only errors a mutated stream may raise; any other text fails the test.
    const std::set<std::string> refusals = {"Error: Invalid surface stream.", "Error: Illegal bank size."};
    Mutator mutator(7);
    Surface* surface = Surface::Create();
    for (int32_t i = 0; i < 20000; ++i)
    {
        std::string bytes = mutator.Mutate(seed);
        Bank* bank = Bank::Create(int32_t(bytes.size()));
        // The mutator may return no bytes at all, and then there is nothing to copy.
        if (!bytes.empty())
            std::memcpy(bank->buffer, bytes.data(), bytes.size());
        Stream* input = BankStream::Create(bank, true);
        std::string error = EngineError([&] { surface->Deserialize(input); });
        input->Release();
        ASSERT_TRUE(error.empty() || refusals.count(error)) << i << ": " << error;
        // Whatever loaded is consistent: every index names a vertex and every array its count.
        for (int32_t index = 0; index < surface->CountIndices(); ++index)
            ASSERT_LT(surface->GetIndiceVertex(index), surface->CountVertices()) << i;
        // Reads the last vertex, the far end of the colour and second texture coordinate arrays;
        // the values themselves do not matter. This also runs after a refused stream.
        if (surface->CountVertices() > 0)
        {
            surface->GetVertexColor(surface->CountVertices() - 1);
            surface->GetVertexTexCoords(surface->CountVertices() - 1, 1);
        }
    }
    surface->Release();
}

} // namespace Tandrevel
