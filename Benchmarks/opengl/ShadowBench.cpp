// The lights' shadow renders against the plain GL calls that do the same work with the same
// program and data, and the directional stages' arithmetic against plain code.
#include "GLStage.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Buffer.h"
#include "opengl/OpenGL4DirectionalLight.h"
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
    state.SetItemsProcessed(state.iterations() * MapCasters);
    stage.spot->SetShadowMode(Light::Static | Light::Dynamic);
    stage.spot->RegisterShadowCaster();
}
BENCHMARK(BufferedSpotShadowMap)->Unit(benchmark::kMillisecond);

// The spot light's map written plainly: a depth-only framebuffer of a 512-texel depth-compare
// texture, the shadow program, the casters' records uploaded 256 at a time, the light's matrix.
struct PlainSpotMap
{
    GLuint framebuffer = 0;
    GLuint texture = 0;
    GLuint program = 0;
    Surface* box = nullptr;
    std::vector<float> records;
    Mat4 projectioncamera;

    explicit PlainSpotMap(SpotStage& stage)
    {
        program = ProgramOf(GetGLStage().driver->GetShadowShader());
        box = stage.boxes[0]->GetSurface(0);
        projectioncamera = stage.spot->projectioncameramatrix;
        for (Entity* caster : stage.casters)
        {
            const Mat4& m = caster->mat;
            for (int32_t row = 0; row < 4; ++row)
                records.insert(records.end(), {m.rows[row].x, m.rows[row].y, m.rows[row].z, 1.0f});
        }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 512, 512, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
        glDrawBuffer(GL_NONE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void Render()
    {
        auto* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, 512, 512);
        glFrontFace(GL_CCW);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        glClear(GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        SetUniformMatrix(program, "projectioncameramatrix", projectioncamera);
        box->Enable(0, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, driver->uniformbuffers[1]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, driver->uniformbuffers[1]);
        for (int32_t first = 0; first < MapCasters; first += MapChunk)
        {
            const int32_t count = std::min(MapChunk, MapCasters - first);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(count) * 16 * sizeof(float), &records[size_t(first) * 16]);
            glDrawElementsInstanced(GL_TRIANGLES, box->CountIndices(), GL_UNSIGNED_SHORT, nullptr, count);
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

void GLSpotShadowMap(benchmark::State& state)
{
    static PlainSpotMap plain(GetSpotStage());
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
    state.SetItemsProcessed(state.iterations() * MapCasters);
}
BENCHMARK(GLSpotShadowMap)->Unit(benchmark::kMillisecond);

// The four stages of a directional light for a camera, placed as the render places them.
struct StageInputs
{
    OpenGL4DirectionalLight* sun = nullptr;
    Camera* camera = nullptr;

    StageInputs()
    {
        GetSpotStage();
        sun = static_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
        sun->SetRotation(50.0f, 30.0f, 0.0f);
        sun->SetProjectionMode(Camera::Orthographic);
        camera = Camera::Create();
        camera->SetPosition(0.3f, 5.0f, -12.0f);
        camera->SetRotation(20.0f, 10.0f, 0.0f);
        camera->aspect = 4.0f / 3.0f;
    }
};

StageInputs& GetStageInputs()
{
    static StageInputs inputs;
    return inputs;
}

void DirectionalStages(benchmark::State& state)
{
    StageInputs& inputs = GetStageInputs();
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
    StageInputs& inputs = GetStageInputs();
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
