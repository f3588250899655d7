// The skinned draw of 256 posed instances of a 60-bone, 2,000-vertex surface through a camera's
// batches, against plain GL with the same program: the plain side computes each instance's skin
// matrices from the same bone matrices, uploads them and the instance's "entitymatrix", and issues
// glDrawElements. Real time, into a 64 by 64 buffer so that rasterising stays small.
#include "../SameWork.h"
#include "GLStage.h"
#include "GLUniforms.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "opengl/OpenGL2IndiceArray.h"
#include "opengl/OpenGL2VertexArray.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <malloc.h>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t SkinnedInstances = 256;
constexpr int32_t SkeletonBones = 60;
constexpr int32_t GridColumns = 40;
constexpr int32_t GridRows = 50;
constexpr int32_t TargetSide = 64;

// The posed crowd on its camera's batches, with what the plain side reads: the program, the
// surface's uploaded blocks, each instance's record and global matrix, every bone's global matrix
// and inverse bind.
struct SkinnedStage
{
    World* world = nullptr;
    BenchCamera* camera = nullptr;
    Buffer* target = nullptr;
    Material* material = nullptr;
    Model* model = nullptr;
    Surface* surface = nullptr;
    std::vector<Entity*> instances;
    std::vector<Mat4> roots, globals, binds;
    std::vector<float> records;

    SkinnedStage()
    {
        // As for the other draws: llvmpipe's per-frame blocks stay mapped between frames.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        GraphicsDriver* driver = GetGLStage().driver;
        // No camera renders: the driver's projection-camera matrix, the identity, places the
        // instances in clip space.
        driver->projectioncameramatrix = Mat4();
        world = World::Create();
        World::SetCurrent(world);
        camera = new BenchCamera;
        camera->eyeindex = 1;
        target = Buffer::Create(TargetSide, TargetSide, 1, 1, 0);
        material = driver->CreateMaterial();
        Shader* shader = Shader::Load("Shaders/Model/skinned.shader");
        material->SetShader(shader, 0);
        shader->Release();
        material->SetTexture(driver->GetWhiteTexture(), 0);
        BuildModel();
        for (int32_t i = 0; i < SkinnedInstances; ++i)
        {
            Entity* instance = model->Instance(true, false);
            instance->SetPosition(float(i % 16) / 8.0f - 0.94f, float(i / 16) / 8.0f - 0.94f, 0);
            instance->SetScale(0.05f, 0.05f, 0.05f);
            for (size_t b = 0; b < instance->bones.size(); ++b)
                instance->bones[b]->SetRotation(float(i % 7) * 3, float(b % 5) * 4,
                                                float(i + int32_t(b)) * 0.5f);
            instances.push_back(instance);
            roots.push_back(instance->GetMatrix(true));
            for (Bone* bone : instance->bones)
                globals.push_back(bone->GetMatrix(true));
        }
        for (Bone* bone : model->bones)
            binds.push_back(bone->inversebindmatrix);
        camera->ClearBatches();
        for (Entity* instance : instances)
            surface->batches[0]->Add(camera, instance->GetMatrix(true), Vec4(1.0f, 0.5f, 0.25f, 1.0f), instance);
        records = surface->batches[0]->instancedata;
        // Uploads the surface's blocks; the camera keeps its batches.
        Buffer::SetCurrent(target);
        camera->DrawBatches();
        Buffer::SetCurrent(nullptr);
    }

    // A tree of bones (bone i under bone (i - 1) / 2, bone 0 under the root) over a grid of
    // vertices, each blended between two bones by its row.
    void BuildModel()
    {
        model = Model::Create();
        model->modelroot = true;
        std::vector<Bone*> bones;
        for (int32_t i = 0; i < SkeletonBones; ++i)
        {
            Entity* parent = i == 0 ? static_cast<Entity*>(model) : bones[size_t((i - 1) / 2)];
            Bone* bone = Bone::Create(parent);
            bone->limb = true;
            bone->boneindex = i;
            bone->SetPosition(i % 2 ? 0.2f : -0.2f, 0.3f, 0);
            bone->inversebindmatrix = bone->GetMatrix(true).Inverse() * model->GetMatrix(true);
            bones.push_back(bone);
        }
        for (Entity* child : model->kids)
            child->SetSkeletonOwner(model);
        surface = model->AddSurface();
        surface->SetMaterial(material);
        for (int32_t row = 0; row < GridRows; ++row)
            for (int32_t column = 0; column < GridColumns; ++column)
            {
                const float x = float(column) / (GridColumns - 1) * 2 - 1;
                const float y = float(row) / (GridRows - 1) * 2;
                const int32_t v = surface->AddVertex(Vec3(x, y, 0), Vec3(0, 0, 1));
                const float along = float(row) / GridRows * (SkeletonBones - 1);
                const int32_t bone = int32_t(along);
                surface->SetVertexBoneIndice(v, 0, bone);
                surface->SetVertexBoneWeight(v, 0, 1 - (along - float(bone)));
                surface->SetVertexBoneIndice(v, 1, bone + 1);
                surface->SetVertexBoneWeight(v, 1, along - float(bone));
            }
        for (int32_t row = 0; row + 1 < GridRows; ++row)
            for (int32_t column = 0; column + 1 < GridColumns; ++column)
            {
                const int32_t corner = row * GridColumns + column;
                surface->AddTriangle(corner, corner + 1, corner + GridColumns + 1);
                surface->AddTriangle(corner, corner + GridColumns + 1, corner + GridColumns);
            }
    }
};

SkinnedStage& GetSkinnedStage()
{
    static SkinnedStage stage;
    return stage;
}

// The stage's buffer current and its world, cleared and depth-tested at each frame.
struct SkinnedFrame
{
    SkinnedStage& stage = GetSkinnedStage();
    SkinnedFrame()
    {
        World::SetCurrent(stage.world);
        Buffer::SetCurrent(stage.target);
    }
    ~SkinnedFrame() { Buffer::SetCurrent(nullptr); }

    void Start()
    {
        stage.target->Clear();
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    }
};

// The crowd drawn plainly: per instance its skin matrices from the same bone matrices, uploaded
// with its entity matrix, and one glDrawElements.
struct PlainSkinned
{
    SkinnedStage& stage = GetSkinnedStage();
    GLuint program = ProgramOf(stage.material->GetShader(0));
    // The uniforms as the engine's frame left them; the entity matrix is set per instance.
    GLUniforms uniforms{program};
    GLint entitymatrix = glGetUniformLocation(program, "entitymatrix");
    GLuint white = TextureName(GetGLStage().driver->GetWhiteTexture());
    GLuint bones = 0;
    mutable std::vector<float> skins = std::vector<float>(size_t(SkeletonBones) * 16);

    PlainSkinned()
    {
        glGenBuffers(1, &bones);
        glBindBuffer(GL_UNIFORM_BUFFER, bones);
        glBufferData(GL_UNIFORM_BUFFER, Batch::ChunkSize * Batch::RecordFloats * sizeof(float), nullptr,
                     GL_DYNAMIC_DRAW);
    }
    ~PlainSkinned() { glDeleteBuffers(1, &bones); }

    void Draw() const
    {
        Surface* surface = stage.surface;
        VertexArray* boneindices = surface->arrays[Surface::BoneIndices];
        const GLsizei indices = surface->CountIndices();
        glUseProgram(program);
        uniforms.Apply();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, white);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        for (VertexArray* array : surface->arrays)
        {
            const GLuint buffer = array ? static_cast<OpenGL2VertexArray*>(array)->buffer : 0;
            if (!buffer)
                continue;
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glEnableVertexAttribArray(GLuint(array->location));
            const GLenum type = array->type == VertexArray::Float ? GL_FLOAT : GL_UNSIGNED_BYTE;
            if (array == boneindices)
                glVertexAttribIPointer(GLuint(array->location), array->components, type, 0, nullptr);
            else
                glVertexAttribPointer(GLuint(array->location), array->components, type,
                                      type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, 0, nullptr);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<OpenGL2IndiceArray*>(surface->indices)->buffer);
        glBindBuffer(GL_UNIFORM_BUFFER, bones);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, bones);
        for (size_t i = 0; i < size_t(SkinnedInstances); ++i)
        {
            // Each bone in the root's space after its inverse bind.
            const Mat4 inverse = stage.roots[i].Inverse();
            const Mat4* global = stage.globals.data() + i * SkeletonBones;
            for (size_t b = 0; b < size_t(SkeletonBones); ++b)
            {
                Mat4 skin;
                Mat4::Multiply(inverse * global[b], stage.binds[b], skin);
                for (int32_t k = 0; k < 16; ++k)
                    skins[b * 16 + size_t(k)] = skin.rows[k / 4][k % 4];
            }
            glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(skins.size() * sizeof(float)), skins.data());
            glUniformMatrix4fv(entitymatrix, 1, GL_FALSE, stage.records.data() + i * Batch::RecordFloats);
            glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr);
        }
        for (VertexArray* array : surface->arrays)
            if (array && static_cast<OpenGL2VertexArray*>(array)->buffer)
                glDisableVertexAttribArray(GLuint(array->location));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
};

// The target's colours after a frame that draw makes.
std::vector<uint8_t> SkinnedImage(SkinnedFrame& frame, const std::function<void()>& draw)
{
    frame.Start();
    draw();
    glFinish();
    std::vector<uint8_t> pixels(size_t(frame.stage.target->GetWidth()) *
                                size_t(frame.stage.target->GetHeight()) * 4);
    frame.stage.target->GetPixels(pixels.data(), Buffer::Color);
    return pixels;
}

// Both sides draw the same crowd: a side that draws nothing, or other poses, does other work.
bool SameCrowd(benchmark::State& state, SkinnedFrame& frame)
{
    const PlainSkinned plain;
    const std::vector<uint8_t> engine = SkinnedImage(frame, [&] { frame.stage.camera->DrawBatches(); });
    const std::vector<uint8_t> theirs = SkinnedImage(frame, [&] { plain.Draw(); });
    return SameImage(state, engine, theirs, SkinnedImage(frame, [] {}));
}

void BatchDrawSkinned(benchmark::State& state)
{
    SkinnedFrame frame;
    if (!SameCrowd(state, frame))
        return;
    for (auto _ : state)
    {
        frame.Start();
        frame.stage.camera->DrawBatches();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * SkinnedInstances);
}
BENCHMARK(BatchDrawSkinned)->Unit(benchmark::kMillisecond)->UseRealTime();

void GLDrawSkinned(benchmark::State& state)
{
    SkinnedFrame frame;
    if (!SameCrowd(state, frame))
        return;
    const PlainSkinned plain;
    for (auto _ : state)
    {
        frame.Start();
        plain.Draw();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * SkinnedInstances);
}
BENCHMARK(GLDrawSkinned)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
