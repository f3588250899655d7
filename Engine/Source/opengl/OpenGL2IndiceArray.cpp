/*
 * Keeps an element buffer in step with an index array's data by uploading late. Enable does the
 * work: it uploads when the buffer is missing, dirty or of another size, then leaves it bound
 * until Disable.
 */
#include "opengl/OpenGL2IndiceArray.h"

#include "core/Bank.h"
#include "core/Debug.h"
#include "opengl/OpenGL.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL2IndiceArray::~OpenGL2IndiceArray()
{
    Account(0);
    if (buffer != 0)
        glDeleteBuffers(1, &buffer);
    buffer = 0;
    OpenGL::CheckError();
}

IndiceArray* OpenGL2IndiceArray::Copy()
{
    auto* copy = new OpenGL2IndiceArray;
    CopyInto(copy);
    return copy;
}

void OpenGL2IndiceArray::Upload()
{
    int32_t size = data->size;
    Account(size);
    // An empty array gets no buffer and stays dirty; Enable returns before binding in that case
    // too.
    if (size == 0)
        return;
    if (buffer == 0)
        glGenBuffers(1, &buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, size, data->buffer, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    uploadedsize = size;
    dirty = false;
}

void OpenGL2IndiceArray::MarkDirty()
{
    dirty = true;
}

void OpenGL2IndiceArray::Enable(bool checked)
{
    if (!checked)
        OpenGL::CheckError();
    if (data->size == 0)
        return;
    // Growing from 12 to 24 bytes is noticed here without MarkDirty. An edit that keeps the size
    // is not, so it needs MarkDirty.
    if (buffer == 0 || data->size != uploadedsize)
        dirty = true;
    // Only an upload made calls since the last check.
    if (dirty)
    {
        Upload();
        OpenGL::CheckError();
    }
    Debug::Assert(buffer != 0, "Assert failed.");
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    OpenGL::CheckError();
}

void OpenGL2IndiceArray::Disable()
{
    if (buffer != 0)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

} // namespace Tandrevel
