#include "opengl/OpenGL4Context.h"

#include "opengl/NativeContext.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "platform/Window.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL4Context::~OpenGL4Context() noexcept(false)
{
    if (!handle || !vertexarray)
        return;
    void* previous = NativeContext::GetCurrent();
    SDL_Window* previouswindow = NativeContext::GetCurrentWindow();
    NativeContext::MakeCurrent(window->hwnd, handle);
    glDeleteVertexArrays(1, &vertexarray);
    vertexarray = 0;
    if (previous != handle)
        NativeContext::MakeCurrent(previouswindow, previous);
}

void OpenGL4Context::Prepare()
{
    glGenVertexArrays(1, &vertexarray);
    glBindVertexArray(vertexarray);
    // Indexed uniform-buffer bindings belong to each context: without them a program drawn
    // here would read no matrices.
    if (auto* gldriver = dynamic_cast<OpenGL4GraphicsDriver*>(driver))
        for (uint32_t point = 0; point < 2; ++point)
            if (gldriver->uniformbuffers[point])
                glBindBufferBase(GL_UNIFORM_BUFFER, point, gldriver->uniformbuffers[point]);
}

} // namespace Tandrevel
