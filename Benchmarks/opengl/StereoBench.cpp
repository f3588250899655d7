// The wall scene's frame through the world on a head-mounted display (the test headset's two
// 320 by 240 eyes, handed over by Sync) beside the world's mono frame at 320 by 240, and two mono
// frames, the work the display does twice.
#include "PlainLitOutput.h"
#include "TestHeadset.h"
#include "WallStage.h"

#include "core/Math.h"
#include "graphics/VR.h"
#include "opengl/OpenGL4Camera.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

struct StereoStage
{
    WallStage<OpenGL4Camera>& scene = GetWallStage<OpenGL4Camera>();
    std::unique_ptr<TestHeadset> headset = std::make_unique<TestHeadset>();
    Window* window = nullptr;
    Context* display = nullptr;

    StereoStage()
    {
        headset->eyesize = iVec2(scene.Width, scene.Height);
        // The display keeps the camera's field of view: both frames see the same boxes.
        headset->display.verticalangle = Math::Radians(scene.camera->GetFOV() / 2.0f);
        headset->frames[0].status = 0;
        headset->readimages = false;
        VR::SetKit(headset.get());
        window =
            Window::Create("Stereo", 0, 0, scene.Width, scene.Height, Window::Titlebar | Window::VRDisplay);
        display = window ? Context::Create(window) : nullptr;
    }

    // Into the stage's buffer, under the stage's plain window context.
    void MonoFrame()
    {
        GetGLStage().context->Enable();
        scene.target->Enable();
        scene.world->Render();
        GetGLStage().driver->Finish();
    }
};

StereoStage& GetStereoStage()
{
    static StereoStage stage;
    return stage;
}

void StereoWorldRender(benchmark::State& state)
{
    StereoStage& stage = GetStereoStage();
    if (!stage.display)
    {
        state.SkipWithError("no display window");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state)
    {
        stage.display->Enable();
        stage.scene.world->Render();
        stage.display->Sync(false);
        GetGLStage().driver->Finish();
        frames += !stage.headset->submissions.empty();
        stage.headset->calls.clear();
        stage.headset->submissions.clear();
    }
    // Every frame reached the headset, as every mono frame reaches its target.
    if (frames != state.iterations())
        state.SkipWithError((std::to_string(frames) + " of " + std::to_string(state.iterations()) +
                             " frames handed to the display")
                                .c_str());
    // The stage's window context current again, where the benchmarks after this one draw.
    GetGLStage().context->Enable();
    state.SetItemsProcessed(state.iterations() * stage.scene.Instances);
}
BENCHMARK(StereoWorldRender)->Unit(benchmark::kMillisecond);

void MonoWorldRender(benchmark::State& state)
{
    StereoStage& stage = GetStereoStage();
    // The frame draws the boxes into the target, not one colour.
    stage.MonoFrame();
    std::vector<uint8_t> pixels(size_t(stage.scene.Width) * stage.scene.Height * 4);
    stage.scene.target->GetPixels(pixels.data(), Buffer::Color0);
    GetGLStage().context->Enable();
    if (!PlainLitOutput::Drawn(pixels))
    {
        state.SkipWithError("the mono frame draws nothing");
        return;
    }
    for (auto _ : state)
        stage.MonoFrame();
    state.SetItemsProcessed(state.iterations() * stage.scene.Instances);
}
BENCHMARK(MonoWorldRender)->Unit(benchmark::kMillisecond);

void TwoMonoWorldRenders(benchmark::State& state)
{
    StereoStage& stage = GetStereoStage();
    for (auto _ : state)
    {
        stage.MonoFrame();
        stage.MonoFrame();
    }
    state.SetItemsProcessed(state.iterations() * stage.scene.Instances);
}
BENCHMARK(TwoMonoWorldRenders)->Unit(benchmark::kMillisecond);

} // namespace
