/*
 * Makes ENet clients, peers and servers, and holds the wire format they share. On the way out,
 * Sendable vets id and size, CreatePacket puts the id before the payload and SendPacket queues the
 * result; on the way in, ReadPacket undoes that layout and yields a Message. Sendable has to come
 * before CreatePacket, which checks neither id nor size.
 */
#include "network/ENetNetworkDriver.h"

#include "core/Bank.h"
#include "core/Debug.h"
#include "network/Address.h"
#include "network/ENetClient.h"
#include "network/ENetPeer.h"
#include "network/ENetServer.h"
#include "network/Message.h"

#include <cstring>
#include <memory>

namespace Tandrevel
{

namespace
{
bool enetinitialized = false;
} // namespace

ENetNetworkDriver::ENetNetworkDriver()
{
    if (enetinitialized)
        return;
    if (enet_initialize() != 0)
        Debug::Error("Failed to initialize ENet.");
    enetinitialized = true;
}

Client* ENetNetworkDriver::CreateClient()
{
    return new ENetClient(this);
}

Peer* ENetNetworkDriver::CreatePeer()
{
    return new ENetPeer(this);
}

Server* ENetNetworkDriver::CreateServer(int32_t port)
{
    auto* server = new ENetServer(this, Address::CheckPort(port));
    // The constructor leaves host null on failure, and the destructor returns early on that, so
    // deleting here is enough.
    if (!server->host)
    {
        delete server;
        return nullptr;
    }
    return server;
}

void ENetNetworkDriver::BoundMessages(ENetHost* host)
{
    // ENet's defaults (32 MiB each) let one forged first piece reserve 32 MiB. ENet counts only a
    // message's bytes, never more than the guard counts, so its own bound never refuses what the
    // guard takes.
    host->maximumPacketSize = LargestMessage;
    host->maximumWaitingData = HeldPerConnection;
}

bool ENetNetworkDriver::Sendable(int32_t id, int32_t size)
{
    if (id == Message::Connected || id == Message::Disconnected)
        return false;
    // Summed in 64 bits, as a size near the int32_t maximum would overflow; the largest payload
    // that passes is 1048576 - 4 = 1048572 bytes.
    return IdSize + static_cast<int64_t>(size) <= static_cast<int64_t>(LargestMessage);
}

ENetPacket* ENetNetworkDriver::CreatePacket(int32_t id, const void* payload, int32_t size, uint32_t flags)
{
    ENetPacket* packet = enet_packet_create(nullptr, IdSize + size, flags);
    if (!packet)
        return nullptr;
    const auto bits = static_cast<uint32_t>(id);
    // Low byte first whatever the machine's byte order: id 258 becomes 2, 1, 0, 0.
    for (int32_t i = 0; i < IdSize; ++i)
        packet->data[i] = static_cast<enet_uint8>(bits >> (8 * i));
    if (size > 0)
        std::memcpy(packet->data + IdSize, payload, size);
    return packet;
}

int32_t ENetNetworkDriver::TextPayloadSize(const std::string& text)
{
    // "abc" gives 4, counting the 0 byte that ends c_str().
    return text.empty() ? 0 : static_cast<int32_t>(text.size()) + 1;
}

bool ENetNetworkDriver::SendPacket(::ENetPeer* connection, ENetPacket* packet)
{
    if (enet_peer_send(connection, 0, packet) == 0)
        return true;
    // At a count of 0 no ENet queue holds the packet, so nothing else will free it.
    if (packet->referenceCount == 0)
        enet_packet_destroy(packet);
    return false;
}

enet_uint32 ENetNetworkDriver::ServiceTimeout(int32_t milliseconds)
{
    return milliseconds > 0 ? static_cast<enet_uint32>(milliseconds) : 0;
}

Message* ENetNetworkDriver::ReadPacket(ENetPacket* packet, Peer* peer)
{
    // Destroys the packet on every return below, so the payload must be copied out.
    const std::unique_ptr<ENetPacket, decltype(&enet_packet_destroy)> owned(packet, &enet_packet_destroy);
    if (packet->dataLength < IdSize)
        return nullptr;
    uint32_t bits = 0;
    for (int32_t i = 0; i < IdSize; ++i)
        bits |= static_cast<uint32_t>(packet->data[i]) << (8 * i);
    const auto id = static_cast<int32_t>(bits);
    if (id == Message::Connected || id == Message::Disconnected)
        return nullptr;
    Bank* data = nullptr;
    // A packet of exactly 4 bytes gives a message with null data.
    if (packet->dataLength > IdSize)
    {
        const auto size = static_cast<int32_t>(packet->dataLength - IdSize);
        data = Bank::Create(size);
        std::memcpy(data->buffer, packet->data + IdSize, size);
    }
    return new Message(id, peer, data);
}

} // namespace Tandrevel
