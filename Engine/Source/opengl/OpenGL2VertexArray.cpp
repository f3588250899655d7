/*
 * Mirrors a vertex array's memory block into an OpenGL buffer and feeds it to the attribute at its
 * location. Enable decides whether the buffer is stale, has Upload refill it if so, then points
 * the attribute at it; Disable only switches the attribute off. The buffer is generated at the
 * first non-empty upload and lives until the destructor.
 */
#include "opengl/OpenGL2VertexArray.h"

#include "core/Bank.h"
#include "core/Debug.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"

#include <GL/glew.h>

namespace Tandrevel
{

namespace
{

constexpr int32_t BoneLocationWeights = 8;
constexpr int32_t BoneLocationIndices = 9; // fed as integers, not normalised

// The GL type of an element type code; "Unknown vertex array variable type." for any other.
GLenum GLType(int32_t type)
{
    if (type == VertexArray::UnsignedByte)
        return GL_UNSIGNED_BYTE;
    if (type != VertexArray::Float)
        Debug::Error("Unknown vertex array variable type.");
    return GL_FLOAT;
}

} // namespace

OpenGL2VertexArray::OpenGL2VertexArray(int32_t location, int32_t type, int32_t components)
    : VertexArray(location, type, components)
{
    if (type != UnsignedByte && type != Float)
        Debug::Error("");
}

OpenGL2VertexArray::OpenGL2VertexArray(Unchecked, int32_t location, int32_t type, int32_t components)
    : VertexArray(location, type, components)
{
}

OpenGL2VertexArray::~OpenGL2VertexArray()
{
    Account(0);
    if (buffer != 0)
        glDeleteBuffers(1, &buffer);
    buffer = 0;
    OpenGL::CheckError();
}

VertexArray* OpenGL2VertexArray::Copy()
{
    // The copy starts with buffer 0, so its first upload generates a GL buffer of its own.
    auto* copy = new OpenGL2VertexArray(location, type, components);
    CopyInto(copy);
    return copy;
}

void OpenGL2VertexArray::Upload()
{
    int32_t size = data->size;
    if (size == 0)
        return;
    if (buffer == 0)
        glGenBuffers(1, &buffer);
    // Called only for its error on an unknown type; the result is dropped.
    GLType(type);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    Account(size);
    glBufferData(GL_ARRAY_BUFFER, size, data->buffer, GL_STATIC_DRAW);
    uploadedsize = size;
    dirty = false;
    OpenGL::CheckError();
}

void OpenGL2VertexArray::MarkDirty()
{
    dirty = true;
}

void OpenGL2VertexArray::Enable(bool checked)
{
    if (!checked)
        OpenGL::CheckError();
    if ((!driver || driver->featurelevel < GraphicsDriver::BoneFeatureLevel) &&
        (location == BoneLocationWeights || location == BoneLocationIndices))
        return;
    if (data->size == 0)
        return;
    GLenum gltype = GLType(type);
    // A resized block uploads again even unmarked, say 1600 bytes after 1200; a same-size edit
    // needs MarkDirty.
    if (data->size != uploadedsize || buffer == 0)
        dirty = true;
    // Upload checks its own calls; without it no call was made since the last check.
    if (dirty)
        Upload();
    // The pointer calls below capture whichever buffer is bound here, and Upload may not have run.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(GLuint(location));
    if (location == BoneLocationIndices)
        glVertexAttribIPointer(GLuint(location), components, gltype, 0, nullptr);
    else
        glVertexAttribPointer(GLuint(location), components, gltype, type == UnsignedByte ? GL_TRUE : GL_FALSE, 0,
                              nullptr);
    OpenGL::CheckError();
}

void OpenGL2VertexArray::Disable()
{
    glDisableVertexAttribArray(GLuint(location));
}

} // namespace Tandrevel
