#include "network/ENetGuard.h"

#include "network/ENetNetworkDriver.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace Tandrevel
{

// In a namespace of their own: the engine compiles in batches, where short file-local names
// could meet.
namespace NetGuard
{

// The guard of the host being serviced on this thread: ENet's callback knows only the host.
thread_local ENetGuard* reading = nullptr;

// While a guard services its host; ENet's allocations are charged to no connection outside the
// datagrams the guard reads.
class Reading
{
public:
    explicit Reading(ENetGuard* guard) : previous(reading)
    {
        reading = guard;
        ENetHeap::Close();
    }
    ~Reading()
    {
        reading = previous;
        ENetHeap::Close();
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

private:
    ENetGuard* previous;
};

// The commands of one datagram that may ask for an acknowledgement: ENet's own datagrams carry
// at most 32 commands, and each acknowledgement ENet owes takes a record until it next sends.
constexpr size_t AcknowledgedPerDatagram = 128;
// How many of the latest messages of a channel a command's message is looked for among.
constexpr size_t LatestLooked = 4;
// The messages begun in one datagram that its later pieces are matched against.
constexpr size_t StartedLooked = 4;
// The piece number of a command that brings a whole message.
constexpr enet_uint32 WholeMessage = ~enet_uint32(0);

size_t MapBytes(enet_uint32 pieces)
{
    return (static_cast<size_t>(pieces) + 31) / 32 * 4;
}

// What ENet allocates for a message it holds: its record, its packet's record, its bytes and,
// for one that comes in pieces, its map of them.
size_t MessageCost(size_t bytes, enet_uint32 pieces)
{
    return ENetHeap::Cost(sizeof(ENetIncomingCommand)) + ENetHeap::Cost(sizeof(ENetPacket)) +
           (bytes > 0 ? ENetHeap::Cost(bytes) : 0) + (pieces > 0 ? ENetHeap::Cost(MapBytes(pieces)) : 0);
}

// What each piece of a packet waiting to be sent is counted with besides its bytes: its command's
// record, and the packet's record and the rounding of the packet's bytes (with each piece, so that
// the count holds whichever pieces remain).
constexpr size_t PieceCost =
    ENetHeap::Cost(sizeof(ENetOutgoingCommand)) + ENetHeap::Cost(sizeof(ENetPacket)) + ENetHeap::Rounding;

size_t QueuedIn(const ENetList& list)
{
    size_t queued = 0;
    for (auto at = enet_list_begin(&list); at != enet_list_end(&list); at = enet_list_next(at))
        queued += PieceCost + reinterpret_cast<const ENetOutgoingCommand*>(at)->fragmentLength;
    return queued;
}

// What a message of this many bytes adds to its connection's queue at most, as QueuedIn counts
// it: pieces are at least as long as the smallest datagram allows.
size_t QueuedFor(size_t bytes)
{
    constexpr size_t SmallestPiece =
        ENET_PROTOCOL_MINIMUM_MTU - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment);
    return bytes + (bytes / SmallestPiece + 1) * PieceCost;
}

// Whether ENet reads a reliable command of this sequence number now, rather than dropping it as
// one delivered already or one too far ahead (ENet's own window test).
bool Readable(enet_uint16 sequence, const ENetChannel& channel)
{
    const enet_uint16 incoming = channel.incomingReliableSequenceNumber;
    if (sequence == incoming)
        return false;
    enet_uint16 window = sequence / ENET_PEER_RELIABLE_WINDOW_SIZE;
    const enet_uint16 current = incoming / ENET_PEER_RELIABLE_WINDOW_SIZE;
    if (sequence < incoming)
        window += ENET_PEER_RELIABLE_WINDOWS;
    return window >= current && window < current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1;
}

// Whether ENet fills a piece of the message it holds with this command: one within the message as
// ENet checks it, that it has not had.
bool NewPiece(const ENetIncomingCommand& message, const ENetProtocolSendFragment& piece, size_t carried)
{
    const enet_uint32 number = ENET_NET_TO_HOST_32(piece.fragmentNumber);
    const enet_uint32 offset = ENET_NET_TO_HOST_32(piece.fragmentOffset);
    const enet_uint32 length = ENET_NET_TO_HOST_32(piece.totalLength);
    return message.fragments && message.packet &&
           ENET_NET_TO_HOST_32(piece.fragmentCount) == message.fragmentCount &&
           number < message.fragmentCount && length == message.packet->dataLength && offset < length &&
           carried > 0 && carried <= length - offset &&
           !(message.fragments[number / 32] & (1u << number % 32));
}

bool Standing(const ::ENetPeer& connection)
{
    return connection.state == ENET_PEER_STATE_CONNECTED ||
           connection.state == ENET_PEER_STATE_DISCONNECT_LATER;
}

// No sender's key: a key's connection id is below ENet's id of no connection.
constexpr uint64_t NoKey = ~uint64_t(0);

// A server's connection as its sender knows it: the sender's address and port and the connection's
// id in the sender's own host.
uint64_t KeyOf(const ENetAddress& from, enet_uint16 peerid)
{
    return uint64_t(from.host) << 32 | uint64_t(from.port) << 16 | peerid;
}

// ENet's window of reliable data in flight for a bandwidth limit (0: none).
enet_uint32 WindowFor(enet_uint32 bandwidth)
{
    if (bandwidth == 0)
        return ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    return std::clamp<enet_uint32>(bandwidth / ENET_PEER_WINDOW_SIZE_SCALE *
                                       ENET_PROTOCOL_MINIMUM_WINDOW_SIZE,
                                   ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
}

uint64_t Rotate(uint64_t x, int bits)
{
    return x << bits | x >> (64 - bits);
}

// SipHash-2-4 of two words under a 128-bit key: a keyed hash that no one without the key can
// forge.
uint64_t SipHash(const uint64_t key[2], uint64_t first, uint64_t second)
{
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
    uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
    uint64_t v3 = 0x7465646279746573ULL ^ key[1];
    const auto rounds = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            v0 += v1;
            v1 = Rotate(v1, 13) ^ v0;
            v0 = Rotate(v0, 32);
            v2 += v3;
            v3 = Rotate(v3, 16) ^ v2;
            v0 += v3;
            v3 = Rotate(v3, 21) ^ v0;
            v2 += v1;
            v1 = Rotate(v1, 17) ^ v2;
            v2 = Rotate(v2, 32);
        }
    };
    // The two words, then the last block, which holds only the length: 16 bytes.
    for (const uint64_t word : {first, second, uint64_t(16) << 56})
    {
        v3 ^= word;
        rounds(2);
        v0 ^= word;
    }
    v2 ^= 0xff;
    rounds(4);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace NetGuard

ENetGuard::ENetGuard(ENetHost* host, bool listening)
    : host(host), listening(listening), held(host->peerCount), queued(host->peerCount, 0),
      unfinished(host->peerCount), keys(host->peerCount, NetGuard::NoKey)
{
    for (ENetHeap::Account& account : held)
        account.total = &total;
    host->intercept = Intercept;
    if (listening)
    {
        std::random_device entropy;
        for (uint64_t& word : secret)
            word = uint64_t(entropy()) << 32 | entropy();
    }
}

Message* ENetGuard::Next(int32_t timeout, const std::function<Message*(const ENetEvent&)>& take)
{
    const NetGuard::Reading scope(this);
    // The time of the last service is time enough, and costs no look at the clock.
    if (listening && host->serviceTime - lastsweep >= SweepInterval)
        Sweep();
    // ENet neither reads nor sends while an event waits: the transport is serviced first, when
    // it was last a millisecond ago or more (servicing it for each of a burst of messages would
    // send an acknowledgement for each and walk every connection each time).
    if (!enet_list_empty(&host->dispatchQueue) && enet_time_get() - host->serviceTime >= ServiceInterval)
        Service(nullptr, 0);
    const enet_uint32 wait = ENetNetworkDriver::ServiceTimeout(timeout);
    const enet_uint32 start = wait > 0 ? enet_time_get() : 0;
    ENetEvent event;
    for (enet_uint32 elapsed = 0; elapsed <= wait;)
    {
        const int serviced = Service(&event, wait - elapsed);
        // ENet ends its pass with a failure at a datagram too long for it, having read the ones
        // before: what they brought is looked at below.
        if (serviced < 0)
            break;
        if (serviced == 0)
            return nullptr;
        if (Message* message = take(event))
            return message;
        if (wait == 0)
            break;
        elapsed = enet_time_get() - start;
    }
    // Past the time, only the events that have already come are looked at.
    while (enet_host_check_events(host, &event) > 0)
    {
        if (Message* message = take(event))
            return message;
    }
    return nullptr;
}

bool ENetGuard::MayQueue(::ENetPeer* connection, size_t bytes)
{
    const auto slot = static_cast<size_t>(connection - host->peers);
    const size_t adds = NetGuard::QueuedFor(bytes);
    if (queued[slot] + adds > ENetNetworkDriver::SendingPerConnection)
    {
        queued[slot] = Queued(connection);
        if (queued[slot] + adds > ENetNetworkDriver::SendingPerConnection)
            return false;
    }
    queued[slot] += adds;
    return true;
}

size_t ENetGuard::Held(const ::ENetPeer* connection) const
{
    return held[static_cast<size_t>(connection - host->peers)].bytes;
}

size_t ENetGuard::Queued(const ::ENetPeer* connection)
{
    return NetGuard::QueuedIn(connection->outgoingCommands) +
           NetGuard::QueuedIn(connection->sentReliableCommands) +
           NetGuard::QueuedIn(connection->sentUnreliableCommands);
}

int ENetGuard::Service(ENetEvent* event, enet_uint32 timeout)
{
    const int serviced = enet_host_service(host, event, timeout);
    ENetHeap::Close();
    Settle();
    return serviced;
}

int ENET_CALLBACK ENetGuard::Intercept(ENetHost* host, ENetEvent* event)
{
    // A datagram read outside a guarded service would escape the bounds: it is dropped.
    if (!NetGuard::reading || NetGuard::reading->host != host)
        return 1;
    return NetGuard::reading->Read(event) ? 0 : 1;
}

bool ENetGuard::Read(ENetEvent* event)
{
    // What ENet allocated for the datagram before is charged, and what it took of it settled;
    // what it allocates before this one is read, sending, is no connection's.
    ENetHeap::Close();
    Settle();
    enet_uint8* data = host->receivedData;
    const size_t length = host->receivedDataLength;
    if (length < 2)
        return true;
    const auto word = static_cast<enet_uint16>(data[0] << 8 | data[1]);
    const enet_uint16 flags = word & ENET_PROTOCOL_HEADER_FLAG_MASK;
    // ENet drops compressed datagrams itself (it has no decompressor here).
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)
        return true;
    const enet_uint16 peerid = word & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    const auto session = static_cast<enet_uint8>((word & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                                 ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    size_t at = flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? sizeof(ENetProtocolHeader) : 2;
    // A datagram too short for its own header is left to ENet, which drops it.
    if (at > length)
        return true;
    const uint64_t key = NetGuard::KeyOf(host->receivedAddress, peerid);
    ::ENetPeer* connection = nullptr;
    if (peerid == ENET_PROTOCOL_MAXIMUM_PEER_ID)
    {
        // Only a connection request comes from no connection. A server answers it itself, and
        // ENet, which would keep a slot for it, never sees it; a client answers none: it talks
        // only to the server it asked.
        if (listening && at + sizeof(ENetProtocolConnect) <= length &&
            (data[at] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT)
        {
            ENetProtocolConnect connect;
            std::memcpy(&connect, data + at, sizeof(connect));
            Request(connect);
        }
        return false;
    }
    if (listening)
    {
        connection = Route(key, peerid, session, at, event);
        if (!connection)
            return false;
    }
    else
    {
        // The datagrams ENet would not read for a connection are left to it to drop.
        if (peerid >= host->peerCount)
            return true;
        connection = &host->peers[peerid];
        if (connection->state == ENET_PEER_STATE_DISCONNECTED ||
            connection->state == ENET_PEER_STATE_ZOMBIE ||
            ((host->receivedAddress.host != connection->address.host ||
              host->receivedAddress.port != connection->address.port) &&
             connection->address.host != ENET_HOST_BROADCAST) ||
            (connection->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID &&
             session != connection->incomingSessionID))
            return true;
        // While a connection waits for its answer ENet reads a datagram of any session for it, so
        // one of the slot's last connection (whose session the slot keeps), such as its server's
        // disconnection sent again, would end the new one: it is dropped. A server answers a new
        // connection with a session other than the one its request names as its last.
        if (connection->state == ENET_PEER_STATE_CONNECTING && session == connection->incomingSessionID)
            return false;
        // A client's connection is set up in datagrams read here before it stands: none of an
        // earlier connection's notes of the slot are its (a server's connections start clean when
        // they are opened).
        if (!NetGuard::Standing(*connection))
            unfinished[peerid].count = 0;
    }

    started.clear();
    broughtslot = static_cast<size_t>(connection - host->peers);
    broughttime = host->serviceTime;
    // None yet: no channel of messages has ENet's own channel's number.
    delivered = {0xFF, 0};
    pending = 0;
    maderoom = false;
    size_t asked = 0;
    size_t kept = at;
    // The commands are walked as ENet walks them, which stops at the first malformed one.
    while (at + sizeof(ENetProtocolCommandHeader) <= length)
    {
        const enet_uint8 number = data[at] & ENET_PROTOCOL_COMMAND_MASK;
        // ENet's table of sizes ends at its last command.
        if (number >= ENET_PROTOCOL_COMMAND_COUNT)
            break;
        const size_t size = enet_protocol_command_size(number);
        if (size == 0 || at + size > length)
            break;
        ENetProtocol command;
        std::memcpy(&command, data + at, size);
        size_t carried = 0;
        switch (number)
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
            // ENet keeps a map of a message's pieces, a bit per piece its first piece announces,
            // and its own sender never announces more pieces than bytes: a datagram that does is
            // forged, and dropped whole.
            if (ENET_NET_TO_HOST_32(command.sendFragment.fragmentCount) >
                ENET_NET_TO_HOST_32(command.sendFragment.totalLength))
                return false;
            carried = ENET_NET_TO_HOST_16(command.sendFragment.dataLength);
            break;
        default:
            break;
        }
        if (at + size + carried > length)
            break;
        bool keep = true;
        // An acknowledgement of the server's answer to a request (the one that opened the
        // connection, or one of an answer sent again) is not ENet's: its sent time is no time.
        if (listening && number == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE && command.header.channelID == 0xFF)
        {
            keep = Answered(key, command.acknowledge) == 0;
        }
        else
        {
            // Each command that asks for an acknowledgement has ENet keep one until it sends.
            const bool asks = command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
            const size_t ack = asks ? ENetHeap::Cost(sizeof(ENetAcknowledgement)) : 0;
            if (asks && ++asked > NetGuard::AcknowledgedPerDatagram)
                keep = false;
            else if (number >= ENET_PROTOCOL_COMMAND_SEND_RELIABLE &&
                     number != ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT &&
                     number != ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE)
                keep = Admit(connection, command, carried, ack);
            else
                pending += ack;
        }
        // A refused command is cut out: ENet acknowledges none of it, so its sender sends it again.
        if (keep)
        {
            if (kept < at)
                std::memmove(data + kept, data + at, size + carried);
            kept += size + carried;
        }
        at += size + carried;
    }
    // What ENet will not read is left as it came.
    if (kept < at)
        std::memmove(data + kept, data + at, length - at);
    host->receivedDataLength = kept + (length - at);
    // What ENet allocates reading the datagram is the connection's, up to what was foreseen.
    ENetHeap::Open(&held[static_cast<size_t>(connection - host->peers)], pending);
    return true;
}

bool ENetGuard::Admit(::ENetPeer* connection, const ENetProtocol& command, size_t carried, size_t ack)
{
    const enet_uint8 kind = command.header.command & ENET_PROTOCOL_COMMAND_MASK;
    // A command that ENet drops, refuses, or reads into a message it holds costs its
    // acknowledgement only.
    const auto free = [&]
    {
        pending += ack;
        return true;
    };
    // A connection sends no message before it stands, but in the datagram that completes a
    // client's ENet would take them past every bound, as it comes to stand after the guard read
    // it. (A server's connection stands before the guard reads on, when the acknowledgement that
    // opens it has an event to tell; without one it waits to be told, and ENet refuses its
    // messages until then.) ENet itself refuses messages on channels it lacks.
    if (!NetGuard::Standing(*connection))
        return false;
    if (command.header.channelID >= connection->channelCount)
        return free();
    const enet_uint8 channelid = command.header.channelID;
    const ENetChannel& channel = connection->channels[channelid];
    const enet_uint16 sequence = ENET_NET_TO_HOST_16(command.header.reliableSequenceNumber);
    const auto slot = static_cast<size_t>(connection - host->peers);
    // Of the channel's reliable messages, the last delivered when ENet reads this command: one
    // before it in the datagram, or ENet's own.
    const enet_uint16 last =
        delivered.channel == channelid ? delivered.reliable : channel.incomingReliableSequenceNumber;
    const enet_uint16 awaitednumber = static_cast<enet_uint16>(last + 1);
    size_t cost = ack + NetGuard::MessageCost(carried, 0);
    bool awaited = false;
    // Whether ENet will hold the message undelivered: it waits for an earlier one, or for its
    // other pieces.
    bool waits = false;
    Unfinished note{sequence, 0, channelid, kind};
    switch (kind)
    {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        // A reliable message sent again while ENet holds it costs nothing more, and ENet
        // acknowledges it again.
        if (!NetGuard::Readable(sequence, channel) ||
            Holds(channel.incomingReliableCommands, kind, sequence, 0))
            return free();
        awaited = sequence == awaitednumber;
        waits = !awaited;
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        // Delivered at once when the reliable messages before it have been, held while they are
        // not, dropped when they were long ago or it is not newer than the last delivered; one
        // sent again while ENet holds it costs nothing more.
        note.unreliable = ENET_NET_TO_HOST_16(command.sendUnreliable.unreliableSequenceNumber);
        if (sequence == channel.incomingReliableSequenceNumber)
        {
            if (note.unreliable <= channel.incomingUnreliableSequenceNumber)
                return free();
        }
        else if (!NetGuard::Readable(sequence, channel) ||
                 Holds(channel.incomingUnreliableCommands, kind, sequence, note.unreliable))
            return free();
        else
            waits = true;
        break;
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
    {
        const enet_uint16 first = ENET_NET_TO_HOST_16(command.sendFragment.startSequenceNumber);
        const enet_uint32 pieces = ENET_NET_TO_HOST_32(command.sendFragment.fragmentCount);
        const enet_uint32 length = ENET_NET_TO_HOST_32(command.sendFragment.totalLength);
        const bool reliable = kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT;
        const enet_uint32 number = ENET_NET_TO_HOST_32(command.sendFragment.fragmentNumber);
        // A piece ENet refuses or drops itself costs nothing.
        if (pieces == 0 || pieces > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT ||
            length > host->maximumPacketSize || number >= pieces ||
            (reliable && !NetGuard::Readable(first, channel)))
            return free();
        // Later pieces of a message already held fill what its first one reserved; a piece ENet
        // had not brings the connection's messages on.
        const ENetList& list =
            reliable ? channel.incomingReliableCommands : channel.incomingUnreliableCommands;
        const enet_uint16 reliablenumber = reliable ? first : sequence;
        note.reliable = reliablenumber;
        note.unreliable = first;
        if (const ENetIncomingCommand* message = Holds(list, kind, reliablenumber, first))
        {
            if (NetGuard::NewPiece(*message, command.sendFragment, carried))
                Bring(note, number);
            return free();
        }
        // ENet tells unreliable messages apart by their reliable number too, so a piece is the
        // same message's only when both numbers match.
        const auto begun = [&](const Started& s)
        {
            ++looked;
            return s.channel == channelid && s.kind == kind && s.start == first &&
                   s.reliable == reliablenumber;
        };
        if (std::any_of(started.begin(), started.end(), begun))
            return free();
        cost = ack + NetGuard::MessageCost(length, pieces);
        awaited = reliable && first == awaitednumber;
        waits = !(awaited && pieces == 1);
        if (!Fits(slot, cost, awaited, waits))
            return false;
        if (waits)
            Note(slot, note);
        Bring(note, number);
        if (started.size() == NetGuard::StartedLooked)
            started.erase(started.begin());
        started.push_back({channelid, kind, first, reliablenumber});
        return true;
    }
    default:
        break;
    }
    if (!Fits(slot, cost, awaited, waits))
        return false;
    if (waits)
        Note(slot, note);
    if (waits || awaited)
        Bring(note, NetGuard::WholeMessage);
    if (awaited && kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE)
        delivered = {channelid, sequence};
    return true;
}

bool ENetGuard::Fits(size_t slot, size_t cost, bool awaited, bool waits)
{
    // A connection holds only so many messages it cannot hand over yet (Oldest drops the notes of
    // those delivered since).
    if (waits && unfinished[slot].count == WaitingMessages)
    {
        Oldest(slot);
        if (unfinished[slot].count == WaitingMessages)
            return false;
    }
    // The message the others wait for is taken beyond the connection's bound: refusing it would
    // leave every message held waiting for ever.
    const size_t bound =
        awaited ? ENetNetworkDriver::HeldPerConnection : ENetNetworkDriver::WaitingPerConnection;
    const size_t holds = held[slot].bytes + pending + cost;
    if (holds > bound)
        return false;
    // Past the server's total, each connection still has its share, and the message a
    // connection's others wait for has room made for it from connections whose messages have
    // stalled.
    constexpr size_t Total = ENetNetworkDriver::WaitingPerServer;
    if (listening && total + pending + cost > Total && holds > Total / host->peerCount)
    {
        if (awaited)
            MakeRoom(slot, cost);
        if (total + pending + cost > Total)
            return false;
    }
    pending += cost;
    return true;
}

const ENetIncomingCommand* ENetGuard::Holds(const ENetList& list, enet_uint8 kind, enet_uint16 reliable,
                                            enet_uint16 unreliable)
{
    const auto matches = [&](const ENetListNode* at)
    {
        ++looked;
        const auto* command = reinterpret_cast<const ENetIncomingCommand*>(at);
        return (command->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == kind &&
                       command->reliableSequenceNumber == reliable &&
                       ((kind != ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE &&
                         kind != ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) ||
                        command->unreliableSequenceNumber == unreliable)
                   ? command
                   : nullptr;
    };
    // The first message is the one ENet hands over next, the last ones those that came latest:
    // a message deeper in the list is counted as new, and refused while that does not fit, until
    // it is next or among the latest.
    if (enet_list_empty(&list))
        return nullptr;
    if (const ENetIncomingCommand* next = matches(enet_list_begin(&list)))
        return next;
    size_t looking = 0;
    for (auto at = enet_list_previous(enet_list_end(&list));
         at != enet_list_begin(&list) && looking < NetGuard::LatestLooked;
         at = enet_list_previous(at), ++looking)
    {
        if (const ENetIncomingCommand* latest = matches(at))
            return latest;
    }
    return nullptr;
}

void ENetGuard::Bring(const Unfinished& message, enet_uint32 piece)
{
    // Only a server times its connections, and only while they hold unfinished messages (a
    // connection's first one is noted before what brought it); a message ENet has passed already
    // it passes over.
    if (listening && unfinished[broughtslot].count > 0 && Undelivered(host->peers[broughtslot], message))
        brought.push_back({message, piece});
}

void ENetGuard::Settle()
{
    for (const Brought& command : brought)
    {
        if (Took(host->peers[broughtslot], command))
        {
            unfinished[broughtslot].progress = broughttime;
            break;
        }
    }
    brought.clear();
}

bool ENetGuard::Took(const ::ENetPeer& connection, const Brought& command)
{
    const Unfinished& message = command.message;
    if (!NetGuard::Standing(connection) || message.channel >= connection.channelCount)
        return false;
    const ENetChannel& channel = connection.channels[message.channel];
    const bool reliable = message.kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE ||
                          message.kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT;
    // Reliable messages are delivered in order: a channel that has passed the message delivered
    // it, or at least the one that the others waited for.
    if (reliable && !NetGuard::Readable(message.reliable, channel))
        return true;
    const ENetIncomingCommand* held =
        Holds(reliable ? channel.incomingReliableCommands : channel.incomingUnreliableCommands, message.kind,
              message.reliable, message.unreliable);
    if (!held || command.piece == NetGuard::WholeMessage)
        return held != nullptr;
    return held->fragments && command.piece < held->fragmentCount &&
           (held->fragments[command.piece / 32] & (1u << command.piece % 32));
}

void ENetGuard::Note(size_t slot, const Unfinished& message)
{
    Notes& notes = unfinished[slot];
    if (notes.ring.empty())
        notes.ring.resize(WaitingMessages);
    notes.ring[(notes.first + notes.count) % WaitingMessages] = message;
    ++notes.count;
}

bool ENetGuard::Undelivered(const ::ENetPeer& connection, const Unfinished& message)
{
    if (!NetGuard::Standing(connection) || message.channel >= connection.channelCount)
        return false;
    const ENetChannel& channel = connection.channels[message.channel];
    if (NetGuard::Readable(message.reliable, channel))
        return true;
    // An unreliable message in pieces that the reliable ones have reached is held until a later
    // one is delivered.
    return message.kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT &&
           message.reliable == channel.incomingReliableSequenceNumber &&
           message.unreliable > channel.incomingUnreliableSequenceNumber;
}

const ENetGuard::Unfinished* ENetGuard::Oldest(size_t slot)
{
    Notes& notes = unfinished[slot];
    while (notes.count > 0)
    {
        ++looked;
        const Unfinished& note = notes.ring[notes.first];
        if (Undelivered(host->peers[slot], note))
            return &note;
        notes.first = (notes.first + 1) % WaitingMessages;
        --notes.count;
    }
    return nullptr;
}

bool ENetGuard::Stalled(size_t slot, enet_uint32 time)
{
    const Notes& notes = unfinished[slot];
    return notes.count > 0 && host->serviceTime - notes.progress >= time && Oldest(slot);
}

void ENetGuard::Sweep()
{
    lastsweep = host->serviceTime;
    for (size_t slot = 0; slot < host->peerCount; ++slot)
    {
        ++looked;
        if (Stalled(slot, UnfinishedTime))
            GiveUp(slot);
    }
}

void ENetGuard::MakeRoom(size_t slot, size_t cost)
{
    if (maderoom)
        return;
    maderoom = true;
    constexpr size_t Total = ENetNetworkDriver::WaitingPerServer;
    // What each stalled connection holds, and its slot.
    std::vector<std::pair<size_t, size_t>> stalled;
    size_t standing = 0;
    for (size_t other = 0; other < host->peerCount; ++other)
    {
        ++looked;
        standing += NetGuard::Standing(host->peers[other]);
        if (other != slot && Stalled(other, StaleTime))
            stalled.emplace_back(held[other].bytes, other);
    }
    // A connection within its share keeps it; room is made only when it suffices, the connection
    // holding the most given up first.
    const size_t share = Total / std::max<size_t>(standing, 1);
    std::erase_if(stalled, [share](const auto& connection) { return connection.first <= share; });
    size_t freed = 0;
    for (const auto& connection : stalled)
        freed += connection.first;
    if (total + pending + cost > Total + freed)
        return;
    std::sort(stalled.begin(), stalled.end(), std::greater<>());
    for (const auto& connection : stalled)
    {
        if (total + pending + cost <= Total)
            break;
        GiveUp(connection.second);
    }
}

void ENetGuard::GiveUp(size_t slot)
{
    // ENet frees what the connection holds at once, tells the other side, and raises the
    // disconnection when it answers or its time runs out.
    enet_peer_disconnect(&host->peers[slot], 0);
    unfinished[slot].count = 0;
}

void ENetGuard::Request(const ENetProtocolConnect& connect)
{
    size_t channels = ENET_NET_TO_HOST_32(connect.channelCount);
    const enet_uint16 peerid = ENET_NET_TO_HOST_16(connect.outgoingPeerID);
    // ENet ignores a request for fewer than 1 or more than 255 channels; a sender that names its
    // connection with the id of no connection could not be answered.
    if (channels < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT ||
        peerid >= ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return;
    // The answer's session differs from the one the request names as the sender's last
    // connection's, whose late datagrams the sender tells apart by it.
    const enet_uint8 last = connect.incomingSessionID;
    if (Room() == host->peerCount)
    {
        Refuse(peerid, static_cast<enet_uint8>((last + 1) & 3));
        return;
    }
    channels = std::min(channels, host->channelLimit);
    const uint64_t key = NetGuard::KeyOf(host->receivedAddress, peerid);
    Answer answer = Cookie(key, channels, host->serviceTime / AnswerPeriod);
    // It differs from the one the server still holds for the sender too, so that their datagrams
    // are told apart here (of four sessions, two are taken at most).
    const ::ENetPeer* held = Linked(key);
    while (answer.session == last || (held && held->incomingSessionID == answer.session))
        answer.session = (answer.session + 1) & 3;

    // ENet's answer, whose fields the sender's host checks or takes, with the number of the
    // command and the sent time of the datagram, both of which its acknowledgement echoes, of
    // the server's choice. The connection is named by the sender's own id for it.
    ENetProtocolHeader header;
    header.peerID = ENET_HOST_TO_NET_16(peerid | answer.session << ENET_PROTOCOL_HEADER_SESSION_SHIFT |
                                        ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
    header.sentTime = ENET_HOST_TO_NET_16(answer.sent);
    ENetProtocolVerifyConnect verify{};
    verify.header.command = static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) |
                            static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
    verify.header.channelID = 0xFF;
    verify.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(answer.sequence);
    verify.outgoingPeerID = ENET_HOST_TO_NET_16(peerid);
    verify.incomingSessionID = answer.session;
    verify.outgoingSessionID = answer.session;
    const enet_uint32 mtu = std::clamp<enet_uint32>(ENET_NET_TO_HOST_32(connect.mtu),
                                                    ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
    verify.mtu = ENET_HOST_TO_NET_32(std::min(mtu, host->mtu));
    verify.windowSize = ENET_HOST_TO_NET_32(std::clamp<enet_uint32>(
        std::min(NetGuard::WindowFor(host->incomingBandwidth), ENET_NET_TO_HOST_32(connect.windowSize)),
        ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE));
    verify.channelCount = ENET_HOST_TO_NET_32(static_cast<enet_uint32>(channels));
    verify.incomingBandwidth = ENET_HOST_TO_NET_32(host->incomingBandwidth);
    verify.outgoingBandwidth = ENET_HOST_TO_NET_32(host->outgoingBandwidth);
    verify.packetThrottleInterval = connect.packetThrottleInterval;
    verify.packetThrottleAcceleration = connect.packetThrottleAcceleration;
    verify.packetThrottleDeceleration = connect.packetThrottleDeceleration;
    verify.connectID = connect.connectID;
    ENetBuffer buffers[2];
    buffers[0].data = &header;
    buffers[0].dataLength = sizeof(header);
    buffers[1].data = &verify;
    buffers[1].dataLength = sizeof(verify);
    SendAnswer(buffers, 2);
}

ENetGuard::Answer ENetGuard::Cookie(uint64_t key, size_t channels, enet_uint32 period) const
{
    // The channels travel in the clear, in the sent time's low byte, and are hashed with the rest.
    const uint64_t hash = NetGuard::SipHash(secret, key, uint64_t(period) << 8 | (channels - 1));
    return {static_cast<enet_uint16>(hash),
            static_cast<enet_uint16>((hash >> 16 & 0xFF) << 8 | (channels - 1)),
            static_cast<enet_uint8>(hash >> 24 & 3)};
}

size_t ENetGuard::Answered(uint64_t key, const ENetProtocolAcknowledge& acknowledge) const
{
    const enet_uint16 sequence = ENET_NET_TO_HOST_16(acknowledge.receivedReliableSequenceNumber);
    const enet_uint16 sent = ENET_NET_TO_HOST_16(acknowledge.receivedSentTime);
    const size_t channels = (sent & 0xFFu) + 1;
    if (channels > host->channelLimit)
        return 0;
    const enet_uint32 period = host->serviceTime / AnswerPeriod;
    for (const enet_uint32 answered : {period, period - 1})
    {
        const Answer answer = Cookie(key, channels, answered);
        if (answer.sequence == sequence && answer.sent == sent)
            return channels;
    }
    return 0;
}

::ENetPeer* ENetGuard::Route(uint64_t key, enet_uint16 peerid, enet_uint8 session, size_t at,
                             ENetEvent* event)
{
    enet_uint8* data = host->receivedData;
    const size_t length = host->receivedDataLength;
    ::ENetPeer* connection = Linked(key);
    if (!connection || connection->incomingSessionID != session)
    {
        // No connection of the server's: the datagram may start with the acknowledgement of the
        // server's answer to the sender's request (a new connection of a sender that the server
        // still holds one for comes with another session), which opens the connection.
        const bool held = connection != nullptr;
        connection = nullptr;
        const bool whole = at + sizeof(ENetProtocolCommandHeader) <= length;
        const bool answering = whole &&
                               (data[at] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE &&
                               data[at + 1] == 0xFF;
        size_t channels = 0;
        if (answering && at + sizeof(ENetProtocolAcknowledge) <= length)
        {
            ENetProtocolAcknowledge acknowledge;
            std::memcpy(&acknowledge, data + at, sizeof(acknowledge));
            channels = Answered(key, acknowledge);
        }
        if (channels > 0)
        {
            const size_t slot = Room();
            if (slot < host->peerCount)
                connection = Open(slot, key, peerid, session, channels, event);
        }
        if (!connection)
        {
            // A sender that believes it is connected (it acknowledges an answer, or asks for
            // acknowledgements) is told at once that it is not; a late datagram of a sender's
            // earlier connection is only dropped.
            if (channels > 0 ||
                (!held && whole && (answering || (data[at] & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE))))
                Refuse(peerid, session);
            return nullptr;
        }
    }
    // ENet finds a connection by its slot.
    const auto slot = static_cast<enet_uint16>(connection - host->peers);
    const auto word = static_cast<enet_uint16>((data[0] << 8 | data[1]) & ~ENET_PROTOCOL_MAXIMUM_PEER_ID);
    data[0] = static_cast<enet_uint8>((word | slot) >> 8);
    data[1] = static_cast<enet_uint8>(word | slot);
    return connection;
}

::ENetPeer* ENetGuard::Linked(uint64_t key)
{
    const auto found = linked.find(key);
    if (found == linked.end() || keys[found->second] != key)
        return nullptr;
    ::ENetPeer* connection = &host->peers[found->second];
    // ENet resets a slot when its connection ends.
    if (connection->state == ENET_PEER_STATE_DISCONNECTED || connection->state == ENET_PEER_STATE_ZOMBIE)
        return nullptr;
    return connection;
}

size_t ENetGuard::Room() const
{
    const ENetAddress& from = host->receivedAddress;
    size_t first = host->peerCount;
    size_t fromaddress = 0;
    for (size_t i = 0; i < host->peerCount; ++i)
    {
        const ::ENetPeer& slot = host->peers[i];
        if (slot.state == ENET_PEER_STATE_DISCONNECTED)
            first = std::min(first, i);
        else if (slot.address.host == from.host)
            ++fromaddress;
    }
    return fromaddress < host->duplicatePeers ? first : host->peerCount;
}

::ENetPeer* ENetGuard::Open(size_t slot, uint64_t key, enet_uint16 peerid, enet_uint8 session,
                            size_t channels, ENetEvent* event)
{
    ::ENetPeer& connection = host->peers[slot];
    auto* made = static_cast<ENetChannel*>(enet_malloc(channels * sizeof(ENetChannel)));
    if (!made)
        return nullptr;
    // As ENet sets up a connection it accepts, from what the answer carried: the server's own
    // largest datagram and window stand (the sender's host took them where smaller than its own),
    // and a bandwidth limit the sender announced is not kept.
    for (size_t i = 0; i < channels; ++i)
    {
        ENetChannel& channel = made[i];
        channel.outgoingReliableSequenceNumber = 0;
        channel.outgoingUnreliableSequenceNumber = 0;
        channel.incomingReliableSequenceNumber = 0;
        channel.incomingUnreliableSequenceNumber = 0;
        enet_list_clear(&channel.incomingReliableCommands);
        enet_list_clear(&channel.incomingUnreliableCommands);
        channel.usedReliableWindows = 0;
        std::memset(channel.reliableWindows, 0, sizeof(channel.reliableWindows));
    }
    connection.channels = made;
    connection.channelCount = channels;
    connection.address = host->receivedAddress;
    connection.outgoingPeerID = peerid;
    connection.incomingSessionID = session;
    connection.outgoingSessionID = session;
    connection.windowSize = NetGuard::WindowFor(host->outgoingBandwidth);
    connection.lastReceiveTime = host->serviceTime;
    host->recalculateBandwidthLimits = 1;
    // Connected at once, as ENet connects a connection whose answer is acknowledged: the owner
    // hears of it in this event, the commands after the acknowledgement are the connection's;
    // without an event, ENet tells of it when it next dispatches.
    if (event)
    {
        enet_peer_on_connect(&connection);
        connection.state = ENET_PEER_STATE_CONNECTED;
        event->type = ENET_EVENT_TYPE_CONNECT;
        event->peer = &connection;
        event->data = 0;
    }
    else
    {
        connection.state = ENET_PEER_STATE_CONNECTION_PENDING;
        if (!(connection.flags & ENET_PEER_FLAG_NEEDS_DISPATCH))
        {
            enet_list_insert(enet_list_end(&host->dispatchQueue), &connection.dispatchList);
            connection.flags |= ENET_PEER_FLAG_NEEDS_DISPATCH;
        }
    }
    // ENet reset the slot when its last connection ended, and freed what that held (given back to
    // the slot's account as it was); the guard's notes and its count of what waits to be sent may
    // still be that connection's, whose end raised no event or came between sweeps.
    unfinished[slot].count = 0;
    queued[slot] = 0;
    const auto previous = linked.find(keys[slot]);
    if (previous != linked.end() && previous->second == slot)
        linked.erase(previous);
    keys[slot] = key;
    linked[key] = slot;
    return &connection;
}

void ENetGuard::Refuse(enet_uint16 peerid, enet_uint8 session)
{
    // Unsequenced and unacknowledged: the sender's host ends its connection at once, and answers
    // nothing.
    struct
    {
        enet_uint16 peerid;
        ENetProtocolDisconnect disconnect;
    } answer{};
    answer.peerid = ENET_HOST_TO_NET_16(peerid | session << ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    answer.disconnect.header.command = static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_DISCONNECT) |
                                       static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED);
    answer.disconnect.header.channelID = 0xFF;
    ENetBuffer buffer;
    buffer.data = &answer;
    buffer.dataLength = sizeof(answer.peerid) + sizeof(answer.disconnect);
    SendAnswer(&buffer, 1);
}

void ENetGuard::SendAnswer(const ENetBuffer* buffers, size_t count)
{
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes += buffers[i].dataLength;
    if (bytes <= AnswerGrowth * host->receivedDataLength)
        enet_socket_send(host->socket, &host->receivedAddress, buffers, count);
}

} // namespace Tandrevel
