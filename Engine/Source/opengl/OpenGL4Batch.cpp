#include "opengl/OpenGL4Batch.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "core/Debug.h"
#include "core/Object.h"
#include "graphics/Camera.h"
#include "graphics/VertexArray.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "opengl/Uniform.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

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

constexpr int32_t MatrixBytes = Batch::RecordFloats * sizeof(float);

// A bone buffer's worth of identity matrices: the bones of an instance without a skeleton, and
// the entries past a skeleton's last.
const float* Identities()
{
    static const std::vector<float> identities = []
    {
        std::vector<float> values(size_t(Batch::ChunkSize) * Batch::RecordFloats, 0.0f);
        for (size_t i = 0; i < values.size(); i += Batch::RecordFloats)
            values[i] = values[i + 5] = values[i + 10] = values[i + 15] = 1.0f;
        return values;
    }();
    return identities.data();
}

// One more than the highest bone index a vertex of the surface names.
int32_t CountNamedBones(Surface* surface)
{
    const Bank* bank = surface->arrays[Surface::BoneIndices]->data;
    const auto* bytes = reinterpret_cast<const uint8_t*>(bank->buffer);
    return bank->size > 0 ? *std::max_element(bytes, bytes + bank->size) + 1 : 0;
}

} // namespace

void OpenGL4Batch::UploadBones(Shader* shader, int32_t index, int32_t named)
{
    // The skeleton of the instance's animation root, posed now; none for an instance without
    // one or with an empty skeleton.
    Entity* root = entities[size_t(index)] ? entities[size_t(index)]->FindModelRoot() : nullptr;
    if (root)
    {
        surface->UpdateSkinMatrices(root, false);
        if (root->bonematrices.empty())
            root = nullptr;
    }
    const int32_t bones = root ? int32_t(root->bonematrices.size()) / RecordFloats : 0;
    if (bones > 0)
        glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(bones) * MatrixBytes, root->bonematrices.data());
    // Every index a vertex names past the skeleton reads the identity, not what an earlier
    // instance left in the buffer; without a skeleton at least the one identity goes in.
    const int32_t rest = std::max(named, 1) - bones;
    if (rest > 0)
        glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(bones) * MatrixBytes, GLsizeiptr(rest) * MatrixBytes,
                        Identities());
    Uniform* uniform = shader->builtins[Shader::EntityMatrix];
    if (!uniform)
        return;
    Mat4 record = GetRecord(index);
    if (root)
    {
        // The affine product keeps the record's colour column.
        Mat4 placed = record;
        Mat4::Multiply(record, root->animationmatrices[0], placed);
        record = placed;
    }
    float values[RecordFloats];
    for (int32_t i = 0; i < RecordFloats; ++i)
        values[i] = record.rows[i / 4][i % 4];
    uniform->SetMat4(values, 1);
}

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
    // Drawn one by one under a bone shader: a skinned surface with each instance's own bones, any
    // other with the one identity matrix.
    bool skinning = !instanced && skinned;
    auto* owner = static_cast<OpenGL4GraphicsDriver*>(surface->driver);
    if (!instanced)
    {
        glBindBuffer(GL_UNIFORM_BUFFER, owner->uniformbuffers[0]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, owner->uniformbuffers[0]);
        if (!skinning)
            glBufferSubData(GL_UNIFORM_BUFFER, 0, MatrixBytes, Identities());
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
        const int32_t named = skinning ? CountNamedBones(surface) : 0;
        for (int32_t j = first; j < count; ++j)
        {
            if (skinning)
                UploadBones(shader, j, named);
            else
                SetEntityMatrix(shader, j);
            surface->Draw(0);
        }
    }
    Disable(material);
}

} // namespace Tandrevel
