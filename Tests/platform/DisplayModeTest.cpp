#include "platform/System.h"

#include <gtest/gtest.h>

#include <vector>

namespace Tandrevel
{
namespace
{

TEST(DisplayMode, KeepsLandscapeModesOfFourBytesOncePerSizeInOrder)
{
    // 1920x1080 at two refresh rates, 1280x1024, 1024x768 at 16 bits and a portrait mode.
    const std::vector<System::DisplayMode> reported = {
        {1920, 1080, 4}, {1920, 1080, 4}, {1280, 1024, 4}, {1024, 768, 2}, {1080, 1920, 4}};
    std::vector<iVec2> modes = System::SelectGraphicsModes(reported);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].x, 1280);
    EXPECT_EQ(modes[0].y, 1024);
    EXPECT_EQ(modes[1].x, 1920);
    EXPECT_EQ(modes[1].y, 1080);

    // Same width: the height decides; square modes are not landscape.
    modes = System::SelectGraphicsModes({{1024, 768, 4}, {1024, 600, 4}, {800, 800, 4}, {640, 480, 3}});
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].y, 600);
    EXPECT_EQ(modes[1].y, 768);
    EXPECT_TRUE(System::SelectGraphicsModes({}).empty());
}

TEST(DisplayMode, ListsTheDisplaysModesAndGivesZeroOutsideTheList)
{
    int32_t count = System::CountGraphicsModes();
    ASSERT_GE(count, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        iVec2 mode = System::GetGraphicsMode(i);
        EXPECT_GT(mode.x, mode.y);
        if (i > 0)
        {
            EXPECT_TRUE(System::GetGraphicsMode(i - 1) < mode);
        }
    }
    for (int32_t index : {-1, count, count + 1})
    {
        iVec2 mode = System::GetGraphicsMode(index);
        EXPECT_EQ(mode.x, 0) << index;
        EXPECT_EQ(mode.y, 0) << index;
    }
    // Counting again lists the same modes anew, not twice.
    EXPECT_EQ(System::CountGraphicsModes(), count);
}

} // namespace
} // namespace Tandrevel
