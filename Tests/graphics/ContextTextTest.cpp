/*
 * Checks how a context finds its font, draws plain and shadowed text and lays out the statistics,
 * by reading back the texts the test driver recorded. The context loads the system font when a
 * font is first asked for, and the driver keeps it in a default slot beside the current one. The
 * tests follow the reference counts through both slots. The statistics test replaces the clock and
 * fills in the world's counters, so nearly all lines have a known text. The font path, the clock
 * and the current world are shared state that has to be put back.
 */
#include "PrintCapture.h"
#include "TestContext.h"
#include "TestGraphicsDriver.h"

#include "assets/Font.h"
#include "graphics/Blend.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <gtest/gtest.h>

namespace Tandrevel
{

namespace
{

// A clock that moves 7 ms on every reading.
uint32_t fakenow = 0;
uint32_t MovingClock()
{
    // The step comes before the value is returned, so with fakenow at 1000 the first reading is
    // 1007.
    return fakenow += 7;
}

// The context's text on the test driver, which records every text it is asked to draw.
class ContextTextTest : public ::testing::Test
{
protected:
    TestGraphicsDriver* driver = nullptr;
    TestContext* context = nullptr;
    std::string systemfont;

    void SetUp() override
    {
        // The path is a static that a test may change, so it is saved here and restored on the way
        // out. The driver is made before the context and released after it.
        systemfont = Context::systemfontpath;
        driver = new TestGraphicsDriver;
        context = new TestContext;
    }

    void TearDown() override
    {
        Context::systemfontpath = systemfont;
        context->Release();
        driver->Release();
    }
};

TEST_F(ContextTextTest, GetFontMakesTheSystemFontCurrentAndSetFontHoldsOneReference)
{
    Font* font = context->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(driver->defaultfont, font);
    EXPECT_EQ(font->GetPath(), Context::systemfontpath);
    EXPECT_EQ(font->size, 10);
    EXPECT_EQ(font->style, Font::Smooth);
    EXPECT_EQ(font->GetRefCount(), 2); // the default slot and the current one
    EXPECT_EQ(context->GetFont(), font);
    // Setting the font that is already current must not add another reference.
    context->SetFont(font);
    EXPECT_EQ(font->GetRefCount(), 2);

    // A font of another driver leaves none current.
    Font* stranger = new Font;
    context->SetFont(stranger);
    EXPECT_EQ(driver->currentfont, nullptr);
    EXPECT_EQ(font->GetRefCount(), 1);
    stranger->Release();

    // Shut-down releases the current font; the default one stays cached until the driver goes.
    EXPECT_EQ(context->GetFont(), font);
    // The shut-down gives up the current slot's reference, so one of the two is left.
    System::Shutdown();
    EXPECT_EQ(driver->currentfont, nullptr);
    EXPECT_EQ(driver->defaultfont, font);
    EXPECT_EQ(font->GetRefCount(), 1);
    // Loading the same path and size returns the cached font along with a reference for the
    // caller, which the release below gives back.
    EXPECT_EQ(Font::Load(Context::systemfontpath, 10), font);
    font->Release();
}

TEST_F(ContextTextTest, WithoutAnyFontTextDrawsNothingAndTheLoadIsTriedAgain)
{
    Context::systemfontpath = "/nonexistent/DejaVuSans.ttf";
    // The second round must print the loading line again, which shows that a failed load is not
    // remembered. A new capture in each round keeps the first round's output out of the second.
    for (int32_t attempt = 0; attempt < 2; ++attempt)
    {
        PrintCapture capture;
        context->DrawText("Hello", 1, 2);
        context->DrawShadowedText("Hello", 1, 2);
        EXPECT_EQ(context->GetFont(), nullptr);
        EXPECT_TRUE(driver->texts.empty());
        EXPECT_EQ(capture.lines.front(), "Loading font \"/nonexistent/DejaVuSans.ttf\"...");
    }
    EXPECT_EQ(driver->defaultfont, nullptr);
    EXPECT_EQ(context->GetColor(), Vec4(1.0f));
}

TEST_F(ContextTextTest, StatisticsAreShadowedLinesEighteenPixelsApart)
{
    // The script memory line is expected to read 0, which relies on no interpreter running.
    ASSERT_EQ(Interpreter::L, nullptr);
    World* world = World::Create();
    // Two frames 25 ms apart put the speed at 1.25, so 48 updates a second.
    Time::SetClock(MovingClock, nullptr);
    Time::Resume();
    Time::Reset();
    fakenow = 1000;
    Time::Update();
    // Reading the clock adds 7 by itself, so 18 is added here: the two updates read 1007 and 1032,
    // which are 25 apart.
    fakenow += 25 - 7;
    Time::Update();
    EXPECT_EQ(Time::UPS(60), 48.0f);
    world->Update();
    world->Render();
    // The start and end readings are one clock step apart, hence 7 for both times.
    EXPECT_EQ(world->updatetime, 7);
    EXPECT_EQ(world->rendertime, 7);
    const std::pair<World::Statistic, int32_t> counts[] = {
        {World::Polygons, 1200}, {World::ShadowPolygons, 300}, {World::LightsDrawn, 3}, {World::ShadowsRendered, 2},
        {World::Batches, 17}, {World::BSPNodes, 5}, {World::BrushesDrawn, 4}};
    // The counters are written after the render, so that its own counting cannot replace them.
    for (const auto& [statistic, count] : counts)
        world->statistics[statistic] = count;
    // The extra 1000 bytes show that the figure is cut down to whole megabytes.
    driver->videomemoryusage = 5 * 1024 * 1024 + 1000;

    const std::vector<std::string> lines = {"FPS: 48",
                                            "1200 polygons",
                                            "300 shadow polygons",
                                            "3 lights drawn",
                                            "2 shadows rendered",
                                            "Video memory usage: 5 mb",
                                            "17 batches",
                                            "5 BSP nodes",
                                            "4 brushes",
                                            "Render time: 7",
                                            "Update time: 7",
                                            "Memory usage: ",
                                            "Script memory usage: 0"};
    for (bool extra : {false, true})
    {
        // Both values differ from what is expected afterwards, so the alpha blending and the white
        // must have been set by the drawing itself.
        context->SetBlendMode(Blend::Solid);
        context->SetColor(0.5f, 0.25f, 0.125f, 0.5f);
        driver->texts.clear();
        // The fraction of the 10.7 must be dropped: the lines are expected at 10, 28, 46 and so
        // on.
        context->DrawStats(10, 10.7f, extra);
        EXPECT_EQ(context->GetBlendMode(), Blend::Alpha);
        EXPECT_EQ(context->GetColor(), Vec4(1.0f));
        // The record is copied because the driver's list is cleared and filled again with the
        // expected lines.
        std::vector<TestGraphicsDriver::Text> stats = driver->texts;
        // Without the extra lines the list ends after the video memory. A line counts twice, once
        // for its shadow and once for the text.
        size_t count = extra ? lines.size() : 6;
        ASSERT_EQ(stats.size(), 2 * count);
        driver->texts.clear();
        for (size_t line = 0; line < count; ++line)
            context->DrawShadowedText(lines[line], 10, 10 + 18 * float(line));
        for (size_t text = 0; text < stats.size(); ++text)
        {
            // The memory figure changes from call to call; its place and colours do not.
            if (text / 2 == 11)
            {
                EXPECT_EQ(stats[text].y, driver->texts[text].y);
                EXPECT_EQ(stats[text].color, driver->texts[text].color);
                continue;
            }
            EXPECT_EQ(stats[text], driver->texts[text]) << lines[text / 2];
        }
    }
    EXPECT_EQ(driver->texts[0].color, Vec4(0, 0, 0, 1));
    // The shadow comes first, in black and one pixel to the right of x = 10, with the white text
    // over it.
    EXPECT_EQ(driver->texts[0].x, 11.0f);
    EXPECT_EQ(driver->texts[1].color, Vec4(1.0f));

    // Without a world there is nothing to show.
    World::SetCurrent(nullptr);
    driver->texts.clear();
    context->DrawStats(0, 0, true);
    EXPECT_TRUE(driver->texts.empty());
    world->Release();
    // The moving clock is taken out again so that later tests do not run on it.
    Time::SetClock(nullptr, nullptr);
    Time::Reset();
}

} // namespace

} // namespace Tandrevel
