/*
 * Loads a page through a local Steam client, draws the web view's texture at an offset in a small
 * window, and compares each pixel read back with the bytes the client gives for the same address
 * and size.
 */
#include "GLTest.h"

#include "TempFolder.h"
#include "assets/Texture.h"
#include "platform/Time.h"
#include "steam/HTMLRenderer.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <memory>
#include <vector>

namespace Tandrevel
{

namespace
{

class WebViewDrawTest : public WindowTest<32, 16>
{
};

// The page image the client painted, drawn from the web view's texture, reads back as the client's
// BGRA bytes.
TEST_F(WebViewDrawTest, APageDrawsTheClientsPixels)
{
    TempFolder folder;
    LocalSteamClient client(folder.Path(), LocalSteamClient::Settings());
    // Declared between client and renderer, so on every exit, a failed ASSERT included, the
    // renderer is released first, then the client is unset, then destroyed.
    struct Restore
    {
        ~Restore() { Steamworks::SetClient(nullptr); }
    } restore;
    Steamworks::SetClient(&client);
    std::unique_ptr<HTMLRenderer, Object::Releaser> renderer(HTMLRenderer::Create("http://page/", 8, 4));
    ASSERT_TRUE(renderer);
    Steamworks::RunCallbacks();
    Steamworks::RunCallbacks();
    ASSERT_NE(renderer->GetTexture(), nullptr);
    ASSERT_TRUE(renderer->NeedsRedraw());

    context->SetColor(0, 0, 0, 1);
    context->Clear(Buffer::Color);
    context->SetColor(1, 1, 1, 1);
    context->DrawImage(renderer->GetTexture(), 3, 5);
    std::vector<uint8_t> page = LocalSteamClient::PagePixels("http://page/", 8, 4);
    for (int32_t y = 0; y < 4; ++y)
    {
        for (int32_t x = 0; x < 8; ++x)
        {
            // Rows are packed at four bytes a pixel: (3, 2) starts at (2 * 8 + 3) * 4 = 76.
            const uint8_t* bgra = &page[(size_t(y) * 8 + size_t(x)) * 4];
            EXPECT_EQ(Pixel(context, 3 + x, 5 + y),
                      (std::vector<uint8_t>{bgra[2], bgra[1], bgra[0], bgra[3]}))
                << x << "," << y;
        }
    }
    // The page covers columns 3 to 10, so column 2 keeps the opaque black clear.
    EXPECT_EQ(Pixel(context, 2, 5), (std::vector<uint8_t>{0, 0, 0, 255})) << "nothing beside the page";
}

} // namespace

} // namespace Tandrevel
