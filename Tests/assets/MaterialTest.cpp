/*
 * Checks how materials are read from text files, found for a texture path, cached, reloaded,
 * copied and indexed, with the test driver's texture count showing whether a reference is left
 * behind. The fixture works in a folder of its own that holds white.tex, so relative and full
 * paths can both be tried on the same file. LoadText writes a material text and loads it
 * unmanaged, under a name that the cases may reuse. A material that a load or a creation returns
 * is released by the test, and the checks of the texture count depend on that.
 */
#include "AssetTest.h"
#include "CurrentFolder.h"
#include "EngineError.h"
#include "PrintCapture.h"
#include "TextureFixture.h"
#include "assets/Material.h"
#include "assets/Texture.h"
#include "graphics/Light.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

namespace Tandrevel
{

class MaterialTest : public AssetTest
{
protected:
    // Names without a folder, such as "white.tex" in the material texts, resolve against this
    // folder while a test runs.
    CurrentFolder folder;

    // The base class sets up first. The 2x2 texture saved after it is the file that
    // texture0=white.tex finds, and its width of 2 tells it from the 1024 that a material without
    // textures reports.
    void SetUp() override
    {
        AssetTest::SetUp();
        Save(folder, "white.tex", ValidTex(Texture::RGBA, 2, 2, false));
    }

    void TearDown() override
    {
        // The callback is set through a static function and is not tied to the fixture, so one
        // left in place would still answer in the tests that follow.
        System::SetCallback(4, nullptr);
        AssetTest::TearDown();
    }

    // Loads a material file of the given text, unmanaged.
    Material* LoadText(const std::string& text, int32_t flags = Asset::Unmanaged, const std::string& name = "m.mat")
    {
        folder.Write(name, text);
        return Material::Load(folder.Path(name), flags);
    }
};

TEST_F(MaterialTest, EveryKeyOfTheFile)
{
    using namespace std::string_literals;
    // The s suffix keeps the whole text: taken as a plain C string it would end at the \0 after
    // 0x1. The first keys end in \n, \r\n, \r and \0 in turn, and each of these must end a line.
    // Keys match in any letter case, and the spaces around "drawmode = 2" are dropped.
    Material* m = LoadText("BlendMode=1\n  drawmode = 2 \r\ndecalmode=3\rAlwaysUseShader=0x1\0texturemode=5\n"
                           "alphamask=1\ndepthmask=0\ncastshadows=0\nzsort=1\nlightingmode=7\ndepthtest=0\n"
                           "cullbackfaces=0\ndiffuse=0.5,0.25,1,0.75\nspecular=1,2,3,4\nmappingscale=2,3,4\ncaulk=1\n"
                           "texture0=white.tex\n"
                           "no equals sign\nunknownkey=4\nuser:tint=1,0.5,0.25\nuser:Two Words =1,2\n"
                           "user:one=0.5\nuser:four=1,2,3,4\nuser:five=1,2,3,4,5\n"s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetBlendMode(), 1);
    EXPECT_EQ(m->drawmode, 2);
    EXPECT_EQ(m->GetDecalMode(), 3);
    EXPECT_TRUE(m->alwaysuseshader);
    // The file says 5, but the value is kept as 1.
    EXPECT_EQ(m->texturemode, 1);
    EXPECT_TRUE(m->alphamask);
    EXPECT_FALSE(m->GetDepthMaskMode());
    EXPECT_FALSE(m->GetShadowMode());
    EXPECT_TRUE(m->GetSortMode());
    EXPECT_EQ(m->GetLightingMode(), 7);
    EXPECT_FALSE(m->GetDepthTestMode());
    EXPECT_FALSE(m->GetBackFaceCullMode());
    EXPECT_EQ(m->GetColor(0), Vec4(0.5f, 0.25f, 1, 0.75f));
    EXPECT_EQ(m->GetColor(1), Vec4(1, 2, 3, 4));
    EXPECT_EQ(m->GetMappingScale(), Vec3(2, 3, 4));
    EXPECT_EQ(m->mappingmatrix, Mat4()); // the file's scale leaves the matrix alone
    EXPECT_TRUE(m->caulk);
    ASSERT_NE(m->GetTexture(0), nullptr);
    EXPECT_EQ(m->GetTexture(0)->GetPath(), folder.Path("white.tex"));
    EXPECT_EQ(m->GetVec3("tint"), Vec3(1, 0.5f, 0.25f));
    // A user value's name keeps the space before its equals sign, unlike the built-in key in
    // "drawmode = 2".
    EXPECT_TRUE(m->ContainsValue("Two Words "));
    EXPECT_EQ(m->GetFloat("one"), 0.5f);
    EXPECT_EQ(m->GetVec4("four"), Vec4(1, 2, 3, 4));
    EXPECT_FALSE(m->ContainsValue("five"));
    EXPECT_FALSE(m->ContainsValue("tint "));
    // Tint, "Two Words ", one and four. The line with five numbers adds nothing, and neither do
    // the ContainsValue calls above.
    EXPECT_EQ(m->values.size(), 4u);
    m->Release();
}

TEST_F(MaterialTest, TexturePathRules)
{
    FileSystem::CreateDir(folder.Path("Mats"));
    Save(folder, "Mats/wood.tex", ValidTex(Texture::RGBA, 2, 2, false));
    Save(folder, "Mats/wood_dot3.tex", ValidTex(Texture::RGBA, 2, 2, false));
    Save(folder, "Materials/Common/white.tex", ValidTex(Texture::RGBA, 2, 2, false));
    const struct
    {
        // Written after "texture3=" in Mats/m.mat. A leading ./ therefore means the Mats folder,
        // and ./wood.dds finds wood.tex because the extension is replaced. Quotes, an abstract::
        // prefix and a number after the closing quote are dropped.
        std::string value;
        std::string loaded; // "" for an empty slot
    } cases[] = {
        {"./wood.dds", folder.Path("Mats/wood.tex")},
        {"abstract::wood_dot3.tex", folder.Path("Mats/wood_dot3.tex")},
        {"Materials/Common/white.tex", folder.Path("Materials/Common/white.tex")},
        {"Materials\\Common\\white.tex", folder.Path("Materials/Common/white.tex")},
        {"\"./wood.tex\"", folder.Path("Mats/wood.tex")},
        {"\"./wood.tex\",123", folder.Path("Mats/wood.tex")},
        {folder.Path("white.tex"), folder.Path("white.tex")},
        {"/white.tex", folder.Path("white.tex")}, // no such absolute file: the current folder's
        {"./missing.tex", ""},
    };
    for (const auto& c : cases)
    {
        PrintCapture quiet;
        Material* m = LoadText("texture3=" + c.value, Asset::Unmanaged, "Mats/m.mat");
        ASSERT_NE(m, nullptr) << c.value;
        Texture* texture = m->GetTexture(3);
        EXPECT_EQ(texture ? texture->GetPath() : "", c.loaded) << c.value;
        m->Release();
    }
    Material* skipped = LoadText("texture0=white.tex", Asset::Unmanaged | Material::SkipTextures);
    EXPECT_EQ(skipped->GetTexture(0), nullptr);
    skipped->Release();
    // The materials above are all released, so a texture still counted here would mean that a slot
    // kept its reference.
    EXPECT_EQ(driver->CountTextures(), 0);
}

TEST_F(MaterialTest, LoadLinesCacheAndReload)
{
    std::string path = folder.Path("a.mat");
    folder.Write("a.mat", "blendmode=2\ndepthtest=0\n");
    Material* m;
    {
        PrintCapture capture;
        m = Material::Load(path);
        EXPECT_EQ(capture.lines, std::vector<std::string>{"Loading material \"" + path + "\"..."});
    }
    // The same path gives the same object with one more reference. The release that follows gives
    // that one back, and m stays alive on the first.
    EXPECT_EQ(Material::Load(path), m);
    m->Release();
    EXPECT_EQ(m->GetClass(), Object::MaterialClass);
    // A reloaded file keeps the switches it omits; the colours, blend mode and textures reset.
    folder.Write("a.mat", "texture0=white.tex\n");
    EXPECT_TRUE(m->Reload(0));
    EXPECT_EQ(m->GetBlendMode(), 0);
    EXPECT_FALSE(m->GetDepthTestMode());
    EXPECT_NE(m->GetTexture(0), nullptr);
    {
        PrintCapture capture;
        m->Release();
        // This release drops the material's last reference, and with it the last one on white.tex,
        // so the material's line comes before the texture's.
        EXPECT_EQ(capture.lines, (std::vector<std::string>{"Deleting material \"" + path + "\"",
                                                           "Deleting texture \"" + folder.Path("white.tex") + "\""}));
    }
    {
        PrintCapture capture;
        EXPECT_EQ(Material::Load(folder.Path("none.mat")), nullptr);
        EXPECT_EQ(capture.lines.back(), "Error: Failed to load material \"" + folder.Path("none.mat") + "\".");
    }
    // With CreateNew a missing file gives a material instead of null.
    Material* kept = Material::Load(folder.Path("none.mat"), Asset::CreateNew);
    ASSERT_NE(kept, nullptr);
    kept->Release();
    // A texture path gives a new, uncached material each time.
    Material* a = Material::Load("white.tex");
    Material* b = Material::Load("white.tex");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetTexture(0), b->GetTexture(0));
    EXPECT_TRUE(a->GetPath().empty());
    a->Release();
    b->Release();
    Material* made = Material::Create();
    made->SetTexture("white.tex", 4);
    // A material without a file has nothing to read, so Reload returns false, but slot 4 is
    // emptied all the same.
    EXPECT_FALSE(made->Reload(0));
    EXPECT_EQ(made->GetTexture(4), nullptr);
    made->Release();
}

TEST_F(MaterialTest, LoadForTextureTriesTheCallbackThenTheNames)
{
    FileSystem::CreateDir(folder.Path("Models/Walls"));
    folder.Write("Models/Walls/brick.mat", "blendmode=1");
    folder.Write("brick_diffuse.mat", "blendmode=2");
    folder.Write("Models/Walls/stone_diffuse.mat", "blendmode=3");
    folder.Write("callback.mat", "blendmode=4");
    // Gives the blend mode that tells which file was loaded, or -1 for no material, and releases
    // the material so that the lookups leave none behind.
    auto blend = [](Material* m) {
        int32_t mode = m ? m->GetBlendMode() : -1;
        if (m)
            m->Release();
        return mode;
    };
    PrintCapture quiet;
    EXPECT_EQ(blend(Material::LoadForTexture("Models/Walls/stone_diffuse.dds")), 3);
    // Models/Walls holds no brick_diffuse.mat, so the lookup goes on to that name in the current
    // folder (2) before it tries brick.mat beside the texture with _diffuse cut off (1). Once the
    // first is deleted, the next lookup gives 1.
    EXPECT_EQ(blend(Material::LoadForTexture("Models/Walls/brick_diffuse.dds")), 2);
    folder.Write("brick_diffuse.mat", "");
    FileSystem::DeleteFile(folder.Path("brick_diffuse.mat"));
    EXPECT_EQ(blend(Material::LoadForTexture("Models/Walls/brick_diffuse.dds")), 1);
    EXPECT_EQ(blend(Material::LoadForTexture("Models/Walls/plank_diffuse.dds")), -1);
    // The callback's answer comes before the names: stone_diffuse.mat is still there and would
    // give 3.
    System::SetCallback(4, [](const char*) -> const char* { return "callback.mat"; });
    EXPECT_EQ(blend(Material::LoadForTexture("Models/Walls/stone_diffuse.dds")), 4);
}

TEST_F(MaterialTest, ValuesAndIndices)
{
    Material* m = Material::Create();
    EXPECT_EQ(m->GetTextureWidth(), 1024);
    EXPECT_EQ(m->GetTextureDepth(), 1);
    // Reading an unknown name gives zero and also adds the name, as the next line shows.
    EXPECT_EQ(m->GetFloat("never"), 0.0f);
    EXPECT_TRUE(m->ContainsValue("never"));
    m->SetVec2("v", 1, 2);
    // A value read as another type gives that type's default, not its first component.
    EXPECT_EQ(m->GetFloat("v"), 0.0f);
    EXPECT_EQ(m->GetMat4("v"), Mat4());
    m->SetMappingScale(2, 3, 4);
    EXPECT_EQ(m->mappingmatrix.rows[1].y, 3.0f);
    m->SetColor(0.1f, 0.2f, 0.3f);
    EXPECT_EQ(m->GetColor(), Vec4(0.1f, 0.2f, 0.3f, 1));
    EXPECT_EQ(EngineError([&] { m->SetColor(1, 1, 1, 1, 3); }), "Error: Color index out of range.");
    EXPECT_EQ(EngineError([&] { m->GetColor(-1); }), "Error: Color index out of range.");
    EXPECT_EQ(EngineError([&] { m->GetTexture(32); }), "Error: Texture index out of range.");
    // A bad index loads nothing, so no reference is left behind.
    EXPECT_EQ(EngineError([&] { m->SetTexture("white.tex", 32); }), "Error: Texture index out of range.");
    EXPECT_EQ(driver->CountTextures(), 0);
    EXPECT_TRUE(m->SetTexture("white.tex", 31));
    // The size comes from slot 31 although the slots before it are empty.
    EXPECT_EQ(m->GetTextureWidth(), 2);
    Material* copy = static_cast<Material*>(m->Copy());
    EXPECT_EQ(copy->GetTexture(31), m->GetTexture(31));
    // One reference for each material: SetTexture and Copy leave no extra one.
    EXPECT_EQ(copy->GetTexture(31)->GetRefCount(), 2);
    EXPECT_EQ(copy->GetColor(), m->GetColor());
    EXPECT_FALSE(copy->ContainsValue("v"));
    copy->Release();
    m->SetBlendMode(4);
    m->Disable();
    EXPECT_EQ(driver->blendmode, 4);
    m->Release();
}

TEST_F(MaterialTest, TheDriversMaterials)
{
    ASSERT_NE(driver->startupmaterial, nullptr);
    ASSERT_NE(driver->unlitmaterial, nullptr);
    EXPECT_EQ(driver->unlitmaterial->GetLightingMode(), 0);
    Material* material = driver->GetDefaultMaterial();
    EXPECT_EQ(material->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(driver->GetDefaultMaterial(), material);
    // A new material's lighting mode is the value Light::Dynamic has then.
    Light::Dynamic = 6;
    Material* lit = Material::Create();
    // Changed before the check, so 6 can only come from the moment of creation.
    Light::Dynamic = 2;
    EXPECT_EQ(lit->GetLightingMode(), 6);
    lit->Release();
}

} // namespace Tandrevel
