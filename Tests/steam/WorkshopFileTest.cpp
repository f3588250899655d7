/*
 * Writes zip packages into the Workshop folder and checks that the file system, and the loaders
 * built on it, find an item's files inside them. The item's number in the package name, as in
 * "Asset_77_5_Trees.zip", ties a package to its item, and Steam must be running for a look-up to
 * succeed. The tests go from plain look-ups to textures, materials, light maps and sky boxes,
 * which remember their item in workshopitem so that later levels can be read from the same
 * package. Changes to the folder must show in the next look-up.
 */
#include "SteamFixture.h"
#include "TestTexture.h"
#include "TextureFixture.h"
#include "ZipBuilder.h"

#include "assets/Material.h"
#include "assets/Texture.h"
#include "graphics/Camera.h"
#include "platform/FileSystem.h"
#include "platform/PackageFile.h"
#include "platform/Stream.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>

#include <filesystem>
#include <functional>

namespace Tandrevel
{

namespace
{

class WorkshopFileTest : public SteamFixture
{
protected:
    // The name decides which item the package belongs to, so each test chooses it in full.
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
    // Items 77 and 770 share their first digits, so a look-up that compared only the beginning of
    // the number would find leaf.tex under 77.
    ZipBuilder trees, other, zero, outside;
    Package("Asset_77_5_Trees.zip", trees.Add("Tree.TEX", "tree bytes").Add("models/bark.tex", "deep"));
    Package("Asset_770_5_Trees.zip", other.Add("leaf.tex", "leaf bytes"));
    // Listed before 77's: a package of no item, and a name that leads out of the folder.
    Package("Asset_0_5_x.zip", zero.Add("tree.tex", "no item"));
    Package("secret.zip", outside.Add("secret.txt", "outside"));
    // On Linux a backslash is an ordinary character, so this is one file inside the folder. Read
    // with slashes, the name would lead through "a_77_" and back to secret.zip, which exists; the
    // look-up for secret.txt must still find nothing.
    folder.Write("data/Tandrevel/Workshop/1000/a_77_\\..\\secret.zip", "");

    // The packages are already in place, so these three misses are due to Steam alone; the same
    // names are found after Initialize.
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
    // The folder in the asked path is dropped and letter case is ignored, so "Models/TREE.tex"
    // finds the entry "Tree.TEX". The entry "models/bark.tex" lies in a folder of the package and
    // is not found even by its full path, as the search is for "bark.tex". The last two rows leave
    // an empty name.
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

    // Both arguments are written on success: the path loses its folder and the item receives the
    // number of the package that has the file.
    ASSERT_TRUE(FileSystem::FindWorkshopFile(path, item));
    EXPECT_EQ(path, "tree.tex");
    EXPECT_EQ(item, 77u) << "the package of no item is passed over";
    path = "LEAF.tex";
    ASSERT_TRUE(FileSystem::FindWorkshopFile(path, item));
    EXPECT_EQ(item, 770u);
    path = "secret.txt";
    EXPECT_FALSE(FileSystem::FindWorkshopFile(path, item));
    // A miss leaves the path as it was given.
    EXPECT_EQ(path, "secret.txt");

    // Nothing was registered on the way.
    for (const char* name : {"tree.tex", "leaf.tex", "secret.txt"})
        EXPECT_EQ(PackageFile::Find(FileSystem::GetDir() + "/" + name), nullptr) << name;
}

// A file of the item that is no package is reported by the first look-up only, until it changes.
TEST_F(WorkshopFileTest, AFileThatIsNoPackageIsReportedOnce)
{
    folder.Write("data/Tandrevel/Workshop/1000/Asset_77_5_Notes.zip", "not a zip");
    ASSERT_TRUE(Steamworks::Initialize());
    TakeLines();
    // Three look-ups against one expected line: the second and third must remember the failure and
    // not try the file again.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ReadAll(FileSystem::ReadAssetFile("tree.tex", 77)), "<none>");
    const std::string failed = "Error: Failed to load package \"" + workshop + "/Asset_77_5_Notes.zip\"";
    EXPECT_EQ(TakeLines(), std::vector<std::string>{failed});

    // Replaced by a package, it is read.
    ZipBuilder zip;
    // The same file name with new content, and Steam is not restarted in between, so the
    // remembered failure has to give way by itself.
    Package("Asset_77_5_Notes.zip", zip.Add("tree.tex", "tree bytes"));
    EXPECT_EQ(ReadAll(FileSystem::ReadAssetFile("tree.tex", 77)), "tree bytes");
}

TEST_F(WorkshopFileTest, LoadersReadAnItemsFiles)
{
    std::vector<uint8_t> tex = ValidTex(Texture::RGBA, 16, 16, true).Bytes();
    ZipBuilder zip;
    zip.Add("bark.tex", std::string(tex.begin(), tex.end())).Add("bark.mat", "drawmode=2\n");
    Package("Asset_77_5_Trees.zip", zip);
    ASSERT_TRUE(Steamworks::Initialize());

    uint64_t previous = Interpreter::currentworkshopitem;
    // Load is given no item below, so it takes the one of the running script, which is set by hand
    // here.
    Interpreter::currentworkshopitem = 77;
    TakeLines();
    Texture* texture = Texture::Load("Materials/bark.tex");
    // Put back before the first ASSERT, because a failing ASSERT leaves the test at once and the
    // 77 would stay set for the tests after it.
    Interpreter::currentworkshopitem = previous;
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->workshopitem, 77u);
    EXPECT_EQ(TakeLines().front(), "Loading texture \"bark.tex\" [77]...");
    EXPECT_EQ(std::vector<uint8_t>(static_cast<TestTexture*>(texture)->Level(0).begin(),
                                   static_cast<TestTexture*>(texture)->Level(0).end()),
              Pattern(16 * 16 * 4));
    texture->Release();

    // The item is passed explicitly this time, as the script's item has been put back.
    Material* material = Material::Load("bark.mat", 0, 77);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->drawmode, 2);
    EXPECT_EQ(material->workshopitem, 77u);
    material->Release();

    // Streamed: the later levels come from the item's package too.
    Texture::SetLoadingMode(Texture::Deferred);
    // Deferred loading brings in the smallest level and leaves the rest: 16 by 16 has levels 0 to
    // 4, so 3 is the next one waiting. The mode is shared by all textures and is set back right
    // after the load, before anything can fail.
    Texture* streamed = Texture::Load("bark.tex", Asset::Unmanaged, 77);
    Texture::SetLoadingMode(Texture::Instant);
    ASSERT_NE(streamed, nullptr);
    EXPECT_EQ(streamed->pendinglevel, 3);
    for (int32_t frame = 0; frame < 4; ++frame)
    {
        // With the gate put back before each bind, the four rounds cover levels 3, 2, 1 and 0, and
        // pendinglevel ends at -1, meaning nothing is waiting.
        Texture::streamgate = -1;
        streamed->Bind(0);
    }
    EXPECT_EQ(streamed->pendinglevel, -1);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<TestTexture*>(streamed)->Level(0).begin(),
                                   static_cast<TestTexture*>(streamed)->Level(0).end()),
              Pattern(16 * 16 * 4));
    streamed->Release();
}

// A light map kept inside an item's map reloads its levels from that item's package.
TEST_F(WorkshopFileTest, EmbeddedLightMapsReloadFromTheItem)
{
    // After 10 bytes of filler come levels of 4, 2 and 1 pixels edge, taking 64, 16 and 4 bytes,
    // so they begin at bytes 10, 74 and 90. Each is filled with its own edge length, which makes a
    // read from a wrong place show up in the first byte.
    const int32_t edge = 4, offset = 10;
    std::string bytes(size_t(offset), 'x');
    for (int32_t n = edge; n >= 1; n /= 2)
        bytes += std::string(size_t(n) * size_t(n) * 4, char(n));
    ZipBuilder zip;
    Package("Asset_77_5_Level.zip", zip.Add("level.map", bytes));
    ASSERT_TRUE(Steamworks::Initialize());
    Texture* texture = Texture::Create(edge, edge);
    // These three values are what the reload works from: the map's name, the item whose package
    // holds it, and where in the map the levels begin.
    texture->path = "Maps/level.map";
    texture->workshopitem = 77;
    texture->embeddedoffset = offset;
    EXPECT_TRUE(texture->Reload(0));
    EXPECT_EQ(static_cast<TestTexture*>(texture)->Level(0)[0], char(4));
    EXPECT_EQ(static_cast<TestTexture*>(texture)->Level(2)[0], char(1));
    texture->path.clear();
    texture->Release();
}

// The look-ups keep the folder's listing between calls: each change to the folder, made at once
// after a look-up, is seen by the next.
TEST_F(WorkshopFileTest, LookUpsSeeTheFolderAsItIsNow)
{
    // The item is known and subscribed to, which the row that unsubscribes needs in order to
    // succeed.
    WriteState({{"item", "77", "5", "0", "0", "0", "0", "", "Trees", "", "", ""}, {"subscription", "77"}});
    // Inside this lambda folder is the parameter, a path, and hides the fixture's member of the
    // same name. The directory is made when missing, which the rows that replace or remove it rely
    // on.
    auto package = [&](const std::string& folder, const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(folder);
        ZipBuilder zip;
        zip.Add("Tree.tex", bytes).Write(folder + "/" + name);
    };
    ASSERT_TRUE(Steamworks::Initialize());
    struct Case
    {
        const char* name;
        std::function<void()> change;
        const char* bytes;
    };
    // Each row starts from what the row before left behind, so the order cannot be changed. "one"
    // and "two" have the same length and follow each other at once, so neither size nor a coarse
    // time stamp need tell them apart. Apples comes before Trees by name and answers first; after
    // unsubscribing, Trees answers again with "two".
    const Case cases[] = {
        {"empty folder", [] {}, "<none>"},
        {"package added", [&] { package(workshop, "Asset_77_5_Trees.zip", "one"); }, "one"},
        {"bytes replaced", [&] { package(workshop, "Asset_77_5_Trees.zip", "two"); }, "two"},
        {"renamed to another item",
         [&]
         { std::filesystem::rename(workshop + "/Asset_77_5_Trees.zip", workshop + "/Asset_78_5_Trees.zip"); },
         "<none>"},
        {"renamed back",
         [&]
         { std::filesystem::rename(workshop + "/Asset_78_5_Trees.zip", workshop + "/Asset_77_5_Trees.zip"); },
         "two"},
        {"an earlier package of the item", [&] { package(workshop, "Asset_77_5_Apples.zip", "apple"); },
         "apple"},
        {"unsubscribed", [] { ASSERT_TRUE(Steamworks::UnsubscribeWorkshopItem(77)); }, "two"},
        {"folder replaced",
         [&]
         {
             // The old folder lives on under another name, so the path now leads to a different
             // directory. A listing tied to the old one would still answer "two".
             std::filesystem::rename(workshop, workshop + ".old");
             package(workshop, "Asset_77_5_Trees.zip", "three");
         },
         "three"},
        {"folder removed", [&] { std::filesystem::remove_all(workshop); }, "<none>"},
        {"folder made again", [&] { package(workshop, "Asset_77_5_Trees.zip", "four"); }, "four"},
        {"another application",
         [&]
         {
             LocalSteamClient::Settings settings;
             settings.app = 2000;
             UseClient(settings);
             // Steam has to be up with the new client first; the package is then put in the folder
             // of application 2000.
             ASSERT_TRUE(Steamworks::Initialize());
             package(folder.Path("data/Tandrevel/Workshop/2000"), "Asset_77_5_Trees.zip", "five");
         },
         "five"},
        {"another data folder",
         [&]
         {
             // The data folder changes while Steam keeps running, so the Workshop path must be
             // worked out again at the look-up.
             setenv("XDG_DATA_HOME", folder.Path("moved").c_str(), 1);
             package(folder.Path("moved/Tandrevel/Workshop/2000"), "Asset_77_5_Trees.zip", "six");
         },
         "six"},
        {"Steam down", [] { Steamworks::Shutdown(); }, "<none>"},
    };
    for (const Case& c : cases)
    {
        c.change();
        // The read comes directly after the change and must notice it. The type is asked next,
        // with nothing changed in between, and has to agree: 1 for a file found, 0 for none.
        EXPECT_EQ(ReadAll(FileSystem::ReadAssetFile("tree.tex", 77)), c.bytes) << c.name;
        EXPECT_EQ(FileSystem::GetFileType("tree.tex", 77), std::string(c.bytes) == "<none>" ? 0 : 1)
            << c.name;
    }
}

// A streamed texture whose detail was dropped opens its item's package again for the next level;
// with the package gone, or Steam down, the level stays pending.
TEST_F(WorkshopFileTest, ReleasedDetailComesBackFromTheItem)
{
    std::vector<uint8_t> tex = ValidTex(Texture::RGBA, 16, 16, true).Bytes();
    ZipBuilder zip;
    Package("Asset_77_5_Trees.zip", zip.Add("bark.tex", std::string(tex.begin(), tex.end())));
    ASSERT_TRUE(Steamworks::Initialize());
    Texture* texture = Texture::Load("bark.tex", Asset::Unmanaged, 77);
    ASSERT_NE(texture, nullptr);
    // Copies the bytes out, so that what was taken from a level can still be compared after the
    // texture has dropped it.
    auto level = [&](int32_t n)
    {
        const auto& bytes = static_cast<TestTexture*>(texture)->Level(n);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    std::vector<uint8_t> level3 = level(3);
    // Level 3 of 16 by 16 is 2 by 2 pixels of 4 bytes, 16 bytes in all. Checking this first makes
    // sure the later comparison is not between two empty levels.
    ASSERT_EQ(level3.size(), 2u * 2u * 4u);

    texture->ReleaseDetail();
    ASSERT_EQ(texture->pendinglevel, 3);
    ASSERT_TRUE(level(3).empty());
    // Loads the one level that is waiting, number 3, and moves pendinglevel on to 2.
    // LoadAllMipmaps below then takes 2, 1 and 0.
    texture->LoadNextMipmap();
    EXPECT_EQ(texture->pendinglevel, 2);
    EXPECT_EQ(level(3), level3);
    texture->LoadAllMipmaps();
    EXPECT_EQ(texture->pendinglevel, -1);
    EXPECT_EQ(level(0), Pattern(16 * 16 * 4));

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"package gone", [&] { std::filesystem::remove(workshop + "/Asset_77_5_Trees.zip"); }},
        {"Steam down", [] { Steamworks::Shutdown(); }},
    };
    for (const Case& c : cases)
    {
        // The first row deletes the package and the second stops Steam, so both are put right at
        // the start of a round and the row's own change is the only thing missing.
        Package("Asset_77_5_Trees.zip", zip);
        ASSERT_TRUE(Steamworks::Initialize());
        texture->ReleaseDetail();
        c.change();
        texture->LoadNextMipmap();
        // A failed load must not move pendinglevel on: at 2 the texture would skip level 3 and
        // never fetch it later.
        EXPECT_EQ(texture->pendinglevel, 3) << c.name;
        EXPECT_TRUE(level(3).empty()) << c.name;
    }
    texture->Release();
}


// A camera's sky box named with an item's id loads from that item, from C++ and from a script, as
// the loaders do; without the id only the item's own running script finds it.
TEST_F(WorkshopFileTest, ASkyboxLoadsFromTheItemItNames)
{
    std::vector<uint8_t> tex = ValidTex(Texture::RGBA, 16, 16, true).Bytes();
    ZipBuilder zip;
    zip.Add("sky.tex", std::string(tex.begin(), tex.end())).Add("sky.mat", "drawmode=2\n");
    Package("Asset_77_5_Sky.zip", zip);
    ASSERT_TRUE(Steamworks::Initialize());
    World* world = World::Create();
    Camera* camera = Camera::Create();
    // No script of an item is running here, so the bare name finds nothing although the package is
    // there.
    EXPECT_FALSE(camera->SetSkybox("sky.tex"));
    ASSERT_TRUE(camera->SetSkybox("sky.tex", 77));
    // The sky box is either a texture or a material depending on the file's ending, and the casts
    // here and below rest on the file just loaded.
    EXPECT_EQ(static_cast<Texture*>(camera->GetSkybox())->workshopitem, 77u);
    ASSERT_TRUE(camera->SetSkybox("sky.mat", 77));
    EXPECT_EQ(static_cast<Material*>(camera->GetSkybox())->workshopitem, 77u);

    Interpreter::Reset();
    Interpreter::PushObject(camera);
    Interpreter::SetGlobal("camera");
    // The sky box left from above is cleared first, so that kept speaks for the script's own call.
    // SetSkybox returns two values to the script, whether it succeeded and the name without a
    // folder. The last call names no item and must fail, as in C++.
    Interpreter::ExecuteString("camera:SetSkybox(nil) found, path = camera:SetSkybox('sky.tex', 77) "
                               "kept = camera:GetSkybox() ~= nil missed = camera:SetSkybox('sky.tex')");
    // Joined into one text so that a single global has to be read back.
    Interpreter::ExecuteString("result = tostring(found) .. ' ' .. path .. ' ' .. tostring(kept) .. ' ' .. "
                               "tostring(missed)");
    Interpreter::GetGlobal("result");
    EXPECT_EQ(Interpreter::ToString(-1), "true sky.tex true false");
    Interpreter::Pop();
    // The pointer is cleared before lua_close, because closing runs the finalizers of the
    // remaining objects and they must not find a state that is being taken down.
    if (lua_State* state = Interpreter::L)
    {
        Interpreter::L = nullptr;
        lua_close(state);
    }
    camera->Release();
    world->Release();
}

} // namespace

} // namespace Tandrevel
