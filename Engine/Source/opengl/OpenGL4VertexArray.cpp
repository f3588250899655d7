/*
 * Forwards its arguments to the base constructor that takes an Unchecked() tag.
 */
#include "opengl/OpenGL4VertexArray.h"

namespace Tandrevel
{

OpenGL4VertexArray::OpenGL4VertexArray(int32_t location, int32_t type, int32_t components)
    : OpenGL2VertexArray(Unchecked(), location, type, components)
{
}

} // namespace Tandrevel
