// The water pass against the plain GL calls that draw the same surface with the same program and
// textures, and a frame with water (its reflection included) against the same frame without.
#include "../SameWork.h"
#include "GLStage.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/WaterPlane.h"
#include "opengl/OpenGL4Camera.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Width = 320;
constexpr int32_t Height = 240;

// A camera over the water of a world lit by its ambient light: the ground under the water and a
// row of boxes standing in it, drawn into a 320 by 240 target. One frame leaves the lit image, the
// reflection and the camera's matrices for the passes below.
struct WaterStage
{
    World* world = nullptr;
    OpenGL4Camera* camera = nullptr;
    Buffer* target = nullptr;

    WaterStage()
    {
        GetGLStage();
        world = World::Create();
        world->SetAmbientLight(1.0f);
        Model* ground = Model::Box(200.0f, 1.0f, 200.0f);
        ground->SetPosition(0.0f, -2.0f, 20.0f);
        for (int32_t i = 0; i < 8; ++i)
            Model::Box(1.0f, 4.0f, 1.0f)->SetPosition(float(i) * 2.0f - 7.0f, 0.5f, 6.0f);
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        camera->SetPosition(0.0f, 4.0f, -12.0f);
        camera->SetRotation(15.0f, 0.0f, 0.0f);
        target = Buffer::Create(Width, Height, 1, 1, 0);
        world->SetWaterMode(true);
        Frame();
    }

    void Frame()
    {
        target->Enable();
        camera->Render(nullptr);
        GetGLStage().driver->Finish();
    }
};

WaterStage& GetWaterStage()
{
    static WaterStage stage;
    return stage;
}

// Under the frame's state for the water: depth test on, writes on, no culling.
void WaterState(WaterStage& stage)
{
    stage.target->Enable();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
}

// The camera's water pass over the frame.
void EngineWater()
{
    WaterStage& stage = GetWaterStage();
    WaterState(stage);
    Camera::current = stage.camera;
    stage.camera->ApplyProjection(stage.target);
    stage.camera->DrawWater(stage.camera->posteffectbuffers[0]);
    Camera::current = nullptr;
}

// The same surface, program, textures and uniforms the pass draws with, set by hand: the record of
// the placement uploaded into the instance block and one instanced draw.
struct PlainWater
{
    WaterStage& stage = GetWaterStage();
    OpenGL4Camera* camera = stage.camera;
    Material* material = stage.world->watermaterial;
    Surface* surface = camera->GetWaterSurface();
    GLuint program = ProgramOf(material ? material->GetShader(0) : nullptr);
    Vec3 position = camera->GetPosition(true);
    float record[16] = {};
    Vec4 colour = stage.world->watercolor;

    PlainWater()
    {
        const Mat4 placement = WaterPlane::Placement(position, stage.world->waterheight, camera->range.y);
        for (int32_t r = 0; r < 4; ++r)
        {
            for (int32_t c = 0; c < 3; ++c)
                record[r * 4 + c] = placement.rows[r][c];
            record[r * 4 + 3] = 1.0f;
        }
    }

    bool Ready() const { return program && surface; }

    void Draw() const
    {
        auto* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
        WaterState(stage);
        glDisable(GL_CULL_FACE);
        glUseProgram(program);
        SetUniformMatrix(program, "projectioncameramatrix", camera->projectioncameramatrix);
        glUniform4f(glGetUniformLocation(program, "materialcolordiffuse"), colour.x, colour.y, colour.z, colour.w);
        glUniform1f(glGetUniformLocation(program, "blend"), 0.5f);
        glUniform2f(glGetUniformLocation(program, "buffersize"), float(Width), float(Height));
        glUniform1i(glGetUniformLocation(program, "isbackbuffer"), 0);
        glUniform3f(glGetUniformLocation(program, "cameraposition"), position.x, position.y, position.z);
        for (int32_t unit = 0; unit < 4; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, TextureName(material->GetTexture(unit)));
        }
        glActiveTexture(GL_TEXTURE0);
        surface->Enable(0, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, driver->uniformbuffers[1]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, driver->uniformbuffers[1]);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(record), record);
        glDrawElementsInstanced(GL_TRIANGLES, surface->CountIndices(), GL_UNSIGNED_SHORT, nullptr, 1);
        surface->Disable();
        glUseProgram(0);
        glEnable(GL_CULL_FACE);
    }
};

// The pixels a water pass covers: drawn over a frame whose colours are cleared (its depth kept),
// those it leaves not cleared. The water's waves move with the clock, which the plain side leaves
// as the engine last set it, so its colours need not match; where it draws does.
int64_t WaterCover(const std::function<void()>& pass)
{
    WaterStage& stage = GetWaterStage();
    stage.Frame();
    GraphicsDriver* driver = GetGLStage().driver;
    const Vec4 colour = driver->color;
    driver->SetColor(0, 0, 0, 0);
    stage.target->Clear(Buffer::Color);
    driver->SetColor(colour.x, colour.y, colour.z, colour.w);
    pass();
    glFinish();
    std::vector<uint8_t> pixels(size_t(Width) * Height * 4);
    stage.target->GetPixels(pixels.data(), Buffer::Color0);
    int64_t covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        covered += pixels[i] || pixels[i + 1] || pixels[i + 2] || pixels[i + 3];
    return covered;
}

// The water program is there and both passes cover the same pixels with water, or the benchmark
// is refused: a pass that draws nothing, or elsewhere, does other work.
bool SameWater(benchmark::State& state)
{
    const PlainWater plain;
    if (!plain.Ready())
    {
        state.SkipWithError("no water program");
        return false;
    }
    return SameWork(state, WaterCover(EngineWater), WaterCover([&] { plain.Draw(); }),
                    "pixels covered with water");
}

void DrawWater(benchmark::State& state)
{
    if (!SameWater(state))
        return;
    for (auto _ : state)
    {
        EngineWater();
        glFinish();
    }
}
BENCHMARK(DrawWater)->Unit(benchmark::kMicrosecond);

void GLWater(benchmark::State& state)
{
    if (!SameWater(state))
        return;
    const PlainWater plain;
    for (auto _ : state)
    {
        plain.Draw();
        glFinish();
    }
}
BENCHMARK(GLWater)->Unit(benchmark::kMicrosecond);

// The whole frame with its water, the reflection's frame included, and without.
void WaterFrame(benchmark::State& state)
{
    WaterStage& stage = GetWaterStage();
    for (auto _ : state)
        stage.Frame();
}
BENCHMARK(WaterFrame)->Unit(benchmark::kMillisecond);

void DryFrame(benchmark::State& state)
{
    WaterStage& stage = GetWaterStage();
    stage.world->SetWaterMode(false);
    stage.Frame();
    for (auto _ : state)
        stage.Frame();
    stage.world->SetWaterMode(true);
}
BENCHMARK(DryFrame)->Unit(benchmark::kMillisecond);

} // namespace
