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
constexpr int32_t IdSize = 4;

// ENet keeps a map of a message's pieces, a bit per piece its first piece announces (up to a
// million), yet counts only the message's length against the connection's waiting data: a first
// piece of a one-byte message announcing a million pieces held 128 KiB for one byte counted.
// ENet's own sender never announces more pieces than bytes, so a datagram that does is dropped
// whole before ENet reads it.
int ENET_CALLBACK DropForgedPieceCounts(ENetHost* host, ENetEvent*)
{
    const enet_uint8* data = host->receivedData;
    const size_t length = host->receivedDataLength;
    if (length < 2)
        return 0;
    const auto flags = static_cast<enet_uint16>(data[0] << 8 | data[1]);
    // ENet drops compressed datagrams itself (it has no decompressor here).
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)
        return 0;
    size_t at = flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? sizeof(ENetProtocolHeader) : 2;
    // The commands are walked as ENet walks them, which stops at the first malformed one.
    while (at + sizeof(ENetProtocolCommandHeader) <= length)
    {
        const size_t size = enet_protocol_command_size(data[at]);
        if (size == 0 || at + size > length)
            return 0;
        ENetProtocol command;
        std::memcpy(&command, data + at, size);
        size_t carried = 0;
        switch (command.header.command & ENET_PROTOCOL_COMMAND_MASK)
        {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            carried = ENET_NET_TO_HOST_16(command.sendReliable.dataLength);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            carried = ENET_NET_TO_HOST_16(command.sendUnreliable.dataLength);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            carried = ENET_NET_TO_HOST_16(command.sendUnsequenced.dataLength);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            if (ENET_NET_TO_HOST_32(command.sendFragment.fragmentCount) >
                ENET_NET_TO_HOST_32(command.sendFragment.totalLength))
                return 1;
            carried = ENET_NET_TO_HOST_16(command.sendFragment.dataLength);
            break;
        default:
            break;
        }
        at += size + carried;
    }
    return 0;
}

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
    if (!server->host)
    {
        delete server;
        return nullptr;
    }
    return server;
}

void ENetNetworkDriver::BoundMessages(ENetHost* host)
{
    // ENet's defaults (32 MiB each) let one forged first piece reserve 32 MiB.
    host->maximumPacketSize = LargestMessage;
    host->maximumWaitingData = WaitingPerConnection;
    host->intercept = DropForgedPieceCounts;
}

bool ENetNetworkDriver::Sendable(int32_t id, int32_t size)
{
    if (id == Message::Connected || id == Message::Disconnected)
        return false;
    return IdSize + static_cast<int64_t>(size) <= static_cast<int64_t>(LargestMessage);
}

ENetPacket* ENetNetworkDriver::CreatePacket(int32_t id, const void* payload, int32_t size, uint32_t flags)
{
    ENetPacket* packet = enet_packet_create(nullptr, IdSize + size, flags);
    if (!packet)
        return nullptr;
    const auto bits = static_cast<uint32_t>(id);
    for (int32_t i = 0; i < IdSize; ++i)
        packet->data[i] = static_cast<enet_uint8>(bits >> (8 * i));
    if (size > 0)
        std::memcpy(packet->data + IdSize, payload, size);
    return packet;
}

int32_t ENetNetworkDriver::TextPayloadSize(const std::string& text)
{
    return text.empty() ? 0 : static_cast<int32_t>(text.size()) + 1;
}

bool ENetNetworkDriver::SendPacket(::ENetPeer* connection, ENetPacket* packet)
{
    if (enet_peer_send(connection, 0, packet) == 0)
        return true;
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
    if (packet->dataLength > IdSize)
    {
        const auto size = static_cast<int32_t>(packet->dataLength - IdSize);
        data = Bank::Create(size);
        std::memcpy(data->buffer, packet->data + IdSize, size);
    }
    return new Message(id, peer, data);
}

} // namespace Tandrevel
