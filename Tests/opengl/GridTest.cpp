#include "CurrentFolder.h"
#include "EngineError.h"
#include "GLCallCounter.h"
#include "GridFixture.h"
#include "ImageReference.h"

#include "assets/Model.h"

#include <cmath>
#include <limits>

namespace Tandrevel
{

// The editor grid of the OpenGL 4 frame, in the suite's 64 by 64 window.
class GridTest : public GridFixture<OpenGL4GraphicsDriver>
{
};

// Lines per tile: a fine or coarse tile of 10 lines holds 20; an orthographic pass adds the four
// world edges and the two axes.
TEST_F(GridTest, TilesFollowZoomHeightAndMode)
{
    const float down = 90.0f;
    struct Case
    {
        const char* name;
        int32_t mode;
        float zoom;
        Vec3 position;
        float pitch;
        int64_t lines;
    };
    const Case cases[] = {
        // 64 pixels of 1 unit: coarse cells of 10 units, 2 by 2 tiles of 100 units.
        {"orthographic zoom 1", Camera::Orthographic, 1.0f, Vec3(0, 0, -10), 0, 4 * 20 + 6},
        // A major cell of 5 pixels: no tiles.
        {"orthographic zoom 0.5", Camera::Orthographic, 0.5f, Vec3(0, 0, -10), 0, 6},
        // Cells of 10 pixels: the fine grid, 2 by 2 tiles of 10 units.
        {"orthographic zoom 10", Camera::Orthographic, 10.0f, Vec3(0, 0, -10), 0, 4 * 20 + 6},
        // Within 10 units of x 0.5, z 0: tiles -1 to 1 in x, -1 to 0 in z.
        {"perspective height 3", Camera::Perspective, 1.0f, Vec3(0.5f, 3, 0), down, 6 * 20},
        // Coarse tiles of 100 units within 200: 4 by 4.
        {"perspective height 100", Camera::Perspective, 1.0f, Vec3(0, 100, 0), down, 16 * 20},
        {"perspective height 300", Camera::Perspective, 1.0f, Vec3(0, 300, 0), down, 0},
        // Below the ground the reach is 10.
        {"perspective height -5", Camera::Perspective, 1.0f, Vec3(0, -5, 0), -down, 4 * 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Place(c.position, Vec3(c.pitch, 0, 0), c.mode, c.zoom);
        EXPECT_EQ(CountPassLines(), c.lines);
        EXPECT_EQ(camera->lightingmode, 0);
        EXPECT_EQ(camera->gridscale, 1.0f);
        EXPECT_NE(camera->gridsurfaces[0], nullptr);
        EXPECT_NE(camera->gridsurfaces[1], nullptr);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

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
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        int32_t mode;
        float zoom, spacing;
        int32_t lines;
        Vec3 position;
    };
    const Case cases[] = {
        {"NaN zoom", Camera::Orthographic, nan, 1.0f, 10, Vec3(0, 0, -10)},
        {"infinite zoom", Camera::Orthographic, inf, 1.0f, 10, Vec3(5, 5, -10)},
        {"NaN spacing", Camera::Orthographic, 10.0f, nan, 10, Vec3(0, 0, -10)},
        {"infinite spacing", Camera::Orthographic, 10.0f, inf, 10, Vec3(0, 0, -10)},
        {"far away", Camera::Orthographic, 10.0f, 1.0f, 10, Vec3(1e12f, 0, -10)},
        {"no lines", Camera::Orthographic, 10.0f, 1.0f, 0, Vec3(0, 0, -10)},
        {"negative lines", Camera::Orthographic, 10.0f, 1.0f, -3, Vec3(0, 0, -10)},
        {"NaN height", Camera::Perspective, 1.0f, 1.0f, 10, Vec3(0, nan, 0)},
        {"infinite height", Camera::Perspective, 1.0f, 1.0f, 10, Vec3(0, inf, 0)},
        {"NaN spacing", Camera::Perspective, 1.0f, nan, 10, Vec3(0, 3, 0)},
        {"infinite spacing", Camera::Perspective, 1.0f, inf, 10, Vec3(0, 3, 0)},
        {"far away", Camera::Perspective, 1.0f, 1.0f, 10, Vec3(1e12f, 3, 0)},
        {"no lines", Camera::Perspective, 1.0f, 1.0f, 0, Vec3(0, 3, 0)},
        {"negative lines", Camera::Perspective, 1.0f, 1.0f, -3, Vec3(0, 3, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) +
                     (c.mode == Camera::Orthographic ? " orthographic" : " perspective"));
        camera->SetGrid(c.spacing, c.lines);
        Place(Vec3(0, 0, -10), Vec3(0, 0, 0), c.mode, 1.0f);
        camera->Render(nullptr);
        camera->zoom = c.zoom;
        camera->SetPosition(c.position);
        // Only the edges and axes of an orthographic view remain.
        EXPECT_EQ(CountLines(), c.mode == Camera::Orthographic ? 6 : 0);
        EXPECT_EQ(camera->lightingmode, 0);
        EXPECT_EQ(std::isnan(camera->gridscale), std::isnan(c.spacing));
        if (!std::isnan(c.spacing))
        {
            EXPECT_EQ(camera->gridscale, c.spacing);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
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
    ExpectReferenceImage(PerspectiveImage(), std::filesystem::path("grid") / "grid-perspective.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "grid-perspective.tga");
}

} // namespace Tandrevel
