// Surface uploads and draws against the plain GL calls that do the same work.
#include "GLStage.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t LargeVertices = 100000;

// Positions, normals and texture coordinates reach the program. Nothing is rasterised, so that the
// draws measure the calls and the vertices, not the fill whose work llvmpipe defers to a flush at
// a time of its own choosing.
struct SurfaceStage
{
    std::string path;
    Shader* shader = nullptr;

    SurfaceStage()
    {
        GetGLStage();
        path = "/tmp/tandrevel-surface-bench-" + std::to_string(::getpid()) + ".shader";
        std::ofstream(path) << "@OpenGL4.Vertex\n#version 400\n"
                               "in vec3 vertex_position; in vec3 vertex_normal; in vec2 vertex_texcoords0;\n"
                               "out vec4 color;\n"
                               "void main()\n{\n"
                               "    color = vec4(vertex_normal, vertex_texcoords0.x);\n"
                               "    gl_Position = vec4(vertex_position * 0.01, 1.0);\n}\n"
                               "@OpenGL4.Fragment\n#version 400\nin vec4 color;\nout vec4 fragment;\n"
                               "void main()\n{\n    fragment = color;\n}\n";
        shader = Shader::Load(path, Asset::Unmanaged);
        Shader::SetCurrent(shader);
        shader->Enable();
        glDisable(GL_CULL_FACE);
    }
    ~SurfaceStage() { std::remove(path.c_str()); }
};

SurfaceStage& GetSurfaceStage()
{
    static SurfaceStage stage;
    return stage;
}

// A strip of triangles (i, i + 1, i + 2) over the given number of vertices, with positions,
// normals and texture coordinates.
Surface* Strip(int32_t vertices)
{
    Surface* surface = Surface::Create();
    for (int32_t i = 0; i < vertices; ++i)
    {
        const float x = float(i % 2), y = float(i / 2) / float(vertices);
        surface->AddVertex(x, y, 0, 0, 0, 1, x, y, 0, 0, 1, 1, 1, 1);
    }
    for (int32_t i = 0; i + 2 < vertices; ++i)
        surface->AddTriangle(i, i + 1, i + 2);
    return surface;
}

// The plain GL form of a surface: one buffer per block, as the surface's arrays hold them.
struct RawSurface
{
    struct Block
    {
        GLuint buffer = 0;
        GLuint location = 0;
        GLint components = 0;
        std::vector<char> bytes;
    };
    std::vector<Block> blocks;
    GLuint elements = 0;
    std::vector<char> indices;
    GLenum indextype = GL_UNSIGNED_SHORT;
    GLsizei count = 0;

    explicit RawSurface(Surface* surface)
    {
        for (Surface::Attribute attribute : {Surface::Positions, Surface::Normals, Surface::TexCoords0})
        {
            VertexArray* array = surface->arrays[attribute];
            Block block;
            block.location = GLuint(array->location);
            block.components = array->components;
            block.bytes.assign(array->data->buffer, array->data->buffer + array->data->size);
            glGenBuffers(1, &block.buffer);
            blocks.push_back(std::move(block));
        }
        indices.assign(surface->indices->data->buffer, surface->indices->data->buffer + surface->indices->data->size);
        indextype = surface->bytesperindice == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        count = surface->CountIndices();
        glGenBuffers(1, &elements);
        Upload();
    }

    ~RawSurface()
    {
        for (Block& block : blocks)
            glDeleteBuffers(1, &block.buffer);
        glDeleteBuffers(1, &elements);
    }

    void Upload()
    {
        for (Block& block : blocks)
        {
            glBindBuffer(GL_ARRAY_BUFFER, block.buffer);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(block.bytes.size()), block.bytes.data(), GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size()), indices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    void Draw()
    {
        for (Block& block : blocks)
        {
            glBindBuffer(GL_ARRAY_BUFFER, block.buffer);
            glEnableVertexAttribArray(block.location);
            glVertexAttribPointer(block.location, block.components, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
        glDrawElements(GL_TRIANGLES, count, indextype, nullptr);
        for (Block& block : blocks)
            glDisableVertexAttribArray(block.location);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
};

void SurfaceUploadArrays(benchmark::State& state)
{
    GetGLStage();
    Surface* surface = Strip(LargeVertices);
    for (auto _ : state)
        surface->UploadArrays();
    glFinish();
    surface->Release();
}
BENCHMARK(SurfaceUploadArrays)->Unit(benchmark::kMicrosecond);

void GLBufferDataBlocks(benchmark::State& state)
{
    GetGLStage();
    Surface* surface = Strip(LargeVertices);
    RawSurface raw(surface);
    surface->Release();
    for (auto _ : state)
        raw.Upload();
    glFinish();
}
BENCHMARK(GLBufferDataBlocks)->Unit(benchmark::kMicrosecond);

// The triangles one draw gives GL (counted even with rasterising discarded).
GLuint Triangles(const std::function<void()>& draw)
{
    GLuint query = 0, triangles = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    draw();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &triangles);
    glDeleteQueries(1, &query);
    return triangles;
}

// A side's draw gives GL every triangle of the strip (vertices - 2), or the benchmark is refused:
// a draw that binds nothing draws nothing, fast.
bool DrawsStrip(benchmark::State& state, const std::function<void()>& draw)
{
    const GLuint triangles = Triangles(draw), expected = GLuint(state.range(0) - 2);
    if (triangles == expected)
        return true;
    state.SkipWithError(
        ("drew " + std::to_string(triangles) + " of " + std::to_string(expected) + " triangles").c_str());
    return false;
}

// Enable, Draw and Disable of a surface of the given number of vertices (2 triangles for 4).
void SurfaceDraw(benchmark::State& state)
{
    GetSurfaceStage();
    Surface* surface = Strip(int32_t(state.range(0)));
    surface->UploadArrays();
    glEnable(GL_RASTERIZER_DISCARD);
    const auto draw = [&]
    {
        surface->Enable(0, 0);
        surface->Draw(0);
        surface->Disable();
    };
    if (!DrawsStrip(state, draw))
    {
        glDisable(GL_RASTERIZER_DISCARD);
        surface->Release();
        return;
    }
    for (auto _ : state)
    {
        surface->Enable(0, 0);
        surface->Draw(0);
        surface->Disable();
    }
    glFinish();
    glDisable(GL_RASTERIZER_DISCARD);
    surface->Release();
}
BENCHMARK(SurfaceDraw)->Arg(4)->Arg(LargeVertices + 2)->Unit(benchmark::kMicrosecond);

void GLDrawElements(benchmark::State& state)
{
    GetSurfaceStage();
    Surface* surface = Strip(int32_t(state.range(0)));
    RawSurface raw(surface);
    surface->Release();
    glEnable(GL_RASTERIZER_DISCARD);
    if (!DrawsStrip(state, [&] { raw.Draw(); }))
    {
        glDisable(GL_RASTERIZER_DISCARD);
        return;
    }
    for (auto _ : state)
        raw.Draw();
    glFinish();
    glDisable(GL_RASTERIZER_DISCARD);
}
BENCHMARK(GLDrawElements)->Arg(4)->Arg(LargeVertices + 2)->Unit(benchmark::kMicrosecond);

} // namespace
