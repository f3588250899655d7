/*
 * Tests how packages are written into the current directory, refreshed into add-on folders and
 * uninstalled again, by comparing real files before and after each call. A case puts zips in the
 * Workshop folder and add-ons under "game/AddOns", calls Steamworks, then checks files, printed
 * lines and the names passed to the callback. An add-on counts as installed through its
 * workshop.dat list, which uninstalling reads and the refresh's sweep looks for. Refreshing needs
 * Steam initialized to find the Workshop folder; installing and uninstalling do not.
 */
#include "CurrentFolder.h"
#include "FolderSnapshot.h"
#include "SteamFixture.h"
#include "ZipBuilder.h"

#include "platform/FileSystem.h"
#include "platform/System.h"

#include <filesystem>
#include <map>

namespace Tandrevel
{

namespace
{

namespace fs = std::filesystem;

// Installs run in a scratch folder "game" that is the current directory; beside it lies a sentinel
// tree: a file "x" one folder up, files under "sentinel", and whatever a case adds.
class WorkshopInstallTest : public SteamFixture
{
protected:
    // Must stay declared before game, whose initializer calls root.Path: members are built in
    // declaration order.
    CurrentFolder root;
    std::string game = root.Path("game");
    // Static because Walk is handed over as a plain function pointer and has no object to write
    // to. It therefore outlives a test, and SetUp has to clear it.
    static inline std::vector<std::string> walked;

    void SetUp() override
    {
        SteamFixture::SetUp();
        walked.clear();
        // Each file's content includes its own name, so an overwritten or swapped file shows up in
        // a comparison. The last name also puts the folder "game" in place before it is made
        // current.
        for (const char* name : {"x", "sentinel/x", "sentinel/workshop.dat", "game/AddOns/x"})
            root.Write(name, std::string("kept ") + name);
        // Relative names such as "AddOns/T" are resolved from here, so a test cannot go on if this
        // fails.
        ASSERT_TRUE(FileSystem::SetDir(game));
    }

    static void Walk(const char* name) { walked.push_back(name); }

    // Maps paths relative to root to file contents. Skipping a folder lets a test allow changes
    // there and still compare everything else.
    std::map<std::string, std::string> Snapshot(const std::string& skipped = "") const
    {
        return FolderSnapshot(root.Path(), {skipped});
    }

    // Both names are taken from root. The parent folder is made first because creating a symlink
    // does not create it.
    void Link(const std::string& name, const std::string& target) const
    {
        fs::create_directories(fs::path(root.Path(name)).parent_path());
        fs::create_directory_symlink(root.Path(target), root.Path(name));
    }

    std::string Package(const std::string& name, const ZipBuilder& zip)
    {
        std::string path = workshop + "/" + name;
        zip.Write(path);
        return path;
    }

    // An installed add-on: its list and its files.
    void AddOn(const std::string& title, const std::string& list, const std::vector<std::string>& files = {})
    {
        root.Write("game/AddOns/" + title + "/workshop.dat", list);
        for (const std::string& file : files)
            root.Write("game/AddOns/" + title + "/" + file, "installed " + file);
    }

    // Looks at the link itself and does not follow it, so a link counts as existing whatever its
    // target. With the error code overload a missing parent folder gives false and no exception.
    bool Exists(const std::string& name) const
    {
        std::error_code error;
        return fs::exists(fs::symlink_status(root.Path(name), error));
    }

    // Seconds are counted from now: -100 is older than a file just written, and -200 older still.
    static void SetTime(const std::string& path, int32_t seconds)
    {
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    }
};

TEST_F(WorkshopInstallTest, InstallWritesOtherFilesBeforeMetaFiles)
{
    // The entries mix meta and other files, so the order walked cannot simply be the order in the
    // package.
    std::string path = Package("Asset_300000001_5_Rocks.zip", ZipBuilder()
                                                                  .Add("a.meta", "meta a")
                                                                  .Add("README", "read me")
                                                                  .Add("Models/b.mdl", "model b")
                                                                  .Add("X.META", "meta x")
                                                                  .Add("c.tex", "texture c"));
    EXPECT_FALSE(Steamworks::InstallWorkshopItem(300000001, &Walk)) << "no recorded path";
    EXPECT_TRUE(TakeLines().empty());
    // Looked up with count, since operator[] would itself insert the record being tested for.
    EXPECT_EQ(Steamworks::WorkshopItems.count(300000001), 1u) << "an absent id gets an empty record";

    Steamworks::WorkshopItems[300000001].path = path;
    EXPECT_TRUE(Steamworks::InstallWorkshopItem(300000001, &Walk));
    // Names reach the callback in lower case, while the files on disk keep the package's case, as
    // Models/b.mdl and X.META show. README is neither walked nor written.
    EXPECT_EQ(walked, (std::vector<std::string>{"c.tex", "models/b.mdl", "a.meta", "x.meta"}));
    EXPECT_EQ(root.Read("game/Models/b.mdl"), "model b");
    EXPECT_EQ(root.Read("game/X.META"), "meta x");
    EXPECT_FALSE(Exists("game/README"));
    EXPECT_EQ(FileSystem::GetFileType("README"), 0) << "the mounted entries are gone";
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_TRUE(Steamworks::InstallWorkshopItem(300000001, nullptr)) << "no callback";
    EXPECT_TRUE(TakeCalls().empty()) << "installing asks nothing of Steam";

    // The package is recorded by a relative path. The first line printed gives its real path, the
    // second the path as recorded.
    root.Write("game/broken.zip", "not a zip");
    Steamworks::WorkshopItems[300000002].path = "broken.zip";
    EXPECT_FALSE(Steamworks::InstallWorkshopItem(300000002, &Walk));
    std::string real = FileSystem::RealPath("broken.zip");
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Error: Failed to load package \"" + real + "\"",
                                                     "Error: Failed to load package \"broken.zip\"."}));
}

// A file is written if it is missing or older than the package, and in any case when the argument
// is true. The package name must have four parts, Asset, id, number and title, and the title picks
// the add-on folder.
TEST_F(WorkshopInstallTest, RefreshWritesWhatIsNewerOrMissing)
{
    ASSERT_TRUE(Steamworks::Initialize());
    ZipBuilder rocks;
    rocks.Add("a.meta", "new meta").Add("b.mdl", "new model").Add("README", "new readme");
    std::string path = Package("Asset_300000001_5_Rocks.zip", rocks);
    Package("Asset_300000002_5_Trees.zip", ZipBuilder().Add("t.mdl", "new tree"));
    Package("Asset_300000003_Hills.zip", ZipBuilder().Add("h.mdl", "new hill"));
    Package("Game_300000004_5_Hills.zip", ZipBuilder().Add("h.mdl", "new hill"));
    AddOn("Rocks", "installedfiles {\n}\n", {"a.meta", "b.mdl"});
    AddOn("Trees", "installedfiles {\n}\n", {"t.mdl"});
    AddOn("Hills", "installedfiles {\n}\n");

    // The installed files are newer than the package, except the one that changed.
    SetTime(path, -100);
    // Against the package at -100, b.mdl at -200 is older and gets replaced, while a.meta at 0 is
    // newer and stays.
    for (const char* name : {"a.meta", "b.mdl"})
        SetTime(root.Path(std::string("game/AddOns/Rocks/") + name), name[0] == 'b' ? -200 : 0);
    SetTime(workshop + "/Asset_300000002_5_Trees.zip", -100);
    EXPECT_TRUE(Steamworks::RefreshAddOns(false));
    EXPECT_EQ(root.Read("game/AddOns/Rocks/a.meta"), "installed a.meta") << "unchanged";
    EXPECT_EQ(root.Read("game/AddOns/Rocks/b.mdl"), "new model") << "changed";
    EXPECT_EQ(root.Read("game/AddOns/Rocks/README"), "new readme") << "missing";
    EXPECT_EQ(root.Read("game/AddOns/Trees/t.mdl"), "installed t.mdl");
    EXPECT_FALSE(Exists("game/AddOns/Hills/h.mdl")) << "three parts, and Game";
    // Hills has no asset package: the sweep uninstalled it.
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Uninstalling Workshop package \"Hills\"..."});

    EXPECT_TRUE(Steamworks::RefreshAddOns(true));
    EXPECT_EQ(root.Read("game/AddOns/Rocks/a.meta"), "new meta");
    EXPECT_EQ(root.Read("game/AddOns/Trees/t.mdl"), "new tree");
    // The README of Rocks, refreshed in the same call, must not turn up in Trees.
    EXPECT_EQ(root.Read("game/AddOns/Trees/README"), "") << "not in the package";
    EXPECT_TRUE(TakeLines().empty());

    // A package replaced since the last refresh is read again, though its time is the same.
    Package("Asset_300000002_5_Trees.zip", ZipBuilder().Add("t.mdl", "newer tree").Add("u.mdl", "new"));
    SetTime(workshop + "/Asset_300000002_5_Trees.zip", -100);
    EXPECT_TRUE(Steamworks::RefreshAddOns(false));
    // The forced refresh wrote t.mdl moments ago, so it is newer than the package at -100 and
    // keeps its old text. Only u.mdl, which is missing, shows that the new package was read.
    EXPECT_EQ(root.Read("game/AddOns/Trees/t.mdl"), "new tree") << "unchanged";
    EXPECT_EQ(root.Read("game/AddOns/Trees/u.mdl"), "new") << "missing";
}

// The add-ons differ in one thing each: Gone has no package, Broken has one that cannot be read,
// Kept has a good one, and Loose has no list.
TEST_F(WorkshopInstallTest, TheSweepTakesOnlyAddOnsWhosePackageHasGone)
{
    AddOn("Gone", "installedfiles {\n\"g.mdl\"\n}\n", {"g.mdl", "other.txt"});
    AddOn("Broken", "installedfiles {\n}\n", {"b.mdl"});
    AddOn("Kept", "installedfiles {\n}\n", {"k.mdl"});
    root.Write("game/AddOns/Loose/k.mdl", "not installed");
    EXPECT_TRUE(Steamworks::RefreshAddOns(true)) << "Steam down: no Workshop folder";
    EXPECT_TRUE(Exists("game/AddOns/Gone/workshop.dat")) << "no sweep without a Workshop folder";
    EXPECT_TRUE(TakeCalls().empty());

    ASSERT_TRUE(Steamworks::Initialize());
    folder.Write("data/Tandrevel/Workshop/1000/Asset_300000001_5_Broken.zip", "not a zip");
    Package("Asset_300000002_5_Kept.zip", ZipBuilder().Add("k.mdl", "new"));
    // Drops what was printed so far, so that the two lines counted below come from this refresh
    // alone.
    TakeLines();
    EXPECT_TRUE(Steamworks::RefreshAddOns(false));
    EXPECT_FALSE(Exists("game/AddOns/Gone/workshop.dat"));
    EXPECT_FALSE(Exists("game/AddOns/Gone/g.mdl"));
    EXPECT_TRUE(Exists("game/AddOns/Gone/other.txt")) << "unlisted files stay, and so does their folder";
    // A package that is present but unreadable still counts as present, so its add-on is not
    // swept.
    EXPECT_TRUE(Exists("game/AddOns/Broken/b.mdl"));
    EXPECT_TRUE(Exists("game/AddOns/Kept/k.mdl"));
    EXPECT_TRUE(Exists("game/AddOns/Loose/k.mdl"));
    std::vector<std::string> lines = TakeLines();
    // Stops the test before the indexing below if a line is missing. The load error comes first,
    // so packages are read before the sweep.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Error: Failed to load package \"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Uninstalling Workshop package \"Gone\"...");

    // With the Workshop folder gone there is no listing, and no sweep.
    fs::remove_all(workshop);
    EXPECT_TRUE(Steamworks::RefreshAddOns(false));
    // The package of Kept went with the folder, yet a missing folder is not taken to mean that
    // every package has gone.
    EXPECT_TRUE(Exists("game/AddOns/Kept/workshop.dat"));
}

// Names count only between the header line and the first line that starts with }. The list itself
// is deleted in each case, even when it names nothing.
TEST_F(WorkshopInstallTest, UninstallReadsTheListAsWritten)
{
    struct Case
    {
        const char* name;
        std::string list;
        // Those of the four files below that must go; the others must stay.
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {"header, quotes, blanks, an indented }",
         "junk\ninstalledfiles {\n\n\t\"Models/a.mdl\"\n  }\n}\nb.mdl\n",
         {"Models/a.mdl", "}"}},
        {"CR LF and CR", "installedfiles {\r\n a.mdl \r\"b.mdl\"\r\n}", {"a.mdl", "b.mdl"}},
        {"no header", "a.mdl\nb.mdl\n", {}},
        {"a } before the header", "}\ninstalledfiles {\na.mdl\n", {}},
        {"the first } ends it", "installedfiles {\na.mdl\nb.mdl\n}\n}\nModels/a.mdl\n", {"a.mdl", "b.mdl"}},
        {"another letter case", "installedfiles {\nmodels/A.MDL\nB.mdl\n}\n", {"Models/a.mdl", "b.mdl"}},
    };
    for (const Case& c : cases)
    {
        const std::vector<std::string> files = {"Models/a.mdl", "a.mdl", "b.mdl", "}"};
        AddOn("T", c.list, files);
        TakeLines();
        EXPECT_TRUE(Steamworks::UninstallPackage("AddOns/T")) << c.name;
        EXPECT_EQ(TakeLines(), std::vector<std::string>{"Uninstalling Workshop package \"T\"..."}) << c.name;
        EXPECT_FALSE(Exists("game/AddOns/T/workshop.dat")) << c.name;
        for (const std::string& file : files)
        {
            bool deleted = std::find(c.deleted.begin(), c.deleted.end(), file) != c.deleted.end();
            EXPECT_EQ(Exists("game/AddOns/T/" + file), !deleted) << c.name << ": " << file;
        }
        fs::remove_all(root.Path("game/AddOns/T"));
    }

    // The last listed file gone, the folder goes too; without a list nothing is deleted.
    AddOn("Only", "installedfiles {\n\"Only.mdl\"\n}\n", {"Only.mdl"});
    EXPECT_TRUE(Steamworks::UninstallPackage("AddOns/Only"));
    EXPECT_FALSE(Exists("game/AddOns/Only"));
    root.Write("game/AddOns/None/n.mdl", "n");
    EXPECT_FALSE(Steamworks::UninstallPackage("AddOns/None"));
    EXPECT_TRUE(Exists("game/AddOns/None/n.mdl"));
    EXPECT_TRUE(TakeCalls().empty()) << "uninstalling needs no Steam";

    // Names longer or deeper than any path are passed over, and the names after them still count.
    std::string deep;
    // 2000 levels make a path of 4000 characters, 40000 levels one of 80000, and the list adds a
    // single name of 70000. As last.mdl follows all three, it goes only if none of them stops the
    // reading.
    for (int level = 0; level < 2000; ++level)
        deep += "d/";
    std::string deeper;
    for (int level = 0; level < 40000; ++level)
        deeper += "d/";
    AddOn("Deep", "installedfiles {\n" + deep + "x\n" + deeper + "x\n" + std::string(70000, 'n') + "\nlast.mdl\n}\n",
          {"last.mdl"});
    EXPECT_TRUE(Steamworks::UninstallPackage("AddOns/Deep"));
    EXPECT_FALSE(Exists("game/AddOns/Deep"));

    // While the sandbox is on, nothing is deleted.
    AddOn("Held", "installedfiles {\nh.mdl\n}\n", {"h.mdl"});
    SandboxMode = true;
    // The result is kept until the flag is off again, so that the checks and later tests do not
    // run in the sandbox.
    bool uninstalled = Steamworks::UninstallPackage("AddOns/Held");
    SandboxMode = false;
    EXPECT_FALSE(uninstalled);
    EXPECT_TRUE(Exists("game/AddOns/Held/h.mdl"));
    EXPECT_TRUE(Exists("game/AddOns/Held/workshop.dat"));
}

// Hostile packages, titles and lists: nothing outside the folder they belong to changes.
TEST_F(WorkshopInstallTest, NothingIsWrittenOrDeletedOutsideTheFolder)
{
    ASSERT_TRUE(Steamworks::Initialize());
    const std::vector<std::string> hostile = {"../x", "a/../../x", "C:/x", "/etc/x", "\\x", "..\\x"};

    // Installs into the current directory, with an existing link in it.
    Link("game/out", "sentinel");
    ZipBuilder install;
    // A stray write such as "../x.mdl" would add a new file beside the sentinel "x", which the
    // snapshot would show as an extra name.
    for (const std::string& name : hostile)
        install.Add(name + ".mdl", "written");
    // From "game" the link's target is the sentinel folder, so writing through l.lnk or through
    // the existing link "out" would land there.
    install.AddLink("l.lnk", "../sentinel").Add("l.lnk/x.mdl", "written").Add("out/x.mdl", "written");
    Steamworks::WorkshopItems[300000001].path = Package("Asset_300000001_5_Bad.zip", install);
    std::map<std::string, std::string> before = Snapshot("game");
    std::map<std::string, std::string> sentinel = Snapshot();
    EXPECT_TRUE(Steamworks::InstallWorkshopItem(300000001, &Walk));
    EXPECT_EQ(Snapshot("game"), before);
    EXPECT_EQ(walked.size(), 8u) << "each refused entry is walked as a failed one";
    for (const std::string& line : TakeLines())
        EXPECT_EQ(line.rfind("Error: Failed to write file \"", 0), 0u) << line;
    // This package has the title Bad too and would otherwise take part in the refresh below.
    fs::remove(workshop + "/Asset_300000001_5_Bad.zip");

    // Refreshes into an add-on folder; with titles that are no folder names, and an add-on folder
    // that is a link.
    AddOn("Bad", "installedfiles {\n}\n");
    Link("game/AddOns/Bad/out", "sentinel");
    Package("Asset_300000002_5_Bad.zip", install);
    // The titles are empty, ".", "..", a path with backslashes, and Linked.
    for (const char* name : {"Asset_300000003_5_.zip", "Asset_300000004_5_..zip", "Asset_300000005_5_...zip",
                             "Asset_300000006_5_..\\..\\x.zip", "Asset_300000007_5_Linked.zip"})
        Package(name, ZipBuilder().Add("y.mdl", "written").Add("workshop.dat", "written"));
    // These lists make "AddOns/.", and "AddOns/.." look like installed add-ons, so only the title
    // itself can rule them out.
    for (const char* name : {"game/workshop.dat", "game/AddOns/workshop.dat"})
        root.Write(name, "installedfiles {\n}\n");
    // The sentinel folder holds a workshop.dat, so through this link it looks like an installed
    // add-on.
    Link("game/AddOns/Linked", "sentinel");
    before = Snapshot("game/AddOns/Bad");
    TakeLines();
    // Forced, so that file times cannot be the reason why nothing was written.
    EXPECT_TRUE(Steamworks::RefreshAddOns(true));
    EXPECT_EQ(Snapshot("game/AddOns/Bad"), before);

    // The sweep passes an add-on folder that is a link whose package has gone.
    fs::remove(workshop + "/Asset_300000007_5_Linked.zip");
    EXPECT_TRUE(Steamworks::RefreshAddOns(false));
    EXPECT_EQ(Snapshot("game/AddOns/Bad"), before);

    // Uninstalls of lists naming files outside the add-on folder.
    std::string list =
        "installedfiles {\n../x\n" + root.Path("sentinel/x") + "\n..\\x\nout/x\nout\n\\x\nC:/x\n}\n";
    AddOn("Bad", list);
    before = Snapshot("game/AddOns/Bad");
    EXPECT_TRUE(Steamworks::UninstallPackage("AddOns/Bad"));
    EXPECT_EQ(Snapshot("game/AddOns/Bad"), before);
    EXPECT_TRUE(Exists("game/AddOns/Bad/out")) << "a listed link stays";
    // Compared with the snapshot taken before the first install, so this covers the whole test.
    EXPECT_EQ(root.Read("sentinel/x"), sentinel["sentinel/x"]);
}

} // namespace

} // namespace Tandrevel
