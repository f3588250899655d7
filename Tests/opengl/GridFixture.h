#pragma once

#include "DrawTest.h"
#include "Image.h"

#include "opengl/OpenGL2Camera.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace Tandrevel
{

// The editor grid of a camera of the driver, in the suite's 64 by 64 window, with the axis, major
// and minor lines in red, green and blue.
template <class Driver> class GridFixture : public DriverDrawTest<Driver>
{
protected:
    OpenGL2Camera* camera = nullptr;

    static inline const Vec4 Axis = Vec4(1, 0, 0, 1);
    static inline const Vec4 Major = Vec4(0, 1, 0, 1);
    static inline const Vec4 Minor = Vec4(0, 0, 1, 1);

    void SetUp() override
    {
        DriverDrawTest<Driver>::SetUp();
        camera = dynamic_cast<OpenGL2Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        camera->gridcolors[0] = Axis;
        camera->gridcolors[1] = Major;
        camera->gridcolors[2] = Minor;
        camera->SetGridMode(true);
        camera->SetLightingMode(0);
        this->context->Enable();
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        this->world->SetSize(1024.0f);
        DriverDrawTest<Driver>::TearDown();
    }

    // Lines the grid pass sends down, run on its own after a frame has set the camera up.
    int64_t CountPassLines()
    {
        camera->Render(nullptr);
        return CountLines();
    }

    // Lines the grid pass sends down as the camera stands.
    int64_t CountLines()
    {
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        camera->DrawBackground();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint lines = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &lines);
        glDeleteQueries(1, &query);
        return lines;
    }

    void Place(const Vec3& position, const Vec3& rotation, int32_t mode, float zoom)
    {
        camera->SetProjectionMode(mode);
        camera->SetZoom(zoom);
        camera->SetPosition(position);
        camera->SetRotation(rotation);
    }

    static bool Shows(const std::vector<uint8_t>& pixel, const Vec4& color)
    {
        for (int32_t c = 0; c < 3; ++c)
            if (std::abs(int32_t(pixel[size_t(c)]) - int32_t(color[c] * 255.0f)) > 2)
                return false;
        return true;
    }

    // Lines per tile: a fine or coarse tile of 10 lines holds 20; an orthographic pass adds the
    // four world edges and the two axes. The count is of the lines sent down, before any clipping.
    void ExpectTilesFollowZoomHeightAndMode()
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
    }

    // Non-finite zooms, heights and spacings, a camera far away and no lines draw no tiles, and
    // leave the lighting mode and the spacing as they were.
    void ExpectHostileValuesDrawNoTiles()
    {
        const float inf = std::numeric_limits<float>::infinity(),
                    nan = std::numeric_limits<float>::quiet_NaN();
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
            // The setters refuse a position that is not finite; the grid must still cope with a
            // matrix that holds one, so such a position goes into the matrix as it stands.
            if (std::isfinite(c.position.y))
                camera->SetPosition(c.position);
            else
                camera->mat.rows[3] = Vec4(c.position, 1.0f);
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

    // A world of 5 units under a top orthographic view of 8 pixels a unit, with major lines every
    // 4 cells: the axis, minor lines, the world's edges and a major line outside the world in view.
    void PlaceOverSmallWorld()
    {
        this->world->SetSize(5.0f);
        camera->SetGrid(1.0f, 4);
        Place(Vec3(0.5f / 8, 0.5f / 8, -10), Vec3(0, 0, 0), Camera::Orthographic, 8.0f);
        camera->SetClearColor(0, 0, 0, 1);
    }

    // The marker pass at the end of an orthographic frame: crosses spanning x - 2 to x + 2 along
    // both diagonals around the rounded position and 3-pixel points, plain ones in the axis
    // colour and selected ones red, and the lists emptied. A perspective frame has no such pass.
    void ExpectMarkersDrawnAndEmptied()
    {
        const Vec4 plain(0, 1, 1, 1), selected(1, 0, 0, 1), black(0, 0, 0, 1);
        camera->SetGridMode(false);
        camera->gridcolors[0] = plain;
        camera->SetClearColor(0, 0, 0, 1);
        struct Marker
        {
            Vec2 at;
            int32_t x, y;
            const Vec4* color;
        };
        const Marker crosses[2] = {{Vec2(15.4f, 20.6f), 15, 21, &plain}, {Vec2(44.6f, 19.5f), 45, 20, &selected}};
        const Marker points[2] = {{Vec2(15, 45), 15, 45, &plain}, {Vec2(45.4f, 44.5f), 45, 45, &selected}};
        for (int32_t mode : {Camera::Orthographic, Camera::Perspective})
        {
            SCOPED_TRACE(mode);
            Place(Vec3(0, 0, -10), Vec3(0, 0, 0), mode, 1.0f);
            for (int32_t k = 0; k < 2; ++k)
            {
                camera->markercrosses[k] = {crosses[k].at};
                camera->markerpoints[k] = {Vec3(points[k].at.x, points[k].at.y, 0.5f)};
            }
            this->context->SetColor(0.5f, 0.5f, 0.5f, 1.0f);
            camera->Render(nullptr);
            const std::vector<uint8_t> pixels = this->Pixels();
            auto at = [&](int32_t x, int32_t y) { return this->Pixel(pixels, x, y); };
            const bool drawn = mode == Camera::Orthographic;
            for (const Marker& cross : crosses)
            {
                const Vec4& color = drawn ? *cross.color : black;
                for (int32_t d = -2; d <= 2; ++d)
                {
                    EXPECT_TRUE(Shows(at(cross.x + d, cross.y + d), color)) << cross.x << " " << d;
                    EXPECT_TRUE(Shows(at(cross.x + d, cross.y - d), color)) << cross.x << " " << -d;
                }
                for (const auto& off : {std::pair(1, 0), std::pair(0, 1), std::pair(-3, -3), std::pair(-3, 3)})
                    EXPECT_TRUE(Shows(at(cross.x + off.first, cross.y + off.second), black)) << cross.x;
            }
            for (const Marker& point : points)
            {
                const Vec4& color = drawn ? *point.color : black;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        EXPECT_TRUE(Shows(at(point.x + dx, point.y + dy), color)) << point.x << " " << dx << dy;
                for (const auto& off : {std::pair(2, 0), std::pair(-2, 0), std::pair(0, 2), std::pair(0, -2)})
                    EXPECT_TRUE(Shows(at(point.x + off.first, point.y + off.second), black)) << point.x;
            }
            // Only the orthographic frame runs the pass, which empties the lists.
            for (int32_t k = 0; k < 2; ++k)
            {
                EXPECT_EQ(camera->markercrosses[k].size(), drawn ? 0u : 1u);
                EXPECT_EQ(camera->markerpoints[k].size(), drawn ? 0u : 1u);
                camera->markercrosses[k].clear();
                camera->markerpoints[k].clear();
            }
            // The pass leaves the context drawing white.
            if (drawn)
            {
                EXPECT_EQ(this->driver->color, Vec4(1, 1, 1, 1));
            }
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
    }

    // A perspective ground grid seen at a slant, both frames' shared scene.
    Image PerspectiveImage()
    {
        camera->SetGrid(1.0f, 10);
        Place(Vec3(0.3f, 2.0f, -3.0f), Vec3(30, 10, 0), Camera::Perspective, 1.0f);
        camera->SetClearColor(0, 0, 0, 1);
        camera->Render(nullptr);
        return Image::Read(this->context);
    }
};

} // namespace Tandrevel
