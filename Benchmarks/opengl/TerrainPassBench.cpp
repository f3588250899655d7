// The terrain's GPU passes on a hilly 1024 terrain of two layers with 1024-texel clipmap levels:
// one level re-rendered by the clipmap pass, mipmaps included, beside plain GL drawing the same
// quads with the same program, uniforms and textures into the same level, and beside a plain upload
// of the level's texels; the normal-map pass beside plain GL running its program over the same
// textures; the level's mipmap builds alone. Each side waits for its work to finish. Measured on the llvmpipe
// thread count the run gives (LP_NUM_THREADS; the aims are for 2).
#include "../SameWork.h"
#include "../terrain/PlainTerrain.h"
#include "GLStage.h"
#include "GLUniforms.h"

#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t PassResolution = 1024;
constexpr int32_t LevelSize = 1024;
constexpr int32_t Level = 6;

// The terrain with a camera whose cache has every level rendered once; the plain side's copies of
// what the engine bound and set for the last layer of the finest level and for the normal pass.
struct PassStage
{
    World* world = nullptr;
    Terrain* terrain = nullptr;
    Camera* camera = nullptr;
    Texture* layers[2] = {};
    GLuint framebuffers[2] = {};
    GLuint arrays[2] = {};
    GLuint buffers[3] = {};
    GLint enginearray = 0;
    GLuint clipmapprogram = 0, normalsprogram = 0;
    GLUniforms* clipmapuniforms = nullptr;
    GLUniforms* normalsuniforms = nullptr;
    std::vector<float> quad;
    std::vector<uint8_t> texels;

    PassStage()
    {
        GetGLStage();
        world = World::Create();
        terrain = Terrain::Create(PassResolution);
        terrain->SetScale(1, 60, 1);
        const std::vector<uint16_t> samples = HillSamples(PassResolution, 20000, 12000, 0.02, 0.015);
        std::copy(samples.begin(), samples.end(), terrain->heights);
        terrain->heightmap->SetPixels(terrain->heights);
        terrain->heightschanged = false;
        const uint8_t colours[2][4] = {{90, 150, 50, 255}, {140, 128, 115, 255}};
        for (int32_t k = 0; k < 2; ++k)
        {
            layers[k] = Texture::Create(4, 4, Texture::RGBA);
            std::vector<uint8_t> solid;
            for (int32_t i = 0; i < 16; ++i)
                solid.insert(solid.end(), colours[k], colours[k] + 4);
            layers[k]->SetPixels(solid.data());
            layers[k]->BuildMipmaps();
            terrain->SetLayerTexture(k, layers[k]);
            terrain->SetLayerAlpha(k, 1.0f);
        }
        terrain->SetLayerSlopeConstraints(1, 30.0f, 90.0f, 5.0f);
        terrain->UpdateNormals();
        camera = Camera::Create();
        camera->SetPosition(10.0f, 50.0f, -20.0f);
        camera->terraincache = new TerrainCache(LevelSize, 7, 2, terrain);
        terrain->RenderClipmap(camera);
        // The finest level alone, so that the program keeps its last layer's values.
        camera->terraincache->dirty[Level] = true;
        terrain->RenderClipmap(camera);
        glFinish();

        clipmapprogram = static_cast<OpenGL2Shader*>(terrain->clipmapshader)->program;
        normalsprogram = static_cast<OpenGL2Shader*>(terrain->updatenormalsshader)->program;
        clipmapuniforms = new GLUniforms(clipmapprogram);
        normalsuniforms = new GLUniforms(normalsprogram);
        for (int32_t v = 0; v < 4; ++v)
        {
            const Vec3 p = terrain->clipmapquad->GetVertexPosition(v);
            const Vec2 t0 = terrain->clipmapquad->GetVertexTexCoords(v, 0);
            const Vec2 t1 = terrain->clipmapquad->GetVertexTexCoords(v, 1);
            quad.insert(quad.end(), {p.x, p.y, p.z, t0.x, t0.y, t1.x, t1.y});
        }

        // The level's two textures and the normal map, each in a framebuffer of the plain side.
        Buffer* level = camera->terraincache->levels[Level];
        glGenFramebuffers(2, framebuffers);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               TextureName(level->GetColorTexture(0)), 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                               TextureName(level->GetColorTexture(1)), 0);
        const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, both);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               TextureName(terrain->normalmap), 0);
        glDrawBuffers(1, both);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        // The clipmap quad: positions at location 0, texture coordinates at 2 and 3, by indices;
        // the 2D quad: the corner index in x.
        // The engine draws through the vertex array bound with its context.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &enginearray);
        glGenVertexArrays(2, arrays);
        glGenBuffers(3, buffers);
        glBindVertexArray(arrays[0]);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(quad.size() * 4), quad.data(), GL_DYNAMIC_DRAW);
        const GLsizei stride = 7 * 4;
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(20));
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
        glBindVertexArray(arrays[1]);
        const float corners[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(GLuint(enginearray));
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        texels.resize(size_t(LevelSize) * LevelSize * 3);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = uint8_t(i * 7);
    }

    void BuildLevelMipmaps()
    {
        Buffer* level = camera->terraincache->levels[Level];
        for (int32_t c = 0; c < 2; ++c)
        {
            glBindTexture(GL_TEXTURE_2D, TextureName(level->GetColorTexture(c)));
            glGenerateMipmap(GL_TEXTURE_2D);
        }
    }
};

PassStage& GetPassStage()
{
    static PassStage* stage = new PassStage;
    return *stage;
}

// The level drawn plainly: both layers' quads with the clipmap program into the level's
// framebuffer, layer 0 with its own values, then the level's mipmaps.
struct PlainClipmapLevel
{
    PassStage& stage = GetPassStage();
    std::vector<GLUniforms::Value> first;

    PlainClipmapLevel()
    {
        Terrain* terrain = stage.terrain;
        GLUniforms& uniforms = *stage.clipmapuniforms;
        // Layer 0's own values (of those the program uses); the rest are the same for both layers.
        const Vec3 slope = terrain->layers[0].slopeconstraints;
        for (const char* name : {"isfirstlayer", "blendwithprevious", "layermask", "layerslopeconstraints"})
            if (GLUniforms::Value* value = uniforms.Find(name))
                first.push_back(*value);
        for (GLUniforms::Value& value : first)
        {
            if (value.name == "isfirstlayer")
                value.i[0] = 1;
            else if (value.name == "blendwithprevious")
                value.i[0] = 0;
            else if (value.name == "layermask")
            {
                const float mask[4] = {1.0f, 0.0f, 0.0f, 0.0f};
                std::copy(mask, mask + 4, value.f);
            }
            else
                std::copy(&slope.x, &slope.x + 3, value.f);
        }
    }

    void Draw() const
    {
        Terrain* terrain = stage.terrain;
        const GLuint alpha = TextureName(terrain->alphamaps[0]),
                     flat = TextureName(terrain->flatnormaltexture);
        glBindFramebuffer(GL_FRAMEBUFFER, stage.framebuffers[0]);
        glViewport(0, 0, LevelSize, LevelSize);
        glUseProgram(stage.clipmapprogram);
        glBindVertexArray(stage.arrays[0]);
        glBindBuffer(GL_ARRAY_BUFFER, stage.buffers[0]);
        for (int32_t k = 0; k < 2; ++k)
        {
            stage.clipmapuniforms->Apply();
            if (k == 0)
            {
                for (const GLUniforms::Value& value : first)
                    GLUniforms::Apply(value);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, TextureName(terrain->heightmap));
                glActiveTexture(GL_TEXTURE1);
                glBindTexture(GL_TEXTURE_2D, TextureName(terrain->normalmap));
            }
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_2D, alpha);
            glActiveTexture(GL_TEXTURE5);
            glBindTexture(GL_TEXTURE_2D, TextureName(stage.layers[k]));
            glActiveTexture(GL_TEXTURE6);
            glBindTexture(GL_TEXTURE_2D, flat);
            glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(stage.quad.size() * 4), stage.quad.data());
            if (k > 0)
            {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            }
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
            if (k > 0)
                glDisable(GL_BLEND);
        }
        glBindVertexArray(GLuint(stage.enginearray));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glActiveTexture(GL_TEXTURE0);
        stage.BuildLevelMipmaps();
        glUseProgram(0);
    }
};

// The engine's refresh of the level.
void EngineClipmapLevel()
{
    PassStage& stage = GetPassStage();
    stage.camera->terraincache->dirty[Level] = true;
    stage.terrain->RenderClipmap(stage.camera);
}

// A texture's level 0, RGBA, after the framebuffer that draws into it is cleared and a pass runs.
std::vector<uint8_t> PassImage(GLuint framebuffer, GLuint texture, int32_t size,
                               const std::function<void()>& pass)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    pass();
    glFinish();
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// Both passes leave the same texels: a pass that draws nothing, or other texels, does other work.
bool SamePass(benchmark::State& state, GLuint framebuffer, GLuint texture, int32_t size,
              const std::function<void()>& engine, const std::function<void()>& plain)
{
    const std::vector<uint8_t> ours = PassImage(framebuffer, texture, size, engine);
    const std::vector<uint8_t> theirs = PassImage(framebuffer, texture, size, plain);
    return SameImage(state, ours, theirs, PassImage(framebuffer, texture, size, [] {}));
}

bool SameLevel(benchmark::State& state)
{
    PassStage& stage = GetPassStage();
    const PlainClipmapLevel plain;
    return SamePass(state, stage.framebuffers[0],
                    TextureName(stage.camera->terraincache->levels[Level]->GetColorTexture(0)), LevelSize,
                    EngineClipmapLevel, [&] { plain.Draw(); });
}

void TerrainRenderClipmapLevel(benchmark::State& state)
{
    if (!SameLevel(state))
        return;
    for (auto _ : state)
    {
        EngineClipmapLevel();
        glFinish();
    }
}
BENCHMARK(TerrainRenderClipmapLevel)->Unit(benchmark::kMillisecond);
// The same run again, paired with the plain upload.
BENCHMARK(TerrainRenderClipmapLevel)
    ->Name("TerrainRenderClipmapLevelBesideUpload")
    ->Unit(benchmark::kMillisecond);

void GLClipmapLevel(benchmark::State& state)
{
    if (!SameLevel(state))
        return;
    const PlainClipmapLevel plain;
    for (auto _ : state)
    {
        plain.Draw();
        glFinish();
    }
}
BENCHMARK(GLClipmapLevel)->Unit(benchmark::kMillisecond);

// Both textures' level 0 uploaded from memory, then their mipmaps.
void GLUploadClipmapLevel(benchmark::State& state)
{
    PassStage& stage = GetPassStage();
    Buffer* level = stage.camera->terraincache->levels[Level];
    const auto upload = [&]
    {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glActiveTexture(GL_TEXTURE0);
        for (int32_t c = 0; c < 2; ++c)
        {
            glBindTexture(GL_TEXTURE_2D, TextureName(level->GetColorTexture(c)));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, LevelSize, LevelSize, GL_RGB, GL_UNSIGNED_BYTE,
                            stage.texels.data());
        }
        stage.BuildLevelMipmaps();
    };
    // The upload fills the level's texels, as the refresh it stands beside draws them.
    if (PassImage(stage.framebuffers[0], TextureName(level->GetColorTexture(0)), LevelSize, upload) ==
        PassImage(stage.framebuffers[0], TextureName(level->GetColorTexture(0)), LevelSize, [] {}))
    {
        state.SkipWithError("the upload fills nothing");
        return;
    }
    for (auto _ : state)
    {
        upload();
        glFinish();
    }
}
BENCHMARK(GLUploadClipmapLevel)->Unit(benchmark::kMillisecond);

// The mipmap builds of the level alone, reported without a pair: the share of a refresh that is
// not the layer quads.
void GLClipmapLevelMipmaps(benchmark::State& state)
{
    PassStage& stage = GetPassStage();
    glActiveTexture(GL_TEXTURE0);
    for (auto _ : state)
    {
        stage.BuildLevelMipmaps();
        glFinish();
    }
}
BENCHMARK(GLClipmapLevelMipmaps)->Unit(benchmark::kMillisecond);

// The normal-map pass run plainly: its program over the whole map, then the map's mipmaps.
void PlainNormals()
{
    PassStage& stage = GetPassStage();
    Terrain* terrain = stage.terrain;
    glBindFramebuffer(GL_FRAMEBUFFER, stage.framebuffers[1]);
    glViewport(0, 0, PassResolution, PassResolution);
    glUseProgram(stage.normalsprogram);
    stage.normalsuniforms->Apply();
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, TextureName(terrain->heightmap));
    glBindVertexArray(stage.arrays[1]);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindVertexArray(GLuint(stage.enginearray));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, TextureName(terrain->normalmap));
    glGenerateMipmap(GL_TEXTURE_2D);
}

bool SameNormals(benchmark::State& state)
{
    PassStage& stage = GetPassStage();
    return SamePass(
        state, stage.framebuffers[1], TextureName(stage.terrain->normalmap), PassResolution,
        [&] { stage.terrain->UpdateNormals(); }, PlainNormals);
}

void TerrainUpdateNormals(benchmark::State& state)
{
    PassStage& stage = GetPassStage();
    if (!SameNormals(state))
        return;
    for (auto _ : state)
    {
        stage.terrain->UpdateNormals();
        glFinish();
    }
}
BENCHMARK(TerrainUpdateNormals)->Unit(benchmark::kMillisecond);

void GLUpdateNormals(benchmark::State& state)
{
    if (!SameNormals(state))
        return;
    for (auto _ : state)
    {
        PlainNormals();
        glFinish();
    }
    glUseProgram(0);
}
BENCHMARK(GLUpdateNormals)->Unit(benchmark::kMillisecond);

} // namespace
