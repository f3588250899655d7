#pragma once

#include "core/Object.h"
#include "core/Vec3.h"
#include "steam/SteamCallResult.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Texture;

// A web page shown inside the game: one browser of the Steam client's HTML surface, whose page
// images are copied into a texture the program draws where it likes. The pointer and buttons are
// forwarded to the page; a link the user follows is not loaded but handed to the program (see
// GetClickedURL), which decides whether to Navigate there. The surface's notifications reach the
// renderer through the Steam callback handler, by its browser handle. After Steam shuts down the
// renderer holds no browser and asks nothing of the surface.
class HTMLRenderer : public Object
{
public:
    static constexpr const char* UserAgent = "Steamworks Browser";

    std::string url = "about:blank";
    int32_t width = 0;
    int32_t height = 0;
    // The surface's handle of the browser; 0 until it is ready.
    uint32_t browser = 0;
    // The last page image; null before the first.
    Texture* texture = nullptr;
    // x, y and the wheel's running total of the last SetMousePosition.
    Vec3 lastpointer;
    bool buttons[3] = {};
    bool havepointer = false;
    bool needsredraw = false;
    // The address of the last refused navigation, cleared when read.
    std::string clickedurl;
    // The program asked for the next load itself: its start request is allowed.
    bool navigating = false;
    int32_t cursor = 0;

    // Null when Steam or its HTML surface cannot start; the surface is tried again by the next
    // call. The browser is usually not ready when this returns.
    static HTMLRenderer* Create(const std::string& url, int32_t width, int32_t height);

    ~HTMLRenderer() override;

    std::string GetClassName() override;
    virtual int32_t GetCursor();
    virtual std::string GetClickedURL();
    // In page pixels, with the wheel's running total. A value that is not finite sends nothing.
    virtual void SetMousePosition(float x, float y, float wheel = 0);
    // Buttons 1 to 3; a state already sent is not sent again.
    virtual void SetMouseButton(bool down, int32_t button = 1);
    // True once after each new page image.
    virtual bool NeedsRedraw();
    // No new reference.
    virtual Texture* GetTexture();

    void Navigate(const std::string& url);
    void SetSize(int32_t width, int32_t height);
    std::string GetURL();

    void OnBrowserReady(const BrowserReady& ready, bool iofailure);

private:
    SteamCallResult<BrowserReady, HTMLRenderer> browserready;
    // The Steam start the renderer was made in: the client forgets its call after a shut-down.
    uint64_t start = 0;

    HTMLRenderer() = default;
};

} // namespace Tandrevel
