/*
 * Routes each Steam broadcast to the state it concerns: the awaited download's id, or the renderer
 * registered for a browser. Run picks the branch by the type the variant holds, and kinds it does
 * not name pass without effect. The browser branches look the renderer up anew each time in the
 * map Steamworks holds, so a notice for a browser no longer there is dropped.
 */
#include "steam/SteamworksCallbackHandler.h"

#include "assets/Texture.h"
#include "core/String.h"
#include "steam/HTMLRenderer.h"
#include "steam/Steamworks.h"

namespace Tandrevel
{

namespace
{

HTMLRenderer* FindRenderer(uint32_t browser)
{
    auto found = Steamworks::browsers.find(browser);
    return found == Steamworks::browsers.end() ? nullptr : found->second;
}

} // namespace

SteamworksCallbackHandler::SteamworksCallbackHandler(SteamClient* client) : client(client)
{
    // The kind is the index of a type in the variant, so a type added to it is registered without
    // a change here.
    for (size_t kind = 0; kind < std::variant_size_v<SteamBroadcast>; ++kind)
        client->RegisterCallback(this, kind);
}

SteamworksCallbackHandler::~SteamworksCallbackHandler()
{
    // The test comes before the decrement, so the unsigned index runs from the last kind down to 0
    // and stops there.
    for (size_t kind = std::variant_size_v<SteamBroadcast>; kind-- > 0;)
        client->UnregisterCallback(this, kind);
}

void SteamworksCallbackHandler::Run(const SteamBroadcast& broadcast)
{
    if (const ItemDownloaded* downloaded = std::get_if<ItemDownloaded>(&broadcast))
    {
        // Another item's result leaves the wait in place.
        if (downloaded->item == downloaditem)
            downloaditem = 0;
    }
    else if (const BrowserNeedsPaint* paint = std::get_if<BrowserNeedsPaint>(&broadcast))
        OnNeedsPaint(*paint);
    else if (const BrowserStartRequest* request = std::get_if<BrowserStartRequest>(&broadcast))
        OnStartRequest(*request);
    else if (const BrowserSetCursor* message = std::get_if<BrowserSetCursor>(&broadcast))
        OnSetCursor(*message);
}

// The size check divides so that no product can overflow: 100 by 50 pixels need 20000 bytes, and
// 20000 / 4 / 100 gives 50 rows.
void SteamworksCallbackHandler::OnNeedsPaint(const BrowserNeedsPaint& paint)
{
    HTMLRenderer* renderer = FindRenderer(paint.browser);
    if (!renderer)
        return;
    renderer->needsredraw = true;
    // An image no texture can be made for, or one whose buffer is short of its size, is dropped,
    // and the page shown so far stays.
    if (paint.width <= 0 || paint.height <= 0 || !paint.pixels ||
        paint.pixels->size() / 4 / uint64_t(paint.width) < uint64_t(paint.height))
        return;
    // A reference, so that releasing and creating below change the renderer's own pointer.
    Texture*& texture = renderer->texture;
    if (texture && (texture->GetWidth(0) != paint.width || texture->GetHeight(0) != paint.height))
    {
        texture->Release();
        texture = nullptr;
    }
    if (!texture)
        texture = Texture::Create(paint.width, paint.height, Texture::BGRA, 0, 1, 0);
    if (texture)
        texture->SetPixels(paint.pixels->data(), 0, 0, 0);
}

void SteamworksCallbackHandler::OnStartRequest(const BrowserStartRequest& request)
{
    HTMLRenderer* renderer = FindRenderer(request.browser);
    if (!renderer)
        return;
    std::string url = String::Replace(request.url, "file:///", "");
    if (renderer->navigating)
        client->AllowStartRequest(request.browser, true);
    else
    {
        renderer->url = url;
        renderer->clickedurl = url;
        client->AllowStartRequest(request.browser, false);
    }
    // One set flag lets one request through; the next is refused and only its address kept, unless
    // the flag is set again.
    renderer->navigating = false;
}

void SteamworksCallbackHandler::OnSetCursor(const BrowserSetCursor& message)
{
    if (HTMLRenderer* renderer = FindRenderer(message.browser))
        renderer->cursor = message.cursor;
}

} // namespace Tandrevel
