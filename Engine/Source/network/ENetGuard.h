#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Tandrevel
{

class Message;

// Stands between one ENet host and the datagrams it receives, and keeps the host's bounds: it
// reads each datagram before ENet does and takes out the commands that would make a connection,
// or a server, hold more than its bounds for messages not yet returned; on a server it keeps
// connections still being set up from keeping out those that complete their handshake, and a
// client answers no connection request at all. It also bounds what waits to be sent to each
// connection, and services the host so that dropped packets never stall it.
class ENetGuard
{
public:
    // A server's slots that connections still being set up may hold between them; the oldest is
    // given up when a request needs its place.
    static constexpr size_t HalfOpenShare = 512;
    // A connection still being set up after this many milliseconds is given up when a request
    // comes.
    static constexpr enet_uint32 HandshakeTime = 5000;
    // While messages wait, the transport is read and written when it was last this many
    // milliseconds ago or more.
    static constexpr enet_uint32 ServiceInterval = 1;
    // What ENet allocates for each message it holds, besides its bytes and its map of pieces.
    static constexpr size_t RecordSize = sizeof(ENetIncomingCommand) + sizeof(ENetPacket);

    ENetGuard(ENetHost* host, bool listening);

    // The next message of the host, or null when none waits after timeout milliseconds. The
    // transport is read and written on every call (at most once a ServiceInterval while messages
    // wait), and events that take gives no message for are passed over; once the time is up only
    // what had already arrived is looked at.
    Message* Next(int32_t timeout, const std::function<Message*(const ENetEvent&)>& take);

    // Whether a message of this many bytes may be queued for the connection: false past
    // ENetNetworkDriver::SendingPerConnection.
    bool MayQueue(::ENetPeer* connection, size_t bytes);

    // What ENet holds for a connection's messages not yet returned, counted as the bounds count
    // it: each message's record, bytes and map of pieces.
    static size_t Held(const ::ENetPeer* connection);
    // What waits to be sent to a connection or to be acknowledged by it: each command's record
    // and the bytes it carries.
    static size_t Queued(const ::ENetPeer* connection);

private:
    // A message whose first piece this datagram brought, so that its later pieces cost nothing.
    struct Started
    {
        enet_uint8 channel;
        enet_uint8 kind;
        enet_uint16 start;
        enet_uint16 reliable;
    };
    // A connection being set up: its request and when it came.
    struct Handshake
    {
        enet_uint32 connectid = 0;
        enet_uint32 since = 0;
    };

    static int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent* event);
    // False when the datagram is to be dropped whole; else it may have been rewritten without
    // the commands that are refused.
    bool Read();
    // Whether a command of a connected peer is kept: every command but a message that does not
    // fit the bounds.
    bool Admit(::ENetPeer* connection, const ENetProtocol& command, size_t carried);
    bool Fits(size_t slot, size_t cost, bool awaited);
    // A connection request from the datagram's sender: makes room for it, or tells the sender
    // it is refused.
    void Request(const ENetProtocolConnect& connect);
    void Refuse(enet_uint16 peerid);
    void Recount(size_t slot);
    // Takes note of an event before the owner sees it.
    void Taken(const ENetEvent& event);

    ENetHost* host;
    bool listening;
    // What each slot's connection holds, never less than ENet holds for it (what was taken in,
    // less the messages returned since it was last counted), and their sum.
    std::vector<size_t> held;
    size_t total = 0;
    // Whether every slot has been counted afresh in this call of Next.
    bool recounted = false;
    // Per slot: an upper bound of what waits to be sent, made exact when it would refuse.
    std::vector<size_t> queued;
    std::vector<Handshake> handshakes;
    std::vector<Started> started;
};

} // namespace Tandrevel
