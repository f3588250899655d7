#include "CurrentFolder.h"
#include "EngineError.h"
#include "GLCallCounter.h"
#include "GridFixture.h"
#include "ImageReference.h"

#include "assets/Model.h"

namespace Tandrevel
{

// The editor grid of the OpenGL 4 frame, in the suite's 64 by 64 window.
class GridTest : public GridFixture<OpenGL4GraphicsDriver>
{
};

// The tile table; with the grid off the pass makes no GL call and leaves the lighting mode.
TEST_F(GridTest, TilesFollowZoomHeightAndMode)
{
    ExpectTilesFollowZoomHeightAndMode();
    camera->SetLightingMode(1);
    camera->Render(nullptr);
    camera->SetGridMode(false);
    const int64_t before = GLCallCounter::calls;
    camera->DrawBackground();
    EXPECT_EQ(GLCallCounter::calls, before);
    EXPECT_EQ(camera->lightingmode, 1);
}

TEST_F(GridTest, SetGridDropsTheTilesOnlyForANewLineCount)
{
    Place(Vec3(0, 3, 0), Vec3(90, 0, 0), Camera::Perspective, 1.0f);
    camera->Render(nullptr);
    Surface* fine = camera->gridsurfaces[0];
    ASSERT_NE(fine, nullptr);
    camera->SetGrid(2.0f, 10);
    EXPECT_EQ(camera->gridscale, 2.0f);
    EXPECT_EQ(camera->gridsurfaces[0], fine);
    camera->SetGrid(2.0f, 20);
    EXPECT_EQ(camera->gridmajorinterval, 20);
    EXPECT_EQ(camera->gridsurfaces[0], nullptr);
    EXPECT_EQ(camera->gridsurfaces[1], nullptr);
    // 20 lines of 2 units within 10 of the camera: one tile of 40 lines each way.
    camera->SetGrid(2.0f, 20);
    Place(Vec3(5, 3, 5), Vec3(90, 0, 0), Camera::Perspective, 1.0f);
    EXPECT_EQ(CountPassLines(), 4 * 40);
    ASSERT_NE(camera->gridsurfaces[0], nullptr);
    EXPECT_EQ(camera->gridsurfaces[0]->CountVertices(), 80);
}

TEST_F(GridTest, WithoutItsShaderTheGridMakesItsSurfacesAndDrawsNothing)
{
    ForgetBuiltInShader(GraphicsDriver::GridShader);
    {
        CurrentFolder empty;
        PrintCapture print;
        for (int32_t mode : {Camera::Orthographic, Camera::Perspective})
        {
            Place(Vec3(0, 3, 0), Vec3(90, 0, 0), mode, 10.0f);
            EXPECT_EQ(CountPassLines(), 0) << mode;
        }
        EXPECT_TRUE(std::any_of(print.lines.begin(), print.lines.end(),
                                [](const std::string& line)
                                { return line.find("grid.shader") != std::string::npos; }));
    }
    EXPECT_NE(camera->gridsurfaces[0], nullptr);
    EXPECT_NE(driver->gridlinesurface, nullptr);
}

// Cells of 8 pixels, a major line every 4 cells, a world 5 units wide; the camera sits half a
// pixel off the origin so that the lines at whole units cross pixel centres: world x = k shows in
// column 31 + 8k, world y = k in row 32 - 8k.
TEST_F(GridTest, OrthographicLinesEdgesAndAxesLandWhereTheyBelong)
{
    PlaceOverSmallWorld();
    for (int32_t lighting : {0, 1})
    {
        SCOPED_TRACE(lighting);
        camera->SetLightingMode(lighting);
        camera->Render(nullptr);
        const std::vector<uint8_t> pixels = Pixels();
        const int32_t row = 20; // y = 1.5, between two lines
        EXPECT_TRUE(Shows(Pixel(pixels, 31, row), Axis));
        for (int32_t column : {39, 47, 55})
            EXPECT_TRUE(Shows(Pixel(pixels, column, row), Minor)) << column;
        // The major line at 4 lies outside the world: only a clipping frame cuts tiles there.
        EXPECT_TRUE(Shows(Pixel(pixels, 63, row), Major));
        // Edges at x = -2.5 and 2.5, and at y = 2.5 (row 12).
        EXPECT_TRUE(Shows(Pixel(pixels, 11, row), Major));
        EXPECT_TRUE(Shows(Pixel(pixels, 51, row), Major));
        EXPECT_TRUE(Shows(Pixel(pixels, 43, 12), Major));
        // The horizontal axis, cut at the world's bounds.
        EXPECT_TRUE(Shows(Pixel(pixels, 20, 32), Axis));
        EXPECT_TRUE(Shows(Pixel(pixels, 5, 32), Minor) || Shows(Pixel(pixels, 5, 32), Major));
        EXPECT_TRUE(Shows(Pixel(pixels, 35, 28), Vec4(0, 0, 0, 1)));
    }
}

// A box under the ground plane, seen from above through a grid line: the orthographic grid
// writes no depth and the box covers it; the perspective ground grid hides the box behind it.
TEST_F(GridTest, OnlyThePerspectiveGridWritesDepth)
{
    Model* box = Model::Box(1.0f);
    box->SetPosition(Vec3(0.0f, -1.0f, 0.0f));
    box->SetColor(1.0f, 1.0f, 1.0f);
    box->intensity[0] = 1.0f;
    camera->SetGrid(1.0f, 10);
    for (int32_t mode : {Camera::Orthographic, Camera::Perspective})
    {
        SCOPED_TRACE(mode);
        Place(Vec3(0.01f, 5.0f, 0.01f), Vec3(90, 0, 0), mode, mode == Camera::Orthographic ? 20.0f : 1.0f);
        camera->Render(nullptr);
        camera->Render(nullptr);
        const Vec3 at = camera->Project(Vec3(0.0f));
        const std::vector<uint8_t> pixels = Pixels();
        int32_t grid = 0, boxes = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                const std::vector<uint8_t> pixel = Pixel(pixels, int32_t(at.x) + dx, int32_t(at.y) + dy);
                grid += Shows(pixel, Major) || Shows(pixel, Axis);
                boxes += pixel[0] > 60 && pixel[0] == pixel[1] && pixel[1] == pixel[2];
            }
        if (mode == Camera::Orthographic)
        {
            EXPECT_EQ(grid, 0);
            EXPECT_EQ(boxes, 9);
        }
        else
            EXPECT_GT(grid, 0);
    }
    box->Release();
}

TEST_F(GridTest, HostileValuesDrawNoTilesAndLeaveTheCameraAsItWas)
{
    ExpectHostileValuesDrawNoTiles();
}

TEST_F(GridTest, AFailingDrawLeavesTheLightingModeAsItWas)
{
    camera->SetLightingMode(1);
    for (int32_t mode : {Camera::Orthographic, Camera::Perspective})
    {
        Place(Vec3(0, 3, 0), Vec3(90, 0, 0), mode, 10.0f);
        camera->Render(nullptr);
        // A pending error makes the grid material's check raise.
        glEnable(0xFFFF);
        EXPECT_NE(EngineError([&] { camera->DrawBackground(); }), "") << mode;
        EXPECT_EQ(camera->lightingmode, 1);
        EXPECT_EQ(camera->gridscale, 1.0f);
        glGetError();
    }
}

// A perspective ground grid seen at a slant: the reference the OpenGL 2 frame's grid is compared
// with.
TEST_F(GridTest, ThePerspectiveGridIsTheReferenceOfTheOpenGL2Frame)
{
    ExpectReferenceImage(PerspectiveImage(), std::filesystem::path("grid") / "grid-projected.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "grid-projected.tga");
}

TEST_F(GridTest, MarkersDrawOverAnOrthographicFrame)
{
    ExpectMarkersDrawnAndEmptied();
}

} // namespace Tandrevel
