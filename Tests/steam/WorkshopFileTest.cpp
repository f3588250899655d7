#include "SteamFixture.h"
#include "TestTexture.h"
#include "TextureFixture.h"
#include "ZipBuilder.h"

#include "assets/Material.h"
#include "assets/Texture.h"
#include "platform/FileSystem.h"
#include "platform/PackageFile.h"
#include "platform/Stream.h"
#include "scripting/Interpreter.h"

#include <filesystem>

namespace Tandrevel
{

namespace
{

class WorkshopFileTest : public SteamFixture
{
protected:
    void Package(const std::string& name, ZipBuilder& zip) { zip.Write(workshop + "/" + name); }

    static std::string ReadAll(Stream* stream)
    {
        if (!stream)
            return "<none>";
        std::string bytes(size_t(stream->GetSize()), '\0');
        stream->Read(bytes.data(), int32_t(bytes.size()));
        stream->Release();
        return bytes;
    }
};

TEST_F(WorkshopFileTest, AnItemsPackagesAreLookedIntoByFileName)
{
    ZipBuilder trees, other, zero, outside;
    Package("Asset_77_5_Trees.zip", trees.Add("Tree.TEX", "tree bytes").Add("models/bark.tex", "deep"));
    Package("Asset_770_5_Trees.zip", other.Add("leaf.tex", "leaf bytes"));
    // Listed before 77's: a package of no item, and a name that leads out of the folder.
    Package("Asset_0_5_x.zip", zero.Add("tree.tex", "no item"));
    Package("secret.zip", outside.Add("secret.txt", "outside"));
    folder.Write("data/Tandrevel/Workshop/1000/a_77_\\..\\secret.zip", "");

    EXPECT_EQ(FileSystem::GetFileType("tree.tex", 77), 0) << "Steam down";
    EXPECT_EQ(ReadAll(FileSystem::ReadAssetFile("tree.tex", 77)), "<none>");
    std::string path = "Models/tree.tex";
    uint64_t item = 0;
    EXPECT_FALSE(FileSystem::FindWorkshopFile(path, item));
    ASSERT_TRUE(Steamworks::Initialize());

    struct Case
    {
        const char* path;
        int32_t type;
        const char* bytes;
    };
    const Case cases[] = {
        {"tree.tex", 1, "tree bytes"},
        {"Models/TREE.tex", 1, "tree bytes"},
        {"leaf.tex", 0, "<none>"},
        {"bark.tex", 0, "<none>"},
        {"models/bark.tex", 0, "<none>"},
        {"secret.txt", 0, "<none>"},
        {"", 0, "<none>"},
        {"Models/", 0, "<none>"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FileSystem::GetFileType(c.path, 77), c.type) << c.path;
        EXPECT_EQ(ReadAll(FileSystem::ReadAssetFile(c.path, 77)), c.bytes) << c.path;
    }
    EXPECT_EQ(FileSystem::GetFileType("leaf.tex", 770), 1);

    ASSERT_TRUE(FileSystem::FindWorkshopFile(path, item));
    EXPECT_EQ(path, "tree.tex");
    EXPECT_EQ(item, 77u) << "the package of no item is passed over";
    path = "LEAF.tex";
    ASSERT_TRUE(FileSystem::FindWorkshopFile(path, item));
    EXPECT_EQ(item, 770u);
    path = "secret.txt";
    EXPECT_FALSE(FileSystem::FindWorkshopFile(path, item));
    EXPECT_EQ(path, "secret.txt");

    // Nothing was registered on the way.
    for (const char* name : {"tree.tex", "leaf.tex", "secret.txt"})
        EXPECT_EQ(PackageFile::Find(FileSystem::GetDir() + "/" + name), nullptr) << name;
}

TEST_F(WorkshopFileTest, LoadersReadAnItemsFiles)
{
    std::vector<uint8_t> tex = ValidTex(Texture::RGBA, 16, 16, true).Bytes();
    ZipBuilder zip;
    zip.Add("bark.tex", std::string(tex.begin(), tex.end())).Add("bark.mat", "drawmode=2\n");
    Package("Asset_77_5_Trees.zip", zip);
    ASSERT_TRUE(Steamworks::Initialize());

    uint64_t previous = Interpreter::currentworkshopitem;
    Interpreter::currentworkshopitem = 77;
    TakeLines();
    Texture* texture = Texture::Load("Materials/bark.tex");
    Interpreter::currentworkshopitem = previous;
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->workshopitem, 77u);
    EXPECT_EQ(TakeLines().front(), "Loading texture \"bark.tex\" [77]...");
    EXPECT_EQ(std::vector<uint8_t>(static_cast<TestTexture*>(texture)->Level(0).begin(),
                                   static_cast<TestTexture*>(texture)->Level(0).end()),
              Pattern(16 * 16 * 4));
    texture->Release();

    Material* material = Material::Load("bark.mat", 0, 77);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->drawmode, 2);
    EXPECT_EQ(material->workshopitem, 77u);
    material->Release();

    // Streamed: the later levels come from the item's package too.
    Texture::SetLoadingMode(Texture::Deferred);
    Texture* streamed = Texture::Load("bark.tex", Asset::Unmanaged, 77);
    Texture::SetLoadingMode(Texture::Instant);
    ASSERT_NE(streamed, nullptr);
    EXPECT_EQ(streamed->pendinglevel, 3);
    for (int32_t frame = 0; frame < 4; ++frame)
    {
        Texture::streamgate = -1;
        streamed->Bind(0);
    }
    EXPECT_EQ(streamed->pendinglevel, -1);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<TestTexture*>(streamed)->Level(0).begin(),
                                   static_cast<TestTexture*>(streamed)->Level(0).end()),
              Pattern(16 * 16 * 4));
    streamed->Release();
}

} // namespace

} // namespace Tandrevel
