// A web view's page image into its texture against the plain upload of the same bytes.
#include "GLStage.h"
#include "TempFolder.h"
#include "assets/Texture.h"
#include "steam/HTMLRenderer.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t PageWidth = 1280;
constexpr int32_t PageHeight = 720;

std::shared_ptr<const std::vector<uint8_t>> PageImage()
{
    return std::make_shared<const std::vector<uint8_t>>(
        LocalSteamClient::PagePixels("http://bench/", PageWidth, PageHeight));
}

// The client's paint of a shown page, delivered to the renderer, which copies it into its texture.
void WebViewPaint(benchmark::State& state)
{
    GetGLStage();
    TempFolder folder;
    LocalSteamClient client(folder.Path(), LocalSteamClient::Settings());
    client.recording = false;
    Steamworks::SetClient(&client);
    HTMLRenderer* renderer = HTMLRenderer::Create("http://bench/", PageWidth, PageHeight);
    // The first page allowed and painted: the texture exists.
    Steamworks::RunCallbacks();
    Steamworks::RunCallbacks();
    std::shared_ptr<const std::vector<uint8_t>> pixels = PageImage();
    renderer->NeedsRedraw();
    int64_t painted = 0;
    for (auto _ : state)
    {
        client.Broadcast(BrowserNeedsPaint{renderer->browser, pixels, PageWidth, PageHeight});
        Steamworks::RunCallbacks();
        painted += renderer->NeedsRedraw();
    }
    glFinish();
    // Every paint reached the renderer's texture, as every plain upload reaches its own.
    if (painted != state.iterations() || !renderer->GetTexture())
        state.SkipWithError((std::to_string(painted) + " of " + std::to_string(state.iterations()) +
                             " paints reached the texture")
                                .c_str());
    renderer->Release();
    Steamworks::SetClient(nullptr);
}
BENCHMARK(WebViewPaint)->Unit(benchmark::kMillisecond);

// The same bytes into a texture of that size.
void GLTexSubImagePage(benchmark::State& state)
{
    GetGLStage();
    std::shared_ptr<const std::vector<uint8_t>> pixels = PageImage();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, PageWidth, PageHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    for (auto _ : state)
    {
        glBindTexture(GL_TEXTURE_2D, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, PageWidth, PageHeight, GL_BGRA, GL_UNSIGNED_BYTE,
                        pixels->data());
    }
    glFinish();
    glDeleteTextures(1, &name);
}
BENCHMARK(GLTexSubImagePage)->Unit(benchmark::kMillisecond);

} // namespace
