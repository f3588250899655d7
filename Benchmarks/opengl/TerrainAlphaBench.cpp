// A terrain's one-texel alpha-map write against the raw 1 x 1 glTexSubImage2D into the same
// texture.
#include "GLStage.h"
#include "assets/Texture.h"
#include "opengl/OpenGL2Texture.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <vector>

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

// The first texel's first channel of the alpha map, read back from GL, after setting it to set.
uint8_t FirstTexel(const uint8_t* set = nullptr)
{
    const GLuint name = static_cast<OpenGL2Texture*>(GetAlphaStage().terrain->alphamaps[0])->name;
    glBindTexture(GL_TEXTURE_2D, name);
    if (set)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, set);
    std::vector<uint8_t> texels(size_t(Resolution) * Resolution * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels[0];
}

// Clears the first texel, which each side's first write sets to half (127).
void ClearFirstTexel()
{
    const uint8_t zero[4] = {};
    FirstTexel(zero);
}

// The side's writes reached the alpha map, or the benchmark is refused: a write to a layer
// without one does nothing.
void CheckWritten(benchmark::State& state)
{
    if (FirstTexel() != 127)
        state.SkipWithError("the write did not reach the alpha map");
}

void TerrainSetLayerAlpha(benchmark::State& state)
{
    Terrain* terrain = GetAlphaStage().terrain;
    ClearFirstTexel();
    int32_t i = 0;
    for (auto _ : state)
    {
        terrain->SetLayerAlpha(0, i & (Resolution - 1), (i >> 8) & (Resolution - 1), 0.5f);
        ++i;
    }
    CheckWritten(state);
}
BENCHMARK(TerrainSetLayerAlpha);

void GLTexSubImageTexel(benchmark::State& state)
{
    const GLuint name = static_cast<OpenGL2Texture*>(GetAlphaStage().terrain->alphamaps[0])->name;
    const uint8_t texel[4] = {127, 0, 0, 0};
    ClearFirstTexel();
    int32_t i = 0;
    for (auto _ : state)
    {
        glBindTexture(GL_TEXTURE_2D, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, i & (Resolution - 1), (i >> 8) & (Resolution - 1), 1, 1, GL_RGBA,
                        GL_UNSIGNED_BYTE, texel);
        ++i;
    }
    CheckWritten(state);
}
BENCHMARK(GLTexSubImageTexel);

} // namespace
