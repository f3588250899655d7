#include "platform/Package.h"
#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/PackageFile.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include "CurrentFolder.h"
#include "PrintCapture.h"
#include "StreamText.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

using PackagePtr = std::unique_ptr<Package, Object::Releaser>;

std::string Noise(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(generator() & 0xFF);
    return bytes;
}

// Text long enough to be worth deflating, and unique so that a test can find it in the archive.
std::string Text(const std::string& tag, size_t lines = 20)
{
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += tag + " line " + std::to_string(i) + "\r\n";
    return text;
}

class PackageTest : public testing::Test
{
protected:
    CurrentFolder folder;

    std::string Abs(const std::string& name) { return folder.base + "/" + name; }
    PackagePtr Mount(const std::string& file, const std::string& password = "", bool registerentries = true)
    {
        return PackagePtr(Package::Load(file, password, registerentries));
    }
    std::string ReadEntry(const std::string& path)
    {
        PackageFile* file = PackageFile::Find(path);
        return file ? TakeText(file->Read()) : "<unregistered>";
    }
    bool Exists(const std::string& path) { return std::filesystem::exists(folder.Path(path)); }
};

TEST_F(PackageTest, MountRegistersEveryEntryUnderTheCurrentDirectory)
{
    ZipBuilder()
        .Add("Models/Tree.mdl", "tree")
        .Add("readme.txt", "hello", false)
        .Write(folder.Path("game.zip"));
    PackagePtr package = Mount("game.zip");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->path, Abs("game.zip"));

    PackageFile* tree = PackageFile::Find(Abs("models/tree.mdl"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->name, "Models/Tree.mdl");
    EXPECT_EQ(tree->registeredpath, Abs("models/tree.mdl"));
    EXPECT_EQ(tree->type, FileSystem::File);
    EXPECT_EQ(tree->size, 4);
    EXPECT_EQ(tree->package, package.get());
    // Any letter case finds it, but only through the absolute path.
    EXPECT_EQ(PackageFile::Find(String::Upper(folder.base) + "/MODELS/TREE.MDL"), tree);
    EXPECT_EQ(PackageFile::Find(Abs("Models/Tree.mdl")), tree);
    EXPECT_EQ(PackageFile::Find("models/tree.mdl"), nullptr);
    EXPECT_EQ(PackageFile::Find(""), nullptr);
    EXPECT_EQ(ReadEntry(Abs("MODELS/tree.MDL")), "tree");
    EXPECT_EQ(ReadEntry(Abs("readme.txt")), "hello");

    // The root answers for the mount directory, with and without the trailing slash.
    EXPECT_EQ(PackageFile::Find(folder.base), package->root);
    EXPECT_EQ(PackageFile::Find(folder.base + "/"), package->root);
    EXPECT_EQ(package->root->type, FileSystem::Dir);

    // Through the file system: entries are files, folders inside a package are nothing.
    EXPECT_EQ(FileSystem::GetFileType("models/TREE.mdl"), FileSystem::File);
    EXPECT_EQ(FileSystem::GetFileType("models"), 0);
    EXPECT_EQ(FileSystem::GetFileSize("Models/Tree.mdl"), 4);
    EXPECT_EQ(FileSystem::LoadText("models/tree.mdl"), "tree");

    // Keys in order, the root's "" first.
    ASSERT_EQ(package->CountFiles(), 3);
    std::vector<std::string> keys;
    for (int32_t i = -1; i <= package->CountFiles(); ++i)
        keys.push_back(package->GetFileName(i));
    EXPECT_EQ(keys, (std::vector<std::string>{"", "", "models/tree.mdl", "readme.txt", ""}));

    package.reset();
    EXPECT_EQ(PackageFile::Find(Abs("models/tree.mdl")), nullptr);
    EXPECT_EQ(PackageFile::Find(folder.base), nullptr);
    EXPECT_EQ(PackageFile::Find(folder.base + "/"), nullptr);
    EXPECT_EQ(FileSystem::GetFileType("models/tree.mdl"), 0);
}

TEST_F(PackageTest, EntriesCanOnlyBeReadAndQueried)
{
    ZipBuilder().Add("a.txt", "entry").Add("sub/b.txt", "deeper").Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip");
    ASSERT_TRUE(package);
    PrintCapture capture;
    // Only the disk can copy: it cannot open an entry, and the packages refuse.
    EXPECT_FALSE(FileSystem::CopyFile("a.txt", "copy.txt"));
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Error: Failed to read file \"a.txt\"."});
    EXPECT_EQ(FileSystem::OpenFile(Abs("a.txt")), nullptr);
    EXPECT_FALSE(FileSystem::DeleteFile(Abs("a.txt")));
    EXPECT_FALSE(FileSystem::RenameFile(Abs("a.txt"), Abs("b.txt")));
    EXPECT_FALSE(FileSystem::SetFileMode(Abs("a.txt"), 0644));
    EXPECT_FALSE(FileSystem::DeleteDir(Abs("sub"), true));
    EXPECT_FALSE(FileSystem::RenameDir(Abs("sub"), Abs("other")));
    EXPECT_FALSE(FileSystem::CopyDir("sub", "other"));
    // A folder that exists only inside a package is no folder, and cannot be listed.
    EXPECT_EQ(FileSystem::GetFileType("sub"), 0);
    EXPECT_EQ(FileSystem::LoadDir("sub"), nullptr);
    EXPECT_EQ(FileSystem::GetFileType(folder.base), FileSystem::Dir);
    EXPECT_EQ(FileSystem::GetFileTime("a.txt"), 0);
    EXPECT_EQ(FileSystem::GetFileMode("a.txt"), 0);
    EXPECT_EQ(FileSystem::GetFileSize("sub/b.txt"), 6);
    EXPECT_FALSE(Exists("copy.txt"));
    EXPECT_EQ(ReadEntry(Abs("a.txt")), "entry");
    EXPECT_EQ(ReadEntry(Abs("sub/b.txt")), "deeper");
}

TEST_F(PackageTest, UnregisteredPackagesAreReadThroughTheirOwnRecords)
{
    ZipBuilder().Add("a.txt", "alone").Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip", "", false);
    ASSERT_TRUE(package);
    EXPECT_EQ(PackageFile::Find(Abs("a.txt")), nullptr);
    EXPECT_EQ(TakeText(package->entries.at("a.txt")->Read()), "alone");
    // The root is no entry to read.
    EXPECT_EQ(package->root->Read(), nullptr);
}

TEST_F(PackageTest, PackagesThatCannotBeOpened)
{
    folder.Write("text.zip", "this is no zip archive at all");
    std::filesystem::create_directory(folder.Path("folder.zip"));
    for (const std::string name : {"missing.zip", "text.zip", "folder.zip"})
    {
        PrintCapture capture;
        EXPECT_FALSE(Mount(name)) << name;
        EXPECT_EQ(capture.lines,
                  (std::vector<std::string>{"Error: Failed to load package \"" + Abs(name) + "\""}));
    }
}

TEST_F(PackageTest, PackageFilesAreFoundInAnyLetterCase)
{
    ZipBuilder().Add("a.txt", "found").Write(folder.Path("Data.ZIP"));
    PackagePtr package = Mount("data.zip");
    ASSERT_TRUE(package);
    EXPECT_EQ(ReadEntry(Abs("a.txt")), "found");
}

TEST_F(PackageTest, TheLastMountedWinsAndTheEarlierComesBack)
{
    for (const std::string name : {"a", "b", "c"})
        ZipBuilder().Add("Shared.txt", name).Add(name + ".txt", name).Write(folder.Path(name + ".zip"));

    // Destroyed from the top of the stack, and from its middle.
    struct Case
    {
        std::vector<int> order;
        std::vector<std::string> expected; // what is found after each release
    };
    for (const Case& test :
         {Case{{2, 1, 0}, {"b", "a", "<unregistered>"}}, Case{{1, 2, 0}, {"c", "a", "<unregistered>"}},
          Case{{0, 2, 1}, {"c", "b", "<unregistered>"}}})
    {
        std::vector<PackagePtr> packages;
        for (const std::string name : {"a", "b", "c"})
            packages.push_back(Mount(name + ".zip"));
        EXPECT_EQ(ReadEntry(Abs("shared.txt")), "c");
        EXPECT_EQ(PackageFile::Find(folder.base), packages[2]->root);
        for (size_t step = 0; step < test.order.size(); ++step)
        {
            size_t gone = size_t(test.order[step]);
            packages[gone].reset();
            EXPECT_EQ(ReadEntry(Abs("SHARED.txt")), test.expected[step]) << "step " << step;
            // Each package's own entry stays exactly as long as its package.
            for (size_t i = 0; i < packages.size(); ++i)
                EXPECT_EQ(PackageFile::Find(Abs(std::string(1, char('a' + i)) + ".txt")) != nullptr,
                          bool(packages[i]));
        }
        EXPECT_EQ(PackageFile::Find(folder.base), nullptr);
    }
}

TEST_F(PackageTest, MountedUnderTheCurrentDirectoryWhereverThePackageLies)
{
    std::filesystem::create_directories(folder.Path("game/sub"));
    std::filesystem::create_directories(folder.Path("archives"));
    ZipBuilder().Add("x.txt", "x").Write(folder.Path("archives/x.zip"));
    ASSERT_TRUE(FileSystem::SetDir("game/sub"));
    PackagePtr package = Mount("../../archives/x.zip");
    ASSERT_TRUE(package);
    EXPECT_EQ(ReadEntry(Abs("game/sub/x.txt")), "x");
    EXPECT_EQ(PackageFile::Find(Abs("x.txt")), nullptr);
}

TEST_F(PackageTest, NamesThatDifferOnlyInCaseKeepTheLaterEntryWithItsOwnBytes)
{
    ZipBuilder().Add("A.TXT", "upper").Add("a.txt", "lower").Write(folder.Path("later-lower.zip"));
    ZipBuilder().Add("a.txt", "lower").Add("A.TXT", "upper").Write(folder.Path("later-upper.zip"));
    struct Case
    {
        std::string zip, name, bytes;
    };
    for (const Case& test :
         {Case{"later-lower.zip", "a.txt", "lower"}, Case{"later-upper.zip", "A.TXT", "upper"}})
    {
        PackagePtr package = Mount(test.zip);
        ASSERT_TRUE(package);
        EXPECT_EQ(package->CountFiles(), 2);
        EXPECT_EQ(PackageFile::Find(Abs("a.txt"))->name, test.name);
        EXPECT_EQ(ReadEntry(Abs("a.txt")), test.bytes) << test.zip;
    }
}

// The entries are an ordered map kept as a sorted array: listed, counted and looked up as a
// std::map of the same keys would be, whatever order the archive stores them in. Keys meet at and
// beyond eight bytes (compared eight at a time), bytes above 127 sort above ASCII as in
// std::string, and of keys met twice the later entry is the one kept.
TEST_F(PackageTest, EntriesAreListedAndFoundAsAnOrderedMapOfTheirKeys)
{
    std::vector<std::string> names = {"item10.lua",
                                      "Item1.lua",
                                      "item2.lua",
                                      "abcdefgh",
                                      "abcdefghi",
                                      "abcdefg",
                                      "abcdefgh/x",
                                      "abcdefgX",
                                      "ABCDEFGH",
                                      "Z\\back.txt",
                                      "z/back.txt",
                                      "\u00e9t\u00e9.txt",
                                      "zz.txt",
                                      "\u65e5\u672c.txt",
                                      "textures/stone/wall-0123456789.tex",
                                      "textures/stone/wall-0123456780.tex",
                                      "Textures/Stone/Wall-0123456789.TEX"};
    // And a few hundred more, shuffled, of every length from 1 to 40 over a small alphabet so that
    // long beginnings are shared.
    const size_t fixed = names.size();
    std::mt19937 generator(47);
    const std::string alphabet = "ab/.Z_\xc3\xa9";
    for (int i = 0; i < 400; ++i)
    {
        std::string name;
        size_t length = 1 + generator() % 40;
        while (name.size() < length)
        {
            size_t pick = generator() % 7;
            name += pick == 6 ? std::string("\xc3\xa9") : std::string(1, alphabet[pick]);
        }
        if (name.back() != '/' && name.back() != '\\' && name.front() != '/' &&
            name.find("//") == std::string::npos)
            names.push_back(name);
    }
    std::shuffle(names.begin() + ptrdiff_t(fixed), names.end(), generator);

    ZipBuilder zip;
    std::map<std::string, std::string> expected = {{"", ""}}; // key -> stored name of the kept entry
    std::map<std::string, int> stored;
    for (const std::string& name : names)
    {
        if (stored[name]++)
            continue; // a zip holds a name once
        zip.Add(name, "x", false);
        expected[String::Lower(String::Replace(name, "\\", "/"))] = name;
    }
    zip.Write(folder.Path("ordered.zip"));
    PackagePtr package = Mount("ordered.zip", "", false);
    ASSERT_TRUE(package);

    ASSERT_EQ(package->CountFiles(), int32_t(expected.size()));
    ASSERT_EQ(package->entries.size(), expected.size());
    int32_t index = 0;
    auto entry = package->entries.begin();
    for (const auto& [key, name] : expected)
    {
        SCOPED_TRACE(key);
        EXPECT_EQ(package->GetFileName(index++), key);
        EXPECT_EQ(entry->first, key);
        EXPECT_EQ(entry->second->name, name);
        ++entry;
        auto found = package->entries.find(key);
        ASSERT_NE(found, package->entries.end());
        EXPECT_EQ(found->second->name, name);
        EXPECT_EQ(package->entries.at(key), found->second);
        EXPECT_EQ(package->entries.count(key), 1u);
        // Keys one byte longer or shorter than a key are found only when they are keys too.
        for (const std::string& near : {key + "a", key + "\x7f", key + "\xff", key.substr(0, key.size() / 2)})
            EXPECT_EQ(package->entries.count(near), expected.count(near)) << near;
    }
    EXPECT_EQ(package->entries.begin()->second, package->root);
    EXPECT_EQ(package->entries.find("item3.lua"), package->entries.end());
    EXPECT_EQ(package->entries.find("Item1.lua"), package->entries.end()); // keys are lower case
    EXPECT_THROW(package->entries.at("zzz"), std::out_of_range);
}

TEST_F(PackageTest, EntriesReadWhole)
{
    struct Case
    {
        std::string name, bytes;
        bool deflate;
    };
    const std::vector<Case> cases = {
        {"empty.txt", "", true},
        {"stored-empty.txt", "", false},
        {"stored.txt", Text("stored"), false},
        {"deflated.txt", Text("deflated"), true},
        // Near the highest ratio deflate reaches.
        {"zeros.bin", std::string(4 << 20, '\0'), true},
        {"noise.bin", Noise(1 << 20, 7), true},
        {"stored-noise.bin", Noise(100000, 8), false},
        {"sub/Deep/Name With Spaces.txt", "deep", true},
    };
    ZipBuilder builder;
    for (const Case& test : cases)
        builder.Add(test.name, test.bytes, test.deflate);
    builder.Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip");
    ASSERT_TRUE(package);
    for (const Case& test : cases)
    {
        PackageFile* file = PackageFile::Find(Abs(test.name));
        ASSERT_NE(file, nullptr) << test.name;
        EXPECT_EQ(file->size, int32_t(test.bytes.size()));
        Stream* stream = file->Read();
        ASSERT_NE(stream, nullptr) << test.name;
        EXPECT_EQ(stream->GetClassName(), "BankStream");
        EXPECT_EQ(stream->GetPos(), 0);
        EXPECT_TRUE(TakeText(stream) == test.bytes) << test.name;
        // Nothing is cached: every read inflates anew, in any order.
        EXPECT_TRUE(TakeText(file->Read()) == test.bytes) << test.name;
    }
}

// Packages as other tools write them, made by Info-ZIP's zip and Python's zipfile: every entry reads
// back as the file it was made from, found by its name in UTF-8 with "/" between folders.
TEST_F(PackageTest, PackagesWrittenByOtherToolsReadBackWhole)
{
    const std::map<std::string, std::string> files = {
        {"top.txt", Text("top")},
        {"big.txt", Text("big", 2000)},
        {"sub/deep.bin", Noise(3000, 5)},
        {"sub/empty.txt", ""},
        {"\u00dcn\u00efc\u00f6d\u00e9/\u540d\u524d.txt", "named in UTF-8"},
    };
    for (const auto& [name, bytes] : files)
        folder.Write("src/" + name, bytes);
    // A link, which the zip tool follows or keeps as a link (whose target is then the entry's bytes).
    std::filesystem::create_symlink("top.txt", folder.Path("src/link.txt"));

    // Python's kinds all at once, each into its own archive.
    std::filesystem::create_directories(folder.Path("py"));
    RunCommand("python3 '" FOREIGN_ZIPS "' src py");
    const std::string infozip = "cd src && zip -q -r ";
    struct Case
    {
        std::string archive;
        std::string command; // writes the archive, or nothing for Python's
        std::string password;
        bool linkkept;
    };
    const Case cases[] = {
        {"stored.zip", infozip + "-0 ../stored.zip .", "", false},
        {"default.zip", infozip + "../default.zip .", "", false},
        {"best.zip", infozip + "-9 ../best.zip .", "", false},
        {"bzip2.zip", infozip + "-Z bzip2 ../bzip2.zip .", "", false},
        {"zipcrypto.zip", infozip + "-P pw ../zipcrypto.zip .", "pw", false},
        {"links.zip", infozip + "-y ../links.zip .", "", true},
        {"zip64.zip", infozip + "-fz ../zip64.zip .", "", false},
        {"nofolders.zip", infozip + "-D ../nofolders.zip .", "", false},
        {"py/deflated.zip", "", "", false},
        {"py/bzip2.zip", "", "", false},
        {"py/streamed.zip", "", "", false},
        {"py/comment.zip", "", "", false},
        {"py/backslashes.zip", "", "", false},
    };
    for (const Case& test : cases)
    {
        if (!test.command.empty())
            RunCommand(test.command);
        PrintCapture capture;
        PackagePtr package = Mount(test.archive, test.password);
        ASSERT_TRUE(package) << test.archive;
        for (const auto& [name, bytes] : files)
        {
            EXPECT_TRUE(ReadEntry(Abs(name)) == bytes) << test.archive << ": " << name;
            EXPECT_EQ(FileSystem::GetFileType(name), FileSystem::File) << test.archive << ": " << name;
        }
        EXPECT_EQ(ReadEntry(Abs("link.txt")), test.linkkept ? "top.txt" : Text("top")) << test.archive;
        EXPECT_TRUE(capture.lines.empty()) << test.archive;
    }
    {
        PackagePtr package = Mount("py/many.zip");
        ASSERT_TRUE(package);
        EXPECT_EQ(ReadEntry(Abs("many/00000.txt")), "0");
        EXPECT_EQ(ReadEntry(Abs("many/69999.txt")), "69999");
        EXPECT_TRUE(ReadEntry(Abs("big.txt")) == files.at("big.txt"));
    }
    {
        // An archive without entries mounts as its root alone.
        PackagePtr package = Mount("py/empty.zip");
        ASSERT_TRUE(package);
        EXPECT_EQ(package->CountFiles(), 1);
    }
    {
        // What the library cannot decompress is read as nothing, with a line that says why.
        PackagePtr package = Mount("py/lzma.zip");
        ASSERT_TRUE(package);
        PrintCapture capture;
        EXPECT_EQ(ReadEntry(Abs("top.txt")), "<none>");
        EXPECT_EQ(capture.lines,
                  std::vector<std::string>{"Error: Cannot decompress package file \"top.txt\" of \"" +
                                           Abs("py/lzma.zip") + "\": LZMA compression is not supported."});
    }

    // Names stored in code page 437, without the UTF-8 flag: Info-ZIP stores a name's bytes as
    // given, and adds no UTF-8 form of it in the C locale.
    folder.Write("cp437/filename_with_\x91o\x86.txt", "cp437");
    RunCommand("cd cp437 && LC_ALL=C zip -q ../cp437.zip *");
    {
        PackagePtr package = Mount("cp437.zip");
        ASSERT_TRUE(package);
        EXPECT_EQ(ReadEntry(Abs("filename_with_\u00e6o\u00e5.txt")), "cp437");
    }
}

TEST_F(PackageTest, EncryptedEntries)
{
    const std::string secret = Text("secret", 10);
    const std::string other = Text("other", 10);
    const std::string plain = "plain text";
    // Written by libzip and by Info-ZIP's zip.
    ZipBuilder()
        .Add("plain.txt", plain)
        .Add("secret.txt", secret, true, "pw")
        .Add("other.txt", other, false, "pw")
        .Write(folder.Path("libzip.zip"));
    folder.Write("src/secret.txt", secret);
    folder.Write("src/other.txt", other);
    folder.Write("plain/plain.txt", plain);
    RunCommand("cd '" + folder.Path("src") + "' && zip -q -P pw ../infozip.zip secret.txt other.txt");
    RunCommand("cd '" + folder.Path("plain") + "' && zip -q ../infozip.zip plain.txt");

    struct Case
    {
        std::string password;
        bool readable;
    };
    for (const std::string zip : {"libzip.zip", "infozip.zip"})
    {
        for (const Case& test : {Case{"pw", true}, Case{"wrong", false}, Case{"PW", false}, Case{"", false}})
        {
            PackagePtr package = Mount(zip, test.password);
            ASSERT_TRUE(package);
            std::string label = zip + " with \"" + test.password + "\"";
            // Entries that are not encrypted need no password.
            EXPECT_EQ(ReadEntry(Abs("plain.txt")), plain) << label;
            // Every read is checked again: a wrong password never comes through, also not after a
            // right one in another package.
            for (int round = 0; round < 2; ++round)
            {
                EXPECT_EQ(ReadEntry(Abs("secret.txt")), test.readable ? secret : "<none>") << label;
                EXPECT_EQ(ReadEntry(Abs("other.txt")), test.readable ? other : "<none>") << label;
            }
        }
    }
}

TEST_F(PackageTest, DamagedEntriesAreNotRead)
{
    const std::string first = Text("first");
    const std::string second = Text("second");
    ZipBuilder()
        .Add("first.txt", first, false, "pw")
        .Add("second.txt", second, false, "pw")
        .Add("stored.txt", Text("stored"), false)
        .Add("deflated.bin", Noise(5000, 3), true)
        .Add("intact.txt", Text("intact"), false)
        .Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip", "pw");
    ASSERT_TRUE(package);
    // A good encrypted entry first: its check must not let the later ones through unchecked.
    EXPECT_EQ(ReadEntry(Abs("first.txt")), first);
    package.reset();

    CorruptText(folder.Path("p.zip"), "stored line 7");
    std::string bytes = folder.Read("p.zip");
    // The deflated noise is found by its position: after the local header of its name.
    size_t at = bytes.find("deflated.bin") + 12 + 1000;
    bytes[at] = char(bytes[at] ^ 0x01);
    folder.Write("p.zip", bytes);
    package = Mount("p.zip", "pw");
    ASSERT_TRUE(package);
    EXPECT_EQ(ReadEntry(Abs("first.txt")), first);
    EXPECT_EQ(ReadEntry(Abs("stored.txt")), "<none>");
    EXPECT_TRUE(ReadEntry(Abs("deflated.bin")) == "<none>") << "damaged noise was read";
    EXPECT_EQ(ReadEntry(Abs("intact.txt")), Text("intact"));

    // An encrypted entry damaged after a good one was read.
    package.reset();
    bytes = folder.Read("p.zip");
    at = bytes.find("second.txt") + 10 + 12 + 50;
    bytes[at] = char(bytes[at] ^ 0x01);
    folder.Write("p.zip", bytes);
    package = Mount("p.zip", "pw");
    EXPECT_EQ(ReadEntry(Abs("first.txt")), first);
    EXPECT_EQ(ReadEntry(Abs("second.txt")), "<none>");
}

TEST_F(PackageTest, ForgedSizesAreNeverTrusted)
{
    const std::string text = Text("forged");
    const uint32_t length = uint32_t(text.size());
    struct Case
    {
        std::string name;
        bool deflate;
        uint32_t size;
        int64_t compressed; // -1 keeps the real one
        int32_t recorded;   // the size the record keeps
    };
    // Refused before the bank is allocated, or found out by the read.
    for (const Case& test : {Case{"stored, more than its data", false, length * 2, -1, int32_t(length * 2)},
                             Case{"stored, less than its data", false, length / 2, -1, int32_t(length / 2)},
                             Case{"stored, beyond int32", false, 0x80000010u, -1, -1},
                             Case{"stored, data beyond the file", false, 0x7FFFFFF0u, 0x7FFFFFF0, 0x7FFFFFF0},
                             Case{"deflated, beyond its ratio", true, 0x7FFFFFF0u, -1, 0x7FFFFFF0},
                             Case{"deflated, beyond int32", true, 0xFFFFFFF0u, -1, -1},
                             Case{"deflated, a little more", true, length + 10, -1, int32_t(length + 10)},
                             Case{"deflated, a little less", true, length - 10, -1, int32_t(length - 10)}})
    {
        ZipBuilder().Add("s.txt", text, test.deflate).Write(folder.Path("f.zip"));
        ForgeEntrySize(folder.Path("f.zip"), "s.txt", test.size, test.compressed);
        PackagePtr package = Mount("f.zip");
        ASSERT_TRUE(package) << test.name;
        EXPECT_EQ(package->entries.at("s.txt")->size, test.recorded) << test.name;
        EXPECT_EQ(ReadEntry(Abs("s.txt")), "<none>") << test.name;
    }
    // bzip2 has no bound on how far it expands: its data is read as it arrives, into room that
    // grows no further than the data fills, and a claim of nearly 2 GB is found out the same way.
    folder.Write("bz/s.txt", text);
    for (uint32_t size : {0x7FFFFFF0u, length + 10, length - 10})
    {
        std::filesystem::remove(folder.Path("b.zip"));
        RunCommand("cd bz && zip -q -Z bzip2 ../b.zip s.txt");
        PackagePtr package = Mount("b.zip");
        ASSERT_TRUE(package);
        EXPECT_EQ(ReadEntry(Abs("s.txt")), text);
        package.reset();
        ForgeEntrySize(folder.Path("b.zip"), "s.txt", size);
        package = Mount("b.zip");
        ASSERT_TRUE(package);
        EXPECT_EQ(ReadEntry(Abs("s.txt")), "<none>") << size;
    }
}

TEST(PackageFileCRC32, KnownValues)
{
    EXPECT_EQ(PackageFile::CRC32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(PackageFile::CRC32("", 0), 0u);
    EXPECT_EQ(PackageFile::CRC32("a", 1), 0xE8B7BE43u);
}

TEST_F(PackageTest, ExtractMakesFilesAndFolders)
{
    // Python's zipfile stores folder entries ("sub/") besides the files.
    folder.Write("src/top.txt", "top");
    folder.Write("src/sub/deep/x.txt", "x");
    folder.Write("src/sub/Empty.txt", "");
    std::filesystem::create_directories(folder.Path("src/emptydir"));
    RunCommand("cd '" + folder.Path("src") + "' && python3 -m zipfile -c ../p.zip top.txt sub emptydir");
    PackagePtr package = Mount("p.zip");
    ASSERT_TRUE(package);
    ASSERT_TRUE(package->entries.count("sub/"));

    PrintCapture capture;
    EXPECT_TRUE(package->Extract("out"));
    EXPECT_EQ(folder.Read("out/top.txt"), "top");
    EXPECT_EQ(folder.Read("out/sub/deep/x.txt"), "x");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path("out/sub/Empty.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("out/sub/deep")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("out/emptydir")));
    // Again, over what is there.
    EXPECT_TRUE(package->Extract(folder.Path("out")));

    EXPECT_TRUE(package->ExtractFile("sub/deep/x.txt", "one"));
    EXPECT_EQ(folder.Read("one/sub/deep/x.txt"), "x");
    EXPECT_TRUE(package->ExtractFile("sub/deep/x.txt", "flat", false, true));
    EXPECT_EQ(folder.Read("flat/x.txt"), "x");
    // Absent keys (they are lower case), the root, folders and empty entries: true, nothing done.
    for (const std::string key : {"missing.txt", "TOP.TXT", "", "sub/", "sub/empty.txt"})
        EXPECT_TRUE(package->ExtractFile(key, "none")) << key;
    EXPECT_FALSE(Exists("none"));
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(PackageTest, ExtractOnlyIfNewerKeepsNewerFiles)
{
    // The newer destination is found before the entry is read: a kept file's entry, here a
    // damaged one, is never inflated.
    ZipBuilder()
        .Add("a.txt", "package a")
        .Add("b.txt", "package b")
        .Add("c.txt", "damaged c", false)
        .Write(folder.Path("p.zip"));
    CorruptText(folder.Path("p.zip"), "damaged c");
    PackagePtr package = Mount("p.zip");
    ASSERT_TRUE(package);
    folder.Write("out/a.txt", "newer a");
    folder.Write("out/c.txt", "newer c");
    struct stat info;
    ASSERT_EQ(stat(folder.Path("p.zip").c_str(), &info), 0);
    utimbuf later{info.st_mtime + 100, info.st_mtime + 100};
    ASSERT_EQ(utime(folder.Path("out/a.txt").c_str(), &later), 0);
    ASSERT_EQ(utime(folder.Path("out/c.txt").c_str(), &later), 0);

    PrintCapture capture;
    EXPECT_TRUE(package->Extract("out", true));
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_EQ(folder.Read("out/a.txt"), "newer a");
    EXPECT_EQ(folder.Read("out/c.txt"), "newer c");
    EXPECT_EQ(folder.Read("out/b.txt"), "package b");
    EXPECT_FALSE(package->ExtractFile("a.txt", "out", true));
    EXPECT_EQ(folder.Read("out/a.txt"), "newer a");
    EXPECT_TRUE(package->ExtractFile("a.txt", "out", false));
    EXPECT_EQ(folder.Read("out/a.txt"), "package a");
}

TEST_F(PackageTest, ExtractReportsWhatItCannotDo)
{
    ZipBuilder().Add("a.txt", "a").Add("b.txt", Text("b"), true, "pw").Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip", "wrong");
    ASSERT_TRUE(package);
    {
        PrintCapture capture;
        EXPECT_FALSE(package->Extract("out"));
        EXPECT_EQ(capture.lines, (std::vector<std::string>{"Error: Failed to read package file \"b.txt\""}));
        EXPECT_FALSE(package->ExtractFile("b.txt", "out"));
    }
    // A file where a folder must be: the disk reports its failure (ENOTDIR), then extraction does.
    folder.Write("blocked", "");
    {
        PrintCapture capture;
        EXPECT_FALSE(package->ExtractFile("a.txt", "blocked"));
        EXPECT_EQ(capture.lines,
                  (std::vector<std::string>{"fwrite error 20",
                                            "Error: Failed to write file \"" + Abs("blocked/a.txt") + "\""}));
    }
    // The sandbox refuses every write.
    SandboxMode = true;
    EXPECT_FALSE(package->ExtractFile("a.txt", "sandboxed"));
    SandboxMode = false;
    EXPECT_FALSE(Exists("sandboxed"));
}

TEST_F(PackageTest, ExtractNeverWritesOutsideItsFolder)
{
    struct Case
    {
        std::string name;
        std::string shown; // the destination in the error line, under the output folder
    };
    for (const Case& test :
         {Case{"../evil.txt", "../evil.txt"}, Case{"a/../../evil.txt", "a/../../evil.txt"},
          Case{"..\\evil.txt", "../evil.txt"}, Case{"a\\..\\..\\evil.txt", "a/../../evil.txt"},
          Case{"a/./../../evil.txt", "a/./../../evil.txt"}, Case{"a/..", "a/.."},
          Case{"C:/evil.txt", "C:/evil.txt"}, Case{"c:evil.txt", "c:evil.txt"}})
    {
        std::filesystem::remove_all(folder.Path("out"));
        ZipBuilder().Add("good.txt", "good").Add(test.name, "evil").Write(folder.Path("p.zip"));
        PackagePtr package = Mount("p.zip");
        ASSERT_TRUE(package);
        std::string key = String::Lower(String::Replace(test.name, "\\", "/"));
        std::vector<std::string> refusal = {"Error: Failed to write file \"" + Abs("out/" + test.shown) +
                                            "\""};
        {
            PrintCapture capture;
            EXPECT_FALSE(package->Extract("out")) << test.name;
            EXPECT_EQ(capture.lines, refusal);
        }
        // The key as stored and as the archive wrote it, backslashes and all.
        for (const std::string& asked : {key, String::Lower(test.name)})
        {
            PrintCapture capture;
            EXPECT_FALSE(package->ExtractFile(asked, "out")) << asked;
            EXPECT_EQ(capture.lines, refusal) << asked;
        }
        EXPECT_FALSE(Exists("evil.txt")) << test.name;
        EXPECT_FALSE(Exists("../evil.txt")) << test.name;
        // Flattened, only the file name is used, which stays inside.
        if (FileSystem::StripDir(test.name) == "evil.txt")
        {
            EXPECT_TRUE(package->ExtractFile(key, "flat", false, true)) << test.name;
            EXPECT_EQ(folder.Read("flat/evil.txt"), "evil");
        }
    }
    // Names that only look odd stay inside the folder.
    ZipBuilder()
        .Add("/rooted.txt", "rooted")
        .Add("x..y/./z.txt", "z")
        .Add("sub\\back.txt", "back")
        .Add("d/c:.txt", "colon")
        .Write(folder.Path("odd.zip"));
    PackagePtr package = Mount("odd.zip");
    ASSERT_TRUE(package);
    std::filesystem::remove_all(folder.Path("out"));
    EXPECT_TRUE(package->Extract("out"));
    EXPECT_EQ(folder.Read("out/rooted.txt"), "rooted");
    EXPECT_EQ(folder.Read("out/x..y/z.txt"), "z");
    EXPECT_EQ(folder.Read("out/sub/back.txt"), "back");
    EXPECT_EQ(folder.Read("out/d/c:.txt"), "colon");
}

// Links lead out of the folder: an entry stored as one is never written, and no entry is written
// through a link already on its way, in any letter case. The sentinel beside the folder stays.
TEST_F(PackageTest, ExtractNeverFollowsLinks)
{
    struct Case
    {
        const char* name;
        std::string link;   // made in the output folder first, pointing at the sentinel folder
        std::string target; // within the sentinel folder
        ZipBuilder zip;
        std::string refused;
    };
    Case cases[] = {
        {"link entry", "", "", ZipBuilder().AddLink("lnk", "../outside"), "lnk"},
        {"link entry to an absolute path", "", "", ZipBuilder().AddLink("lnk", Abs("outside/target.txt")),
         "lnk"},
        {"through a linked folder", "linked", "", ZipBuilder().Add("linked/x.txt", "x"), "linked/x.txt"},
        {"through a linked folder in another case", "Linked", "", ZipBuilder().Add("linked/x.txt", "x"),
         "linked/x.txt"},
        {"onto a linked file", "file.txt", "target.txt", ZipBuilder().Add("file.txt", "x"), "file.txt"},
    };
    for (Case& c : cases)
    {
        std::filesystem::remove_all(folder.Path("out"));
        std::filesystem::remove_all(folder.Path("outside"));
        folder.Write("outside/target.txt", "sentinel");
        std::filesystem::create_directories(folder.Path("out"));
        if (!c.link.empty())
            std::filesystem::create_symlink(Abs("outside/" + c.target), folder.Path("out/" + c.link));
        c.zip.Write(folder.Path("p.zip"));
        PackagePtr package = Mount("p.zip", "", false);
        ASSERT_TRUE(package) << c.name;
        std::vector<std::string> refusal = {"Error: Failed to write file \"" + Abs("out/" + c.refused) +
                                            "\""};
        {
            PrintCapture capture;
            EXPECT_FALSE(package->Extract("out")) << c.name;
            EXPECT_EQ(capture.lines, refusal) << c.name;
        }
        {
            PrintCapture capture;
            EXPECT_FALSE(package->ExtractFile(String::Lower(c.refused), "out")) << c.name;
            EXPECT_EQ(capture.lines, refusal) << c.name;
        }
        EXPECT_EQ(folder.Read("outside/target.txt"), "sentinel") << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("outside")), {}), 1)
            << c.name;
        EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("out/lnk")) ||
                     std::filesystem::exists(folder.Path("out/lnk")))
            << c.name;
    }

    // A link entry refused, an entry below its name makes a real folder.
    std::filesystem::remove_all(folder.Path("out"));
    ZipBuilder().AddLink("lnk", "../outside").Add("lnk/x.txt", "x").Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip", "", false);
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->ExtractFile("lnk/x.txt", "out"));
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("out/lnk")));
    EXPECT_EQ(folder.Read("out/lnk/x.txt"), "x");
    EXPECT_EQ(folder.Read("outside/target.txt"), "sentinel");
}

TEST_F(PackageTest, WorkshopLookupsFindNothingWithoutSteamAndLeaveMountsAlone)
{
    ZipBuilder().Add("a.txt", "a").Write(folder.Path("p.zip"));
    PackagePtr package = Mount("p.zip");
    std::string path = "Maps/a.txt";
    uint64_t item = 0;
    EXPECT_FALSE(FileSystem::FindWorkshopFile(path, item));
    EXPECT_EQ(path, "Maps/a.txt");
    EXPECT_EQ(item, 0u);
    EXPECT_EQ(FileSystem::GetFileType("a.txt", 12345), 0);
    EXPECT_EQ(ReadEntry(Abs("a.txt")), "a");
}

} // namespace
