// What the ENet driver reads from the network. The first byte chooses:
// - even: the rest is one packet as the driver receives it, a little-endian message id and the
//   payload;
// - 1 (of 4): the rest is datagrams a connected peer sends to a server, each a two-byte
//   little-endian length and that many bytes of ENet commands (the header naming the connection
//   is added): messages whole or in pieces, in any order, empty or dropped among kept ones. The
//   server then holds no more than a connection's bound, its count of what it holds is never below
//   what ENet's lists hold, and Update returns null only when no message waits;
// - 3 (of 4): the same, each datagram whole with its header: connection requests, and datagrams
//   naming connections and sessions the server never answered. No connection opens (none can
//   acknowledge an answer it never read).
#include "FuzzInput.h"
#include "core/Bank.h"
#include "network/Address.h"
#include "network/Client.h"
#include "network/ENetClient.h"
#include "network/ENetGuard.h"
#include "network/ENetNetworkDriver.h"
#include "network/ENetPeer.h"
#include "network/ENetServer.h"
#include "network/Message.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Tandrevel;

namespace
{

void CheckPacket(const uint8_t* data, size_t size)
{
    Message* message = ENetNetworkDriver::ReadPacket(enet_packet_create(data, size, 0), nullptr);
    if (!message)
    {
        // Only a packet too short for an id, or one with an id kept for the connection events,
        // gives no message.
        uint32_t bits = 0;
        for (size_t i = 0; i < 4 && i < size; ++i)
            bits |= uint32_t(data[i]) << (8 * i);
        const auto id = static_cast<int32_t>(bits);
        if (size >= 4 && id != Message::Connected && id != Message::Disconnected)
            std::abort();
        return;
    }
    // Sent again, the message is the same packet.
    int32_t payload = message->data ? message->data->size : 0;
    ENetPacket* packet = ENetNetworkDriver::CreatePacket(
        message->id, message->data ? message->data->buffer : nullptr, payload, 0);
    if (packet->dataLength != size || std::memcmp(packet->data, data, size) != 0)
        std::abort();
    enet_packet_destroy(packet);
    delete message;
}

// A server and a client of its connected in this process; the datagrams go out of the client's
// socket, so that the server reads them as the client's.
struct Connection
{
    std::unique_ptr<ENetServer> server;
    std::unique_ptr<ENetClient> client;
    std::unique_ptr<Tandrevel::ENetPeer> serverpeer;

    bool Standing() const
    {
        return client && client->peer && serverpeer && serverpeer->handle &&
               serverpeer->handle->state == ENET_PEER_STATE_CONNECTED;
    }

    void Make()
    {
        serverpeer.reset();
        client.reset();
        server.reset(static_cast<ENetServer*>(Server::Create(0)));
        client.reset(static_cast<ENetClient*>(Client::Create()));
        client->Connect(Address("127.0.0.1", server->host->address.port));
        bool connected = false;
        for (int round = 0; round < 1000 && !(connected && serverpeer); ++round)
        {
            std::unique_ptr<Message> fromserver(server->Update(1));
            if (fromserver && fromserver->id == Message::Connected)
                serverpeer.reset(static_cast<Tandrevel::ENetPeer*>(fromserver->peer));
            std::unique_ptr<Message> fromclient(client->Update(1));
            connected = connected || (fromclient && fromclient->id == Message::Connected);
        }
        if (!Standing())
            std::abort();
    }

    // The commands, after a header naming the connection unless whole.
    void Send(const uint8_t* commands, size_t size, bool whole)
    {
        const ::ENetPeer* own = static_cast<Tandrevel::ENetPeer*>(client->peer)->handle;
        const size_t header = whole ? 0 : 2;
        std::vector<uint8_t> datagram(header + size);
        const auto word = static_cast<uint16_t>(own->outgoingPeerID |
                                                own->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT);
        if (!whole)
        {
            datagram[0] = static_cast<uint8_t>(word >> 8);
            datagram[1] = static_cast<uint8_t>(word);
        }
        if (size > 0)
            std::memcpy(datagram.data() + header, commands, size);
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = server->host->address.port;
        ENetBuffer buffer{datagram.data(), datagram.size()};
        enet_socket_send(client->host->socket, &to, &buffer, 1);
    }
};

// What ENet holds for a connection's messages, found by walking its lists: each message's
// record, its packet's record, its bytes and its map of pieces, as asked of the heap.
size_t Walked(const ::ENetPeer* connection)
{
    size_t held = 0;
    const auto walk = [&](const ENetList& list)
    {
        for (auto at = enet_list_begin(&list); at != enet_list_end(&list); at = enet_list_next(at))
        {
            const auto& command = *reinterpret_cast<const ENetIncomingCommand*>(at);
            held += sizeof(ENetIncomingCommand) +
                    (command.packet ? sizeof(ENetPacket) + command.packet->dataLength : 0) +
                    (command.fragments ? (command.fragmentCount + 31) / 32 * 4 : 0);
        }
    };
    walk(connection->dispatchedCommands);
    for (size_t i = 0; i < connection->channelCount; ++i)
    {
        walk(connection->channels[i].incomingReliableCommands);
        walk(connection->channels[i].incomingUnreliableCommands);
    }
    return held;
}

void CheckDatagrams(const uint8_t* data, size_t size, bool whole)
{
    static Connection connection;
    if (!connection.Standing())
        connection.Make();
    size_t at = 0;
    while (at + 2 <= size)
    {
        size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min(length, size - at);
        connection.Send(data + at, length, whole);
        at += length;
    }
    // The server reads everything sent (a datagram over loopback is there once sent).
    for (int round = 0; round < 4; ++round)
    {
        while (Message* message = connection.server->Update(0))
        {
            if (message->id == Message::Connected ||
                (message->data && size_t(message->data->size) > ENetNetworkDriver::LargestMessage))
                std::abort();
            delete message;
        }
        // Null only when nothing waits.
        if (!enet_list_empty(&connection.server->host->dispatchQueue))
            std::abort();
        delete connection.client->Update(0);
    }
    if (const ::ENetPeer* handle = connection.serverpeer->handle)
    {
        const size_t held = connection.server->Guard().Held(handle);
        if (held > ENetNetworkDriver::HeldPerConnection || held < Walked(handle))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::Folder();
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        CheckPacket(data + 1, size - 1);
    else
        CheckDatagrams(data + 1, size - 1, data[0] % 4 == 3);
    return 0;
}
