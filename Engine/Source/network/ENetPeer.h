#pragma once

#include "network/Peer.h"

#include <enet/enet.h>

namespace Tandrevel
{

// A peer bound to one ENet connection slot. The slot's user data points back at the peer
// object while it is bound, so that events on the slot find it, and a slot reused by a later
// connection is never reached through an object of an earlier one.
class ENetPeer : public Peer
{
public:
    // ENet's peer slot; null while the object stands for no connection.
    ::ENetPeer* handle = nullptr;

    explicit ENetPeer(NetworkDriver* driver);
    // Deleting a bound peer drops its connection at once.
    ~ENetPeer() override;

    void Attach(::ENetPeer* connection);
    // Unbinds from the slot; the connection itself is left as it is.
    void Detach();
};

} // namespace Tandrevel
