/*
 * Drives HTMLRenderer against the local Steam client and checks both what the renderer holds and
 * which calls reached the client, in order. Page events arrive through Steamworks::RunCallbacks,
 * so a test pumps, looks, and pumps again to see one step at a time: creation issues the load, one
 * pump answers the start request, the next brings the paint. Looking at the calls also empties
 * their list, which is why many tests drain it just before the step they check.
 * Steamworks::browsers is the shared table that leads from a browser handle to its renderer, and
 * the later tests follow its entries through release and shut-down.
 */
#include "SteamFixture.h"
#include "TestTexture.h"

#include "assets/Texture.h"
#include "steam/HTMLRenderer.h"
#include "steam/SteamworksCallbackHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

using RendererHandle = std::unique_ptr<HTMLRenderer, Object::Releaser>;

class WebViewTest : public SteamFixture
{
protected:
    // A renderer whose first page has been allowed and painted.
    RendererHandle Shown(const std::string& url = "http://start/", int32_t width = 64, int32_t height = 32)
    {
        // Creation has already sent the load, so the first pump answers the start request and the
        // second delivers the image. A failed creation comes back as null and unpumped, for the
        // caller's ASSERT_TRUE to report.
        RendererHandle renderer(HTMLRenderer::Create(url, width, height));
        if (renderer)
            Pump(2);
        return renderer;
    }

    // The number of pumps is part of what the tests state: one pump too few and the start request
    // is answered but no texture exists yet.
    static void Pump(int32_t times = 1)
    {
        for (int32_t i = 0; i < times; ++i)
            Steamworks::RunCallbacks();
    }

    // The surface calls since the last look, without the registrations of call results.
    std::vector<std::string> SurfaceCalls()
    {
        // TakeCalls hands over the recorded list and leaves an empty one behind, so two looks in a
        // row never show the same call twice.
        std::vector<std::string> calls;
        for (std::string& call : TakeCalls())
        {
            // rfind with position 0 tries the start of the text alone, which makes it a prefix
            // test. "RegisterCallback 0" passes, since it differs from "RegisterCallResult" after
            // "RegisterCall".
            if (call.rfind("RegisterCallResult", 0) != 0 && call.rfind("UnregisterCallResult", 0) != 0)
                calls.push_back(std::move(call));
        }
        return calls;
    }

    // The texture's bytes, as the page image was copied into it (the engine reads no BGRA back).
    static std::vector<uint8_t> Pixels(Texture* texture)
    {
        // The cast is unchecked: the texture must not be null and must be a TestTexture, which is
        // what keeps its level bytes readable here.
        const std::vector<char>& level = static_cast<TestTexture*>(texture)->Level(0);
        return std::vector<uint8_t>(level.begin(), level.end());
    }

    // Sends an image for a browser of the caller's choice, whether or not a renderer has that
    // handle. The pump also delivers whatever was broadcast before it, so a test can queue other
    // events first and let this call bring them all.
    void Paint(uint32_t browser, int32_t width, int32_t height, std::vector<uint8_t> pixels)
    {
        client->Broadcast(BrowserNeedsPaint{
            browser, std::make_shared<const std::vector<uint8_t>>(std::move(pixels)), width, height});
        Pump();
    }
};

TEST_F(WebViewTest, TheFirstPageIsLoadedAllowedAndPaintedIntoATexture)
{
    // Created directly and not through Shown, so that the state before the first pump and between
    // the two pumps can be checked.
    RendererHandle renderer(HTMLRenderer::Create("http://start/", 64, 32));
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetClassName(), "HTMLRenderer");
    EXPECT_EQ(renderer->GetRefCount(), 1);
    // The order matters here: Steam starts, the callbacks are registered, the surface starts, and
    // then the browser is made. The size goes out twice, once for handle 0 before there is a
    // browser and once for handle 1 when it is ready, and the page is loaded after that.
    EXPECT_EQ(SurfaceCalls(),
              (std::vector<std::string>{
                  "Init", "SetWarningHook", "GetSteamID", "RegisterCallback 0", "RegisterCallback 1",
                  "RegisterCallback 2", "RegisterCallback 3", "RegisterCallback 4", "RegisterCallback 5",
                  "RegisterCallback 6", "HTMLInit", "SetBrowserSize 0 64 32",
                  "CreateBrowser Steamworks Browser ", "SetBrowserSize 1 64 32", "LoadURL 1 http://start/ "}))
        << "the local browser is ready in the pump of the creation";
    EXPECT_EQ(renderer->browser, 1u);
    EXPECT_EQ(renderer->GetTexture(), nullptr);
    EXPECT_FALSE(renderer->NeedsRedraw());

    Pump();
    EXPECT_EQ(SurfaceCalls(), (std::vector<std::string>{"AllowStartRequest 1 1"}))
        << "the program's own first load is allowed";
    Pump();
    Texture* texture = renderer->GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(0), 64);
    EXPECT_EQ(texture->GetHeight(0), 32);
    EXPECT_EQ(texture->GetFormat(), Texture::BGRA);
    EXPECT_EQ(texture->GetRefCount(), 1) << "the renderer's own";
    EXPECT_EQ(Pixels(texture), LocalSteamClient::PagePixels("http://start/", 64, 32));
    // Asking takes the mark away, so the second call answers false until another image arrives.
    // Other tests call NeedsRedraw without using the answer for this reason.
    EXPECT_TRUE(renderer->NeedsRedraw());
    EXPECT_FALSE(renderer->NeedsRedraw()) << "once per page image";
    EXPECT_EQ(renderer->GetClickedURL(), "") << "the first page is not a click";
    EXPECT_EQ(renderer->GetURL(), "http://start/");
    EXPECT_EQ(client->GetPage(1), "http://start/");

    // A resize repaints, and the paint of the new size replaces the texture; the same size
    // again asks nothing.
    renderer->SetSize(640, 480);
    // The second call comes before the new image, so the size must be compared with the one last
    // asked for, not with the texture, which is still 64 by 32 at this point.
    renderer->SetSize(640, 480);
    EXPECT_EQ(SurfaceCalls(), (std::vector<std::string>{"SetBrowserSize 1 640 480"}));
    Pump();
    ASSERT_NE(renderer->GetTexture(), nullptr);
    EXPECT_EQ(renderer->GetTexture()->GetWidth(0), 640);
    EXPECT_EQ(renderer->GetTexture()->GetHeight(0), 480);
    EXPECT_EQ(Pixels(renderer->GetTexture()), LocalSteamClient::PagePixels("http://start/", 640, 480));
    EXPECT_TRUE(renderer->NeedsRedraw());
    renderer->SetSize(640, 480);
    EXPECT_EQ(SurfaceCalls(), std::vector<std::string>());

    // Another page of the program's own is allowed and painted.
    renderer->Navigate("http://next/");
    Pump(2);
    EXPECT_EQ(SurfaceCalls(), (std::vector<std::string>{"LoadURL 1 http://next/ ", "AllowStartRequest 1 1"}));
    EXPECT_EQ(client->GetPage(1), "http://next/");
    EXPECT_EQ(Pixels(renderer->GetTexture()), LocalSteamClient::PagePixels("http://next/", 640, 480));

    // The handle owns the one reference, so the reset ends the renderer. That must both remove the
    // browser at the client and take its entry out of the table, or a later event would be led to
    // a dead object.
    renderer.reset();
    EXPECT_EQ(SurfaceCalls(), (std::vector<std::string>{"RemoveBrowser 1"}));
    EXPECT_TRUE(Steamworks::browsers.empty());
    RendererHandle next(HTMLRenderer::Create("http://start/", 8, 8));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->browser, 2u) << "handles count on within a start";
    EXPECT_EQ(Steamworks::browsers.at(2), next.get());
}

TEST_F(WebViewTest, ANavigationBeforeTheBrowserIsReadyIsTheOneLoaded)
{
    // The third value holds the answer back beyond the creation, so the handle is still 0 while
    // the page and the size are changed below.
    client->AnswerNext("CreateBrowser", {1, false, 2, false});
    RendererHandle renderer(HTMLRenderer::Create("http://first/", 16, 16));
    ASSERT_TRUE(renderer);
    renderer->Navigate("http://second/");
    renderer->SetSize(20, 10);
    EXPECT_EQ(renderer->browser, 0u);
    EXPECT_TRUE(Steamworks::browsers.empty());
    TakeCalls();
    Pump(2);
    EXPECT_EQ(SurfaceCalls(),
              (std::vector<std::string>{"SetBrowserSize 1 20 10", "LoadURL 1 http://second/ "}));
    Pump(2);
    EXPECT_EQ(client->GetPage(1), "http://second/");
    EXPECT_EQ(renderer->GetClickedURL(), "");
    ASSERT_NE(renderer->GetTexture(), nullptr);
    EXPECT_EQ(renderer->GetTexture()->GetWidth(0), 20);
}

// The page cannot navigate by itself: a followed link is refused and handed to the program once.
TEST_F(WebViewTest, FollowedLinksAreRefusedAndReportedOnce)
{
    const struct
    {
        const char* link;
        const char* reported;
    } cases[] = {
        {"file:///home/page.html", "home/page.html"},
        {"http://elsewhere/", "http://elsewhere/"},
        {"http://a/file:///b", "http://a/b"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.link);
        RendererHandle renderer = Shown();
        ASSERT_TRUE(renderer);
        // Uses up the mark left by the first page, so that the check at the end of the round
        // speaks for the refused link alone.
        renderer->NeedsRedraw();
        TakeCalls();
        client->ClickLink(renderer->browser, row.link);
        Pump(2);
        // Each round makes a new renderer under the same client and handles count on, so the
        // number in the expected call is read from the renderer instead of being written as 1.
        EXPECT_EQ(SurfaceCalls(), (std::vector<std::string>{"AllowStartRequest " +
                                                            std::to_string(renderer->browser) + " 0"}));
        EXPECT_EQ(renderer->GetClickedURL(), row.reported);
        EXPECT_EQ(renderer->GetClickedURL(), "");
        // GetURL takes on the reported address and keeps it after GetClickedURL has been emptied,
        // although the browser itself still shows the first page.
        EXPECT_EQ(renderer->GetURL(), row.reported);
        EXPECT_EQ(client->GetPage(renderer->browser), "http://start/") << "the page stays";
        EXPECT_FALSE(renderer->NeedsRedraw());
    }
}

TEST_F(WebViewTest, PointerWheelAndButtonsReachTheBrowser)
{
    RendererHandle renderer = Shown();
    ASSERT_TRUE(renderer);
    TakeCalls();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The rows are one sequence, since the wheel is a running position and what is sent is its
    // change in whole steps, times 50. From 0 to 2 gives 100; from 2 to 2.9 gains no whole step
    // and sends 0. Halves of a coordinate round up, so 10.5 becomes 11 and -0.5 becomes 0. A row
    // with a value that is not finite sends nothing, and results beyond 32 bits stop at the
    // limits.
    const struct
    {
        float x, y, wheel;
        std::vector<std::string> sent;
    } moves[] = {
        {10, 10, 0, {"MouseMove 1 10 10"}},                           // the first sends no wheel
        {10, 10, 2, {"MouseMove 1 10 10", "MouseWheel 1 100"}},       // two steps of 50
        {10.5f, -0.5f, 2.9f, {"MouseMove 1 11 0", "MouseWheel 1 0"}}, // rounded; the steps truncated
        {nan, 1, 0, {}},
        {1, infinity, 0, {}},
        {1, 1, -infinity, {}},
        {1e10f, -1e10f, 2.9f, {"MouseMove 1 2147483647 -2147483648", "MouseWheel 1 0"}},
        {0, 0, 1e30f, {"MouseMove 1 0 0", "MouseWheel 1 2147483647"}},
        {0, 0, -1e30f, {"MouseMove 1 0 0", "MouseWheel 1 -2147483648"}},
    };
    for (const auto& row : moves)
    {
        SCOPED_TRACE(testing::Message() << row.x << " " << row.y << " " << row.wheel);
        renderer->SetMousePosition(row.x, row.y, row.wheel);
        EXPECT_EQ(SurfaceCalls(), row.sent);
    }
    // The last row was sent, so its wheel is the stored one. The earlier row at 2.9 shows the
    // other half: had the infinite wheel before it been stored, the change would not have come out
    // as 0.
    EXPECT_EQ(renderer->lastpointer.z, -1e30f) << "values not sent are not kept";

    // Also one sequence: buttons 1 to 3 go out as 0 to 2, and a button's state is remembered. A
    // second press without a release sends nothing, nor does the release of button 2, which was
    // not down. Numbers 0 and 4 are outside the range and are dropped.
    const struct
    {
        bool down;
        int32_t button;
        std::vector<std::string> sent;
    } presses[] = {
        {true, 1, {"MouseDown 1 0"}},
        {true, 1, {}},
        {false, 1, {"MouseUp 1 0"}},
        {true, 4, {}},
        {true, 0, {}},
        {true, 3, {"MouseDown 1 2"}},
        {false, 2, {}},
        {true, 2, {"MouseDown 1 1"}},
    };
    for (const auto& row : presses)
    {
        SCOPED_TRACE(testing::Message() << row.down << " " << row.button);
        renderer->SetMouseButton(row.down, row.button);
        EXPECT_EQ(SurfaceCalls(), row.sent);
    }
}

TEST_F(WebViewTest, TheCursorIsStoredAndUnknownBrowsersAreIgnored)
{
    RendererHandle renderer = Shown();
    ASSERT_TRUE(renderer);
    renderer->NeedsRedraw();
    Texture* texture = renderer->GetTexture();
    TakeCalls();
    client->Broadcast(BrowserSetCursor{1, 7});
    Pump();
    EXPECT_EQ(renderer->GetCursor(), 7);

    // The sole browser has handle 1, so neither of these has a renderer to go to. They wait in the
    // queue until the pump inside Paint.
    client->Broadcast(BrowserSetCursor{2, 9});
    client->Broadcast(BrowserStartRequest{2, "http://elsewhere/"});
    // 4 by 4 pixels of 4 bytes are 64 bytes, so the image itself is valid and handle 0 is the one
    // reason left to ignore it. Handle 0 is also what a renderer without a browser holds.
    Paint(0, 4, 4, std::vector<uint8_t>(64, 1));
    EXPECT_EQ(renderer->GetCursor(), 7);
    EXPECT_EQ(renderer->GetClickedURL(), "");
    EXPECT_FALSE(renderer->NeedsRedraw());
    EXPECT_EQ(renderer->GetTexture(), texture);
    EXPECT_EQ(SurfaceCalls(), std::vector<std::string>()) << "neither allowed nor refused";
}

// A page image no texture can be made for, or whose buffer is short of its size, is dropped; the
// renderer still hears that something was painted.
TEST_F(WebViewTest, PaintsThatCannotBeShownAreDropped)
{
    // The full image of 64 by 32 takes 8,192 bytes, and one row brings 8,191. For 65536 by 65536
    // the size is 2 to the power of 34, which is 0 when cut to 32 bits, so a check done in 32 bits
    // would accept the 16 bytes given.
    const struct
    {
        const char* name;
        int32_t width, height;
        size_t bytes;
        bool nopixels;
    } cases[] = {
        {"no width", 0, 32, 0, false},
        {"negative height", 64, -1, 64, false},
        {"one byte short", 64, 32, 64 * 32 * 4 - 1, false},
        {"a size whose bytes overflow 32 bits", 65536, 65536, 16, false},
        {"no buffer", 64, 32, 0, true},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        RendererHandle renderer = Shown();
        ASSERT_TRUE(renderer);
        renderer->NeedsRedraw();
        Texture* texture = renderer->GetTexture();
        // The bytes are copied before the event, because the same texture must still be there
        // afterwards and could otherwise only be compared with itself.
        std::vector<uint8_t> before = Pixels(texture);
        if (row.nopixels)
            client->Broadcast(BrowserNeedsPaint{renderer->browser, nullptr, row.width, row.height});
        else
            client->Broadcast(BrowserNeedsPaint{renderer->browser,
                                                std::make_shared<const std::vector<uint8_t>>(row.bytes, 0xee),
                                                row.width, row.height});
        Pump();
        EXPECT_TRUE(renderer->NeedsRedraw());
        EXPECT_EQ(renderer->GetTexture(), texture);
        EXPECT_EQ(Pixels(texture), before);
    }

    // The surface paints nothing of a size that is not above 0.
    RendererHandle empty(HTMLRenderer::Create("http://start/", 0, 10));
    ASSERT_TRUE(empty);
    // One pump more than a page needs to appear, so a late image would have had time to arrive.
    Pump(3);
    EXPECT_EQ(empty->GetTexture(), nullptr);
    EXPECT_FALSE(empty->NeedsRedraw());
}

TEST_F(WebViewTest, FailedStartsAndCreations)
{
    // A surface that does not start is tried again by the next creation.
    client->AnswerNext("HTMLInit", {0});
    // The prepared answer counts for one call, so the creation further down meets a surface that
    // starts normally.
    EXPECT_EQ(HTMLRenderer::Create("http://start/", 8, 8), nullptr);
    EXPECT_FALSE(Steamworks::htmlsurfaceinitialized);
    TakeCalls();
    RendererHandle renderer(HTMLRenderer::Create("http://start/", 8, 8));
    ASSERT_TRUE(renderer);
    // The first call is HTMLInit and not Init: Steam itself stayed up after the failure, and just
    // the surface is started again.
    EXPECT_EQ(SurfaceCalls()[0], "HTMLInit");
    EXPECT_TRUE(Steamworks::htmlsurfaceinitialized);

    // A creation answered with the I/O-failure flag, or not made at all, leaves no browser for good.
    for (LocalSteamClient::Answer answer :
         {LocalSteamClient::Answer{1, true}, LocalSteamClient::Answer{1, false, 0, true}})
    {
        // The first answer sets the failure flag; the second has the request not made at all.
        // Creation still returns a renderer in both cases, since it does not depend on the
        // browser's arrival.
        client->AnswerNext("CreateBrowser", answer);
        RendererHandle browserless(HTMLRenderer::Create("http://start/", 8, 8));
        ASSERT_TRUE(browserless);
        TakeCalls();
        browserless->Navigate("http://next/");
        browserless->SetSize(16, 16);
        Pump(4);
        EXPECT_EQ(browserless->browser, 0u);
        // The address is stored in the renderer even though there is no browser to load it.
        EXPECT_EQ(browserless->GetURL(), "http://next/");
        EXPECT_EQ(browserless->GetTexture(), nullptr);
        EXPECT_FALSE(browserless->NeedsRedraw());
        browserless.reset();
        EXPECT_EQ(SurfaceCalls(), std::vector<std::string>()) << "nothing to remove";
    }
}

// The shut-down takes the surface's browsers away: their handles are given again after a restart,
// and must not reach the renderers of the old start.
TEST_F(WebViewTest, AShutDownLeavesEveryRendererWithoutABrowser)
{
    RendererHandle old = Shown();
    ASSERT_TRUE(old);
    old->NeedsRedraw();
    Texture* oldtexture = old->GetTexture();
    // Held back long enough that the creation is still open when the shut-down comes, which gives
    // a renderer waiting for an answer beside one that has its browser.
    client->AnswerNext("CreateBrowser", {1, false, 5, false});
    RendererHandle pending(HTMLRenderer::Create("http://pending/", 8, 8));
    ASSERT_TRUE(pending);
    TakeCalls();

    Steamworks::Shutdown();
    std::vector<std::string> calls = SurfaceCalls();
    // ASSERT and not EXPECT, because the two lines below index into the list. The surface has to
    // be shut down while Steam is still up, hence the order.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "HTMLShutdown");
    EXPECT_EQ(calls[1], "Shutdown");
    EXPECT_FALSE(Steamworks::htmlsurfaceinitialized);
    EXPECT_TRUE(Steamworks::browsers.empty());
    EXPECT_EQ(old->browser, 0u);

    // While Steam is down nothing is asked of the surface.
    old->SetMousePosition(1, 1, 0);
    old->SetMouseButton(true, 1);
    old->Navigate("http://later/");
    old->SetSize(10, 10);
    EXPECT_EQ(SurfaceCalls(), std::vector<std::string>());

    RendererHandle fresh = Shown("http://fresh/", 64, 32);
    ASSERT_TRUE(fresh);
    // Handles begin at 1 again after the restart. A renderer that had kept its old number would
    // now receive the new page's events and would remove that page's browser when released.
    EXPECT_EQ(fresh->browser, 1u) << "the same handle as the old renderer had";
    EXPECT_EQ(Steamworks::browsers.at(1), fresh.get());
    // The new page was painted on browser 1 in the pumps of Shown, and none of it reached the old
    // renderer, which keeps its last texture.
    EXPECT_FALSE(old->NeedsRedraw());
    EXPECT_EQ(old->GetTexture(), oldtexture);
    EXPECT_NE(fresh->GetTexture(), nullptr);
    TakeCalls();
    old.reset();
    EXPECT_EQ(SurfaceCalls(), std::vector<std::string>()) << "the old browser is gone";
    EXPECT_EQ(Steamworks::browsers.at(1), fresh.get());

    // The pending creation's client goes away before its renderer.
    UseClient(LocalSteamClient::Settings());
    // Both releases come after the client that knew their requests and browsers has been replaced,
    // so neither may ask the new one for a removal.
    pending.reset();
    fresh.reset();
    EXPECT_EQ(SurfaceCalls(), std::vector<std::string>());
}

} // namespace

} // namespace Tandrevel
