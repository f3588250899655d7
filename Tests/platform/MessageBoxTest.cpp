#include "platform/System.h"

#include "PrintCapture.h"

#include <gtest/gtest.h>

namespace Tandrevel
{
namespace
{

// The offscreen driver has no desktop to show a box on, so the text is printed whether or not
// boxes are switched on; switched off, it is printed on any driver.
TEST(MessageBox, PrintsTheTextWhereNoBoxCanBeShown)
{
    PrintCapture capture;
    System::MessageBox("Saved the game.");
    System::SetMessageBoxMode(false);
    System::MessageBox("Second line");
    System::SetMessageBoxMode(true);
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0], "Saved the game.");
    EXPECT_EQ(capture.lines[1], "Second line");
}

} // namespace
} // namespace Tandrevel
