/*
 * Captures points into a GL buffer object with transform feedback and feeds the same storage to a
 * later draw as a per-instance integer. BeginCapture and EndCapture bracket the writing draw,
 * BindAttribute and UnbindAttribute the reading one; the two brackets must not overlap, since GL
 * leaves reading a buffer under capture undefined.
 */
#include "opengl/OpenGL4FeedbackBuffer.h"

#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Context.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL4FeedbackBuffer::OpenGL4FeedbackBuffer(GraphicsDriver* driver, int32_t capacity)
{
    this->driver = driver;
    this->capacity = capacity;
    OpenGL::CheckError();
    glGenBuffers(1, &id);
    glBindBuffer(GL_TEXTURE_BUFFER, id);
    // Capacity counts 4-byte values: 1000 takes 4000 bytes, undefined until a capture fills them.
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(capacity) * 4, nullptr, GL_DYNAMIC_COPY);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    OpenGL::CheckError();
}

OpenGL4FeedbackBuffer::~OpenGL4FeedbackBuffer() noexcept(false)
{
    if (!id)
        return;
    auto erase = [this]
    {
        glDeleteBuffers(1, &id);
        id = 0;
    };
    // Every context of the driver shares its buffer objects.
    if (OpenGL2Context::GetGLCurrent())
        erase();
    else if (driver && driver->backgroundcontext)
        static_cast<OpenGL2Context*>(driver->backgroundcontext)->RunGLCurrent(erase);
}

void OpenGL4FeedbackBuffer::BeginCapture()
{
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, id);
    glBeginTransformFeedback(GL_POINTS);
}

void OpenGL4FeedbackBuffer::EndCapture()
{
    glEndTransformFeedback();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
}

void OpenGL4FeedbackBuffer::BindAttribute(int32_t location)
{
    glBindBuffer(GL_ARRAY_BUFFER, id);
    glEnableVertexAttribArray(GLuint(location));
    glVertexAttribIPointer(GLuint(location), 1, GL_UNSIGNED_INT, 0, nullptr);
    glVertexAttribDivisor(GLuint(location), 1);
}

void OpenGL4FeedbackBuffer::UnbindAttribute(int32_t location)
{
    glVertexAttribDivisor(GLuint(location), 0);
    glDisableVertexAttribArray(GLuint(location));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

uint32_t OpenGL4FeedbackBuffer::GetName()
{
    return id;
}

} // namespace Tandrevel
