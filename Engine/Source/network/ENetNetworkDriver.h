#pragma once

#include "network/NetworkDriver.h"

#include <enet/enet.h>

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Message;
class Peer;

// The network driver over ENet: reliable and unreliable messages over UDP.
class ENetNetworkDriver : public NetworkDriver
{
public:
    // The largest message, its 4-byte id included. A larger one is refused when sent, and ENet
    // drops one announced larger before it makes room for it.
    static constexpr size_t LargestMessage = 1 << 20;
    // What one connection may hold of messages that Update has not taken yet, those still
    // arriving counted whole from their first piece: past it ENet makes room for no new message
    // from that connection (its sender sends it again later), so a connection holds at most
    // this and one largest message.
    static constexpr size_t WaitingPerConnection = 1 << 20;

    // Initialises ENet the first time a driver is made in the process; ENet is never shut down.
    ENetNetworkDriver();

    Client* CreateClient() override;
    Peer* CreatePeer() override;
    Server* CreateServer(int32_t port) override;

    // Gives the host's connections the bounds above, and drops the datagrams that would make
    // ENet hold more for a message than its length.
    static void BoundMessages(ENetHost* host);
    // Whether a message may be sent: its id is not one of the ids kept for connection events,
    // and with the payload's size it stays within the largest message.
    static bool Sendable(int32_t id, int32_t size);

    // The wire format shared by clients and servers: a 32-bit little-endian message id followed
    // by the payload. Returns null when the packet cannot be allocated.
    static ENetPacket* CreatePacket(int32_t id, const void* payload, int32_t size, uint32_t flags);
    // The payload of a text message: its bytes and one 0 byte, or nothing for an empty text.
    static int32_t TextPayloadSize(const std::string& text);
    // Queues the packet on channel 0 of the connection: true when ENet takes it. ENet leaves a
    // refused packet to the sender, so it is destroyed here.
    static bool SendPacket(::ENetPeer* connection, ENetPacket* packet);
    // Waiting a negative time means not waiting (ENet would read it as almost fifty days).
    static enet_uint32 ServiceTimeout(int32_t milliseconds);
    // Takes the received packet (and destroys it): a message from the peer, or null when the
    // packet is too short to hold an id or its id is one kept for connection events (a packet
    // must not pass for a connection or a disconnection).
    static Message* ReadPacket(ENetPacket* packet, Peer* peer);
};

} // namespace Tandrevel
