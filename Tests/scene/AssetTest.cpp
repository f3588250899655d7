/*
 * Follows assets through a driver's map: how they get in, how a second load finds them, and how
 * they leave. LoadTestAsset plays the loader, and its read counter tells a cache hit from a fresh
 * reading. The map holds no reference of its own, so a cached asset starts at a count of 1 and its
 * last release also takes its entry out. Tests that expect silence or an error from a destruction
 * capture the printed lines around the release.
 */
#include "AssetCache.h"

#include "CurrentFolder.h"
#include "PrintCapture.h"

#include "platform/System.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tandrevel;

namespace
{

class AssetTest : public ::testing::Test
{
protected:
    // The flag and the counter are static and outlive a test, so they are set back here; otherwise
    // the read counts would depend on which tests ran before.
    void SetUp() override
    {
        TestAsset::readable = true;
        TestAsset::reads = 0;
        driver = new Driver;
    }
    void TearDown() override
    {
        // A test that releases the driver itself sets the pointer to null, which keeps this from
        // releasing it twice.
        if (driver)
            driver->Release();
    }

    // Looks up with find, since operator[] would add an empty inner map for the id. An id without
    // a map counts as 0 entries.
    size_t Cached(uint64_t id = 0)
    {
        auto inner = driver->assetmap.find(id);
        return inner == driver->assetmap.end() ? 0 : inner->second.size();
    }

    Driver* driver = nullptr;
};

} // namespace

TEST_F(AssetTest, RelativeAndAbsolutePathsInOtherCaseShareOneAsset)
{
    CurrentFolder working;
    std::string absolute = FileSystem::RealPath("Models/Rock.mdl");
    ASSERT_EQ(absolute, working.Path("Models/Rock.mdl"));

    TestAsset* first = LoadTestAsset(driver, "Models/Rock.mdl");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->path, absolute);
    EXPECT_EQ(first->driver, driver);
    EXPECT_EQ(first->GetPath(), absolute);

    std::string othercase = working.Path("MODELS/rock.MDL");
    TestAsset* second = LoadTestAsset(driver, othercase);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(TestAsset::reads, 1);
    EXPECT_EQ(Cached(), 1u);
    EXPECT_EQ(driver->FindAsset(othercase, 0), first);
    // For id 0 the lookup resolves a relative path and ignores case, so this reaches the same key
    // as the absolute path.
    EXPECT_EQ(driver->FindAsset("models/ROCK.mdl", 0), first);
    EXPECT_EQ(first->GetRefCount(), 2); // finding adds no reference

    first->Release();
    second->Release();
    EXPECT_EQ(Cached(), 0u); // the last release removed the entry
    TestAsset* third = LoadTestAsset(driver, "Models/Rock.mdl");
    EXPECT_EQ(TestAsset::reads, 2); // read again, not the freed asset
    third->Release();
}

// Unmanaged skips both the lookup and AddAsset, so these loads neither share the cached asset nor
// add to its count. Three loads therefore make three reads.
TEST_F(AssetTest, UnmanagedLoadsMakePrivateAssets)
{
    TestAsset* cached = LoadTestAsset(driver, "/data/a.tex");
    TestAsset* a = LoadTestAsset(driver, "/data/a.tex", Asset::Unmanaged);
    TestAsset* b = LoadTestAsset(driver, "/data/a.tex", Asset::Unmanaged);
    EXPECT_NE(a, cached);
    EXPECT_NE(a, b);
    EXPECT_EQ(cached->GetRefCount(), 1);
    EXPECT_EQ(TestAsset::reads, 3);
    {
        PrintCapture capture;
        a->Release();
        b->Release();
        EXPECT_TRUE(capture.lines.empty()); // the cached asset's entry is none of theirs
    }
    EXPECT_EQ(driver->FindAsset("/data/a.tex", 0), cached);
    cached->Release();
}

// A failed read is released before it reaches the map, while CreateNew registers the unread asset
// under its key.
TEST_F(AssetTest, FailedLoadsAreDroppedUnlessCreateNewIsGiven)
{
    TestAsset::readable = false;
    PrintCapture capture;
    EXPECT_EQ(LoadTestAsset(driver, "/data/missing.tex"), nullptr);
    EXPECT_EQ(Cached(), 0u);

    TestAsset* empty = LoadTestAsset(driver, "/data/missing.tex", Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LoadTestAsset(driver, "/data/missing.tex"), empty); // later loads get it
    EXPECT_EQ(empty->GetRefCount(), 2);
    // The failed load and the CreateNew load read once apiece; the load between them and this line
    // was a cache hit, so the file is not tried again.
    EXPECT_EQ(TestAsset::reads, 2);
    empty->Release();
    empty->Release();
    EXPECT_EQ(Cached(), 0u);
    EXPECT_TRUE(capture.lines.empty());
}

// With an id other than 0 the path skips RealPath and the loader alone lower-cases the key, so a
// lookup must pass the lower-case form itself.
TEST_F(AssetTest, WorkshopAssetsAreKeyedByTheirPathAsGivenAndRemovedUnderThatKey)
{
    TestAsset* asset = LoadTestAsset(driver, "Items/Trees/Pine.MDL", 0, 42);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, "Items/Trees/Pine.MDL"); // not made absolute
    EXPECT_EQ(asset->workshopitem, 42u);
    EXPECT_EQ(driver->FindAsset("items/trees/pine.mdl", 42), asset);
    EXPECT_EQ(driver->FindAsset("Items/Trees/Pine.MDL", 42), nullptr); // compared exactly
    EXPECT_EQ(driver->FindAsset("items/trees/pine.mdl", 0), nullptr);  // another item's map

    asset->Release();
    EXPECT_EQ(Cached(42), 0u);
    TestAsset* again = LoadTestAsset(driver, "Items/Trees/Pine.MDL", 0, 42);
    // A second read shows that the release removed the entry from the map of item 42.
    EXPECT_EQ(TestAsset::reads, 2);
    again->Release();
}

// On destruction an asset checks that the entry under its key is itself. If not, it prints an
// error and leaves the entry as it is.
TEST_F(AssetTest, DestructionReportsAnEntryThatIsNotItsOwn)
{
    TestAsset* asset = LoadTestAsset(driver, "/data/b.tex");
    TestAsset other;
    struct Case
    {
        Asset* value;
        const char* line;
    };
    for (Case c : {Case{&other, "Error: Asset map value is different"},
                   Case{nullptr, "Error: Asset map value is null"}})
    {
        SCOPED_TRACE(c.line);
        TestAsset* replaced = LoadTestAsset(driver, "/data/b.tex", Asset::Unmanaged);
        // AddAsset fills a null slot but refuses one held by another asset, so the slot is emptied
        // first. The asset must be registered, because one that was not is destroyed without
        // looking at the map.
        driver->assetmap[0]["/data/b.tex"] = nullptr;
        ASSERT_TRUE(driver->AddAsset(replaced, "/data/b.tex"));
        // Swaps the entry behind the registered asset's back, which sets up the mismatch its
        // release has to report.
        driver->assetmap[0]["/data/b.tex"] = c.value;
        PrintCapture capture;
        replaced->Release();
        EXPECT_EQ(capture.lines, (std::vector<std::string>{c.line}));
        EXPECT_EQ(driver->assetmap[0].count("/data/b.tex"), 1u); // the entry stays
    }
    // Puts the first asset back under its key, so that its own release finds itself there and
    // removes the entry.
    driver->assetmap[0]["/data/b.tex"] = asset;
    asset->Release();
    EXPECT_EQ(Cached(), 0u);
}

TEST_F(AssetTest, AKeyHeldByAnotherAssetIsNotTakenOver)
{
    TestAsset* holder = LoadTestAsset(driver, "/data/f.tex");
    TestAsset* other = LoadTestAsset(driver, "/data/f.tex", Asset::Unmanaged);
    // A refused asset stays unregistered, which is why its release below prints nothing and leaves
    // the holder's entry in place.
    EXPECT_FALSE(driver->AddAsset(other, "/data/f.tex"));
    EXPECT_TRUE(driver->AddAsset(holder, "/data/f.tex")); // its own entry
    EXPECT_EQ(driver->FindAsset("/data/f.tex", 0), holder);
    PrintCapture capture;
    other->Release();
    EXPECT_EQ(driver->FindAsset("/data/f.tex", 0), holder);
    holder->Release();
    EXPECT_EQ(Cached(), 0u);
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(AssetTest, AnAssetOutlivingItsDriverLeavesTheFreedMapAlone)
{
    TestAsset* asset = LoadTestAsset(driver, "/data/c.tex");
    driver->Release();
    driver = nullptr;
    // The driver clears this pointer in its assets as it goes, and that is how the later release
    // knows there is no map to clean.
    EXPECT_EQ(asset->driver, nullptr);
    PrintCapture capture;
    asset->Release(); // would touch the freed map otherwise
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(AssetTest, DebugTextAndClassName)
{
    TestAsset* asset = LoadTestAsset(driver, "/data/My Files/d.tex");
    EXPECT_EQ(asset->Debug(), "{path=\"/data/My Files/d.tex\"}");
    EXPECT_EQ(asset->GetClassName(), "Asset");
    asset->Release();
    // Made without the loader, so it shows the defaults of an asset that belongs to no driver.
    TestAsset empty;
    EXPECT_EQ(empty.Debug(), "{path=\"\"}");
    EXPECT_EQ(empty.driver, nullptr);
    EXPECT_EQ(empty.workshopitem, 0u);
    EXPECT_EQ(empty.cachekey, "");
}
