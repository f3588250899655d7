#include "opengl/OpenGL2Batch.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"
#include "opengl/Uniform.h"

#include <GL/glew.h>

namespace Tandrevel
{

int32_t OpenGL2Batch::GetPass(Camera* camera)
{
    return camera && camera->islight ? 1 : 0;
}

void OpenGL2Batch::Enable(Camera* camera, Material* material, bool defaulted, int32_t pass)
{
    surface->Enable(0, pass);
    if (defaulted)
        material->Enable(0, pass);
    int32_t mode = camera ? camera->drawmode : 4;
    if (material->drawmode > 0)
        mode = material->drawmode;
    if (mode == 4)
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    else if (mode == 1)
        glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
    else if (mode == 2)
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

void OpenGL2Batch::Disable(Material* material)
{
    surface->Disable();
    material->Disable();
    OpenGL::CheckError();
}

void OpenGL2Batch::SetEntityMatrix(Shader* shader, int32_t index)
{
    if (Uniform* uniform = shader->builtins[Shader::EntityMatrix])
        uniform->SetMat4(instancedata.data() + size_t(index) * RecordFloats, 1);
}

void OpenGL2Batch::Count(int32_t& counter, int64_t amount)
{
    counter = int32_t(uint32_t(counter) + uint32_t(uint64_t(amount)));
}

Material* OpenGL2Batch::Begin(Camera* camera, int32_t first, bool shadowtest)
{
    // A batch with nothing from first on has no record to draw: it draws and counts nothing.
    if (count <= first || first < 0)
        return nullptr;
    int32_t pass = GetPass(camera);
    OpenGL::CheckError();
    bool defaulted = !surface->material;
    Material* material = defaulted ? surface->driver->GetDefaultMaterial() : surface->material;
    if (!material || (shadowtest && pass == 1 && !material->GetShadowMode()) || material->drawmode == 0)
        return nullptr;
    Enable(camera, material, defaulted, pass);
    return material;
}

void OpenGL2Batch::Draw(Camera* camera, int32_t first)
{
    Material* material = Begin(camera, first, false);
    if (!material)
        return;
    Shader* shader = Shader::GetCurrent();
    if (camera)
        Count(camera->polygonsdrawn, int64_t(surface->CountTriangles()) * count);
    for (int32_t j = first; j < count; ++j)
    {
        if (shader)
            SetEntityMatrix(shader, j);
        OpenGL::CheckError();
        surface->Draw(0);
        OpenGL::CheckError();
    }
    OpenGL::CheckError();
    Disable(material);
}

} // namespace Tandrevel
