#include "steam/SteamworksCallbackHandler.h"

namespace Tandrevel
{

SteamworksCallbackHandler::SteamworksCallbackHandler(SteamClient* client) : client(client)
{
    for (size_t kind = 0; kind < std::variant_size_v<SteamBroadcast>; ++kind)
        client->RegisterCallback(this, kind);
}

SteamworksCallbackHandler::~SteamworksCallbackHandler()
{
    for (size_t kind = std::variant_size_v<SteamBroadcast>; kind-- > 0;)
        client->UnregisterCallback(this, kind);
}

void SteamworksCallbackHandler::Run(const SteamBroadcast& broadcast)
{
    if (const ItemDownloaded* downloaded = std::get_if<ItemDownloaded>(&broadcast))
    {
        if (downloaded->item == downloaditem)
            downloaditem = 0;
    }
}

} // namespace Tandrevel
