/*
 * Checks FileSystem's functions, and FileFactory's own sandbox checks, on a real disk, comparing
 * results with what std::filesystem and the temporary folder's own reads show. Tests that only
 * compare path text run without a fixture; the others start in a fresh folder made the current
 * directory, so relative paths land there. The current directory, SandboxMode and environment
 * variables are shared by the whole process, so the helpers put them back after use. Many tests
 * are tables run from top to bottom, and in some of them, such as the renames, a row depends on
 * the ones before it.
 */
#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/FileFactory.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include "PrintCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

using StreamPtr = std::unique_ptr<Stream, Object::Releaser>;

using Names = std::vector<std::string>;

// Works inside a fresh temporary folder that is also the current directory.
class FileSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old directory must be read before it is changed, since TearDown returns to it. The
        // new one is read back into base rather than taken from the folder, so expected paths use
        // the spelling that FileSystem itself reports.
        previous = FileSystem::GetDir();
        ASSERT_TRUE(FileSystem::SetDir(folder.Path()));
        base = FileSystem::GetDir();
        SandboxMode = false;
    }
    void TearDown() override
    {
        // Runs even when an assertion in the test failed, so a test may switch SandboxMode on and
        // leave it on. The directory is left here, before the fixture's members, and with them the
        // folder, are destroyed.
        SandboxMode = false;
        FileSystem::SetDir(previous);
    }

    std::string Read(const std::string& path)
    {
        StreamPtr stream(FileSystem::ReadFile(path));
        if (!stream)
            return "<none>";
        std::string bytes(size_t(stream->GetSize()), '\0');
        stream->Read(bytes.data(), stream->GetSize());
        return bytes;
    }
    Names List(const std::string& path)
    {
        std::unique_ptr<Names> names = FileSystem::LoadDir(path);
        return names ? *names : Names{"<none>"};
    }
    // Every path under the folder with what it holds: contents, "<dir>" or a link's target.
    std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> tree;
        // The iterator does not descend into links to folders by default, so a link that points
        // back up the tree can't make this loop endless.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
        {
            // Names keep their leading slash, as in "/dir/inner.txt", and substr(1) drops it again
            // to read the file. Permissions are part of the value, printed in decimal: a file
            // holding "data" with mode 0644 gives "data mode 420", so a changed mode shows up in a
            // comparison too.
            std::string name = entry.path().string().substr(folder.Path().size());
            // Links are tested first because is_directory follows them and would record a link to
            // a folder as "<dir>".
            if (entry.is_symlink())
                tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
            else if (entry.is_directory())
                tree[name] = "<dir>";
            else
                tree[name] = folder.Read(name.substr(1)) + " mode " +
                             std::to_string(int(entry.status().permissions()));
        }
        return tree;
    }

    TempFolder folder;
    std::string previous;
    std::string base;
};

// Sets an environment variable for the life of the object.
class Environment
{
public:
    // A null value unsets the variable. Only the pointer to the name is kept, so the name must
    // outlive the object; the callers pass literals.
    Environment(const char* name, const char* value) : name(name)
    {
        // The old value is copied at once because the setenv below may invalidate the pointer that
        // getenv returned. The flag tells a variable that was unset from one that was set to an
        // empty string, so the destructor can restore either state.
        if (const char* old = std::getenv(name))
            saved = old, had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment()
    {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::string saved;
    bool had = false;
};

} // namespace

TEST(FileSystemPaths, FixPath)
{
    // Backslashes become slashes, runs of slashes shrink to one and a trailing slash goes, except
    // when it is the whole path. Dot components stay: "/a/./b/../" only loses its last slash.
    const std::pair<const char*, const char*> cases[] = {
        {"a\\b\\", "a/b"}, {"a//b///c", "a/b/c"}, {"/", "/"},           {"", ""},
        {"//", "/"},       {"a/", "a"},           {"\\\\x\\y", "/x/y"}, {"/a/./b/../", "/a/./b/.."},
    };
    for (const auto& [path, fixed] : cases)
        EXPECT_EQ(FileSystem::FixPath(path), fixed) << path;
}

// Dropping "." components keeps every ".." as written and says whether one climbs above the start.
TEST(FileSystemPaths, DropDotComponents)
{
    struct Case
    {
        const char* path;
        const char* dropped;
        bool climbs;
    };
    // Climbing is a matter of depth at any point, not at the end: "a/../../x" goes 1, 0, -1 and
    // climbs, while "a/../x" goes 1, 0, 1 and does not. Only whole components count, so "a..b",
    // ".hidden" and "..." are ordinary names.
    const Case cases[] = {
        {"..", "..", true},
        {"../x", "../x", true},
        {"a/../../x", "a/../../x", true},
        {"a/../x", "a/../x", false},
        {"a/./b", "a/b", false},
        {"./a", "a", false},
        {".", "", false},
        {"a//b", "a/b", false},
        {"a/b/", "a/b", false},
        {"a/b//", "a/b", false},
        {"a\\.\\b", "a/b", false},
        {"..\\x", "../x", true},
        {"a..b/x", "a..b/x", false},
        {".hidden/x", ".hidden/x", false},
        {"a/.../b", "a/.../b", false},
        {"/a/./b", "/a/b", false},
        {"/..", "/..", true},
        {"", "", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FileSystem::DropDotComponents(c.path), c.dropped) << c.path;
        EXPECT_EQ(FileSystem::ClimbsAbove(c.path), c.climbs) << c.path;
    }
}

TEST_F(FileSystemTest, RealPathResolvesAgainstTheCurrentDirectory)
{
    // An empty result means that the path climbs above the root: "/a/b/../../.." goes from depth 2
    // to 1, 0 and then -1. An empty path, by contrast, names the current directory. A trailing
    // slash is dropped, but the root keeps its own.
    const std::pair<std::string, std::string> cases[] = {
        {"x/../y/./z", base + "/y/z"},
        {"./a", base + "/a"},
        {"/a/b/..", "/a"},
        {"/A/b/../C", "/A/C"}, // letter case is kept
        {"/..", ""},
        {"/a/../..", ""},
        {"", base},
        {".", base},
        {"/x", "/x"},
        {"/", "/"},
        {"//a//b/", "/a/b"},
        {"a\\b", base + "/a/b"},
        {"/a/b/../../..", ""},
    };
    for (const auto& [path, real] : cases)
        EXPECT_EQ(FileSystem::RealPath(path), real) << path;

    // The root is the one current directory that ends in a slash, so joining a name to it is a
    // case of its own.
    ASSERT_TRUE(FileSystem::SetDir("/"));
    EXPECT_EQ(FileSystem::GetDir(), "/");
    EXPECT_EQ(FileSystem::RealPath("a"), "/a"); // joining never doubles the slash
    EXPECT_EQ(FileSystem::RealPath("."), "/");
    EXPECT_EQ(FileSystem::RealPath(".."), "");
}

TEST_F(FileSystemTest, CurrentDirectory)
{
    EXPECT_EQ(base, folder.Path());
    folder.Write("sub/file", "");
    EXPECT_TRUE(FileSystem::SetDir("sub/"));
    EXPECT_EQ(FileSystem::GetDir(), base + "/sub");
    // A failed change must leave the current directory as it was, which the check of GetDir after
    // these two calls confirms.
    EXPECT_FALSE(FileSystem::SetDir("missing"));
    EXPECT_FALSE(FileSystem::SetDir(""));
    EXPECT_EQ(FileSystem::GetDir(), base + "/sub");
    SandboxMode = true; // changing the directory changes nothing on disk
    EXPECT_TRUE(FileSystem::SetDir(".."));
    EXPECT_EQ(FileSystem::GetDir(), base);
}

TEST(FileSystemPaths, TakingPathsApart)
{
    struct Case
    {
        // The functions share one signature, so a single table can drive them; the name is carried
        // along only for the failure message.
        std::string (*function)(const std::string&);
        const char* name;
        const char* path;
        const char* result;
    };
    // ExtractExt takes what follows the last dot of the whole path, even when that dot is in a
    // folder's name: "dir.v2/file" gives "v2/file". StripExt and StripAll look for the dot in the
    // last component only, so they leave that name whole. StripAll removes one extension:
    // "y.tar.gz" becomes "y.tar".
    const Case cases[] = {
        {FileSystem::ExtractDir, "ExtractDir", "file.txt", ""},
        {FileSystem::ExtractDir, "ExtractDir", "/a/b.txt", "/a"},
        {FileSystem::ExtractDir, "ExtractDir", "/b.txt", "/"},
        {FileSystem::ExtractDir, "ExtractDir", "a\\b\\c.txt", "a/b"},
        {FileSystem::ExtractDir, "ExtractDir", "a//b/", "a"},
        {FileSystem::ExtractExt, "ExtractExt", "file", ""},
        {FileSystem::ExtractExt, "ExtractExt", "a.tar.gz", "gz"},
        {FileSystem::ExtractExt, "ExtractExt", "dir.v2/file", "v2/file"},
        {FileSystem::StripDir, "StripDir", "a\\b.c", "b.c"},
        {FileSystem::StripDir, "StripDir", "/x/y", "y"},
        {FileSystem::StripDir, "StripDir", "plain", "plain"},
        {FileSystem::StripExt, "StripExt", "a.b\\c", "a.b\\c"},
        {FileSystem::StripExt, "StripExt", "dir.v2/file", "dir.v2/file"},
        {FileSystem::StripExt, "StripExt", "/x/y.tar.gz", "/x/y.tar"},
        {FileSystem::StripExt, "StripExt", "noext", "noext"},
        {FileSystem::StripAll, "StripAll", "/x/y.tar.gz", "y.tar"},
        {FileSystem::StripAll, "StripAll", "bin\\game.debug", "game"},
        {FileSystem::StripAll, "StripAll", "dir.v2/file", "file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.function(c.path), c.result) << c.name << " " << c.path;
    // HasExtension answers as ExtractExt does, reading only the path's end.
    const std::pair<const char*, bool> phy[] = {{"a.phy", true},         {"A.PHY", true},  {".phy", true},
                                                {"phy", false},          {"a.ph", false},  {"a.phy.x", false},
                                                {"dir.phy/file", false}, {"a..phy", true}, {"", false}};
    for (const auto& [path, has] : phy)
    {
        EXPECT_EQ(FileSystem::HasExtension(path, "phy"), has) << path;
        // Holds the two functions to the same answer on each path, so a change to one that the
        // other lacks fails here. The extension is lowered first because HasExtension ignores
        // case. "dir.phy/file" is false in both, its extension being "phy/file".
        EXPECT_EQ(String::Lower(FileSystem::ExtractExt(path)) == "phy", has) << path;
    }
}

TEST_F(FileSystemTest, CasedPathRestoresTheCaseOnDisk)
{
    // Two names that differ only in case need a file system that tells case apart. With "Tree.mdl"
    // and "tree.mdl" both there, "TREE.MDL" matches neither exactly and takes "Tree.mdl", as "T"
    // sorts before "t".
    folder.Write("Models/Tree.mdl", "T");
    folder.Write("Models/tree.mdl", "t");
    folder.Write("Models/Rock.mdl", "R");
    // The result keeps the shape of the path given: "." and ".." stay where they were, and an
    // absolute path stays absolute. If a component can't be found, the whole result is empty
    // rather than cased in part.
    const std::pair<std::string, std::string> cases[] = {
        {"models/ROCK.mdl", "Models/Rock.mdl"},
        {"Models/tree.mdl", "Models/tree.mdl"}, // the exact spelling wins
        {"models/TREE.MDL", "Models/Tree.mdl"}, // else the first variant in listing order
        {"models\\rock.MDL", "Models/Rock.mdl"},
        {base + "/MODELS/rock.mdl", base + "/Models/Rock.mdl"},
        {"models/missing.mdl", ""},
        {"missing/rock.mdl", ""},
        {"./models/rock.mdl", "./Models/Rock.mdl"},
        {"models/../MODELS/./rock.mdl", "Models/../Models/./Rock.mdl"},
        {"models/../../missing", ""},
        {"", ""},
        {"/", "/"},
    };
    for (const auto& [path, cased] : cases)
        EXPECT_EQ(FileSystem::CasedPath(path), cased) << path;
    EXPECT_EQ(FileSystem::FindCasedName("MODELS", "ROCK.MDL", false), "Rock.mdl");
    EXPECT_EQ(FileSystem::FindCasedName(base, "models", true), "Models");
    EXPECT_EQ(FileSystem::FindCasedName("nowhere", "x", false), "");
    // ".." comes back as it is even though the folder does not exist, whereas the ordinary name
    // above gives an empty string.
    EXPECT_EQ(FileSystem::FindCasedName("nowhere", "..", false), "..");
}

// A path of a million components is cased in one pass: each component joined the path so far
// into a new string and made the folder to list from the whole path again.
TEST_F(FileSystemTest, CasedPathOfManyComponents)
{
    folder.Write("Models/Rock.mdl", "R");
    std::string dots, cased;
    // This makes a prefix of two million characters. Nothing here measures time: work that grew
    // with the square of the length would show as a test that hardly ends.
    for (int32_t i = 0; i < 1000000; ++i)
        dots += "./";
    EXPECT_EQ(FileSystem::CasedPath(dots + "models/rock.mdl"), dots + "Models/Rock.mdl");
    std::string climbs;
    for (int32_t i = 0; i < 100000; ++i)
    {
        // Unlike ".", each "models" has to be matched to a name on disk, and ".." then returns to
        // the start, so the lookup is repeated 100,000 times along a path of a million characters.
        climbs += "models/../";
        cased += "Models/../";
    }
    EXPECT_EQ(FileSystem::CasedPath(climbs + "models/rock.mdl"), cased + "Models/Rock.mdl");
}

TEST_F(FileSystemTest, PerUserFolders)
{
    std::string home = folder.Path("home");
    // Stays in force for the whole test, while the XDG_DATA_HOME objects below live only in their
    // own blocks and restore the variable at the end of each.
    Environment sethome("HOME", home.c_str());
    {
        // A home that is not there is not made: the user has no folder to write to.
        Environment xdg("XDG_DATA_HOME", nullptr);
        PrintCapture capture;
        EXPECT_EQ(FileSystem::GetAppDataPath(), "");
        EXPECT_EQ(FileSystem::GetDocumentsPath(), "");
        EXPECT_FALSE(std::filesystem::exists(home));
    }
    std::filesystem::create_directory(home);
    {
        std::string data = folder.Path("xdg/data");
        Environment xdg("XDG_DATA_HOME", data.c_str());
        EXPECT_EQ(FileSystem::GetAppDataPath(), data);
        EXPECT_TRUE(std::filesystem::is_directory(data)); // made with its parents
    }
    // A relative path, an empty value and an unset variable all fall back to the folder under
    // HOME. The cast is needed because a bare nullptr would have a different type from the
    // strings, and the list's element type could not be deduced.
    for (const char* ignored : {"relative/data", "", static_cast<const char*>(nullptr)})
    {
        Environment xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(FileSystem::GetAppDataPath(), home + "/.local/share");
    }
    EXPECT_TRUE(std::filesystem::is_directory(home + "/.local/share"));

    // The answer moves on as better sources appear: first the home itself, then "Documents" once
    // it exists, then the entry in user-dirs.dirs. That entry wins although the test never makes
    // "Papers"; "$HOME" in it is expanded, and the trailing slash of "/srv/documents/" is dropped.
    EXPECT_EQ(FileSystem::GetDocumentsPath(), home);
    std::filesystem::create_directory(home + "/Documents");
    EXPECT_EQ(FileSystem::GetDocumentsPath(), home + "/Documents");
    folder.Write("home/.config/user-dirs.dirs",
                 "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                 "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(FileSystem::GetDocumentsPath(), home + "/Papers");
    folder.Write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/documents/\"\n");
    EXPECT_EQ(FileSystem::GetDocumentsPath(), "/srv/documents");
}

TEST_F(FileSystemTest, StreamsFromFiles)
{
    StreamPtr out(FileSystem::WriteFile("out.bin"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->mode, 2);
    out->WriteLine("hello");
    out->WriteInt(42);
    // The stream is released before the file is opened again, so that the bytes it may still
    // buffer are on disk when the size is checked.
    out.reset();

    StreamPtr in(FileSystem::ReadFile("out.bin"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->mode, 1);
    // The 11 bytes are 5 for "hello", 2 for the "\r\n" that WriteLine adds and 4 for the integer.
    // ReadLine takes the line end off again.
    EXPECT_EQ(in->GetSize(), 11);
    EXPECT_EQ(in->ReadLine(), "hello");
    EXPECT_EQ(in->ReadInt(), 42);
    EXPECT_TRUE(in->EOF());
    in.reset();

    StreamPtr both(FileSystem::OpenFile("out.bin"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->mode, 3);
    EXPECT_EQ(both->GetSize(), 11);
    // OpenFile keeps the contents and starts at the first byte, so "J" replaces the "h" and the
    // size stays 11.
    both->Write("J", 1);
    both.reset();
    // The integer 42 is stored low byte first, as "*" and three zeros. The explicit length is
    // needed because a string built from the literal alone would stop at the first zero byte.
    EXPECT_EQ(FileSystem::LoadText("out.bin"), std::string("Jello\r\n*\0\0\0", 11));

    EXPECT_EQ(FileSystem::ReadFile(""), nullptr);
    EXPECT_EQ(FileSystem::ReadFile("."), nullptr); // a folder
    EXPECT_EQ(FileSystem::ReadFile("missing"), nullptr);
    EXPECT_EQ(FileSystem::ReadFile("/.."), nullptr);
    EXPECT_EQ(FileSystem::OpenFile("missing"), nullptr);
    EXPECT_EQ(FileSystem::LoadText("missing"), "");

    PrintCapture capture;
    // WriteFile does not make missing parent folders: it returns null and prints one line.
    EXPECT_EQ(FileSystem::WriteFile("nofolder/out.bin"), nullptr);
    EXPECT_EQ(capture.lines, Names{"fwrite error 2"});
}

TEST_F(FileSystemTest, EveryOperationFindsNamesInAnyCase)
{
    folder.Write("Saves/Slot1.sav", "one");
    folder.Write("Data/readme.TXT", "readme");

    EXPECT_EQ(Read("saves/SLOT1.SAV"), "one");
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // it is listed and read below.
    StreamPtr(FileSystem::WriteFile("SAVES/new.txt"))->WriteString("n");
    EXPECT_EQ(List("."), (Names{"Data", "Saves"})); // no second "saves" beside "Saves"
    // WriteString writes a terminating zero after the text, so one letter makes two bytes.
    EXPECT_EQ(folder.Read("Saves/new.txt"), std::string("n\0", 2));
    EXPECT_EQ(FileSystem::GetFileType("DATA"), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileType("data/README.txt"), FileSystem::File);
    EXPECT_EQ(FileSystem::GetFileSize("data/README.txt"), 6);
    EXPECT_GT(FileSystem::GetFileTime("data/README.txt"), 0);
    EXPECT_TRUE(FileSystem::SetFileMode("data/README.txt", 0600));
    // The mask leaves only the permission bits, as the mode also holds the file type, which the
    // next check reads.
    EXPECT_EQ(FileSystem::GetFileMode("DATA/readme.txt") & 07777, 0600);
    EXPECT_TRUE(S_ISREG(FileSystem::GetFileMode("DATA/readme.txt")));
    EXPECT_TRUE(FileSystem::CreateFile("SAVES/Created.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("Saves/Created.txt")));
    EXPECT_TRUE(FileSystem::DeleteFile("saves/created.TXT"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("Saves/Created.txt")));
    EXPECT_TRUE(FileSystem::CopyFile("saves/slot1.sav", "SAVES/Copy.sav"));
    EXPECT_EQ(folder.Read("Saves/Copy.sav"), "one");
    // Refused because "Saves" already exists in another case; making it would leave two folders
    // that a lookup ignoring case could not tell apart.
    EXPECT_FALSE(FileSystem::CreateDir("saves"));
    EXPECT_TRUE(FileSystem::CreateDir("SAVES/Sub/Deeper", true));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("Saves/Sub/Deeper")));
    // In the destination, the existing folder "Sub" is found under its spelling on disk, while the
    // new last name is used as written.
    EXPECT_TRUE(FileSystem::RenameFile("saves/copy.SAV", "saves/sub/Moved.sav"));
    EXPECT_EQ(folder.Read("Saves/Sub/Moved.sav"), "one");
    EXPECT_TRUE(FileSystem::DeleteDir("SAVES/SUB", true));
    EXPECT_EQ(List("saves"), (Names{"new.txt", "Slot1.sav"}));
    EXPECT_EQ(FileSystem::OpenFile("SAVES/slot1.SAV")->Release(), 0);

    // An exact spelling wins; among case variants the first in listing order.
    folder.Write("Saves/slot1.sav", "two");
    // With both spellings on disk, "SLOT1.sav" matches neither exactly and falls to "Slot1.sav",
    // which sorts first, hence "one".
    EXPECT_EQ(Read("Saves/slot1.sav"), "two");
    EXPECT_EQ(Read("Saves/Slot1.sav"), "one");
    EXPECT_EQ(Read("saves/SLOT1.sav"), "one");
}

TEST_F(FileSystemTest, ChangesMadeBehindTheCacheAreSeen)
{
    folder.Write("Saves/a.txt", "a");
    EXPECT_EQ(Read("SAVES/A.TXT"), "a"); // the folders are listed and kept now

    // Renamed and added behind the engine's back, within the same moment.
    std::filesystem::rename(folder.Path("Saves"), folder.Path("saves"));
    folder.Write("saves/Fresh.txt", "f");
    // The first read may have stored "Saves" as the folder's spelling. If that were reused without
    // checking the disk, this path would now lead nowhere.
    EXPECT_EQ(Read("SAVES/A.TXT"), "a");
    EXPECT_EQ(Read("Saves/fresh.TXT"), "f");
    EXPECT_FALSE(FileSystem::CreateDir("Saves"));
    EXPECT_EQ(List("."), Names{"saves"});

    std::filesystem::remove(folder.Path("saves/Fresh.txt"));
    EXPECT_EQ(Read("Saves/fresh.TXT"), "<none>");
    // With "Fresh.txt" gone there is no variant to match, so the file is made as "FRESH.txt". A
    // stale listing would bring the old spelling back.
    StreamPtr(FileSystem::WriteFile("Saves/FRESH.txt")).reset(); // a new file keeps the name given
    EXPECT_EQ(List("saves"), (Names{"a.txt", "FRESH.txt"}));
}

// A file rewritten within the same second, with as many bytes and its times set back as they were,
// is read afresh: nothing is kept by modification time.
TEST_F(FileSystemTest, AFileRewrittenWithinTheSameSecondIsReadAfresh)
{
    folder.Write("Saves/Slot.sav", "one");
    EXPECT_EQ(Read("SAVES/SLOT.SAV"), "one");
    // Both ways of reading are used once before the rewrite, so anything they might keep is in
    // place when the bytes change.
    StreamPtr(FileSystem::ReadAssetFile("saves/slot.sav")).reset();
    struct stat before;
    ASSERT_EQ(stat(folder.Path("Saves/Slot.sav").c_str(), &before), 0);
    folder.Write("Saves/Slot.sav", "two");
    // Size, access time and modification time now match the old file to the nanosecond, as far as
    // the file system stores them, leaving only the bytes to show the difference. The new text
    // must therefore stay as long as the old one.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.Path("Saves/Slot.sav").c_str(), times, 0), 0);
    EXPECT_EQ(Read("SAVES/SLOT.SAV"), "two");
    StreamPtr asset(FileSystem::ReadAssetFile("saves/slot.sav"));
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->ReadLine(), "two");
}

TEST_F(FileSystemTest, ListingsAreSortedIgnoringCaseThenByBytes)
{
    for (const char* name : {"b", "A", "a", "C", "_x", "B", "ab", "Aa", "1"})
        folder.Write(std::string("list/") + name, "");
    std::filesystem::create_directory(folder.Path("list/sub"));
    // The place of "_x" shows which way case is folded: "_" is 95, after "S" (83) but before "s"
    // (115), so letters are compared as capitals. Names equal apart from case then go by bytes,
    // "A" (65) before "a" (97).
    EXPECT_EQ(List("list"), (Names{"1", "A", "a", "Aa", "ab", "B", "b", "C", "sub", "_x"}));

    Names names{"kept"};
    // ListDir adds to the caller's list instead of replacing it, and leaves it untouched on
    // failure. "kept" makes both visible.
    EXPECT_TRUE(FileSystem::ListDir("LIST/sub", names));
    EXPECT_EQ(names, Names{"kept"}); // empty folder, list not cleared
    EXPECT_FALSE(FileSystem::ListDir("missing", names));
    EXPECT_EQ(names, Names{"kept"});
    EXPECT_EQ(FileSystem::LoadDir("missing"), nullptr);
    EXPECT_EQ(FileSystem::LoadDir("list/A"), nullptr); // a file
}

TEST_F(FileSystemTest, RenamesNeverReplace)
{
    folder.Write("a.txt", "a");
    folder.Write("b.txt", "b");
    folder.Write("Dir1/x", "x");
    folder.Write("Dir2/y", "y");
    struct Case
    {
        bool (*rename)(const std::string&, const std::string&);
        const char* from;
        const char* to;
        bool renamed;
    };
    // The rows run in order on the same files: "a.txt" must become "A.TXT" before it can become
    // "c.txt", and "Dir1" passes through "DIR1" to "Dir3". Moving or removing a row changes what
    // later rows find.
    const Case cases[] = {
        {FileSystem::RenameFile, "a.txt", "b.txt", false},
        {FileSystem::RenameFile, "a.txt", "B.TXT", false}, // b.txt under another case
        {FileSystem::RenameDir, "Dir1", "dir2", false},
        {FileSystem::RenameFile, "missing", "c.txt", false},
        {FileSystem::RenameFile, "a.txt", "a.txt", true}, // onto itself
        {FileSystem::RenameFile, "a.txt", "A.TXT", true}, // only the case changes
        {FileSystem::RenameFile, "A.TXT", "c.txt", true},
        {FileSystem::RenameDir, "dir1", "DIR1", true},
        {FileSystem::RenameDir, "DIR1", "Dir3", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rename(c.from, c.to), c.renamed) << c.from << " -> " << c.to;
    EXPECT_EQ(List("."), (Names{"b.txt", "c.txt", "Dir2", "Dir3"}));
    EXPECT_EQ(folder.Read("b.txt"), "b");
    EXPECT_EQ(folder.Read("c.txt"), "a");
    EXPECT_EQ(folder.Read("Dir3/x"), "x");
}

TEST_F(FileSystemTest, CopyFile)
{
    std::string big(3000, '\0');
    // The pattern runs through all 256 byte values before it repeats, since 7 and 256 share no
    // factor. It includes zeros, so a copy that treated the data as text would be caught.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    folder.Write("big.bin", big);
    folder.Write("empty", "");
    EXPECT_TRUE(FileSystem::CopyFile("big.bin", "big2.bin"));
    EXPECT_EQ(folder.Read("big2.bin"), big);
    EXPECT_TRUE(FileSystem::CopyFile("empty", "big2.bin")); // replaces
    EXPECT_EQ(folder.Read("big2.bin"), "");

    PrintCapture capture;
    EXPECT_FALSE(FileSystem::CopyFile("missing", "x"));
    EXPECT_FALSE(FileSystem::CopyFile("big.bin", "nofolder//x"));
    // The refused write leaves two lines, one from opening the file and one from the copy, and the
    // path is shown tidied, with one slash instead of two.
    EXPECT_EQ(capture.lines, (Names{"Error: Failed to read file \"missing\".", "fwrite error 2",
                                    "Error: Failed to write file \"nofolder/x\"."}));
    // "/dev/full" can be opened but fails writes for lack of space. Small data may sit in a
    // buffer, so the failure may not appear until the flush, and the copy must still report it.
    EXPECT_FALSE(FileSystem::CopyFile("big.bin", "/dev/full"));
    EXPECT_EQ(capture.lines.back(), "Error: Failed to write file \"/dev/full\".");
}

TEST_F(FileSystemTest, CopyingAFileOntoItselfWritesNothing)
{
    folder.Write("sub/a.txt", "keep me");
    ASSERT_EQ(symlink("a.txt", folder.Path("sub/link").c_str()), 0);
    ASSERT_EQ(link(folder.Path("sub/a.txt").c_str(), folder.Path("sub/hard").c_str()), 0);
    // Opening the destination for writing would empty the source before it is read. Comparing
    // paths as text is not enough to prevent this: "sub/link" reaches the same file through a
    // symbolic link, and "sub/hard" is a second name for it.
    const char* destinations[] = {"sub/a.txt", "./sub/a.txt", "sub/../sub/a.txt",
                                  "SUB/A.TXT", "sub/link",    "sub/hard"};
    for (const char* destination : destinations)
    {
        EXPECT_TRUE(FileSystem::CopyFile("sub/a.txt", destination)) << destination;
        EXPECT_EQ(folder.Read("sub/a.txt"), "keep me") << destination;
    }
    EXPECT_TRUE(FileSystem::CopyFile("sub/link", "sub/A.txt"));
    EXPECT_EQ(folder.Read("sub/a.txt"), "keep me");
}

TEST_F(FileSystemTest, CreateAndDeleteFolders)
{
    EXPECT_TRUE(FileSystem::CreateDir("one"));
    EXPECT_FALSE(FileSystem::CreateDir("one"));
    // With true as the second argument an existing folder counts as success and missing parents
    // are made; without it both cases fail.
    EXPECT_TRUE(FileSystem::CreateDir("one", true));
    EXPECT_FALSE(FileSystem::CreateDir("two/three"));
    EXPECT_TRUE(FileSystem::CreateDir("two/three/four", true));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("two/three/four")));
    folder.Write("file", "");
    EXPECT_FALSE(FileSystem::CreateDir("file/sub", true));

    folder.Write("tree/a", "a");
    folder.Write("tree/sub/b", "b");
    EXPECT_FALSE(FileSystem::DeleteDir("tree"));
    EXPECT_FALSE(FileSystem::DeleteFile("two/three/four")); // a folder is not a file
    // Only the last folder is removed, and without the flag it has to be empty, which is why
    // "tree" was refused above.
    EXPECT_TRUE(FileSystem::DeleteDir("two/three/four"));
    EXPECT_TRUE(FileSystem::DeleteDir("tree", true));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("tree")));
    EXPECT_FALSE(FileSystem::DeleteDir("missing", true));
    EXPECT_FALSE(FileSystem::DeleteFile("missing"));
}

TEST_F(FileSystemTest, RecursiveDeleteRemovesLinksWithoutFollowingThem)
{
    folder.Write("outside/precious", "p");
    folder.Write("tree/file", "f");
    std::filesystem::create_directory_symlink(folder.Path("outside"), folder.Path("tree/folderlink"));
    std::filesystem::create_symlink(folder.Path("outside/precious"), folder.Path("tree/filelink"));
    // A link with no target looks absent to a check that follows links. A delete relying on such a
    // check would skip it and then fail to remove the folder that still holds it.
    std::filesystem::create_symlink(folder.Path("nowhere"), folder.Path("tree/dangling"));
    std::filesystem::create_directory_symlink(folder.Path("outside"), folder.Path("toplink"));

    // A link given as the folder itself is refused, even with the recursive flag, so neither the
    // link's target nor its contents are touched.
    EXPECT_FALSE(FileSystem::DeleteDir("toplink", true));
    EXPECT_TRUE(FileSystem::DeleteDir("tree", true));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("tree")));
    EXPECT_EQ(folder.Read("outside/precious"), "p");
}

TEST_F(FileSystemTest, CopyDir)
{
    folder.Write("src/a.txt", "a");
    folder.Write("src/sub/b.txt", "b");
    folder.Write("src/sub/deeper/c.txt", "c");
    folder.Write("elsewhere/secret", "s");
    std::filesystem::create_directory_symlink(folder.Path("elsewhere"), folder.Path("src/folderlink"));
    // The link leads back to the folder being copied, so a copy that followed it would never end.
    std::filesystem::create_directory_symlink(folder.Path("src"), folder.Path("src/sub/loop"));

    EXPECT_TRUE(FileSystem::CopyDir("src", "copy/of/src"));
    EXPECT_EQ(folder.Read("copy/of/src/a.txt"), "a");
    EXPECT_EQ(folder.Read("copy/of/src/sub/b.txt"), "b");
    EXPECT_EQ(folder.Read("copy/of/src/sub/deeper/c.txt"), "c");
    EXPECT_EQ(List("copy/of/src"), (Names{"a.txt", "sub"})); // links to folders are left out
    EXPECT_EQ(List("copy/of/src/sub"), (Names{"b.txt", "deeper"}));

    folder.Write("merge/old", "o");
    // Copying into an existing folder merges: "old" survives beside the new entries, and the
    // "loop" link in the source is left out again.
    EXPECT_TRUE(FileSystem::CopyDir("SRC/sub", "merge"));
    EXPECT_EQ(List("merge"), (Names{"b.txt", "deeper", "old"}));

    auto before = Snapshot();
    PrintCapture capture;
    // A copy into its own source would keep finding what it had just written. "src/sub/loop/x"
    // lies inside only through the link, and "src/./sub/../inner" only once its dots are resolved.
    // Each refusal prints one line, hence the four counted below.
    for (const char* inside : {"src/inner", "SRC/sub/new", "src/sub/loop/x", "src/./sub/../inner"})
        EXPECT_FALSE(FileSystem::CopyDir("src", inside)) << inside;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(capture.lines.size(), 4u);
    EXPECT_FALSE(FileSystem::CopyDir("missing", "copy2"));
}

TEST_F(FileSystemTest, SandboxRefusesEveryChange)
{
    folder.Write("file.txt", "data");
    folder.Write("dir/inner.txt", "inner");
    // Taken before the switch is set. As it records contents, link targets and permissions, it
    // also catches an emptied file or a changed mode, not just names that come or go.
    auto before = Snapshot();
    SandboxMode = true;
    PrintCapture capture;

    EXPECT_EQ(FileSystem::WriteFile("file.txt"), nullptr);
    EXPECT_EQ(FileSystem::WriteFile("new.txt"), nullptr);
    EXPECT_EQ(FileSystem::OpenFile("file.txt"), nullptr);
    EXPECT_FALSE(FileSystem::CreateFile("new.txt"));
    EXPECT_FALSE(FileSystem::CreateFile("file.txt"));
    EXPECT_FALSE(FileSystem::DeleteFile("file.txt"));
    EXPECT_FALSE(FileSystem::CopyFile("file.txt", "copy.txt"));
    EXPECT_FALSE(FileSystem::RenameFile("file.txt", "renamed.txt"));
    EXPECT_FALSE(FileSystem::CreateDir("newdir"));
    EXPECT_FALSE(FileSystem::CreateDir("newdir/deeper", true));
    EXPECT_FALSE(FileSystem::DeleteDir("dir", true));
    EXPECT_FALSE(FileSystem::RenameDir("dir", "dir2"));
    EXPECT_FALSE(FileSystem::CopyDir("dir", "dir3"));
    EXPECT_FALSE(FileSystem::SetFileMode("file.txt", 0));

    // The disk back end refuses by itself too.
    FileFactory disk;
    // Calls FileFactory directly, so these refusals can't come from a check made in FileSystem.
    EXPECT_EQ(disk.WriteFile(folder.Path("new.txt")), nullptr);
    EXPECT_EQ(disk.OpenFile(folder.Path("file.txt")), nullptr);
    EXPECT_FALSE(disk.CreateFile(folder.Path("new.txt")));
    EXPECT_FALSE(disk.DeleteFile(folder.Path("file.txt")));
    EXPECT_FALSE(disk.CopyFile(folder.Path("file.txt"), folder.Path("copy.txt")));
    EXPECT_FALSE(disk.RenameFile(folder.Path("file.txt"), folder.Path("x")));
    EXPECT_FALSE(disk.RenameDir(folder.Path("dir"), folder.Path("x")));
    EXPECT_FALSE(disk.CreateDir(folder.Path("newdir")));
    EXPECT_FALSE(disk.DeleteDir(folder.Path("dir"), true));
    EXPECT_FALSE(disk.SetFileMode(folder.Path("file.txt"), 0));

    EXPECT_EQ(Snapshot(), before);
    // Refusals in sandbox mode are silent: callers learn of them only from the null or false
    // result.
    EXPECT_TRUE(capture.lines.empty());

    // Reading, typing and listing go on.
    EXPECT_EQ(Read("file.txt"), "data");
    EXPECT_EQ(FileSystem::GetFileType("dir"), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileSize("file.txt"), 4);
    EXPECT_EQ(List("dir"), Names{"inner.txt"});
    EXPECT_EQ(FileSystem::LoadText("dir/inner.txt"), "inner");
}

TEST_F(FileSystemTest, QueriesOfWhatIsNotThere)
{
    folder.Write("file.txt", "12345");
    EXPECT_EQ(FileSystem::GetFileSize("missing"), -1);
    // An existing folder has size 0, so -1 is what marks a missing path. For time, mode and type,
    // 0 is the answer for a missing one.
    EXPECT_EQ(FileSystem::GetFileSize("."), 0);
    EXPECT_EQ(FileSystem::GetFileTime("missing"), 0);
    EXPECT_EQ(FileSystem::GetFileMode("missing"), 0);
    EXPECT_EQ(FileSystem::GetFileType("missing"), 0);
    EXPECT_EQ(FileSystem::GetFileType("/.."), 0);
    EXPECT_EQ(FileSystem::GetFileType("/dev/null"), 0); // neither file nor folder
    EXPECT_EQ(FileSystem::GetFileType("file.txt"), FileSystem::File);
    // Workshop items are only found through Steam, which does not run here.
    EXPECT_EQ(FileSystem::GetFileType("file.txt", 12345), 0);
}
