/*
 * Checks that FolderWatch notices changes to the names in a folder, including the loss or
 * replacement of the folder itself. Each case gets a new folder and a new watch, makes one change
 * and asks for the result twice. Watch has to succeed first, because without a folder to watch
 * Changed answers true.
 */
#include "platform/FolderWatch.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using namespace Tandrevel;

namespace
{

namespace fs = std::filesystem;

// Every change to the names in the folder, however soon after the watch, is reported; a change
// to a file's bytes is not one.
TEST(FolderWatchTest, ReportsEveryChangeOfTheFoldersNames)
{
    struct Case
    {
        const char* name;
        std::function<void(const TempFolder&)> change;
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](const TempFolder&) {}, false},
        {"bytes rewritten", [](const TempFolder& t) { t.Write("base/watched/a.zip", "other bytes"); }, false},
        {"file made", [](const TempFolder& t) { t.Write("base/watched/b.zip", ""); }, true},
        {"file removed", [](const TempFolder& t) { fs::remove(t.Path("base/watched/a.zip")); }, true},
        {"file renamed",
         [](const TempFolder& t) { fs::rename(t.Path("base/watched/a.zip"), t.Path("base/watched/c.zip")); },
         true},
        {"folder made", [](const TempFolder& t) { fs::create_directory(t.Path("base/watched/sub")); }, true},
        {"folder removed", [](const TempFolder& t) { fs::remove_all(t.Path("base/watched")); }, true},
        {"folder replaced",
         [](const TempFolder& t)
         {
             // The path is valid again afterwards, so checking that it exists would miss the swap.
             fs::rename(t.Path("base/watched"), t.Path("base/old"));
             fs::create_directory(t.Path("base/watched"));
         },
         true},
        {"parent replaced",
         [](const TempFolder& t)
         {
             // Nothing inside the watched folder changes here; only a folder above it moves, and
             // the path then leads to a different one.
             fs::rename(t.Path("base"), t.Path("oldbase"));
             fs::create_directories(t.Path("base/watched"));
         },
         true},
    };
    for (const Case& c : cases)
    {
        TempFolder folder;
        folder.Write("base/watched/a.zip", "bytes");
        FolderWatch watch;
        ASSERT_TRUE(watch.Watch(folder.Path("base/watched"))) << c.name;
        // The file written before Watch must not count as a change.
        EXPECT_FALSE(watch.Changed()) << c.name;
        c.change(folder);
        EXPECT_EQ(watch.Changed(), c.changed) << c.name;
        EXPECT_EQ(watch.Changed(), c.changed) << c.name << ": a change stays reported";
    }

    TempFolder folder;
    FolderWatch watch;
    EXPECT_TRUE(watch.Changed()) << "nothing watched";
    EXPECT_FALSE(watch.Watch(folder.Path("missing")));
    EXPECT_TRUE(watch.Changed());
    folder.Write("file", "");
    EXPECT_FALSE(watch.Watch(folder.Path("file"))) << "not a folder";
}

} // namespace
