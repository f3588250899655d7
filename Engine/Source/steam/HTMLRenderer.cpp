/*
 * Starts Steam's HTML surface on demand and runs one browser on it for each renderer. Create sends
 * the creation request and OnBrowserReady receives the handle; until then Navigate and SetSize
 * only store the address and size, which OnBrowserReady applies. Pointer and button input is
 * compared with the last recorded state, so the wheel is sent as a difference and a button only
 * when it changes. The program polls for what the page gives back, and NeedsRedraw and
 * GetClickedURL reset what they return.
 */
#include "steam/HTMLRenderer.h"

#include "assets/Texture.h"
#include "core/Math.h"
#include "steam/Steamworks.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Tandrevel
{

namespace
{

// A wheel step of the running total is this many of the surface's units.
constexpr double WheelUnit = 50;

// Converting a double outside the int32 range is undefined, so it is clamped first: 3e9 becomes
// 2147483647. The caller must keep NaN out, as the clamp does not.
int32_t ClampToInt(double value)
{
    return int32_t(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

// The surface, while Steam and it are up: nothing may be asked of it otherwise.
SteamClient* HTMLSurfaceClient()
{
    return Steamworks::GetInitialized() && Steamworks::htmlsurfaceinitialized ? Steamworks::GetClient()
                                                                              : nullptr;
}

} // namespace

HTMLRenderer* HTMLRenderer::Create(const std::string& url, int32_t width, int32_t height)
{
    if (!Steamworks::Initialize())
        return nullptr;
    SteamClient* client = Steamworks::GetClient();
    if (!Steamworks::htmlsurfaceinitialized)
    {
        Steamworks::htmlsurfaceinitialized = client->HTMLInit();
        if (!Steamworks::htmlsurfaceinitialized)
            return nullptr;
    }
    client->SetBrowserSize(0, width, height);
    HTMLRenderer* renderer = new HTMLRenderer;
    renderer->url = url;
    renderer->width = width;
    renderer->height = height;
    // The destructor compares this count with the current one to tell whether the creation request
    // still belongs to a running client.
    renderer->start = Steamworks::shutdowns;
    renderer->browserready.Set(client, client->CreateBrowser(UserAgent, ""), renderer,
                               &HTMLRenderer::OnBrowserReady);
    Steamworks::RunCallbacks();
    return renderer;
}

HTMLRenderer::~HTMLRenderer()
{
    if (texture)
        texture->Release();
    // A shut-down took the browser and the pending creation with it, and the client that made
    // them may be gone.
    if (start != Steamworks::shutdowns)
        browserready.Forget();
    if (browser != 0)
    {
        Steamworks::GetClient()->RemoveBrowser(browser);
        Steamworks::browsers.erase(browser);
        browser = 0;
    }
}

std::string HTMLRenderer::GetClassName()
{
    return "HTMLRenderer";
}

void HTMLRenderer::OnBrowserReady(const BrowserReady& ready, bool iofailure)
{
    // On failure the browser stays 0, so Navigate and SetSize go on storing values without calling
    // Steam.
    if (iofailure || ready.browser == 0)
        return;
    browser = ready.browser;
    SteamClient* client = Steamworks::GetClient();
    client->SetBrowserSize(browser, width, height);
    // The first page is the program's own load: its start request must be allowed.
    navigating = true;
    client->LoadURL(browser, url, "");
    Steamworks::browsers[browser] = this;
}

void HTMLRenderer::Navigate(const std::string& address)
{
    url = address;
    navigating = true;
    if (browser != 0)
        Steamworks::GetClient()->LoadURL(browser, url, "");
}

void HTMLRenderer::SetSize(int32_t newwidth, int32_t newheight)
{
    if (newwidth == width && newheight == height)
        return;
    width = newwidth;
    height = newheight;
    if (browser != 0)
        Steamworks::GetClient()->SetBrowserSize(browser, width, height);
}

void HTMLRenderer::SetMousePosition(float x, float y, float wheel)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(wheel))
        return;
    SteamClient* client = HTMLSurfaceClient();
    if (client)
        client->MouseMove(browser, ClampToInt(Math::Round(x)), ClampToInt(Math::Round(y)));
    // The first call has no earlier total to compare with and only records one. After that, a
    // total going from 1 to 3.5 differs by 2.5, which is cut to 2 steps and sent as 100.
    if (client && havepointer)
        client->MouseWheel(browser,
                           ClampToInt(std::trunc(double(wheel) - double(lastpointer.z)) * WheelUnit));
    havepointer = true;
    lastpointer = Vec3(x, y, wheel);
}

void HTMLRenderer::SetMouseButton(bool down, int32_t button)
{
    // The range test must come first because it guards the array index: buttons 1 to 3 are held at
    // 0 to 2, the numbers the surface is given.
    if (button < 1 || button > 3 || buttons[button - 1] == down)
        return;
    if (SteamClient* client = HTMLSurfaceClient())
    {
        if (down)
            client->MouseDown(browser, button - 1);
        else
            client->MouseUp(browser, button - 1);
    }
    buttons[button - 1] = down;
}

bool HTMLRenderer::NeedsRedraw()
{
    bool redraw = needsredraw;
    needsredraw = false;
    return redraw;
}

Texture* HTMLRenderer::GetTexture()
{
    return texture;
}

std::string HTMLRenderer::GetURL()
{
    return url;
}

std::string HTMLRenderer::GetClickedURL()
{
    std::string clicked = clickedurl;
    clickedurl.clear();
    return clicked;
}

int32_t HTMLRenderer::GetCursor()
{
    return cursor;
}

} // namespace Tandrevel
