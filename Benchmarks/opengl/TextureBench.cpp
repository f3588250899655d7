// Texture binds and loads against the plain GL calls that do the same work.
#include "GLStage.h"
#include "TexWriter.h"
#include "assets/Texture.h"
#include "opengl/OpenGL2Texture.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t LoadEdge = 1024;

// A 1024 x 1024 RGBA TEX file with its whole chain, written on first use and removed at exit.
struct ChainFile
{
    std::string path = "/tmp/tandrevel-texture-bench-" + std::to_string(::getpid()) + ".tex";

    ChainFile()
    {
        std::vector<uint8_t> pixels(size_t(LoadEdge) * LoadEdge * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7);
        std::vector<uint8_t> bytes =
            TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, LoadEdge, LoadEdge, {pixels}, true).Bytes();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    ~ChainFile() { std::remove(path.c_str()); }
};

const std::string& ChainFilePath()
{
    static ChainFile file;
    return file.path;
}

// Bind re-sends every sampling parameter of a smooth mipmapped 2D texture.
void TextureBind(benchmark::State& state)
{
    GetGLStage();
    Texture* texture = Texture::Create(256, 256, Texture::RGBA, Texture::Mipmaps);
    texture->SetFilter(Texture::Smooth);
    for (auto _ : state)
        texture->Bind(0);
    texture->Release();
}
BENCHMARK(TextureBind);

void GLBindTextureParameters(benchmark::State& state)
{
    GraphicsDriver* driver = GetGLStage().driver;
    Texture* texture = Texture::Create(256, 256, Texture::RGBA, Texture::Mipmaps);
    const GLuint name = static_cast<OpenGL2Texture*>(texture)->name;
    const GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    for (auto _ : state)
    {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(driver->maxanisotropy, 2.0f));
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    texture->Release();
}
BENCHMARK(GLBindTextureParameters);

void TextureLoad(benchmark::State& state)
{
    GetGLStage();
    const std::string& path = ChainFilePath();
    Texture::SetLoadingMode(Texture::Instant);
    for (auto _ : state)
    {
        Texture* texture = Texture::Load(path, Asset::Unmanaged);
        // A load that fails makes no texture of the file's size.
        const bool loaded = texture && texture->GetWidth() == LoadEdge && texture->GetHeight() == LoadEdge;
        if (texture)
            texture->Release();
        if (!loaded)
        {
            state.SkipWithError("the texture did not load");
            break;
        }
    }
}
BENCHMARK(TextureLoad)->Unit(benchmark::kMillisecond);

// Reads the whole file and gives GL each level once; with the argument 1 also waits for GL after
// each upload, as the texture does, to show what share of the load the waits take.
void GLReadFileTexImage(benchmark::State& state)
{
    GetGLStage();
    const std::string& path = ChainFilePath();
    const bool finish = state.range(0) != 0;
    // Tightly packed rows: the texture's transfers leave their own row length behind.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (auto _ : state)
    {
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        std::vector<char> bytes(size_t(file.tellg()));
        file.seekg(0);
        file.read(bytes.data(), std::streamsize(bytes.size()));
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // The header (magic and 12 ints) and each level record (width, height, size) before its data.
        size_t at = 13 * 4;
        for (int32_t level = 0, edge = LoadEdge; edge >= 1; ++level, edge /= 2)
        {
            at += 3 * 4;
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, edge, edge, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data() + at);
            if (finish)
                glFinish();
            at += size_t(edge) * size_t(edge) * 4;
        }
        glDeleteTextures(1, &name);
    }
}
BENCHMARK(GLReadFileTexImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
