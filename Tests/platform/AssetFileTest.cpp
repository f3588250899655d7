/*
 * Pins down how ReadAssetFile and ReadFile choose between an entry of a loaded zip package and a
 * loose file of the same path. The tests write loose files and a zip into the fixture's folder,
 * load the package and read the same absolute and relative paths through both calls. Where both
 * sources hold an absolute path, the asset read gives the entry and the plain read the disk file;
 * where only one holds it, both give that one. An entry that can't be read counts as absent.
 */
#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/Stream.h"

#include "CurrentFolder.h"
#include "PrintCapture.h"
#include "StreamText.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Tandrevel;

namespace
{

using PackagePtr = std::unique_ptr<Package, Object::Releaser>;

// Uses up the caller's reference: the name is copied out before Release, after which the stream
// may be gone.
std::string ClassOf(Stream* stream)
{
    std::string name = stream ? stream->GetClassName() : "<none>";
    if (stream)
        stream->Release();
    return name;
}

class AssetFileTest : public testing::Test
{
protected:
    CurrentFolder folder;

    std::string Abs(const std::string& name) { return folder.base + "/" + name; }
};

TEST_F(AssetFileTest, AssetsComeFromPackagesFilesFromDisk)
{
    folder.Write("Data/both.txt", "disk");
    folder.Write("Data/loose.txt", "loose");
    // The entry names differ in case from the disk names, so a hit also shows that the lookup
    // ignores case.
    ZipBuilder().Add("data/BOTH.txt", "package").Add("data/packed.txt", "packed").Write(folder.Path("p.zip"));
    PackagePtr package(Package::Load("p.zip"));
    ASSERT_TRUE(package);

    struct Case
    {
        std::string path;
        std::string asset; // what ReadAssetFile gives
        std::string file;  // what ReadFile gives
    };
    for (const Case& test : {
             Case{Abs("Data/both.txt"), "package", "disk"},
             Case{String::Upper(Abs("data/both.txt")), "package", "disk"},
             // A relative path never names an entry directly: it goes through ReadFile.
             Case{"Data/both.txt", "disk", "disk"},
             Case{"data/../Data/both.txt", "disk", "disk"},
             Case{Abs("data/packed.txt"), "packed", "packed"},
             Case{"data/packed.txt", "packed", "packed"},
             Case{Abs("data/loose.txt"), "loose", "loose"},
             Case{Abs("data/nowhere.txt"), "<none>", "<none>"},
             Case{"", "<none>", "<none>"},
         })
    {
        PrintCapture capture;
        EXPECT_EQ(TakeText(FileSystem::ReadAssetFile(test.path)), test.asset) << test.path;
        EXPECT_EQ(TakeText(FileSystem::ReadFile(test.path)), test.file) << test.path;
        EXPECT_TRUE(capture.lines.empty()) << test.path;
    }
    // An asset comes whole into memory, from an entry or a loose file; a plain file read streams
    // from disk.
    EXPECT_EQ(ClassOf(FileSystem::ReadAssetFile(Abs("data/both.txt"))), "BankStream");
    EXPECT_EQ(ClassOf(FileSystem::ReadAssetFile(Abs("data/loose.txt"))), "BankStream");
    EXPECT_EQ(ClassOf(FileSystem::ReadFile(Abs("data/both.txt"))), "Stream");

    package.reset();
    // With the package released, the path that both held falls back to disk and the packed one is
    // found nowhere.
    EXPECT_EQ(TakeText(FileSystem::ReadAssetFile(Abs("Data/both.txt"))), "disk");
    EXPECT_EQ(TakeText(FileSystem::ReadAssetFile(Abs("data/packed.txt"))), "<none>");
}

TEST_F(AssetFileTest, UnreadableEntriesFallBackToLooseFiles)
{
    const std::string damaged = "damaged entry text, long enough to find";
    ZipBuilder()
        .Add("damaged.txt", damaged, false)
        .Add("locked.txt", "locked entry", true, "right")
        .Write(folder.Path("p.zip"));
    CorruptText(folder.Path("p.zip"), "entry text");
    // The package itself must still load: a damaged entry or a wrong password fails only when that
    // entry is read.
    PackagePtr package(Package::Load("p.zip", "wrong"));
    ASSERT_TRUE(package);

    for (const std::string name : {"damaged.txt", "locked.txt"})
    {
        // Read before the loose file exists, so that the entry alone is shown to give no stream.
        EXPECT_EQ(TakeText(FileSystem::ReadAssetFile(Abs(name))), "<none>") << name;
        folder.Write(name, "loose " + name);
        EXPECT_EQ(TakeText(FileSystem::ReadAssetFile(Abs(name))), "loose " + name);
    }
}

} // namespace
