// Frames of a hilly 1024 terrain with two layers, a sun that casts no shadow (the terrain casts
// none yet) and occlusion culling off. At 1024 x 768, reported without a pair: the first frame (the
// camera's cache made and every level rendered) and a moving frame (the camera crossing one
// finest-level step per frame), at terrain qualities 0 and 1. At 320 x 240: a still camera's frame
// with nothing to refresh, beside the same frame written plainly. Each frame waits for its work to
// finish. The llvmpipe thread count is the run's (LP_NUM_THREADS).
#include "../terrain/PlainTerrain.h"
#include "GLStage.h"
#include "GLUniforms.h"
#include "PlainDeferredTargets.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL4Camera.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"
#include "terrain/TerrainPatch.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t SmallWidth = 320;
constexpr int32_t SmallHeight = 240;

struct TerrainFrameStage
{
    World* world = nullptr;
    Terrain* terrain = nullptr;
    Camera* camera = nullptr;
    Buffer* target = nullptr;
    Buffer* small = nullptr;

    TerrainFrameStage()
    {
        GetGLStage();
        world = World::Create();
        terrain = Terrain::Create(1024);
        terrain->SetScale(1, 60, 1);
        const std::vector<uint16_t> samples = HillSamples(1024, 20000, 12000, 0.02, 0.015);
        std::copy(samples.begin(), samples.end(), terrain->heights);
        terrain->heightschanged = true;
        const uint8_t colours[2][4] = {{90, 150, 50, 255}, {140, 128, 115, 255}};
        for (int32_t k = 0; k < 2; ++k)
        {
            Texture* texture = Texture::Create(4, 4, Texture::RGBA);
            std::vector<uint8_t> solid;
            for (int32_t i = 0; i < 16; ++i)
                solid.insert(solid.end(), colours[k], colours[k] + 4);
            texture->SetPixels(solid.data());
            texture->BuildMipmaps();
            terrain->SetLayerTexture(k, texture);
            terrain->SetLayerAlpha(k, 1.0f);
            texture->Release();
        }
        terrain->SetLayerSlopeConstraints(1, 30.0f, 90.0f, 5.0f);
        DirectionalLight* sun = DirectionalLight::Create();
        sun->SetRotation(45.0f, 30.0f, 0.0f);
        sun->SetShadowMode(0);
        camera = Camera::Create();
        camera->SetRotation(15.0f, 0.0f, 0.0f);
        camera->occlusionculling = false;
        target = Buffer::Create(1024, 768, 1, 1, 0);
        small = Buffer::Create(SmallWidth, SmallHeight, 1, 1, 0);
    }

    void Frame()
    {
        Buffer* previous = Buffer::GetCurrent();
        Buffer::SetCurrent(target);
        world->Render();
        Buffer::SetCurrent(previous);
        glFinish();
    }
};

TerrainFrameStage& GetTerrainFrameStage()
{
    static TerrainFrameStage* stage = new TerrainFrameStage;
    return *stage;
}

void TerrainFirstFrame(benchmark::State& state)
{
    TerrainFrameStage& stage = GetTerrainFrameStage();
    stage.world->SetTerrainQuality(int32_t(state.range(0)));
    stage.camera->SetPosition(0.0f, 80.0f, -300.0f);
    for (auto _ : state)
    {
        // A new cache, as the first frame after the quality changed.
        state.PauseTiming();
        stage.world->SetTerrainQuality(int32_t(state.range(0)) + 1);
        stage.world->SetTerrainQuality(int32_t(state.range(0)));
        state.ResumeTiming();
        stage.Frame();
    }
}
// A first frame takes seconds on llvmpipe: each repetition times one.
BENCHMARK(TerrainFirstFrame)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void TerrainMovingFrame(benchmark::State& state)
{
    TerrainFrameStage& stage = GetTerrainFrameStage();
    stage.world->SetTerrainQuality(int32_t(state.range(0)));
    float z = -300.0f;
    stage.camera->SetPosition(0.0f, 80.0f, z);
    stage.Frame();
    for (auto _ : state)
    {
        z += 4.0f;
        if (z > 300.0f)
            z = -300.0f;
        stage.camera->SetPosition(0.0f, 80.0f, z);
        stage.Frame();
    }
}
BENCHMARK(TerrainMovingFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The still camera's frame: 80 units up, 300 before the terrain's middle, every level of detail in
// view, nothing to refresh after the first frame at quality 0.
void StillFrame(TerrainFrameStage& stage)
{
    stage.small->Enable();
    stage.camera->Render(nullptr);
}

void PlaceStill(TerrainFrameStage& stage)
{
    stage.world->SetTerrainQuality(0);
    stage.camera->SetPosition(0.0f, 80.0f, -300.0f);
    StillFrame(stage);
    glFinish();
}

void TerrainCameraRender(benchmark::State& state)
{
    TerrainFrameStage& stage = GetTerrainFrameStage();
    PlaceStill(stage);
    for (auto _ : state)
    {
        StillFrame(stage);
        glFinish();
    }
}
BENCHMARK(TerrainCameraRender)->Unit(benchmark::kMillisecond);

// The still frame written plainly with the camera's programs and the uniform values of its last
// frame: the finer levels' grid places compared with those the cache holds, each patch's box
// against the frustum's planes, its level of detail and instance record, the G-buffer cleared,
// one upload and one instanced draw per level of detail, and the sun's pass over the whole output.
struct PlainTerrainFrame
{
    PlainDeferredTargets targets{SmallWidth, SmallHeight};
    GLuint arrays[TerrainPatch::LevelCount + 1] = {};
    GLuint buffers[2 * TerrainPatch::LevelCount + 2] = {};
    GLint enginearray = 0;
    GLsizei indexcounts[TerrainPatch::LevelCount] = {};
    GLuint units[16] = {};
    GLuint terrainprogram = 0, sunprogram = 0;
    GLUniforms terrainuniforms, sununiforms;
    std::vector<PlainPatch> patches;
    std::vector<float> records[TerrainPatch::LevelCount];
    float planes[6][4] = {};
    float ranges[7] = {};
    int32_t places[7][2] = {};
    Vec3 eye, scale;

    explicit PlainTerrainFrame(TerrainFrameStage& stage)
    {
        PlaceStill(stage);
        auto* camera = static_cast<OpenGL4Camera*>(stage.camera);
        Terrain* terrain = stage.terrain;
        Material* material = terrain->materials[0];
        Shader* shader = material ? material->GetShader(0) : nullptr;
        terrainprogram = shader ? static_cast<OpenGL2Shader*>(shader)->program : 0;
        for (Shader* variant : camera->directionalshaders[1][0])
            if (variant && !sunprogram)
                sunprogram = static_cast<OpenGL2Shader*>(variant)->program;
        if (!terrainprogram || !sunprogram)
            return;
        terrainuniforms = GLUniforms(terrainprogram);
        sununiforms = GLUniforms(sunprogram);
        for (int32_t unit = 0; unit < 16; ++unit)
            units[unit] = TextureName(material->textures[unit]);

        eye = camera->GetPosition(true);
        scale = terrain->scale;
        const TerrainCache* cache = camera->terraincache;
        for (int32_t i = 1; i < 7; ++i)
        {
            ranges[i] = terrain->textureranges[i];
            places[i][0] = cache->levelpositions[i].x;
            places[i][1] = cache->levelpositions[i].y;
        }
        for (TerrainPatch* patch : terrain->patches)
        {
            const AABB box = patch->GetAABB(Entity::GlobalAABB);
            patches.push_back({box.min, box.max, box.center, patch->origin.x, patch->origin.z});
        }
        for (auto& list : records)
            list.reserve(patches.size() * 16);
        // Points are rows times the matrix: each plane is the fourth column plus or minus another.
        const Mat4& m = camera->projectioncameramatrix;
        for (int32_t p = 0; p < 6; ++p)
            for (int32_t row = 0; row < 4; ++row)
                planes[p][row] = m.rows[row][3] + (p % 2 ? -1.0f : 1.0f) * m.rows[row][p / 2];

        // Each level's mesh: positions at location 0 and its indices; then the rectangle's corner
        // indices, as the driver's quad holds them; then the instance records.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &enginearray);
        glGenVertexArrays(TerrainPatch::LevelCount + 1, arrays);
        glGenBuffers(2 * TerrainPatch::LevelCount + 2, buffers);
        for (int32_t l = 0; l < TerrainPatch::LevelCount; ++l)
        {
            Surface* surface = terrain->lodsurfaces[l];
            std::vector<float> positions;
            for (int32_t v = 0; v < surface->CountVertices(); ++v)
            {
                const Vec3 p = surface->GetVertexPosition(v);
                positions.insert(positions.end(), {p.x, p.y, p.z});
            }
            std::vector<uint32_t> indices;
            for (int32_t i = 0; i < surface->CountIndices(); ++i)
                indices.push_back(uint32_t(surface->GetIndiceVertex(i)));
            indexcounts[l] = GLsizei(indices.size());
            glBindVertexArray(arrays[l]);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[2 * l]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 4), positions.data(), GL_STATIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2 * l + 1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(),
                         GL_STATIC_DRAW);
        }
        const float corners[4] = {0, 1, 2, 3};
        glBindVertexArray(arrays[TerrainPatch::LevelCount]);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2 * TerrainPatch::LevelCount]);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(GLuint(enginearray));
        glBindBuffer(GL_UNIFORM_BUFFER, buffers[2 * TerrainPatch::LevelCount + 1]);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(patches.size() * 16 * 4), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    bool Inside(const PlainPatch& patch) const
    {
        for (const auto& plane : planes)
        {
            const float x = plane[0] >= 0.0f ? patch.max.x : patch.min.x;
            const float y = plane[1] >= 0.0f ? patch.max.y : patch.min.y;
            const float z = plane[2] >= 0.0f ? patch.max.z : patch.min.z;
            if (plane[0] * x + plane[1] * y + plane[2] * z + plane[3] < 0.0f)
                return false;
        }
        return true;
    }

    void Frame()
    {
        // Nothing moved: no level is refreshed.
        bool moved = false;
        for (int32_t i = 1; i < 7; ++i)
        {
            const float step = ranges[i] * 0.25f;
            moved |= int32_t(std::floor(double(eye.x / step) + 0.5)) != places[i][0];
            moved |= int32_t(std::floor(double(eye.z / step) + 0.5)) != places[i][1];
        }
        benchmark::DoNotOptimize(moved);
        for (auto& list : records)
            list.clear();
        for (const PlainPatch& patch : patches)
            if (Inside(patch))
                QueuePlainPatch(patch, eye, scale, records);

        targets.BeginGeometry();
        glUseProgram(terrainprogram);
        terrainuniforms.Apply();
        for (int32_t unit = 0; unit < 16; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, units[unit]);
        }
        const GLuint instances = buffers[2 * TerrainPatch::LevelCount + 1];
        glBindBuffer(GL_UNIFORM_BUFFER, instances);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, instances);
        for (int32_t l = 0; l < TerrainPatch::LevelCount; ++l)
        {
            if (records[l].empty())
                continue;
            glBindVertexArray(arrays[l]);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(records[l].size() * 4), records[l].data());
            glDrawElementsInstanced(GL_TRIANGLES, indexcounts[l], GL_UNSIGNED_INT, nullptr,
                                    GLsizei(records[l].size() / 16));
        }

        // The sun over the whole output, writing the G-buffer's depth into it.
        targets.BeginLighting();
        glUseProgram(sunprogram);
        sununiforms.Apply();
        glBindVertexArray(arrays[TerrainPatch::LevelCount]);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glBindVertexArray(GLuint(enginearray));
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glDepthFunc(GL_LEQUAL);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

void GLTerrainFrame(benchmark::State& state)
{
    TerrainFrameStage& stage = GetTerrainFrameStage();
    static PlainTerrainFrame plain(stage);
    if (!plain.terrainprogram || !plain.sunprogram)
    {
        state.SkipWithError("no terrain or sun program");
        return;
    }
    static const bool same = plain.targets.SameImage(
        stage.small, [&] { StillFrame(stage); }, [&] { plain.Frame(); });
    if (!same)
    {
        state.SkipWithError("the plain frame draws another image than the camera");
        return;
    }
    for (auto _ : state)
    {
        plain.Frame();
        glFinish();
    }
}
BENCHMARK(GLTerrainFrame)->Unit(benchmark::kMillisecond);

} // namespace
