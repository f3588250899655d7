#pragma once

#include "DrawTest.h"
#include "Image.h"

#include "opengl/OpenGL2Camera.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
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

    // A world of 5 units under a top orthographic view of 8 pixels a unit, with major lines every
    // 4 cells: the axis, minor lines, the world's edges and a major line outside the world in view.
    void PlaceOverSmallWorld()
    {
        this->world->SetSize(5.0f);
        camera->SetGrid(1.0f, 4);
        Place(Vec3(0.5f / 8, 0.5f / 8, -10), Vec3(0, 0, 0), Camera::Orthographic, 8.0f);
        camera->SetClearColor(0, 0, 0, 1);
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
