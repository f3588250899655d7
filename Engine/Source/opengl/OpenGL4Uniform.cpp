#include "opengl/OpenGL4Uniform.h"

#include <GL/glew.h>

namespace Tandrevel
{

bool OpenGL4Uniform::AcceptsInt()
{
    switch (type)
    {
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_CUBE_SHADOW:
    // The shader assigns texture units to these too; refusing them would leave them on unit 0
    // beside another sampler type.
    case GL_SAMPLER_BUFFER:
    case GL_INT_SAMPLER_2D_RECT:
    case GL_INT_SAMPLER_BUFFER:
    case GL_UNSIGNED_INT_SAMPLER_2D_RECT:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER:
        return true;
    default:
        return OpenGL2Uniform::AcceptsInt();
    }
}

} // namespace Tandrevel
