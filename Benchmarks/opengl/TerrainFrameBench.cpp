// Frames of a hilly 1024 terrain with two layers and a sun at 1024 x 768, reported without a pair:
// the first frame (the camera's cache made and every level rendered) and a moving frame (the
// camera crossing one finest-level step per frame), at terrain qualities 0 and 1. Each frame
// waits for its work to finish. The llvmpipe thread count is the run's (LP_NUM_THREADS).
#include "../terrain/PlainTerrain.h"
#include "GLStage.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace Tandrevel;

namespace
{

struct FrameStage
{
    World* world = nullptr;
    Terrain* terrain = nullptr;
    Camera* camera = nullptr;
    Buffer* target = nullptr;

    FrameStage()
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
        camera = Camera::Create();
        camera->SetRotation(15.0f, 0.0f, 0.0f);
        target = Buffer::Create(1024, 768, 1, 1, 0);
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

FrameStage& GetFrameStage()
{
    static FrameStage* stage = new FrameStage;
    return *stage;
}

void TerrainFirstFrame(benchmark::State& state)
{
    FrameStage& stage = GetFrameStage();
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
BENCHMARK(TerrainFirstFrame)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void TerrainMovingFrame(benchmark::State& state)
{
    FrameStage& stage = GetFrameStage();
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

} // namespace
