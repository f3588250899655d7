#pragma once

#include "network/ENetHeap.h"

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
// (so that no flood of requests can keep out a handshake that completes), gives up connections
// whose messages stop coming, and a client answers no connection request at all.
// It also bounds what waits to be sent to each connection, and services the host so that dropped
// packets never stall it. What ENet holds for each connection is counted by ENetHeap as ENet
// allocates and frees it, and every command costs the guard a bounded amount of work, whatever
// the connections hold.
class ENetGuard
{
public:
    // A server's answers to requests are acknowledged in time within one to two of these periods
    // (milliseconds): the acknowledgement of an older answer opens no connection.
    static constexpr enet_uint32 AnswerPeriod = 8192;
    // A server answers a datagram from a sender without a connection (a request, or one that
    // believes it is connected) with at most this many times its bytes.
    static constexpr size_t AnswerGrowth = 3;
    // While messages wait, the transport is read and written when it was last this many
    // milliseconds ago or more.
    static constexpr enet_uint32 ServiceInterval = 1;
    // The messages one connection may have ENet hold that it cannot hand over yet (their pieces
    // have not all come, or an earlier message has not): a message past them is not taken (its
    // sender sends it again). This also bounds ENet's own walk of a channel's messages.
    static constexpr size_t WaitingMessages = 1024;
    // A server gives up a connection holding messages that have not come whole (or whose earlier
    // messages have not) when it has brought no new piece of them for this many milliseconds: a
    // slow sender that keeps sending is never given up.
    static constexpr enet_uint32 UnfinishedTime = 10000;
    // A connection holding such messages that has brought no new piece of them for this many
    // milliseconds has stalled: when the message that a connection's others wait for does not fit
    // in what the server's connections may hold between them, stalled connections holding more
    // than their share of it (divided among the connections standing) are given up, the one
    // holding the most first, until it fits, and none when giving them all up would not make it fit.
    static constexpr enet_uint32 StaleTime = 2000;
    // How often, at most, a server looks for connections to give up for the time their messages
    // take.
    static constexpr enet_uint32 SweepInterval = 100;

    ENetGuard(ENetHost* host, bool listening);

    // The next message of the host, or null when none waits after timeout milliseconds. The
    // transport is read and written on every call (at most once a ServiceInterval while messages
    // wait), and events that take gives no message for are passed over; once the time is up only
    // what had already arrived is looked at.
    Message* Next(int32_t timeout, const std::function<Message*(const ENetEvent&)>& take);

    // Whether a message of this many bytes may be queued for the connection: false past
    // ENetNetworkDriver::SendingPerConnection.
    bool MayQueue(::ENetPeer* connection, size_t bytes);

    // What ENet holds for a connection's messages not yet returned (and the acknowledgements it
    // owes for them until it next sends), as the heap counts it; and for all of the host's
    // connections.
    size_t Held(const ::ENetPeer* connection) const;
    size_t HeldByAll() const { return total; }
    // What waits to be sent to a connection or to be acknowledged by it, at most as the heap
    // counts it: each command's record and the bytes it carries with its packet's record.
    static size_t Queued(const ::ENetPeer* connection);
    // The records (ENet's messages, the guard's notes of them, connection slots) the guard has
    // looked at to decide on commands: a bounded number for each.
    size_t Looked() const { return looked; }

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
    // A message ENet holds for a connection and cannot hand over yet: its numbers.
    struct Unfinished
    {
        enet_uint16 reliable;
        enet_uint16 unreliable;
        enet_uint8 channel;
        enet_uint8 kind;
    };
    // A connection's unfinished messages, oldest first: a ring of WaitingMessages notes, made
    // when the connection first needs one; and when it last brought a new piece of them, a new one,
    // or the one they wait for.
    struct Notes
    {
        std::vector<Unfinished> ring;
        size_t first = 0;
        size_t count = 0;
        enet_uint32 progress = 0;
    };
    // A command of the datagram being read that brings its connection's unfinished messages on (a
    // new piece of one, a new one, or the one they wait for) if ENet takes it: its message and, for
    // a piece, the piece's number.
    struct Brought
    {
        Unfinished message;
        enet_uint32 piece;
    };
    // The last reliable message that the datagram being read delivers whole in order, and its
    // channel: the messages after it on that channel in the datagram are delivered in turn, as
    // ENet reads them.
    struct Delivered
    {
        enet_uint8 channel;
        enet_uint16 reliable;
    };

    static int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent* event);
    // enet_host_service, after which what ENet took of the datagrams it read is settled.
    int Service(ENetEvent* event, enet_uint32 timeout);
    // False when the datagram is to be dropped whole; else it may have been rewritten without
    // the commands that are refused. A connection the datagram opens is told in the event, when
    // there is one.
    bool Read(ENetEvent* event);
    // Whether a command of a connected peer is kept: every command but a message that does not
    // fit the bounds. What ENet will allocate for a kept one (ack: the acknowledgement it owes for
    // it) is added to pending.
    bool Admit(::ENetPeer* connection, const ENetProtocol& command, size_t carried, size_t ack);
    // Whether a message that costs this much fits the bounds (awaited: the one the connection's
    // others wait for; waits: one ENet will hold undelivered); if so its cost is added to pending.
    bool Fits(size_t slot, size_t cost, bool awaited, bool waits);
    // The message ENet holds that a command belongs to (an unreliable one by both its numbers),
    // looked for where it keeps the message it hands over next and the latest ones; or null.
    const ENetIncomingCommand* Holds(const ENetList& list, enet_uint8 kind, enet_uint16 reliable,
                                     enet_uint16 unreliable);
    // Whether the slot's connection holds messages it cannot hand over yet and has brought no new
    // piece of them for this many milliseconds.
    bool Stalled(size_t slot, enet_uint32 time);
    // Keeps a command of the datagram being read that brings progress if ENet takes it.
    void Bring(const Unfinished& message, enet_uint32 piece);
    // Once ENet has read the last datagram: its connection has made progress when ENet took any of
    // what it brought. ENet stops reading a datagram at a command it refuses, and passes over some
    // that it reads, so what the datagram brought counts only as ENet's own state shows it taken.
    void Settle();
    // Whether ENet's state shows that it took what a command brought: a piece's bit in its map of
    // the message, a message it holds, or, for a reliable one, the channel's delivery past it.
    bool Took(const ::ENetPeer& connection, const Brought& brought);
    // Notes a message ENet will hold before handing it over.
    void Note(size_t slot, const Unfinished& message);
    // Whether ENet may still hold the noted message for the connection, undelivered.
    static bool Undelivered(const ::ENetPeer& connection, const Unfinished& message);
    // The oldest noted message of the slot still undelivered (dropping those before it), or null.
    const Unfinished* Oldest(size_t slot);
    // Gives up the connections stalled for UnfinishedTime; once a SweepInterval.
    void Sweep();
    // Gives up connections other than the slot's, stalled for StaleTime and holding more than their
    // share, the one holding the most first, until cost more fits in what the server's connections
    // may hold; none when that would not make it fit. At most once a datagram.
    void MakeRoom(size_t slot, size_t cost);
    // Ends a connection at once: its messages are freed, it is told, and its owner hears it.
    void GiveUp(size_t slot);
    // A connection request from the datagram's sender: answered as ENet would, with what the
    // acknowledgement must echo, or refused; nothing is kept.
    void Request(const ENetProtocolConnect& connect);
    // The server's connection that a datagram from the sender, naming the connection and session
    // as the server's answer did, belongs to; one that the datagram's acknowledgement of the answer
    // opens; or null, the sender told of no connection when it believes it has one.
    ::ENetPeer* Route(uint64_t key, enet_uint16 peerid, enet_uint8 session, size_t at, ENetEvent* event);
    // Sets up a connection in a free slot as ENet sets up one it accepts, its account, notes and
    // queue starting empty.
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
    // Sends the datagram's sender, which has no connection, an answer of these buffers, when it is
    // at most AnswerGrowth times the datagram: no one can make the server send a third party more
    // than they send it in that party's name.
    void SendAnswer(const ENetBuffer* buffers, size_t count);

    ENetHost* host;
    bool listening;
    // What ENet holds for each slot's connection, and their sum (ENetHeap keeps them).
    std::vector<ENetHeap::Account> held;
    size_t total = 0;
    // What ENet will allocate for the commands kept so far of the datagram being read.
    size_t pending = 0;
    // Whether room has been made for a message in this call of Next.
    bool maderoom = false;
    enet_uint32 lastsweep = 0;
    size_t looked = 0;
    // Per slot: an upper bound of what waits to be sent, made exact when it would refuse.
    std::vector<size_t> queued;
    std::vector<Started> started;
    Delivered delivered{};
    // What the last datagram read brought, its connection's slot and the time it came.
    std::vector<Brought> brought;
    size_t broughtslot = 0;
    enet_uint32 broughttime = 0;
    std::vector<Notes> unfinished;
    // The server's connections by their senders' keys (address, port and the connection as the
    // sender names it), and each slot's key.
    std::unordered_map<uint64_t, size_t> linked;
    std::vector<uint64_t> keys;
    // The key of the answers' keyed hash, chosen when the guard is made.
    uint64_t secret[2] = {};
};

} // namespace Tandrevel
