#include "GridFixture.h"
#include "Image.h"

#include "opengl/OpenGL2GraphicsDriver.h"

#include <filesystem>

namespace Tandrevel
{

namespace
{

// The editor grid of the OpenGL 2 frame, which clips the orthographic tiles at the world's bounds.
class LegacyGridTest : public GridFixture<OpenGL2GraphicsDriver>
{
};

// The same tile counts as in the OpenGL 4 frame: its clip planes act after the lines are sent.
TEST_F(LegacyGridTest, TilesFollowZoomHeightAndMode)
{
    ExpectTilesFollowZoomHeightAndMode();
}

TEST_F(LegacyGridTest, HostileValuesDrawNoTilesAndLeaveTheCameraAsItWas)
{
    ExpectHostileValuesDrawNoTiles();
}

// As in the OpenGL 4 frame the axis, the minor lines and the world's edges land where they belong,
// but the major line at x = 4, outside the world of 5 units, is clipped away.
TEST_F(LegacyGridTest, OrthographicTilesStopAtTheWorldsBounds)
{
    PlaceOverSmallWorld();
    camera->Render(nullptr);
    const std::vector<uint8_t> pixels = Pixels();
    const int32_t row = 20;
    EXPECT_TRUE(Shows(Pixel(pixels, 31, row), Axis));
    for (int32_t column : {39, 47})
        EXPECT_TRUE(Shows(Pixel(pixels, column, row), Minor)) << column;
    EXPECT_TRUE(Shows(Pixel(pixels, 11, row), Major));
    EXPECT_TRUE(Shows(Pixel(pixels, 51, row), Major));
    EXPECT_TRUE(Shows(Pixel(pixels, 55, row), Vec4(0, 0, 0, 1)));
    EXPECT_TRUE(Shows(Pixel(pixels, 63, row), Vec4(0, 0, 0, 1)));
    EXPECT_EQ(camera->lightingmode, 0);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0 + GLenum(i))) << i;
}

// The perspective ground grid draws as the OpenGL 4 frame's does, whose grid test writes the
// reference: every channel within 1.
TEST_F(LegacyGridTest, ThePerspectiveGridMatchesTheOpenGL4Frame)
{
    const Image image = PerspectiveImage();
    EXPECT_TRUE(image.WriteTGA(std::filesystem::path("grid") / "legacy-grid-projected.tga"));
    const Image reference =
        Image::ReadTGA(std::filesystem::path(TEST_DATA_DIR) / "opengl" / "grid-projected.tga");
    ASSERT_FALSE(reference.Empty());
    EXPECT_EQ(image.Differing(reference, 1), 0.0);
}

} // namespace

TEST_F(LegacyGridTest, MarkersDrawOverAnOrthographicFrame)
{
    ExpectMarkersDrawnAndEmptied();
}

} // namespace Tandrevel
