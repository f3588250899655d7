/*
 * Ties a peer object to an ENet slot by a pointer each way, which Attach sets and Detach clears.
 */
#include "network/ENetPeer.h"

namespace Tandrevel
{

ENetPeer::ENetPeer(NetworkDriver* driver) : Peer(driver) {}

ENetPeer::~ENetPeer()
{
    if (!handle)
        return;
    enet_peer_disconnect_now(handle, 0);
    Detach();
}

void ENetPeer::Attach(::ENetPeer* connection)
{
    handle = connection;
    handle->data = this;
}

void ENetPeer::Detach()
{
    if (!handle)
        return;
    // The slot may already point to a later object.
    if (handle->data == this)
        handle->data = nullptr;
    handle = nullptr;
}

} // namespace Tandrevel
