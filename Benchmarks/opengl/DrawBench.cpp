// Batches, 2D rectangles and blits against the plain GL calls (or plain code) that do the same work
// with the same program, into 64 by 64 buffers so that rasterising stays small.
#include "../SameWork.h"
#include "GLStage.h"
#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "graphics/ColorSpace.h"
#include "graphics/Emitter.h"
#include "opengl/OpenGL2Buffer.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2IndiceArray.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2VertexArray.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Side = 64;
constexpr int32_t ManyInstances = 10000;
constexpr int32_t SingleBatches = 1000;
constexpr int32_t Rectangles = 1000;

// A 64 by 64 buffer current, a world, a camera that keeps its batches from one DrawBatches to the
// next (the first eye of two), and an instanced program of the engine's shader file layout.
struct DrawStage
{
    std::string path;
    Buffer* target = nullptr;
    World* world = nullptr;
    BenchCamera* camera = nullptr;
    Shader* shader = nullptr;
    Material* material = nullptr;

    DrawStage()
    {
        // llvmpipe allocates and frees its large per-frame blocks; without fixed thresholds the
        // allocator maps them afresh each frame until some earlier benchmark has raised its
        // adaptive threshold, and a figure would depend on what ran before it.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        GLStage& stage = GetGLStage();
        path = "/tmp/tandrevel-draw-bench-" + std::to_string(::getpid()) + ".shader";
        // Instances are placed in clip space, so no camera matrix enters the comparison.
        std::ofstream(path)
            << "@OpenGL4.Vertex\n#version 400\nin vec3 vertex_position;\n"
               "layout(std140) uniform instancematrices\n{\n    mat4 matrix[256];\n} instances;\n"
               "out vec4 color;\n"
               "void main()\n{\n    mat4 record = instances.matrix[gl_InstanceID];\n"
               "    color = vec4(record[0][3], record[1][3], record[2][3], record[3][3]);\n"
               "    record[0][3] = 0.0;\n    record[1][3] = 0.0;\n    record[2][3] = 0.0;\n"
               "    record[3][3] = 1.0;\n"
               "    gl_Position = record * vec4(vertex_position, 1.0);\n}\n"
               "@OpenGL4.Fragment\n#version 400\nuniform vec4 materialcolordiffuse;\nin vec4 color;\n"
               "out vec4 fragData0;\n"
               "void main()\n{\n    fragData0 = materialcolordiffuse * color;\n}\n";
        shader = Shader::Load(path, Asset::Unmanaged);
        std::remove(path.c_str());
        material = Material::Create();
        material->SetShader(shader);
        world = World::Create();
        World::SetCurrent(world);
        camera = new BenchCamera;
        camera->eyeindex = 1;
        target = Buffer::Create(Side, Side, 1, 1, 0);
        // The rectangle program, from the stage's working folder.
        Shader*& rectangles = stage.driver->builtinshaders[GraphicsDriver::DrawPrimitiveShader];
        if (!rectangles)
            rectangles = Shader::Load("Shaders/Drawing/drawprimitive.shader");
    }
};

DrawStage& GetDrawStage()
{
    static DrawStage stage;
    return stage;
}

// The stage's buffer current while a benchmark runs, for a frame's 2D drawing; the window's again
// for the others.
struct Targeted
{
    DrawStage& stage = GetDrawStage();
    Targeted()
    {
        Buffer::SetCurrent(stage.target);
        Start2D();
    }
    ~Targeted() { Buffer::SetCurrent(nullptr); }

    // A frame starts cleared and depth-tested on both sides of a comparison.
    void Frame()
    {
        stage.target->Clear();
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    }

    // The buffer's colours after one frame that draw makes.
    std::vector<uint8_t> Image(const std::function<void()>& draw)
    {
        Frame();
        // Cleared to no colour, whichever colour the 2D calls draw with.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        glFinish();
        std::vector<uint8_t> pixels(size_t(Side) * Side * 4);
        stage.target->GetPixels(pixels.data(), Buffer::Color);
        return pixels;
    }
};

// Both sides draw the same image into the stage's buffer: a side that draws nothing, or other
// shapes, does other work.
bool SameDrawing(benchmark::State& state, Targeted& targeted, const std::function<void()>& engine,
                 const std::function<void()>& plain)
{
    const std::vector<uint8_t> ours = targeted.Image(engine), theirs = targeted.Image(plain);
    return SameImage(state, ours, theirs, targeted.Image([] {}));
}

// A box of 12 triangles with the stage's material.
Surface* Box()
{
    Surface* surface = GetGLStage().driver->CreateSurface();
    for (int32_t corner = 0; corner < 8; ++corner)
        surface->AddVertex(
            Vec3(corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f));
    constexpr int32_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                      {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& face : faces)
        surface->AddTriangle(face[0], face[1], face[2]);
    surface->SetMaterial(GetDrawStage().material);
    return surface;
}

// Instance i: a box of a hundredth of clip space, somewhere on a grid.
Mat4 Place(int32_t i)
{
    Mat4 matrix;
    matrix.rows[0].x = matrix.rows[1].y = matrix.rows[2].z = 0.005f;
    matrix.rows[3] = Vec4(float(i % 100) / 50.0f - 0.99f, float(i / 100 % 100) / 50.0f - 0.99f, 0.0f, 1.0f);
    return matrix;
}

// The blocks the engine enables: those with data, uploaded at the surface's first draw.
bool Uploaded(VertexArray* array)
{
    return array && static_cast<OpenGL2VertexArray*>(array)->buffer != 0;
}

// The plain calls that enable a surface's blocks and indices, and that disable them.
void BindArrays(Surface* surface)
{
    for (VertexArray* array : surface->arrays)
        if (Uploaded(array))
        {
            glBindBuffer(GL_ARRAY_BUFFER, static_cast<OpenGL2VertexArray*>(array)->buffer);
            glEnableVertexAttribArray(GLuint(array->location));
            glVertexAttribPointer(GLuint(array->location), array->components,
                                  array->type == VertexArray::Float ? GL_FLOAT : GL_UNSIGNED_BYTE,
                                  array->type == VertexArray::Float ? GL_FALSE : GL_TRUE, 0, nullptr);
        }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<OpenGL2IndiceArray*>(surface->indices)->buffer);
}

void UnbindArrays(Surface* surface)
{
    for (VertexArray* array : surface->arrays)
        if (Uploaded(array))
            glDisableVertexAttribArray(GLuint(array->location));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// The plain side of a surface draw: the program with its uniform, the surface's attribute blocks
// and indices, the records into the buffer at point 1, and the state a material leaves.
struct RawDraw
{
    GLuint program = 0;
    GLint diffuse = -1;
    GLuint records = 0;

    RawDraw()
    {
        DrawStage& stage = GetDrawStage();
        program = static_cast<OpenGL2Shader*>(stage.shader)->program;
        diffuse = glGetUniformLocation(program, "materialcolordiffuse");
        glGenBuffers(1, &records);
        glBindBuffer(GL_UNIFORM_BUFFER, records);
        glBufferData(GL_UNIFORM_BUFFER, Batch::ChunkSize * Batch::RecordFloats * sizeof(float), nullptr,
                     GL_DYNAMIC_DRAW);
    }
    ~RawDraw() { glDeleteBuffers(1, &records); }

    // Draws the records of count instances, 256 at a time.
    void Draw(Surface* surface, const float* data, int32_t count) const
    {
        static const float white[4] = {1, 1, 1, 1};
        glUseProgram(program);
        glUniform4fv(diffuse, 1, white);
        glActiveTexture(GL_TEXTURE0);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        BindArrays(surface);
        glBindBuffer(GL_UNIFORM_BUFFER, records);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, records);
        GLsizei indices = surface->CountIndices();
        for (int32_t at = 0; at < count; at += Batch::ChunkSize)
        {
            int32_t n = count - at < Batch::ChunkSize ? count - at : Batch::ChunkSize;
            glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(n) * Batch::RecordFloats * sizeof(float),
                            data + size_t(at) * Batch::RecordFloats);
            glDrawElementsInstanced(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr, n);
        }
        UnbindArrays(surface);
        // The frame state a material puts back after its surfaces, twice as a batch does.
        for (int pass = 0; pass < 2; ++pass)
        {
            glDisable(GL_POLYGON_OFFSET_FILL);
            glEnable(GL_DEPTH_TEST);
            glDepthMask(GL_TRUE);
            glEnable(GL_CULL_FACE);
            glDepthFunc(GL_LEQUAL);
            glDisable(GL_BLEND);
        }
    }
};

// One surface with 10,000 instances, drawn in 40 chunks.
struct ManyStage
{
    static constexpr int32_t Instances = ManyInstances;
    std::vector<Surface*> surfaces = {Box()};

    ManyStage()
    {
        DrawStage& stage = GetDrawStage();
        stage.camera->ClearBatches();
        for (int32_t i = 0; i < ManyInstances; ++i)
            surfaces[0]->batches[0]->Add(stage.camera, Place(i), Vec4(1.0f, 0.5f, 0.25f, 1.0f), nullptr);
        // Uploads the surface's blocks; the camera keeps its batches.
        stage.camera->DrawBatches();
    }
};

// Frames of the stage's instances: the engine's through the camera's batches, the plain ones
// through the raw draw of each surface.
template <typename Stage> Stage& Built()
{
    static Stage stage;
    return stage;
}

// The engine's frame and the plain one of the stage's instances draw the same boxes.
template <typename Stage> bool SameBoxes(benchmark::State& state, Targeted& targeted)
{
    Stage& built = Built<Stage>();
    RawDraw raw;
    return SameDrawing(
        state, targeted, [&] { targeted.stage.camera->DrawBatches(); },
        [&]
        {
            for (Surface* surface : built.surfaces)
                raw.Draw(surface, surface->batches[0]->instancedata.data(), surface->batches[0]->count);
        });
}

template <typename Stage> void BatchFrames(benchmark::State& state)
{
    Targeted targeted;
    Built<Stage>();
    if (!SameBoxes<Stage>(state, targeted))
        return;
    for (auto _ : state)
    {
        targeted.Frame();
        targeted.stage.camera->DrawBatches();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * Stage::Instances);
}

template <typename Stage> void RawFrames(benchmark::State& state)
{
    Targeted targeted;
    Stage& built = Built<Stage>();
    if (!SameBoxes<Stage>(state, targeted))
        return;
    RawDraw raw;
    for (auto _ : state)
    {
        targeted.Frame();
        for (Surface* surface : built.surfaces)
            raw.Draw(surface, surface->batches[0]->instancedata.data(), surface->batches[0]->count);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * Stage::Instances);
}

void BatchDrawInstances(benchmark::State& state)
{
    BatchFrames<ManyStage>(state);
}
BENCHMARK(BatchDrawInstances)->Unit(benchmark::kMicrosecond);

void GLDrawInstanceChunks(benchmark::State& state)
{
    RawFrames<ManyStage>(state);
}
BENCHMARK(GLDrawInstanceChunks)->Unit(benchmark::kMicrosecond);

// 1,000 surfaces of one instance each: the per-surface set-up is what is measured.
struct SingleStage
{
    static constexpr int32_t Instances = SingleBatches;
    std::vector<Surface*> surfaces;

    SingleStage()
    {
        DrawStage& stage = GetDrawStage();
        stage.camera->ClearBatches();
        Surface* first = Box();
        surfaces.push_back(first);
        for (int32_t i = 1; i < SingleBatches; ++i)
            surfaces.push_back(first->Copy());
        for (int32_t i = 0; i < SingleBatches; ++i)
            surfaces[size_t(i)]->batches[0]->Add(stage.camera, Place(i), Vec4(0.5f, 1.0f, 0.25f, 1.0f),
                                                 nullptr);
        // Uploads every surface's blocks once.
        stage.camera->DrawBatches();
    }
};

void BatchDrawSingles(benchmark::State& state)
{
    BatchFrames<SingleStage>(state);
}
BENCHMARK(BatchDrawSingles)->Unit(benchmark::kMicrosecond);

void GLDrawSingles(benchmark::State& state)
{
    RawFrames<SingleStage>(state);
}
BENCHMARK(GLDrawSingles)->Unit(benchmark::kMicrosecond);

// Queuing 1,000 instances, then emptying the batch for the next frame.
void BatchAdd(benchmark::State& state)
{
    static Surface* surface = Box();
    Batch* batch = surface->batches[0];
    Mat4 matrix = Place(7);
    Vec4 colour(0.5f, 0.25f, 1.0f, 1.0f);
    for (auto _ : state)
    {
        for (int32_t i = 0; i < Rectangles; ++i)
            batch->Add(nullptr, matrix, colour, nullptr);
        benchmark::DoNotOptimize(batch->instancedata.data());
        batch->Clear();
    }
    state.SetItemsProcessed(state.iterations() * Rectangles);
}
BENCHMARK(BatchAdd)->Unit(benchmark::kMicrosecond);

void PlainAppendRecords(benchmark::State& state)
{
    std::vector<float> floats;
    std::vector<void*> owners;
    // BatchAdd's record, made once: a row is a vector object, not packed floats.
    const Mat4 matrix = Place(7);
    const Vec4 colour(0.5f, 0.25f, 1.0f, 1.0f);
    float record[Batch::RecordFloats];
    for (int32_t row = 0; row < 4; ++row)
    {
        record[row * 4] = matrix.rows[row].x;
        record[row * 4 + 1] = matrix.rows[row].y;
        record[row * 4 + 2] = matrix.rows[row].z;
        record[row * 4 + 3] = colour[row];
    }
    for (auto _ : state)
    {
        for (int32_t i = 0; i < Rectangles; ++i)
        {
            floats.insert(floats.end(), record, record + Batch::RecordFloats);
            owners.push_back(nullptr);
        }
        benchmark::DoNotOptimize(floats.data());
        floats.clear();
        owners.clear();
    }
    state.SetItemsProcessed(state.iterations() * Rectangles);
}
BENCHMARK(PlainAppendRecords)->Unit(benchmark::kMicrosecond);

// 1,000 filled 4 by 4 rectangles: through the context, and with the same program, quad and
// uniforms by hand.
void EngineRectangles()
{
    for (int32_t i = 0; i < Rectangles; ++i)
        GetGLStage().context->DrawRect(float(i % 60), float(i / 60 % 60), 4, 4);
}

struct PlainRectangles
{
    GLuint program = 0;
    GLint projection = -1, colour = -1, drawmatrix = -1, offset = -1, position = -1, texcoords = -1;
    Surface* quad = nullptr;
    float ortho[16] = {};

    PlainRectangles()
    {
        // The engine's own rectangle program and quad surface.
        GetGLStage().context->DrawRect(0, 0, 4, 4);
        auto* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
        program =
            static_cast<OpenGL2Shader*>(driver->builtinshaders[GraphicsDriver::DrawPrimitiveShader])->program;
        projection = glGetUniformLocation(program, "projectionmatrix");
        colour = glGetUniformLocation(program, "drawcolor");
        drawmatrix = glGetUniformLocation(program, "drawmatrix");
        offset = glGetUniformLocation(program, "offset");
        position = glGetUniformLocation(program, "position");
        texcoords = glGetUniformLocation(program, "texcoords");
        quad = driver->quadsurface;
        // The buffer's projection as the engine hands it over: each row one of GL's columns, copied
        // element by element (a row is a vector object, not packed floats).
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 4; ++column)
                ortho[row * 4 + column] = driver->projectionmatrix.rows[row][column];
    }

    void Draw() const
    {
        const float white[4] = {1, 1, 1, 1};
        const float unit[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        const float corners[8] = {0, 0, 4, 0, 4, 4, 0, 4};
        for (int32_t i = 0; i < Rectangles; ++i)
        {
            float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i % 60), float(i / 60 % 60), 0, 1};
            glUseProgram(program);
            glUniformMatrix4fv(projection, 1, GL_FALSE, ortho);
            glUniform4fv(colour, 1, white);
            glUniformMatrix4fv(drawmatrix, 1, GL_FALSE, moved);
            glUniform2f(offset, 0, 0);
            glUniform2fv(position, 4, corners);
            glUniform2fv(texcoords, 4, unit);
            BindArrays(quad);
            glDrawElements(GL_TRIANGLES, quad->CountIndices(), GL_UNSIGNED_SHORT, nullptr);
            UnbindArrays(quad);
            glUseProgram(0);
        }
    }
};

// The rectangle program is there and both sides draw the same rectangles with it.
bool SameRectangles(benchmark::State& state, Targeted& targeted)
{
    if (!GetGLStage().driver->builtinshaders[GraphicsDriver::DrawPrimitiveShader])
    {
        state.SkipWithError("no rectangle shader");
        return false;
    }
    const PlainRectangles plain;
    return SameDrawing(state, targeted, EngineRectangles, [&] { plain.Draw(); });
}

void ContextDrawRect(benchmark::State& state)
{
    Targeted targeted;
    if (!SameRectangles(state, targeted))
        return;
    for (auto _ : state)
    {
        EngineRectangles();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * Rectangles);
}
BENCHMARK(ContextDrawRect)->Unit(benchmark::kMicrosecond);

void GLDrawRectUniforms(benchmark::State& state)
{
    Targeted targeted;
    if (!SameRectangles(state, targeted))
        return;
    const PlainRectangles plain;
    for (auto _ : state)
    {
        plain.Draw();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * Rectangles);
}
BENCHMARK(GLDrawRectUniforms)->Unit(benchmark::kMicrosecond);

// The colour a blit copies, as bytes.
constexpr uint8_t BlitColour[4] = {255, 128, 64, 255};

// Every pixel of the blit's destination read as pixels holds the source's colour, or the benchmark
// is refused: a blit that copied nothing did none of the work.
bool Copied(benchmark::State& state, const std::vector<uint8_t>& pixels)
{
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != BlitColour[i % 4])
        {
            state.SkipWithError("the blit copied nothing");
            return false;
        }
    return true;
}

void BufferBlit(benchmark::State& state)
{
    Targeted targeted;
    Buffer* source = Buffer::Create(Side, Side, 1, 1, 0);
    Buffer* destination = Buffer::Create(Side, Side, 1, 1, 0);
    GraphicsDriver* driver = GetGLStage().driver;
    const Vec4 colour = driver->color;
    driver->SetColor(BlitColour[0] / 255.0f, BlitColour[1] / 255.0f, BlitColour[2] / 255.0f, 1);
    source->Clear(Buffer::Color);
    driver->SetColor(0, 0, 0, 0);
    destination->Clear(Buffer::Color);
    driver->SetColor(colour.x, colour.y, colour.z, colour.w);
    source->Blit(destination, Buffer::Color);
    std::vector<uint8_t> pixels(size_t(Side) * Side * 4);
    destination->GetPixels(pixels.data(), Buffer::Color);
    Copied(state, pixels);
    for (auto _ : state)
    {
        source->Blit(destination, Buffer::Color);
        glFinish();
    }
    source->Release();
    destination->Release();
}
BENCHMARK(BufferBlit)->Unit(benchmark::kMicrosecond);

void GLBlitFramebuffer(benchmark::State& state)
{
    Targeted targeted;
    GLuint textures[2] = {}, framebuffers[2] = {};
    glGenTextures(2, textures);
    glGenFramebuffers(2, framebuffers);
    for (int i = 0; i < 2; ++i)
    {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Side, Side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
    }
    // The engine's table of bound textures no longer holds for unit 0.
    Texture::boundtextures[0] = nullptr;
    GLuint current = static_cast<OpenGL2Buffer*>(targeted.stage.target)->framebuffer;
    for (int i = 0; i < 2; ++i)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glClearColor(i ? 0.0f : BlitColour[0] / 255.0f, i ? 0.0f : BlitColour[1] / 255.0f,
                     i ? 0.0f : BlitColour[2] / 255.0f, i ? 0.0f : 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glBlitFramebuffer(0, 0, Side, Side, 0, 0, Side, Side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    std::vector<uint8_t> pixels(size_t(Side) * Side * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Side, Side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, current);
    Copied(state, pixels);
    for (auto _ : state)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(0, 0, Side, Side, 0, 0, Side, Side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, current);
        glFinish();
    }
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(2, textures);
}
BENCHMARK(GLBlitFramebuffer)->Unit(benchmark::kMicrosecond);

// An emitter of 10,000 live particles facing the camera: the engine rewrites every quad, uploads
// the blocks that changed and draws them once; the plain side computes the same quads from the
// same particles into one interleaved buffer, with one glBufferData and one glDrawElements.
struct ParticleStage
{
    Emitter* emitter = nullptr;

    ParticleStage()
    {
        DrawStage& stage = GetDrawStage();
        World::SetCurrent(stage.world);
        emitter = Emitter::Create(ManyInstances);
        emitter->SetVelocity(0, 2, 0, 0);
        emitter->SetVelocity(1, 1, 1, 1);
        emitter->SetRotationSpeed(30);
        emitter->SetParticleColor(1, 0.5f, 0, 1, 0);
        emitter->SetParticleColor(0, 0.5f, 1, 0.5f, 1);
        emitter->SetMaterial(stage.material);
        // A whole life ahead (3 s of 60 Hz updates), so that every particle has been released: all
        // are alive but the few that a step respawns.
        for (int32_t i = 0; i < 180; ++i)
            emitter->Update();
        stage.camera->SetPosition(0, 2, -10);
        // Uploads the blocks once, as every later frame finds them.
        emitter->Draw(stage.camera, false, true);
    }
};

// The particles are alive, but for at most a step's respawns (10,000 over 180 steps), or the
// benchmark is refused: dead particles collapse to points that draw nothing on both sides.
bool AllAlive(benchmark::State& state)
{
    Emitter* emitter = Built<ParticleStage>().emitter;
    int32_t alive = 0;
    for (const Particle& p : emitter->GetParticles())
        alive += p.age > 0 && p.age < float(emitter->GetDuration());
    if (alive >= ManyInstances - ManyInstances / 180 - 1)
        return true;
    state.SkipWithError(
        (std::to_string(alive) + " of " + std::to_string(ManyInstances) + " particles alive").c_str());
    return false;
}

void EmitterDraw(benchmark::State& state)
{
    Targeted targeted;
    ParticleStage& built = Built<ParticleStage>();
    if (!AllAlive(state))
        return;
    for (auto _ : state)
    {
        targeted.Frame();
        built.emitter->Draw(targeted.stage.camera, false, true);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * ManyInstances);
}
BENCHMARK(EmitterDraw)->Unit(benchmark::kMicrosecond);

// The particles as plain arrays, and one buffer of interleaved vertices: position, colour and
// both texture coordinate sets.
struct PlainParticles
{
    struct Vertex
    {
        float position[3], color[4], uv[4];
    };
    std::vector<float> px, py, pz, hue, saturation, value, alpha, rotation, age;
    std::vector<int32_t> block;
    std::vector<Vertex> vertices;
    float duration = 0, width = 0, height = 0;
    GLuint buffers[2] = {};
    GLint location = -1;

    PlainParticles()
    {
        Emitter* emitter = Built<ParticleStage>().emitter;
        duration = float(emitter->GetDuration());
        const float size = 0.1f;
        width = size * emitter->GetScale().x;
        height = size * emitter->GetScale().y;
        for (const Particle& p : emitter->GetParticles())
        {
            px.push_back(p.position.x);
            py.push_back(p.position.y);
            pz.push_back(p.position.z);
            hue.push_back(p.color.x);
            saturation.push_back(p.color.y);
            value.push_back(p.color.z);
            alpha.push_back(p.color.w);
            rotation.push_back(p.rotation);
            age.push_back(p.age);
            block.push_back(p.block);
        }
        vertices.resize(size_t(ManyInstances) * 4);
        std::vector<uint16_t> indices;
        for (int32_t i = 0; i < ManyInstances; ++i)
            for (int32_t k : {0, 1, 2, 2, 3, 0})
                indices.push_back(uint16_t(4 * i + k));
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        location = glGetAttribLocation(static_cast<OpenGL2Shader*>(GetDrawStage().shader)->program,
                                       "vertex_position");
    }
    ~PlainParticles() { glDeleteBuffers(2, buffers); }

    // The quads facing the eye, turned by each particle's angle; dead particles collapse to a point.
    void Fill(float ex, float ey, float ez)
    {
        constexpr float degrees = 3.14159265f / 180;
        static const float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
        static const float unit[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
        for (size_t i = 0; i < px.size(); ++i)
        {
            Vertex* v = &vertices[size_t(block[i]) * 4];
            if (!(age[i] > 0 && age[i] < duration))
            {
                for (int32_t k = 0; k < 4; ++k)
                    v[k].position[0] = v[k].position[1] = v[k].position[2] = 0;
                continue;
            }
            float fx = px[i] - ex, fy = py[i] - ey, fz = pz[i] - ez;
            const float inverse = 1 / std::sqrt(fx * fx + fy * fy + fz * fz);
            fx *= inverse, fy *= inverse, fz *= inverse;
            // Side = up x forward, up = forward x side.
            float sx = fz, sz = -fx;
            const float side = 1 / std::sqrt(sx * sx + sz * sz);
            sx *= side, sz *= side;
            const float ux = fy * sz, uy = fz * sx - fx * sz, uz = -fy * sx;
            const float c = std::cos(rotation[i] * degrees), s = std::sin(rotation[i] * degrees);
            const Vec3 rgb = HSVToRGB(hue[i], saturation[i], value[i]);
            for (int32_t k = 0; k < 4; ++k)
            {
                const float x = signs[k][0] * width, y = signs[k][1] * height;
                const float a = x * c - y * s, b = x * s + y * c;
                v[k].position[0] = sx * a + ux * b + px[i];
                v[k].position[1] = uy * b + py[i];
                v[k].position[2] = sz * a + uz * b + pz[i];
                v[k].color[0] = rgb.x;
                v[k].color[1] = rgb.y;
                v[k].color[2] = rgb.z;
                v[k].color[3] = alpha[i];
                v[k].uv[0] = v[k].uv[2] = unit[k][0];
                v[k].uv[1] = v[k].uv[3] = unit[k][1];
            }
        }
    }
};

void GLDrawParticles(benchmark::State& state)
{
    Targeted targeted;
    static PlainParticles plain;
    if (!AllAlive(state))
        return;
    RawDraw raw;
    const Vec3 eye = targeted.stage.camera->GetPosition(true);
    for (auto _ : state)
    {
        targeted.Frame();
        plain.Fill(eye.x, eye.y, eye.z);
        glUseProgram(raw.program);
        glBindBuffer(GL_ARRAY_BUFFER, plain.buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(plain.vertices.size() * sizeof(PlainParticles::Vertex)),
                     plain.vertices.data(), GL_STREAM_DRAW);
        glEnableVertexAttribArray(GLuint(plain.location));
        glVertexAttribPointer(GLuint(plain.location), 3, GL_FLOAT, GL_FALSE, sizeof(PlainParticles::Vertex),
                              nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, plain.buffers[1]);
        glDrawElements(GL_TRIANGLES, ManyInstances * 6, GL_UNSIGNED_SHORT, nullptr);
        glDisableVertexAttribArray(GLuint(plain.location));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * ManyInstances);
}
BENCHMARK(GLDrawParticles)->Unit(benchmark::kMicrosecond);

} // namespace
