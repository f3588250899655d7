#pragma once

#include "network/ENetGuard.h"
#include "network/Server.h"

#include <enet/enet.h>

#include <memory>

namespace Tandrevel
{

class ENetNetworkDriver;
class ENetPeer;

// A server over an ENet host on every local interface: 1024 peer slots, 64 channels, no
// bandwidth limits.
class ENetServer : public Server
{
public:
    // The connections one remote address may hold (a household or an office behind one router
    // shares an address); further requests from it are refused while they stand.
    static constexpr size_t ConnectionsPerAddress = 8;
    // The server's connection slots.
    static constexpr size_t Slots = 1024;

    // Null when the host could not be made (the port could not be bound).
    ENetHost* host = nullptr;
    // What keeps the host's bounds, and knows what its connections hold.
    const ENetGuard& Guard() const { return *guard; }

    ENetServer(ENetNetworkDriver* driver, int32_t port);
    ~ENetServer() override;

    Message* Update(int32_t timeout) override;
    void Disconnect(Peer* peer, bool force) override;
    bool Send(Peer* peer, int32_t id, const std::string& text, int32_t channel, int32_t flags) override;
    bool Send(Peer* peer, int32_t id, Bank* data, int32_t channel, int32_t flags) override;
    bool Broadcast(int32_t id, Bank* data, int32_t channel, int32_t flags) override;
    bool Broadcast(int32_t id, const std::string& text, int32_t channel, int32_t flags) override;

private:
    std::unique_ptr<ENetGuard> guard;

    // The message of an event, or null for one that gives none.
    Message* Take(const ENetEvent& event);
    // The peer when it is still bound to a connection of this server, else null.
    ENetPeer* Connected(Peer* peer) const;
    bool SendPayload(Peer* peer, int32_t id, const void* payload, int32_t size, int32_t flags);
    bool BroadcastPayload(int32_t id, const void* payload, int32_t size, int32_t flags);
    // ENet's packet flags for the send flags.
    static uint32_t PacketFlags(int32_t flags);
};

} // namespace Tandrevel
