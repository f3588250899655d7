#include "network/ENetServer.h"

#include "core/Bank.h"
#include "core/String.h"
#include "network/ENetNetworkDriver.h"
#include "network/ENetPeer.h"
#include "network/Message.h"
#include "platform/System.h"

namespace Tandrevel
{

namespace
{
constexpr size_t ServerChannels = 64;
} // namespace

ENetServer::ENetServer(ENetNetworkDriver* driver, int32_t port) : Server(driver)
{
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(port);
    host = enet_host_create(&address, Slots, ServerChannels, 0, 0);
    if (!host)
        return;
    // The guard, which answers requests in ENet's place, refuses those of an address that holds
    // this many connections: one address cannot hold every slot.
    host->duplicatePeers = ConnectionsPerAddress;
    ENetNetworkDriver::BoundMessages(host);
    guard = std::make_unique<ENetGuard>(host, true);
}

ENetServer::~ENetServer()
{
    if (!host)
        return;
    // Peer objects may outlive the server; they must not reach into the destroyed host.
    for (size_t i = 0; i < host->peerCount; ++i)
    {
        if (auto* peer = static_cast<ENetPeer*>(host->peers[i].data))
            peer->Detach();
    }
    enet_host_destroy(host);
}

ENetPeer* ENetServer::Connected(Peer* peer) const
{
    auto* enetpeer = dynamic_cast<ENetPeer*>(peer);
    if (!enetpeer || !enetpeer->handle || enetpeer->handle->host != host)
        return nullptr;
    return enetpeer;
}

Message* ENetServer::Update(int32_t timeout)
{
    return guard->Next(timeout, [this](const ENetEvent& event) { return Take(event); });
}

Message* ENetServer::Take(const ENetEvent& event)
{
    auto* bound = static_cast<ENetPeer*>(event.peer ? event.peer->data : nullptr);
    switch (event.type)
    {
    case ENET_EVENT_TYPE_CONNECT:
    {
        // A slot is bound to the object of its latest connection only.
        if (bound)
            bound->Detach();
        auto* peer = new ENetPeer(driver);
        peer->Attach(event.peer);
        return new Message(Message::Connected, peer, nullptr);
    }
    case ENET_EVENT_TYPE_DISCONNECT:
        System::Print("Disconnected...");
        if (!bound)
            return nullptr;
        // The slot is free for the next client from now on.
        bound->Detach();
        return new Message(Message::Disconnected, bound, nullptr);
    case ENET_EVENT_TYPE_RECEIVE:
        if (!event.packet)
        {
            System::Print("Empty packet received?");
            return nullptr;
        }
        return ENetNetworkDriver::ReadPacket(event.packet, bound);
    default:
        return nullptr;
    }
}

void ENetServer::Disconnect(Peer* peer, bool force)
{
    ENetPeer* enetpeer = Connected(peer);
    if (!enetpeer)
        return;
    enet_host_flush(host);
    if (force)
        enet_peer_disconnect_now(enetpeer->handle, 0);
    else
        enet_peer_disconnect(enetpeer->handle, 0);
    // A forced disconnect, or a graceful one of a connection still being set up, frees the slot
    // at once and raises no event.
    if (enetpeer->handle->state == ENET_PEER_STATE_DISCONNECTED)
        enetpeer->Detach();
}

bool ENetServer::Send(Peer* peer, int32_t id, const std::string& text, int32_t, int32_t flags)
{
    return SendPayload(peer, id, text.c_str(), ENetNetworkDriver::TextPayloadSize(text), flags);
}

bool ENetServer::Send(Peer* peer, int32_t id, Bank* data, int32_t, int32_t flags)
{
    return SendPayload(peer, id, data ? data->buffer : nullptr, data ? data->GetSize() : 0, flags);
}

bool ENetServer::SendPayload(Peer* peer, int32_t id, const void* payload, int32_t size, int32_t flags)
{
    ENetPeer* enetpeer = Connected(peer);
    if (!enetpeer || !ENetNetworkDriver::Sendable(id, size))
        return false;
    if (!guard->MayQueue(enetpeer->handle, ENetNetworkDriver::IdSize + size))
        return false;
    ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload, size, PacketFlags(flags));
    if (!packet)
        return false;
    System::Print("data size: " + String(static_cast<int32_t>(packet->dataLength)));
    return ENetNetworkDriver::SendPacket(enetpeer->handle, packet);
}

bool ENetServer::Broadcast(int32_t id, Bank* data, int32_t, int32_t flags)
{
    return BroadcastPayload(id, data ? data->buffer : nullptr, data ? data->GetSize() : 0, flags);
}

bool ENetServer::Broadcast(int32_t id, const std::string& text, int32_t, int32_t flags)
{
    return BroadcastPayload(id, text.c_str(), ENetNetworkDriver::TextPayloadSize(text), flags);
}

bool ENetServer::BroadcastPayload(int32_t id, const void* payload, int32_t size, int32_t flags)
{
    if (!ENetNetworkDriver::Sendable(id, size))
        return false;
    ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload, size, PacketFlags(flags));
    if (!packet)
        return false;
    // As ENet's own broadcast, except that a connection that cannot take the message is given
    // up: it could not be told which message it lacks.
    for (size_t i = 0; i < host->peerCount; ++i)
    {
        ::ENetPeer* connection = &host->peers[i];
        if (connection->state != ENET_PEER_STATE_CONNECTED)
            continue;
        if (guard->MayQueue(connection, packet->dataLength))
            enet_peer_send(connection, 0, packet);
        else
            enet_peer_disconnect(connection, 0);
    }
    if (packet->referenceCount == 0)
        enet_packet_destroy(packet);
    return true;
}

uint32_t ENetServer::PacketFlags(int32_t flags)
{
    uint32_t enetflags = 0;
    if (flags & Message::Reliable)
        enetflags |= ENET_PACKET_FLAG_RELIABLE;
    if (!(flags & Message::Sequenced))
        enetflags |= ENET_PACKET_FLAG_UNSEQUENCED;
    return enetflags;
}

} // namespace Tandrevel
