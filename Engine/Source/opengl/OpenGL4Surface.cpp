#include "opengl/OpenGL4Surface.h"

#include "assets/Shader.h"
#include "core/Debug.h"
#include "opengl/OpenGL4Batch.h"
#include "platform/System.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL4Surface::OpenGL4Surface()
{
    SetBatches(new OpenGL4Batch, new OpenGL4Batch);
}

Surface* OpenGL4Surface::Copy()
{
    auto* copy = new OpenGL4Surface;
    CopyTo(copy);
    return copy;
}

uint32_t OpenGL4Surface::Primitive()
{
    Shader* shader = Shader::GetCurrent();
    if (primitivetype == Quads || (primitivetype == Triangles && !shader->sources[Shader::Control].empty()))
    {
        glPatchParameteri(GL_PATCH_VERTICES, primitivetype == Quads ? 4 : 3);
        return GL_PATCHES;
    }
    return OpenGL2Surface::Primitive();
}

void OpenGL4Surface::Draw(int32_t instances)
{
    if (!Shader::GetCurrent() || !HasGeometry())
        return;
    uint32_t primitive = Primitive();
    // Both bindings are asked of GL rather than kept by the engine: calls made outside it (a
    // program unbound, an element buffer changed) must still stop the draw as they always have.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0)
    {
        System::Print("Error: Surface drawn with no active shader.");
        return;
    }
    if (indices)
    {
        GLint bound = 0;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
        Debug::Assert(bound != 0, "Assert failed.");
    }
    Submit(primitive, instances);
}

} // namespace Tandrevel
