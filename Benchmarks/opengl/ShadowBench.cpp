// The lights' shadow renders against the plain GL calls that do the same work with the same
// program and data, and the directional stages' arithmetic against plain code.
#include "GLStage.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Buffer.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "opengl/OpenGL4PointLight.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "opengl/OpenGL4ShadowPass.h"
#include "opengl/OpenGL4SpotLight.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t MapCasters = 100;
constexpr int32_t MapChunk = 256;

// A spot light 20 units above 100 unit boxes (10 of them dynamic casters), its map 512 texels.
struct SpotStage
{
    World* world = nullptr;
    SpotLight* spot = nullptr;
    Model* boxes[2] = {};
    std::vector<Entity*> casters;

    SpotStage()
    {
        GetGLStage();
        world = World::Create();
        world->SetLightQuality(1);
        for (int32_t kind = 0; kind < 2; ++kind)
        {
            boxes[kind] = Model::Box(1.0f);
            boxes[kind]->SetShadowMode(kind == 0 ? Light::Static : Light::Dynamic);
        }
        for (int32_t i = 0; i < MapCasters; ++i)
        {
            Entity* box = boxes[i % 10 == 9 ? 1 : 0]->Instance();
            box->SetPosition(float(i % 10) - 4.5f, 0.5f, float(i / 10) - 4.5f);
            casters.push_back(box);
        }
        for (Model* box : boxes)
            box->Hide();
        spot = SpotLight::Create();
        spot->SetPosition(0.0f, 20.0f, 0.0f);
        spot->SetRotation(90.0f, 0.0f, 0.0f);
        spot->SetRange(30.0f);
        spot->SetConeAngles(30.0f, 20.0f);
        spot->RegisterShadowCaster();
        GetGLStage().context->Enable();
        spot->RenderShadows();
    }
};

SpotStage& GetSpotStage()
{
    static SpotStage stage;
    return stage;
}

// The texels of a depth map (every face of a cube) nearer than the far plane it is cleared to:
// where casters were drawn.
int64_t Covered(GLuint texture, bool cube, int32_t width, int32_t height)
{
    std::vector<float> depths(size_t(width) * size_t(height));
    int64_t covered = 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, texture);
    for (int32_t face = 0; face < (cube ? 6 : 1); ++face)
    {
        glGetTexImage(cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D, 0,
                      GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        covered += std::count_if(depths.begin(), depths.end(), [](float depth) { return depth < 1.0f; });
    }
    glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 0);
    return covered;
}

// The texels a light's last render covered in its map.
int64_t Covered(Light* light, bool cube)
{
    Buffer* map = light->dynamicshadowmaps[0];
    return map ? Covered(TextureName(map->GetDepthTexture()), cube, map->GetWidth(), map->GetHeight()) : 0;
}

// A side drew its casters into its map, or the benchmark is refused: a render that drew nothing
// leaves it cleared.
void CheckCovered(benchmark::State& state, int64_t covered)
{
    state.counters["covered"] = double(covered);
    if (covered == 0)
        state.SkipWithError("no caster drawn into the map");
}

void SpotShadowMap(benchmark::State& state)
{
    SpotStage& stage = GetSpotStage();
    stage.spot->SetShadowMode(Light::Static | Light::Dynamic);
    for (auto _ : state)
    {
        stage.spot->RedrawShadows();
        stage.spot->RenderShadows();
        GetGLStage().driver->Finish();
    }
    CheckCovered(state, Covered(stage.spot, false));
    state.SetItemsProcessed(state.iterations() * MapCasters);
}
BENCHMARK(SpotShadowMap)->Unit(benchmark::kMillisecond);

void BufferedSpotShadowMap(benchmark::State& state)
{
    SpotStage& stage = GetSpotStage();
    stage.spot->SetShadowMode(Light::Static | Light::Dynamic | Light::Buffered);
    stage.spot->RegisterShadowCaster();
    stage.spot->RenderShadows();
    for (auto _ : state)
    {
        stage.spot->InvalidateShadows(Light::Dynamic);
        stage.spot->RenderShadows();
        GetGLStage().driver->Finish();
    }
    CheckCovered(state, Covered(stage.spot, false));
    state.SetItemsProcessed(state.iterations() * MapCasters);
    stage.spot->SetShadowMode(Light::Static | Light::Dynamic);
    stage.spot->RegisterShadowCaster();
}
BENCHMARK(BufferedSpotShadowMap)->Unit(benchmark::kMillisecond);

// A light's maps written plainly: a depth-compare texture of w by h (a cube when `faces` is 6)
// with a depth-only framebuffer per face, the shadow program, the casters' records uploaded 256 at
// a time and drawn once per view (a face, or a stage's tile of the atlas) with its matrix.
struct PlainShadowMap
{
    struct View
    {
        int32_t face;
        GLint viewport[4];
        Mat4 projectioncamera;
    };

    GLuint framebuffers[6] = {};
    GLuint texture = 0;
    GLuint program = 0;
    GLenum target = GL_TEXTURE_2D;
    int32_t width = 0, height = 0, faces = 1;
    Surface* box = nullptr;
    std::vector<float> records;
    std::vector<View> views;

    PlainShadowMap(Model* model, const std::vector<Entity*>& casters, int32_t width, int32_t height, int32_t faces)
        : width(width), height(height), faces(faces)
    {
        program = ProgramOf(GetGLStage().driver->GetShadowShader());
        box = model->GetSurface(0);
        for (Entity* caster : casters)
        {
            const Mat4& m = caster->mat;
            for (int32_t row = 0; row < 4; ++row)
                records.insert(records.end(), {m.rows[row].x, m.rows[row].y, m.rows[row].z, 1.0f});
        }
        target = faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        glGenTextures(1, &texture);
        glBindTexture(target, texture);
        for (int32_t face = 0; face < faces; ++face)
            glTexImage2D(faces == 6 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : target, 0, GL_DEPTH_COMPONENT24,
                         width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(target, 0);
        glGenFramebuffers(faces, framebuffers);
        for (int32_t face = 0; face < faces; ++face)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[face]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                   faces == 6 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : target, texture, 0);
            glDrawBuffer(GL_NONE);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void Render()
    {
        auto* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
        glFrontFace(GL_CCW);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        glUseProgram(program);
        box->Enable(0, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, driver->uniformbuffers[1]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, driver->uniformbuffers[1]);
        const int32_t casters = int32_t(records.size() / 16);
        int32_t cleared = -1;
        for (const View& view : views)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[view.face]);
            // One clear per framebuffer: the atlas' tiles share theirs.
            if (cleared != view.face)
            {
                glViewport(0, 0, width, height);
                glClear(GL_DEPTH_BUFFER_BIT);
                cleared = view.face;
            }
            glViewport(view.viewport[0], view.viewport[1], view.viewport[2], view.viewport[3]);
            SetUniformMatrix(program, "projectioncameramatrix", view.projectioncamera);
            for (int32_t first = 0; first < casters; first += MapChunk)
            {
                const int32_t count = std::min(MapChunk, casters - first);
                glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(count) * 16 * sizeof(float),
                                &records[size_t(first) * 16]);
                glDrawElementsInstanced(GL_TRIANGLES, box->CountIndices(), GL_UNSIGNED_SHORT, nullptr, count);
            }
        }
        box->Disable();
        glUseProgram(0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glFrontFace(GL_CW);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

// Runs a plain render as a benchmark's loop.
void RunPlain(benchmark::State& state, PlainShadowMap& plain, int32_t items)
{
    if (!plain.program)
    {
        state.SkipWithError("no shadow program");
        return;
    }
    for (auto _ : state)
    {
        plain.Render();
        GetGLStage().driver->Finish();
    }
    CheckCovered(state, Covered(plain.texture, plain.faces == 6, plain.width, plain.height));
    state.SetItemsProcessed(state.iterations() * items);
}

// The spot light's one view: its matrix from the engine's last render.
void GLSpotShadowMap(benchmark::State& state)
{
    SpotStage& stage = GetSpotStage();
    static PlainShadowMap plain(stage.boxes[0], stage.casters, 512, 512, 1);
    plain.views = {{0, {0, 0, 512, 512}, stage.spot->projectioncameramatrix}};
    RunPlain(state, plain, MapCasters);
}
BENCHMARK(GLSpotShadowMap)->Unit(benchmark::kMillisecond);

// A point light among the same boxes, 3 units up, its cube 256 texels at light quality 1.
PointLight* GetPointLight()
{
    static PointLight* point = []
    {
        GetSpotStage();
        PointLight* light = PointLight::Create();
        light->SetPosition(0.3f, 3.0f, 0.2f);
        light->SetRange(12.0f);
        light->SetShadowMapSize(256);
        light->RegisterShadowCaster();
        return light;
    }();
    return point;
}

void PointShadowMap(benchmark::State& state)
{
    PointLight* point = GetPointLight();
    for (auto _ : state)
    {
        point->RedrawShadows();
        point->RenderShadows();
        GetGLStage().driver->Finish();
    }
    CheckCovered(state, Covered(point, true));
    state.SetItemsProcessed(state.iterations() * MapCasters);
}
BENCHMARK(PointShadowMap)->Unit(benchmark::kMillisecond);

// The six faces written plainly: each face's axes at the light's position, the flipped frustum of
// 90 degrees.
void GLPointShadowMap(benchmark::State& state)
{
    SpotStage& stage = GetSpotStage();
    PointLight* point = GetPointLight();
    static const Vec3 axes[6][3] = {
        {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)}, {Vec3(0, 0, 1), Vec3(0, 1, 0), Vec3(-1, 0, 0)},
        {Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)}, {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)},
        {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},  {Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1)}};
    static PlainShadowMap plain(stage.boxes[0], stage.casters, 256, 256, 6);
    plain.views.clear();
    const float n = point->range.x, f = point->range.y;
    Mat4 projection;
    projection.MakeFrustum(-n, n, n, -n, n, f);
    for (int32_t face = 0; face < 6; ++face)
    {
        Mat4 view;
        for (int32_t axis = 0; axis < 3; ++axis)
            view.rows[axis] = Vec4(axes[face][axis], 0.0f);
        view.rows[3] = point->mat.rows[3];
        plain.views.push_back({face, {0, 0, 256, 256}, projection * OpenGL4ShadowPass::Flip() * view.Inverse()});
    }
    RunPlain(state, plain, MapCasters);
}
BENCHMARK(GLPointShadowMap)->Unit(benchmark::kMillisecond);

// A directional light over 200 boxes (the spot light's 100 and 100 more beyond its cone), its map
// size 1024, for a camera looking over them; the world's light quality is the argument.
struct SunStage
{
    OpenGL4DirectionalLight* sun = nullptr;
    Camera* camera = nullptr;
    std::vector<Entity*> casters;

    SunStage()
    {
        SpotStage& spots = GetSpotStage();
        casters = spots.casters;
        for (int32_t i = 0; i < MapCasters; ++i)
        {
            Entity* box = spots.boxes[0]->Instance();
            box->SetPosition(float(i % 10) - 4.5f, 0.5f, float(i / 10) + 13.0f);
            // The template is hidden; its instances show.
            box->Show();
            casters.push_back(box);
        }
        sun = static_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
        sun->SetRotation(50.0f, 30.0f, 0.0f);
        sun->SetShadowMapSize(1024);
        sun->SetProjectionMode(Camera::Orthographic);
        camera = Camera::Create();
        camera->SetPosition(0.0f, 10.0f, -12.0f);
        camera->SetRotation(35.0f, 0.0f, 0.0f);
        camera->aspect = 4.0f / 3.0f;
    }
};

SunStage& GetSunStage()
{
    static SunStage stage;
    return stage;
}

void DirectionalShadowAtlas(benchmark::State& state)
{
    SunStage& stage = GetSunStage();
    World* world = stage.sun->world;
    const int32_t quality = world->GetLightQuality();
    world->lightquality = int32_t(state.range(0));
    for (auto _ : state)
    {
        GetGLStage().context->Enable();
        stage.sun->Render(stage.camera);
        GetGLStage().driver->Finish();
    }
    CheckCovered(state, Covered(stage.sun, false));
    world->lightquality = quality;
    state.SetItemsProcessed(state.iterations() * int64_t(stage.casters.size()));
}
BENCHMARK(DirectionalShadowAtlas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The atlas written plainly: one clear, then every caster into each stage's tile with the stage's
// matrix from the light's render at that quality.
void GLDirectionalShadowAtlas(benchmark::State& state)
{
    SunStage& stage = GetSunStage();
    World* world = stage.sun->world;
    const int32_t quality = world->GetLightQuality();
    world->lightquality = int32_t(state.range(0));
    GetGLStage().context->Enable();
    stage.sun->Render(stage.camera);
    world->lightquality = quality;
    const iVec2 size = OpenGL4DirectionalLight::AtlasSize(1024, int32_t(state.range(0)), 16384);
    PlainShadowMap plain(GetSpotStage().boxes[0], stage.casters, size.x, size.y, 1);
    const int32_t stages = OpenGL4DirectionalLight::StageCount(int32_t(state.range(0)));
    for (int32_t i = 0; i < stages; ++i)
    {
        const GLint w = size.x, h = size.y;
        const GLint x = stages == 2 ? w * i / 2 : w * (i % 2) / 2, y = stages == 2 ? 0 : h / 2 * (i / 2);
        plain.views.push_back({0, {x, y, w / 2, stages == 2 ? h : h / 2}, stage.sun->shadowmatrices[i]});
    }
    RunPlain(state, plain, int32_t(stage.casters.size()));
}
BENCHMARK(GLDirectionalShadowAtlas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The four stages of the directional light for its camera, placed as the render places them.
void DirectionalStages(benchmark::State& state)
{
    SunStage& inputs = GetSunStage();
    for (auto _ : state)
    {
        for (int32_t stage = 0; stage < DirectionalLight::StageCount; ++stage)
            inputs.sun->PlaceStage(stage, inputs.camera, 2048.0f, 768.0f);
        benchmark::DoNotOptimize(inputs.sun->stagepositions[3]);
    }
    state.SetItemsProcessed(state.iterations() * DirectionalLight::StageCount);
}
BENCHMARK(DirectionalStages);

// The same placement in plain code: the centre and the far corner through the camera's matrix,
// the snap through the light's rotation and its inverse.
void PlainDirectionalStages(benchmark::State& state)
{
    SunStage& inputs = GetSunStage();
    const Mat4 view = inputs.camera->mat;
    const float t = inputs.camera->fovfactor, a = inputs.camera->aspect;
    Mat4 turn = inputs.sun->mat;
    turn.rows[3] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const Mat4 inverse = turn.Inverse();
    float ranges[4];
    std::copy(std::begin(inputs.sun->stageranges), std::end(inputs.sun->stageranges), ranges);
    Vec3 positions[4];
    float sizes[4];
    for (auto _ : state)
    {
        for (int32_t stage = 0; stage < 4; ++stage)
        {
            const float d0 = stage == 0 ? 0.0f : ranges[stage - 1], d1 = ranges[stage];
            const Vec3 centre = view * Vec3(0.0f, 0.0f, d0 + (d1 - d0) / 2);
            const Vec3 corner = view * Vec3(d1 * t * a, d1 * t, d1);
            sizes[stage] = 2.0f * corner.DistanceToPoint(centre);
            const float q = sizes[stage] / 2048.0f;
            Vec3 local = inverse * centre;
            local.x = Math::Round(local.x / q) * q;
            local.y = Math::Round(local.y / q) * q;
            positions[stage] = turn * local;
        }
        benchmark::DoNotOptimize(positions[3]);
        benchmark::DoNotOptimize(sizes[3]);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(PlainDirectionalStages);

} // namespace
