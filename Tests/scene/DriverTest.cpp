/*
 * Checks what a driver's lookup returns for missing, null and stale entries, and how a graphics
 * driver becomes and stops being the current one. Entries are written straight into the map, or
 * left behind by holding back destruction, to reach states that plain loads do not produce.
 */
#include "AssetCache.h"

#include "PrintCapture.h"

#include "graphics/GraphicsDriver.h"
#include "TestGraphicsDriver.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tandrevel;

TEST(DriverTest, FindAssetGivesNullForWhatIsNotCached)
{
    Driver driver;
    EXPECT_EQ(driver.GetName(), "");
    EXPECT_EQ(driver.FindAsset("/data/a.tex", 0), nullptr); // no map for the id
    TestAsset* asset = LoadTestAsset(&driver, "/data/a.tex");
    EXPECT_EQ(driver.FindAsset("", 7), nullptr);
    // Indexing creates an empty map for id 7, so the same lookup now misses inside a map instead
    // of for want of one.
    driver.assetmap[7];
    EXPECT_EQ(driver.FindAsset("", 7), nullptr);
    EXPECT_EQ(driver.FindAsset("/data/b.tex", 0), nullptr);
    EXPECT_EQ(driver.FindAsset("/data/a.tex", 0), asset);
    asset->Release();
}

TEST(DriverTest, FindAssetRemovesANullEntry)
{
    Driver driver;
    driver.assetmap[3]["k"] = nullptr;
    EXPECT_EQ(driver.FindAsset("k", 3), nullptr);
    EXPECT_EQ(driver.assetmap[3].count("k"), 0u);
}

TEST(DriverTest, FindAssetReportsAndRemovesAnAssetReleasedToZero)
{
    Driver driver;
    TestAsset* asset = LoadTestAsset(&driver, "/data/Stale.tex");
    System::GCSuspend(); // the release to zero waits, leaving a stale entry
    asset->Release();
    // Capturing runs from before the lookup until after the destruction, so a complaint from
    // either would be counted.
    PrintCapture capture;
    try
    {
        driver.FindAsset("/DATA/stale.tex", 0);
        FAIL() << "a stale entry must raise";
    }
    catch (const std::runtime_error& error)
    {
        // The message carries the path as the caller gave it, not the lower-case key.
        EXPECT_STREQ(error.what(), "Error: Possible reference count error for asset \"/DATA/stale.tex\"");
    }
    EXPECT_EQ(driver.assetmap[0].count("/data/stale.tex"), 0u);
    System::GCResume();                  // destroys the asset, whose entry is already gone
    EXPECT_EQ(capture.lines.size(), 2u); // the error's two lines, nothing from the destruction
}

TEST(DriverTest, GraphicsDriverIsCurrentOnceMadeAndForgottenWhenDestroyed)
{
    ASSERT_EQ(GraphicsDriver::current, nullptr);
    GraphicsDriver* driver = new TestGraphicsDriver;
    EXPECT_EQ(GraphicsDriver::current, driver);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver);

    TestAsset* asset = LoadTestAsset(driver, "/data/e.tex");
    EXPECT_EQ(driver->FindAsset("/data/e.tex", 0), asset);
    // The driver goes before its asset, so the asset must lose its driver pointer here for the
    // release below to leave the map alone.
    driver->Release();
    EXPECT_EQ(GraphicsDriver::current, nullptr);
    EXPECT_EQ(asset->driver, nullptr);
    asset->Release();
}
