/*
 * Carries messages to and from one server over an ENet host. Connect wraps a started connection in
 * a peer, the send methods share one path that asks the guard for queue room before making a
 * reliable packet, and Update lets the guard service the host and pass events to Take, which turns
 * them into messages.
 */
#include "network/ENetClient.h"

#include "core/Bank.h"
#include "core/Debug.h"
#include "network/Address.h"
#include "network/ENetNetworkDriver.h"
#include "network/ENetPeer.h"
#include "network/Message.h"

namespace Tandrevel
{

namespace
{
constexpr size_t ClientChannels = 2;
}

ENetClient::ENetClient(ENetNetworkDriver* driver) : Client(driver)
{
    if (enet_initialize() != 0)
        Debug::Error("Failed to initialize enet.");
    host = enet_host_create(nullptr, 1, ClientChannels, 0, 0);
    if (!host)
        Debug::Error("Failed to create client.");
    ENetNetworkDriver::BoundMessages(host);
    // The guard sizes its per-slot records from the host's peer count, so the host must exist
    // first.
    guard = std::make_unique<ENetGuard>(host, false);
}

ENetClient::~ENetClient()
{
    // The peer goes first, as destroying the host frees the slot its handle points to.
    Disconnect(true);
    enet_host_destroy(host);
}

::ENetPeer* ENetClient::Connection() const
{
    // The client's peers come from its own driver, the ENet driver, so they are ENet peers.
    return peer ? static_cast<ENetPeer*>(peer)->handle : nullptr;
}

Peer* ENetClient::Connect(const Address& address)
{
    // Frees the host's single slot, without which enet_host_connect would find none and return
    // null.
    Disconnect(true);
    if (!address.resolved)
        return nullptr;
    ENetAddress target{};
    target.host = address.host;
    target.port = address.port;
    ::ENetPeer* connection = enet_host_connect(host, &target, ClientChannels, 0);
    if (!connection)
        return nullptr;
    auto* made = static_cast<ENetPeer*>(driver->CreatePeer());
    made->Attach(connection);
    peer = made;
    return peer;
}

void ENetClient::Disconnect(bool force)
{
    if (!peer)
        return;
    // Sends what is queued now, since enet_peer_disconnect discards it.
    enet_host_flush(host);
    if (!force)
    {
        enet_peer_disconnect(Connection(), 0);
        // The peer stays set so that Take can recognise the disconnection event as its own.
        return;
    }
    delete peer; // drops the connection at once
    peer = nullptr;
}

bool ENetClient::Send(int32_t id, Bank* data, int32_t, int32_t)
{
    return SendPayload(id, data ? data->buffer : nullptr, data ? data->GetSize() : 0);
}

bool ENetClient::Send(int32_t id, const std::string& text, int32_t, int32_t)
{
    return SendPayload(id, text.c_str(), ENetNetworkDriver::TextPayloadSize(text));
}

bool ENetClient::SendPayload(int32_t id, const void* payload, int32_t size)
{
    ::ENetPeer* connection = Connection();
    if (!connection || !ENetNetworkDriver::Sendable(id, size))
        return false;
    // MayQueue counts the bytes when it agrees, so packets Sendable refuses are turned away first.
    // A count left too high by a failed send is corrected by the recount at the limit.
    if (!guard->MayQueue(connection, ENetNetworkDriver::IdSize + size))
        return false;
    ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload, size, ENET_PACKET_FLAG_RELIABLE);
    if (!packet)
        return false;
    return ENetNetworkDriver::SendPacket(connection, packet);
}

Message* ENetClient::Update(int32_t timeout)
{
    // Events for which Take gives null do not end the wait; the first message does.
    return guard->Next(timeout, [this](const ENetEvent& event) { return Take(event); });
}

Message* ENetClient::Take(const ENetEvent& event)
{
    // Events of any other connection (none can remain after a forced disconnect) give nothing.
    const bool own = event.peer && event.peer == Connection();
    switch (event.type)
    {
    case ENET_EVENT_TYPE_CONNECT:
        return own ? new Message(Message::Connected, peer, nullptr) : nullptr;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (!own)
            return nullptr;
        enet_host_flush(host);
        // The connection is over: the client holds no peer while not connected.
        delete peer;
        peer = nullptr;
        return new Message(Message::Disconnected, nullptr, nullptr);
    case ENET_EVENT_TYPE_RECEIVE:
        if (!own)
        {
            // A received packet belongs to whoever takes the event, so an unread one is destroyed
            // here.
            enet_packet_destroy(event.packet);
            return nullptr;
        }
        return ENetNetworkDriver::ReadPacket(event.packet, nullptr);
    default:
        return nullptr;
    }
}

} // namespace Tandrevel
