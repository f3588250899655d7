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
    auto* gldriver = dynamic_cast<OpenGL4GraphicsDriver*>(driver);
    if (!gldriver || !gldriver->uniformbuffers[0])
        return;
    // A context made after shutdown shares nothing with the one that made the buffers: it
    // cannot see them, so they are made again here.
    if (!glIsBuffer(gldriver->uniformbuffers[0]) || !glIsBuffer(gldriver->uniformbuffers[1]))
    {
        gldriver->MakeUniformBuffers();
        return;
    }
    for (uint32_t point = 0; point < 2; ++point)
        glBindBufferBase(GL_UNIFORM_BUFFER, point, gldriver->uniformbuffers[point]);
}

} // namespace Tandrevel
