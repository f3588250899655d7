#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace Tandrevel
{

class Message;

// Stands between one ENet host and the datagrams it receives, and keeps the host's bounds: it
// reads each datagram before ENet does and takes out the commands that would make a connection,
// or a server, hold more than its bounds for messages not yet returned; on a server it answers
// connection requests itself and keeps nothing for one until its sender acknowledges the answer
// (so that no flood of requests can keep out a handshake that completes), and a client answers no
// connection request at all. It also bounds what waits to be sent to each connection, and
// services the host so that dropped packets never stall it.
class ENetGuard
{
public:
    // A server's answers to requests are acknowledged in time within one to two of these periods
    // (milliseconds): the acknowledgement of an older answer opens no connection.
    static constexpr enet_uint32 AnswerPeriod = 8192;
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
    // What a server's answer to a request carries for the requester to echo: its acknowledgement
    // gives back the command's number and the datagram's sent time, and takes the session.
    struct Answer
    {
        enet_uint16 sequence;
        enet_uint16 sent;
        enet_uint8 session;
    };

    static int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent* event);
    // False when the datagram is to be dropped whole; else it may have been rewritten without
    // the commands that are refused. A connection the datagram opens is told in the event, when
    // there is one.
    bool Read(ENetEvent* event);
    // Whether a command of a connected peer is kept: every command but a message that does not
    // fit the bounds.
    bool Admit(::ENetPeer* connection, const ENetProtocol& command, size_t carried);
    bool Fits(size_t slot, size_t cost, bool awaited);
    // A connection request from the datagram's sender: answered as ENet would, with what the
    // acknowledgement must echo, or refused; nothing is kept.
    void Request(const ENetProtocolConnect& connect);
    // The server's connection that a datagram from the sender, naming the connection and session
    // as the server's answer did, belongs to; one that the datagram's acknowledgement of the answer
    // opens; or null, the sender told of no connection when it believes it has one.
    ::ENetPeer* Route(uint64_t key, enet_uint16 peerid, enet_uint8 session, size_t at, ENetEvent* event);
    ::ENetPeer* Open(size_t slot, uint64_t key, enet_uint16 peerid, enet_uint8 session, size_t channels,
                     ENetEvent* event);
    // The connection of a sender's key, or null.
    ::ENetPeer* Linked(uint64_t key);
    // The first free slot when the sender's address may have another connection, else none.
    size_t Room() const;
    // What the answer to the sender's request for this many channels carries, in a period.
    Answer Cookie(uint64_t key, size_t channels, enet_uint32 period) const;
    // The channels of the request whose answer this acknowledges, or 0 for none answered lately.
    size_t Answered(uint64_t key, const ENetProtocolAcknowledge& acknowledge) const;
    // The disconnection a host sends at once, to the requester's connection as it named it.
    void Refuse(enet_uint16 peerid, enet_uint8 session);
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
    std::vector<Started> started;
    // The server's connections by their senders' keys (address, port and the connection as the
    // sender names it), and each slot's key.
    std::unordered_map<uint64_t, size_t> linked;
    std::vector<uint64_t> keys;
    // The key of the answers' keyed hash, chosen when the guard is made.
    uint64_t secret[2] = {};
};

} // namespace Tandrevel
