/*
 * Draws a surface from the arrays currently bound. Draw leaves early when there is no geometry,
 * asks Primitive for the GL mode and passes it to Submit, which picks the indexed or plain call.
 * For points the two belong together: Primitive sets the point size before the draw and Submit
 * puts it back to 1 afterwards.
 */
#include "opengl/OpenGL2Surface.h"

#include "core/Bank.h"
#include "core/Debug.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "opengl/OpenGL2Batch.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL2Surface::OpenGL2Surface()
{
    SetBatches(new OpenGL2Batch, new OpenGL2Batch);
}

Surface* OpenGL2Surface::Copy()
{
    auto* copy = new OpenGL2Surface;
    CopyTo(copy);
    return copy;
}

bool OpenGL2Surface::HasGeometry()
{
    // An empty index array (the stream form of a surface without indices) binds no buffer.
    return CountVertices() > 0 && (!indices || CountIndices() > 0);
}

uint32_t OpenGL2Surface::Primitive()
{
    switch (primitivetype)
    {
    case Triangles:
        return GL_TRIANGLES;
    case Lines:
        return GL_LINES;
    case Points:
        glPointSize(float(pointsize));
        return GL_POINTS;
    default:
        Debug::Error("Invalid draw mode.");
    }
}

void OpenGL2Surface::Submit(uint32_t primitive, int32_t instances)
{
    // Four bytes mean 32-bit indices; other sizes are read as 16-bit. The null pointer is offset 0
    // into the bound index buffer.
    GLenum type = bytesperindice == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    if (indices && instances > 0)
        glDrawElementsInstanced(primitive, CountIndices(), type, nullptr, instances);
    else if (indices)
        glDrawElements(primitive, CountIndices(), type, nullptr);
    else if (instances > 0)
        glDrawArraysInstanced(primitive, 0, CountVertices(), instances);
    else
        glDrawArrays(primitive, 0, CountVertices());
    if (primitivetype == Points)
        glPointSize(1.0f);
}

void OpenGL2Surface::Draw(int32_t)
{
    if (!HasGeometry())
        return;
    Submit(Primitive(), 0);
}

} // namespace Tandrevel
