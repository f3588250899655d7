#include "opengl/OpenGL2Material.h"

#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"

#include <GL/glew.h>

namespace Tandrevel
{

Asset* OpenGL2Material::Copy()
{
    auto* copy = new OpenGL2Material;
    CopyInto(copy);
    return copy;
}

void OpenGL2Material::Disable()
{
    OpenGL::CheckError();
    glDisable(GL_POLYGON_OFFSET_FILL);
    OpenGL::CheckError();
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->SetBlendMode(blendmode);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    OpenGL::CheckError();
}

} // namespace Tandrevel
