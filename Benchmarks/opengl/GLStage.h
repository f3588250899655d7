#pragma once

#include "assets/Shader.h"
#include "core/Mat3.h"
#include "core/Mat4.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"
#include "platform/Window.h"

#include <GL/glew.h>

#include <cstdlib>
#include <filesystem>

namespace Tandrevel
{

// The started OpenGL driver and one window context, current, for the whole benchmark run. The
// benchmarks draw nothing on screen: offscreen, on one llvmpipe thread, unless the caller says
// otherwise. The driver, the cameras and the benchmarks load their shaders by relative path from
// the build folder, which holds the engine's data, wherever the program is started from.
struct GLStage
{
    GraphicsDriver* driver = nullptr;
    Window* window = nullptr;
    Context* context = nullptr;

    // What a driver needs before it starts: a program that makes its own driver calls it first.
    static void Prepare()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        std::filesystem::current_path(
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path());
    }

    GLStage()
    {
        Prepare();
        driver = GraphicsDriver::GetCurrent();
        window = Window::Create("Bench", 0, 0, 640, 480, Window::Titlebar);
        context = Context::Create(window);
    }
};

// Made on first use, before any GL call: it starts the driver.
inline GLStage& GetGLStage()
{
    static GLStage stage;
    return stage;
}

// The engine's 2D drawing as a frame starts it, with no shader current: the 2D calls (rectangles,
// images, text) draw with the current shader when there is one, and a material's that an earlier
// benchmark left current would draw all that follows instead of the calls' own programs.
inline void Start2D()
{
    GetGLStage().driver->SetShader(nullptr);
}

// A camera that renders no entity: the benchmarks drive its passes themselves.
class BenchCamera : public OpenGL2Camera
{
public:
    void Render(Entity*) override {}
};

// The GL name of an engine texture; 0 for none.
inline GLuint TextureName(Texture* texture)
{
    return texture ? static_cast<OpenGL2Texture*>(texture)->name : 0;
}

// The GL program of an engine shader; 0 for none.
inline GLuint ProgramOf(Shader* shader)
{
    return shader ? static_cast<OpenGL2Shader*>(shader)->program : 0;
}

// Sets a matrix uniform of the current program as the engine's shaders take it: each row of the
// matrix one of GL's columns, copied element by element (a row is a vector object, not packed
// floats).
inline void SetUniformMatrix(GLuint program, const char* name, const Mat4& m)
{
    float values[16];
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            values[row * 4 + column] = m.rows[row][column];
    glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, values);
}

inline void SetUniformMatrix(GLuint program, const char* name, const Mat3& m)
{
    float values[9];
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column)
            values[row * 3 + column] = m.rows[row][column];
    glUniformMatrix3fv(glGetUniformLocation(program, name), 1, GL_FALSE, values);
}

} // namespace Tandrevel
