#pragma once

#include "steam/SteamClient.h"

#include <cstdint>

namespace Tandrevel
{

// Receives what the client broadcasts, from Steam's start to its shut-down: it registers for
// every broadcast kind when made and unregisters when destroyed.
class SteamworksCallbackHandler
{
public:
    // The Workshop item whose download is awaited; cleared when its result arrives (0: none).
    uint64_t downloaditem = 0;

    explicit SteamworksCallbackHandler(SteamClient* client);
    ~SteamworksCallbackHandler();
    SteamworksCallbackHandler(const SteamworksCallbackHandler&) = delete;
    SteamworksCallbackHandler& operator=(const SteamworksCallbackHandler&) = delete;

    void Run(const SteamBroadcast& broadcast);

private:
    SteamClient* client;

    // The web view's notifications, each for the renderer of its browser (none: ignored).
    void OnNeedsPaint(const BrowserNeedsPaint& paint);
    void OnStartRequest(const BrowserStartRequest& request);
    void OnSetCursor(const BrowserSetCursor& message);
};

} // namespace Tandrevel
