// Page images sent to web views on the tests' graphics driver: the input is a sequence of
// records, each a one-byte choice of browser (the two renderers' and one nobody holds) and kind,
// then for a paint a two-byte width and height (signed) and a two-byte length and that many
// bytes, for a followed link a one-byte length and the address, for a cursor one byte. A paint
// whose bytes fill its size becomes the renderer's texture, byte for byte; any other leaves the
// texture as it was. Between records the renderers may be resized, and Steam may restart.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "TestTexture.h"
#include "assets/Texture.h"
#include "steam/HTMLRenderer.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Reads n bytes of the input as a little-endian number, 0 past its end.
uint32_t Take(const uint8_t* data, size_t size, size_t& at, size_t n)
{
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i, ++at)
        value |= uint32_t(at < size ? data[at] : 0) << (8 * i);
    return value;
}

// The bytes the test driver's texture holds: the engine reads no BGRA back.
std::vector<uint8_t> TextureBytes(Texture* texture)
{
    const std::vector<char>& level = static_cast<TestTexture*>(texture)->Level(0);
    return std::vector<uint8_t>(level.begin(), level.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static const std::string folder = FuzzInput::Folder().Path("client");
    (void)driver;
    LocalSteamClient client(folder, LocalSteamClient::Settings());
    Steamworks::SetClient(&client);
    using Renderer = std::unique_ptr<HTMLRenderer, Object::Releaser>;
    Renderer renderers[2] = {Renderer(HTMLRenderer::Create("http://a/", 16, 8)),
                             Renderer(HTMLRenderer::Create("file:///b.html", 8, 16))};
    if (!renderers[0] || !renderers[1])
        std::abort();
    Steamworks::RunCallbacks();

    size_t at = 0;
    while (at < size)
    {
        uint8_t choice = data[at++];
        HTMLRenderer* renderer = choice % 3 < 2 ? renderers[choice % 3].get() : nullptr;
        uint32_t browser = renderer ? renderer->browser : 99;
        switch (choice / 3 % 5)
        {
        case 0:
        {
            int32_t width = int16_t(Take(data, size, at, 2));
            int32_t height = int16_t(Take(data, size, at, 2));
            size_t length = std::min<size_t>(Take(data, size, at, 2), size - std::min(at, size));
            auto pixels = std::make_shared<const std::vector<uint8_t>>(data + at, data + at + length);
            at += length;
            // The client's own paints of a page it was told to show or resize come first.
            Steamworks::RunCallbacks();
            Steamworks::RunCallbacks();
            Texture* before = renderer ? renderer->GetTexture() : nullptr;
            std::vector<uint8_t> kept = before ? TextureBytes(before) : std::vector<uint8_t>();
            client.Broadcast(BrowserNeedsPaint{browser, pixels, width, height});
            Steamworks::RunCallbacks();
            if (!renderer || renderer->browser == 0)
                break;
            if (!renderer->NeedsRedraw())
                std::abort();
            bool fills = width > 0 && height > 0 && length >= size_t(width) * size_t(height) * 4;
            Texture* texture = renderer->GetTexture();
            if (fills)
            {
                if (!texture || texture->GetWidth(0) != width || texture->GetHeight(0) != height ||
                    std::memcmp(TextureBytes(texture).data(), pixels->data(), size_t(width) * height * 4) !=
                        0)
                    std::abort();
            }
            else if (texture != before || (texture && TextureBytes(texture) != kept))
                std::abort();
            break;
        }
        case 1:
        {
            size_t length = std::min<size_t>(Take(data, size, at, 1), size - std::min(at, size));
            std::string url(reinterpret_cast<const char*>(data) + std::min(at, size), length);
            at += length;
            client.ClickLink(browser, url);
            client.Broadcast(BrowserStartRequest{browser, url});
            Steamworks::RunCallbacks();
            if (renderer)
                renderer->GetClickedURL();
            break;
        }
        case 2:
            client.Broadcast(BrowserSetCursor{browser, int32_t(Take(data, size, at, 1))});
            Steamworks::RunCallbacks();
            break;
        case 3:
            // Small sizes only: the client paints the whole page.
            if (renderer)
                renderer->SetSize(int32_t(Take(data, size, at, 1)) - 8, int32_t(Take(data, size, at, 1)) - 8);
            Steamworks::RunCallbacks();
            break;
        default:
            // Steam restarts; the renderers are left without browsers, and a new one gets the old
            // handles.
            Steamworks::Shutdown();
            renderers[choice % 2].reset(HTMLRenderer::Create("http://c/", 4, 4));
            if (!renderers[choice % 2])
                std::abort();
            Steamworks::RunCallbacks();
            break;
        }
    }
    for (Renderer& renderer : renderers)
        renderer.reset();
    if (!Steamworks::browsers.empty())
        std::abort();
    Steamworks::SetClient(nullptr);
    return 0;
}
