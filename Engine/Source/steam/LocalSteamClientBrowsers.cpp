// The local client's HTML surface: browsers, their pages and the painted images.
#include "steam/LocalSteamClient.h"

#include <algorithm>

namespace Tandrevel
{

// Keeps a table of browsers and turns their pages into generated images. A load takes two steps:
// LoadURL or ClickLink stores the URL and broadcasts a start request, and the page changes once
// AllowStartRequest accepts it. Page and size changes set a paint flag, which PaintBrowsers later
// turns into queued pixels. Calls that go through FindBrowser need the surface that HTMLInit
// raises and HTMLShutdown drops together with the browsers.
bool LocalSteamClient::HTMLInit()
{
    Log("HTMLInit");
    surface = Affirm("HTMLInit");
    return surface;
}

// Returns the state from before the call, so a second shutdown in a row gives false.
bool LocalSteamClient::HTMLShutdown()
{
    Log("HTMLShutdown");
    bool was = surface;
    surface = false;
    browsers.clear();
    return was;
}

uint64_t LocalSteamClient::CreateBrowser(const std::string& useragent, const std::string& stylesheet)
{
    Log("CreateBrowser", useragent, stylesheet);
    // Taken before the running check, so even a call that returns 0 takes an answer.
    Answer chosen = TakeAnswer("CreateBrowser");
    if (!running || !surface)
        return 0;
    uint32_t handle = 0;
    if (chosen.result == 1 && !chosen.iofailure && !chosen.nohandle)
    {
        // Counting up first keeps 0 for a browser that was not made. HTMLShutdown leaves the
        // counter alone, so handles go on from the last one after a restart.
        handle = ++nextbrowser;
        browsers[handle];
    }
    return Queue(chosen, BrowserReady{handle});
}

// The pointer leads into the browser table and dies with its entry, so it must not be kept past
// RemoveBrowser or HTMLShutdown.
LocalSteamClient::Browser* LocalSteamClient::FindBrowser(const char* name, uint32_t browser)
{
    if (!Affirm(name) || !surface)
        return nullptr;
    auto found = browsers.find(browser);
    return found == browsers.end() ? nullptr : &found->second;
}

void LocalSteamClient::RemoveBrowser(uint32_t browser)
{
    Log("RemoveBrowser", browser);
    if (FindBrowser("RemoveBrowser", browser))
        browsers.erase(browser);
}

// Leaves the current page as it is; a second request before the reply replaces the first one's
// URL.
void LocalSteamClient::RequestLoad(uint32_t handle, Browser& browser, const std::string& url)
{
    browser.requested = url;
    Broadcast(BrowserStartRequest{handle, url});
}

void LocalSteamClient::LoadURL(uint32_t browser, const std::string& url, const std::string& postdata)
{
    Log("LoadURL", browser, url, postdata);
    if (Browser* found = FindBrowser("LoadURL", browser))
        RequestLoad(browser, *found, url);
}

void LocalSteamClient::ClickLink(uint32_t browser, const std::string& url)
{
    auto found = browsers.find(browser);
    if (found != browsers.end())
        RequestLoad(browser, found->second, url);
}

void LocalSteamClient::AllowStartRequest(uint32_t browser, bool allowed)
{
    Log("AllowStartRequest", browser, allowed);
    Browser* found = FindBrowser("AllowStartRequest", browser);
    if (!found)
        return;
    // A refusal keeps the old page. The request is cleared either way, so a repeated call finds
    // nothing to load.
    if (allowed && found->requested)
    {
        found->page = *found->requested;
        found->paint = true;
    }
    found->requested.reset();
}

void LocalSteamClient::SetBrowserSize(uint32_t browser, int32_t width, int32_t height)
{
    Log("SetBrowserSize", browser, width, height);
    if (Browser* found = FindBrowser("SetBrowserSize", browser))
    {
        found->width = width;
        found->height = height;
        // A browser with no page yet has nothing to repaint, but a paint that is already due stays
        // due.
        found->paint = found->paint || !found->page.empty();
    }
}

void LocalSteamClient::MouseMove(uint32_t browser, int32_t x, int32_t y)
{
    Log("MouseMove", browser, x, y);
    FindBrowser("MouseMove", browser);
}

void LocalSteamClient::MouseWheel(uint32_t browser, int32_t delta)
{
    Log("MouseWheel", browser, delta);
    FindBrowser("MouseWheel", browser);
}

void LocalSteamClient::MouseDown(uint32_t browser, int32_t button)
{
    Log("MouseDown", browser, button);
    FindBrowser("MouseDown", browser);
}

void LocalSteamClient::MouseUp(uint32_t browser, int32_t button)
{
    Log("MouseUp", browser, button);
    FindBrowser("MouseUp", browser);
}

std::string LocalSteamClient::GetPage(uint32_t browser) const
{
    auto found = browsers.find(browser);
    return found == browsers.end() ? "" : found->second.page;
}

// The same URL and size give the same bytes, four per pixel in rows from the top: a 3 by 2 image
// takes 24 bytes, and pixel (2, 1) starts at byte 20.
std::vector<uint8_t> LocalSteamClient::PagePixels(const std::string& url, int32_t width, int32_t height)
{
    // A 32-bit FNV-1a hash of the URL shifts the colours, so different pages tend to look
    // different.
    uint32_t hash = 2166136261u;
    for (char c : url)
        hash = (hash ^ uint8_t(c)) * 16777619u;
    std::vector<uint8_t> pixels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
    uint8_t* pixel = pixels.data();
    for (int32_t y = 0; y < height; ++y)
    {
        for (int32_t x = 0; x < width; ++x, pixel += 4)
        {
            // The casts wrap each sum to a byte. Pixel (2, 1) adds 2, 1 and 3 to the three lowest
            // bytes of the hash.
            pixel[0] = uint8_t(uint32_t(x) + hash);
            pixel[1] = uint8_t(uint32_t(y) + (hash >> 8));
            pixel[2] = uint8_t(uint32_t(x ^ y) + (hash >> 16));
            pixel[3] = 0xff;
        }
    }
    return pixels;
}

void LocalSteamClient::PaintBrowsers(int32_t now)
{
    for (auto& [handle, browser] : browsers)
    {
        if (!browser.paint)
            continue;
        // Cleared before the size check, so a browser of unusable size is not tried again until a
        // new page or size sets the flag.
        browser.paint = false;
        if (browser.width <= 0 || browser.height <= 0 || browser.width > MaxPageSide ||
            browser.height > MaxPageSide)
            continue;
        auto pixels = std::make_shared<const std::vector<uint8_t>>(
            PagePixels(browser.page, browser.width, browser.height));
        queue.push_back({now, BrowserNeedsPaint{handle, std::move(pixels), browser.width, browser.height}});
    }
}

} // namespace Tandrevel
