// A terrain's one-texel alpha-map write against the raw 1 x 1 glTexSubImage2D into the same
// texture.
#include "GLStage.h"
#include "assets/Texture.h"
#include "opengl/OpenGL2Texture.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

using namespace Tandrevel;

namespace
{

constexpr int32_t Resolution = 256;

// A terrain in its own world whose layer 0 has a texture, and so an alpha map.
struct AlphaStage
{
    World* world = nullptr;
    Terrain* terrain = nullptr;

    AlphaStage()
    {
        GetGLStage();
        world = World::Create();
        terrain = Terrain::Create(Resolution);
        Texture* texture = Texture::Create(8, 8);
        terrain->SetLayerTexture(0, texture, 0);
        texture->Release();
    }
};

AlphaStage& GetAlphaStage()
{
    static AlphaStage* stage = new AlphaStage;
    return *stage;
}

void TerrainSetLayerAlpha(benchmark::State& state)
{
    Terrain* terrain = GetAlphaStage().terrain;
    int32_t i = 0;
    for (auto _ : state)
    {
        terrain->SetLayerAlpha(0, i & (Resolution - 1), (i >> 8) & (Resolution - 1), 0.5f);
        ++i;
    }
}
BENCHMARK(TerrainSetLayerAlpha);

void GLTexSubImageTexel(benchmark::State& state)
{
    const GLuint name = static_cast<OpenGL2Texture*>(GetAlphaStage().terrain->alphamaps[0])->name;
    const uint8_t texel[4] = {127, 0, 0, 0};
    int32_t i = 0;
    for (auto _ : state)
    {
        glBindTexture(GL_TEXTURE_2D, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, i & (Resolution - 1), (i >> 8) & (Resolution - 1), 1, 1, GL_RGBA,
                        GL_UNSIGNED_BYTE, texel);
        ++i;
    }
}
BENCHMARK(GLTexSubImageTexel);

} // namespace
