#pragma once

#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL2Camera.h"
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

    GLStage()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        std::filesystem::current_path(
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path());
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

} // namespace Tandrevel
