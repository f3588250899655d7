/*
 * Checks which paths ConfinedFolders opens and where it finds the running program's folder. The
 * first test fills three temporary folders, hands two of them to the object and runs a table of
 * paths through Open. Open returns the outcome and passes the descriptor through its second
 * argument, which the caller has to close.
 */
#include "platform/ConfinedFolders.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Tandrevel;

namespace
{

// Resolves links in the temporary folder's own path, and throws if the path doesn't exist.
std::string Canonical(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

} // namespace

// Every way a name may lead out of the folders, against the ways it may stay inside: a link is
// followed only where its text leads into one of the folders, and what opens is a regular file.
TEST(ConfinedFoldersTest, OpensOnlyWhatLiesBeneathTheFolders)
{
    TempFolder root, other, outside;
    root.Write("a.txt", "a");
    root.Write("sub/b.txt", "b");
    other.Write("c.txt", "c");
    outside.Write("secret.txt", "secret");
    namespace fs = std::filesystem;
    fs::create_symlink("sub/b.txt", root.Path("relative.txt"));
    fs::create_symlink(root.Path("a.txt"), root.Path("absolute.txt"));
    fs::create_symlink(other.Path("c.txt"), root.Path("across.txt"));
    fs::create_directory_symlink("sub", root.Path("sublink"));
    // A relative target starts at the link's folder: this one climbs from root to its parent and
    // down into outside, so the two must be siblings.
    fs::create_symlink("../" + fs::path(outside.Path()).filename().string() + "/secret.txt",
                       root.Path("climbing.txt"));
    fs::create_symlink(outside.Path("secret.txt"), root.Path("out.txt"));
    fs::create_directory_symlink(outside.Path(), root.Path("outdir"));
    fs::create_symlink("loop.txt", root.Path("loop.txt"));
    fs::create_symlink("nowhere.txt", root.Path("dangling.txt"));
    // A blocking open of a FIFO for reading waits for a writer, and none comes here, so Open has
    // to refuse it without waiting.
    ASSERT_EQ(mkfifo(root.Path("fifo").c_str(), 0600), 0);
    ConfinedFolders folders({root.Path(), other.Path(), root.Path() /* named twice */});
    const std::string base = Canonical(root.Path());
    const std::string out = Canonical(outside.Path());

    using Opening = ConfinedFolders::Opening;
    struct Case
    {
        std::string path;
        Opening opening;
        std::string bytes;
    };
    // A path through a folder that doesn't exist is Missing, but one that goes on past a regular
    // file, as a.txt/x, is Refused. So are relative and empty paths.
    const Case cases[] = {
        {base + "/a.txt", Opening::Opened, "a"},
        {base + "/sub/b.txt", Opening::Opened, "b"},
        {base + "/sub/../a.txt", Opening::Opened, "a"},
        {base + "/./sub//b.txt", Opening::Opened, "b"},
        {base + "/relative.txt", Opening::Opened, "b"},
        {base + "/absolute.txt", Opening::Opened, "a"},
        {base + "/across.txt", Opening::Opened, "c"},
        {base + "/sublink/b.txt", Opening::Opened, "b"},
        {Canonical(other.Path()) + "/c.txt", Opening::Opened, "c"},
        {base, Opening::Folder, ""},
        {base + "/sub", Opening::Folder, ""},
        {base + "/missing.txt", Opening::Missing, ""},
        {base + "/sub/missing/deeper.txt", Opening::Missing, ""},
        {base + "/dangling.txt", Opening::Missing, ""},
        {base + "/climbing.txt", Opening::Refused, ""},
        {base + "/out.txt", Opening::Refused, ""},
        {base + "/outdir/secret.txt", Opening::Refused, ""},
        {base + "/loop.txt", Opening::Refused, ""},
        {base + "/fifo", Opening::Refused, ""},
        {base + "/a.txt/x", Opening::Refused, ""},
        {base + "/../" + fs::path(out).filename().string() + "/secret.txt", Opening::Refused, ""},
        {out + "/secret.txt", Opening::Refused, ""},
        {"/etc/passwd", Opening::Refused, ""},
        {"a.txt", Opening::Refused, ""},
        {"", Opening::Refused, ""},
    };
    for (const Case& c : cases)
    {
        // Starting at -1 lets the check below show that a descriptor comes back exactly when the
        // outcome is Opened.
        int fd = -1;
        EXPECT_EQ(int(folders.Open(c.path, fd)), int(c.opening)) << c.path;
        EXPECT_EQ(fd >= 0, c.opening == Opening::Opened) << c.path;
        if (fd < 0)
            continue;
        char buffer[16] = {};
        // A failed read gives -1, which max turns into length 0 before the cast could make it a
        // huge size.
        EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(0, read(fd, buffer, sizeof(buffer))))), c.bytes)
            << c.path;
        close(fd);
    }
    // Contains doesn't follow the link: out.txt counts as inside although it leads out. The
    // folder's name must also end at a separator, so base + "x" is a different folder.
    EXPECT_TRUE(folders.Contains(base + "/out.txt"));
    EXPECT_FALSE(folders.Contains(base + "/../x"));
    EXPECT_FALSE(folders.Contains(base + "x/a.txt"));
}

// The program's folder is where the running program lies, read from the system, never a path
// fixed when it was built.
TEST(ConfinedFoldersTest, TheProgramFolderIsTheRunningProgramsOwn)
{
    const std::vector<std::string>& folders = ConfinedFolders::ProgramFolders();
    ASSERT_FALSE(folders.empty());
    // On Linux /proc/self/exe links to the running binary; cutting at the last slash leaves its
    // folder.
    EXPECT_EQ(folders[0], Canonical("/proc/self/exe").substr(0, Canonical("/proc/self/exe").rfind('/')));
}
