#include "opengl/OpenGL4Batch.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "core/Object.h"
#include "graphics/Camera.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"

#include <GL/glew.h>

namespace Tandrevel
{

namespace
{

// The decal mode a shader sees for the owner kind of the surface.
int32_t DecalMode(int32_t ownerclass)
{
    switch (ownerclass)
    {
    case Object::BrushClass:
        return 1;
    case Object::ModelClass:
        return 2;
    case Object::TerrainClass:
        return 4;
    default:
        return 0;
    }
}

} // namespace

void OpenGL4Batch::Draw(Camera* camera, int32_t first)
{
    Material* material = Begin(camera, first, true);
    if (!material)
        return;
    int32_t pass = GetPass(camera);
    Shader* shader = Shader::GetCurrent();
    if (!shader)
    {
        Disable(material);
        return;
    }
    shader->SetInt("decalmode", DecalMode(surface->ownerclass));

    bool skinned = surface->arrays[Surface::BoneIndices] && surface->arrays[Surface::BoneWeights];
    bool instanced = shader->instancing && !(shader->bonematrices && skinned);
    auto* owner = static_cast<OpenGL4GraphicsDriver*>(surface->driver);
    if (!instanced)
    {
        // No entity carries an animated skeleton yet: the bones are the one identity matrix.
        static constexpr float identity[RecordFloats] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glBindBuffer(GL_UNIFORM_BUFFER, owner->uniformbuffers[0]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, owner->uniformbuffers[0]);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(identity), identity);
    }

    int64_t triangles = int64_t(surface->CountTriangles()) * count;
    if (camera)
        Count(camera->polygonsdrawn, triangles);
    World* world = World::GetCurrent();
    Debug::Assert(world != nullptr, "Assert failed.");
    Count(world->statistics[World::Batches], 1);
    Count(world->statistics[pass == 1 ? World::ShadowPolygons : World::Polygons], triangles);

    if (instanced)
    {
        // Integer chunking: every count gets chunks of at most 256 records.
        int32_t total = count - first;
        int32_t chunks = (total + ChunkSize - 1) / ChunkSize;
        glBindBuffer(GL_UNIFORM_BUFFER, owner->uniformbuffers[1]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, owner->uniformbuffers[1]);
        for (int32_t i = 0; i < chunks; ++i)
        {
            int32_t n = i + 1 < chunks ? ChunkSize : total - ChunkSize * (chunks - 1);
            const float* records =
                instancedata.data() + (size_t(first) + size_t(ChunkSize) * i) * RecordFloats;
            glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(n) * RecordFloats * sizeof(float), records);
            surface->Draw(n);
        }
    }
    else
    {
        for (int32_t j = first; j < count; ++j)
        {
            SetEntityMatrix(shader, j);
            surface->Draw(0);
        }
    }
    Disable(material);
}

} // namespace Tandrevel
