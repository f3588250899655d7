#include "opengl/OpenGL4Context.h"

#include "opengl/OpenGL4GraphicsDriver.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL4Context::~OpenGL4Context() noexcept(false)
{
    if (!handle || !vertexarray)
        return;
    RunGLCurrent([this] { glDeleteVertexArrays(1, &vertexarray); });
    vertexarray = 0;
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
