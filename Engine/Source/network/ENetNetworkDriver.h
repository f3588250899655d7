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
    // The message id before each payload.
    static constexpr int32_t IdSize = 4;
    // The map of pieces ENet keeps for a message arriving: a bit a piece, and no message has more
    // pieces than bytes.
    static constexpr size_t LargestMap = LargestMessage / 8;
    // What one connection may hold of messages that Update has not returned, each counted with
    // ENet's record of it and its map of pieces, those still arriving counted whole from their
    // first piece: one largest message fits. Past it no new message from that connection is
    // taken (its sender sends it again later), except the one that those held wait for.
    static constexpr size_t WaitingPerConnection = LargestMessage + LargestMap + 4096;
    // The most one connection holds: the above and the message the others wait for.
    static constexpr size_t HeldPerConnection = 2 * WaitingPerConnection;
    // What a server's connections may hold between them; past it each connection takes new
    // messages only while it holds less than its share (this divided among the server's slots),
    // so a server holds at most twice this.
    static constexpr size_t WaitingPerServer = size_t(64) << 20;
    // What may wait to be sent to one connection (or to be acknowledged by it): past it a Send
    // to the connection is refused, and a Broadcast gives the connection up.
    static constexpr size_t SendingPerConnection = size_t(4) << 20;

    // Initialises ENet the first time a driver is made in the process; ENet is never shut down.
    ENetNetworkDriver();

    Client* CreateClient() override;
    Peer* CreatePeer() override;
    Server* CreateServer(int32_t port) override;

    // Gives ENet the bounds above that it keeps itself; an ENetGuard keeps the others.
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
