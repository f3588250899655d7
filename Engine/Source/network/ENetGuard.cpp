#include "network/ENetGuard.h"

#include "network/ENetNetworkDriver.h"

#include <algorithm>
#include <cstring>

namespace Tandrevel
{

// In a namespace of their own: the engine compiles in batches, where short file-local names
// could meet.
namespace NetGuard
{

// The guard of the host being serviced on this thread: ENet's callback knows only the host.
thread_local ENetGuard* reading = nullptr;

class Reading
{
public:
    explicit Reading(ENetGuard* guard) : previous(reading) { reading = guard; }
    ~Reading() { reading = previous; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

private:
    ENetGuard* previous;
};

size_t MapBytes(enet_uint32 pieces)
{
    return (static_cast<size_t>(pieces) + 31) / 32 * 4;
}

size_t HeldFor(const ENetIncomingCommand& command)
{
    return ENetGuard::RecordSize + (command.packet ? command.packet->dataLength : 0) +
           (command.fragments ? MapBytes(command.fragmentCount) : 0);
}

size_t HeldIn(const ENetList& list)
{
    size_t held = 0;
    for (auto at = enet_list_begin(&list); at != enet_list_end(&list); at = enet_list_next(at))
        held += HeldFor(*reinterpret_cast<const ENetIncomingCommand*>(at));
    return held;
}

size_t QueuedIn(const ENetList& list)
{
    size_t queued = 0;
    for (auto at = enet_list_begin(&list); at != enet_list_end(&list); at = enet_list_next(at))
        queued +=
            sizeof(ENetOutgoingCommand) + reinterpret_cast<const ENetOutgoingCommand*>(at)->fragmentLength;
    return queued;
}

// What a message of this many bytes adds to its connection's queue at most: its bytes and a
// record for each piece, pieces being at least as long as the smallest datagram allows.
size_t QueuedFor(size_t bytes)
{
    constexpr size_t SmallestPiece =
        ENET_PROTOCOL_MINIMUM_MTU - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment);
    return bytes + (bytes / SmallestPiece + 1) * sizeof(ENetOutgoingCommand);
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

// The incoming command of a message already held: a reliable one by its sequence number, an
// unreliable piece by its message's number.
bool Holds(const ENetList& list, enet_uint8 kind, enet_uint16 reliable, enet_uint16 unreliable)
{
    for (auto at = enet_list_begin(&list); at != enet_list_end(&list); at = enet_list_next(at))
    {
        const auto& command = *reinterpret_cast<const ENetIncomingCommand*>(at);
        if ((command.command.header.command & ENET_PROTOCOL_COMMAND_MASK) == kind &&
            command.reliableSequenceNumber == reliable &&
            (kind != ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT ||
             command.unreliableSequenceNumber == unreliable))
            return true;
    }
    return false;
}

// ENet's milliseconds wrap around: of two times less than 24 days apart, the earlier.
bool Earlier(enet_uint32 a, enet_uint32 b)
{
    return static_cast<int32_t>(a - b) < 0;
}

} // namespace NetGuard

ENetGuard::ENetGuard(ENetHost* host, bool listening)
    : host(host), listening(listening), held(host->peerCount, 0), queued(host->peerCount, 0),
      handshakes(host->peerCount)
{
    host->intercept = Intercept;
}

Message* ENetGuard::Next(int32_t timeout, const std::function<Message*(const ENetEvent&)>& take)
{
    const NetGuard::Reading scope(this);
    recounted = false;
    // ENet neither reads nor sends while an event waits: the transport is serviced first, when
    // it was last a millisecond ago or more (servicing it for each of a burst of messages would
    // send an acknowledgement for each and walk every connection each time).
    if (!enet_list_empty(&host->dispatchQueue) && enet_time_get() - host->serviceTime >= ServiceInterval)
        enet_host_service(host, nullptr, 0);
    const enet_uint32 wait = ENetNetworkDriver::ServiceTimeout(timeout);
    const enet_uint32 start = wait > 0 ? enet_time_get() : 0;
    ENetEvent event;
    for (enet_uint32 elapsed = 0; elapsed <= wait;)
    {
        if (enet_host_service(host, &event, wait - elapsed) <= 0)
            return nullptr;
        Taken(event);
        if (Message* message = take(event))
            return message;
        if (wait == 0)
            break;
        elapsed = enet_time_get() - start;
    }
    // Past the time, only the events that have already come are looked at.
    while (enet_host_check_events(host, &event) > 0)
    {
        Taken(event);
        if (Message* message = take(event))
            return message;
    }
    return nullptr;
}

void ENetGuard::Taken(const ENetEvent& event)
{
    if (!event.peer)
        return;
    const auto slot = static_cast<size_t>(event.peer - host->peers);
    if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet)
    {
        // The message's map, if it had one, is still counted until the count is made exact.
        const size_t taken = std::min(held[slot], RecordSize + event.packet->dataLength);
        held[slot] -= taken;
        total -= taken;
    }
    else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
    {
        total -= held[slot];
        held[slot] = 0;
    }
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

size_t ENetGuard::Held(const ::ENetPeer* connection)
{
    size_t count = NetGuard::HeldIn(connection->dispatchedCommands);
    for (size_t i = 0; i < connection->channelCount; ++i)
        count += NetGuard::HeldIn(connection->channels[i].incomingReliableCommands) +
                 NetGuard::HeldIn(connection->channels[i].incomingUnreliableCommands);
    return count;
}

size_t ENetGuard::Queued(const ::ENetPeer* connection)
{
    return NetGuard::QueuedIn(connection->outgoingCommands) +
           NetGuard::QueuedIn(connection->sentReliableCommands) +
           NetGuard::QueuedIn(connection->sentUnreliableCommands);
}

int ENET_CALLBACK ENetGuard::Intercept(ENetHost* host, ENetEvent*)
{
    // A datagram read outside a guarded service would escape the bounds: it is dropped.
    if (!NetGuard::reading || NetGuard::reading->host != host)
        return 1;
    return NetGuard::reading->Read() ? 0 : 1;
}

void ENetGuard::Recount(size_t slot)
{
    total -= held[slot];
    held[slot] = Held(&host->peers[slot]);
    total += held[slot];
}

bool ENetGuard::Read()
{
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
    ::ENetPeer* connection = nullptr;
    if (peerid == ENET_PROTOCOL_MAXIMUM_PEER_ID)
    {
        // Only a connection request comes from no connection, and a client answers none: it
        // talks only to the server it asked.
        if (!listening)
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
    }

    started.clear();
    size_t at = flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? sizeof(ENetProtocolHeader) : 2;
    // A datagram too short for its own header is left to ENet, which drops it.
    if (at > length)
        return true;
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
        if (!connection)
        {
            if (number == ENET_PROTOCOL_COMMAND_CONNECT)
                Request(command.connect);
        }
        else if (number >= ENET_PROTOCOL_COMMAND_SEND_RELIABLE &&
                 number != ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT &&
                 number != ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE)
        {
            keep = Admit(connection, command, carried);
        }
        // A refused command is cut out: ENet acknowledges none of it, so its sender sends it again.
        if (keep)
        {
            std::memmove(data + kept, data + at, size + carried);
            kept += size + carried;
        }
        at += size + carried;
    }
    // What ENet will not read is left as it came.
    std::memmove(data + kept, data + at, length - at);
    host->receivedDataLength = kept + (length - at);
    return true;
}

bool ENetGuard::Admit(::ENetPeer* connection, const ENetProtocol& command, size_t carried)
{
    const enet_uint8 kind = command.header.command & ENET_PROTOCOL_COMMAND_MASK;
    // ENet itself refuses messages on channels the connection lacks, or before it stands.
    if (command.header.channelID >= connection->channelCount ||
        (connection->state != ENET_PEER_STATE_CONNECTED &&
         connection->state != ENET_PEER_STATE_DISCONNECT_LATER))
        return true;
    const enet_uint8 channelid = command.header.channelID;
    const ENetChannel& channel = connection->channels[channelid];
    const enet_uint16 sequence = ENET_NET_TO_HOST_16(command.header.reliableSequenceNumber);
    const auto slot = static_cast<size_t>(connection - host->peers);
    size_t cost = RecordSize + carried;
    bool awaited = false;
    switch (kind)
    {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        if (!NetGuard::Readable(sequence, channel))
            return true;
        awaited = sequence == static_cast<enet_uint16>(channel.incomingReliableSequenceNumber + 1);
        break;
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
    {
        const enet_uint16 first = ENET_NET_TO_HOST_16(command.sendFragment.startSequenceNumber);
        const enet_uint32 pieces = ENET_NET_TO_HOST_32(command.sendFragment.fragmentCount);
        const enet_uint32 length = ENET_NET_TO_HOST_32(command.sendFragment.totalLength);
        const bool reliable = kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT;
        // A piece ENet refuses or drops itself costs nothing.
        if (pieces == 0 || pieces > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT ||
            length > host->maximumPacketSize ||
            ENET_NET_TO_HOST_32(command.sendFragment.fragmentNumber) >= pieces ||
            (reliable && !NetGuard::Readable(first, channel)))
            return true;
        // Later pieces of a message already held fill what its first one reserved.
        const ENetList& list =
            reliable ? channel.incomingReliableCommands : channel.incomingUnreliableCommands;
        const enet_uint16 reliablenumber = reliable ? first : sequence;
        // ENet tells unreliable messages apart by their reliable number too, so a piece is the
        // same message's only when both numbers match.
        if (NetGuard::Holds(list, kind, reliablenumber, first) ||
            std::any_of(started.begin(), started.end(),
                        [&](const Started& s)
                        {
                            return s.channel == channelid && s.kind == kind && s.start == first &&
                                   s.reliable == reliablenumber;
                        }))
            return true;
        cost = RecordSize + length + NetGuard::MapBytes(pieces);
        awaited = reliable && first == static_cast<enet_uint16>(channel.incomingReliableSequenceNumber + 1);
        if (!Fits(slot, cost, awaited))
            return false;
        started.push_back({channelid, kind, first, reliablenumber});
        return true;
    }
    default:
        break;
    }
    if (Fits(slot, cost, awaited))
        return true;
    // A reliable message sent again while ENet holds it costs nothing more, and ENet acknowledges
    // it again.
    return kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE &&
           NetGuard::Holds(channel.incomingReliableCommands, kind, sequence, 0);
}

bool ENetGuard::Fits(size_t slot, size_t cost, bool awaited)
{
    // The message the others wait for is taken beyond the connection's bound: refusing it would
    // leave every message held waiting for ever.
    const size_t bound =
        awaited ? ENetNetworkDriver::HeldPerConnection : ENetNetworkDriver::WaitingPerConnection;
    // The counts never fall short of what ENet holds, so they are made exact only when they
    // would refuse.
    if (held[slot] + cost > bound)
    {
        Recount(slot);
        if (held[slot] + cost > bound)
            return false;
    }
    if (listening && total + cost > ENetNetworkDriver::WaitingPerServer)
    {
        // Past the server's total, each connection still has its share.
        if (!recounted)
        {
            recounted = true;
            for (size_t i = 0; i < host->peerCount; ++i)
                Recount(i);
        }
        if (total + cost > ENetNetworkDriver::WaitingPerServer &&
            held[slot] + cost > ENetNetworkDriver::WaitingPerServer / host->peerCount)
            return false;
    }
    held[slot] += cost;
    total += cost;
    return true;
}

void ENetGuard::Request(const ENetProtocolConnect& connect)
{
    const ENetAddress& from = host->receivedAddress;
    const enet_uint32 now = host->serviceTime;
    size_t free = 0;
    size_t halfopen = 0;
    size_t fromaddress = 0;
    ::ENetPeer* oldest = nullptr;
    ::ENetPeer* oldestfromaddress = nullptr;
    // ENet gives a request the first free slot.
    size_t first = host->peerCount;
    for (size_t i = 0; i < host->peerCount; ++i)
    {
        ::ENetPeer& slot = host->peers[i];
        if (slot.state == ENET_PEER_STATE_DISCONNECTED)
        {
            ++free;
            first = std::min(first, i);
            continue;
        }
        const bool same = slot.address.host == from.host;
        // A request sent again is ENet's to ignore.
        if (same && slot.address.port == from.port && slot.connectID == connect.connectID)
            return;
        if (slot.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT)
        {
            fromaddress += same;
            continue;
        }
        // A slot whose request this guard did not see taken counts from now.
        Handshake& handshake = handshakes[i];
        if (handshake.connectid != slot.connectID)
            handshake = {slot.connectID, now};
        if (now - handshake.since >= HandshakeTime)
        {
            enet_peer_reset(&slot);
            ++free;
            first = std::min(first, i);
            continue;
        }
        ++halfopen;
        fromaddress += same;
        if (!oldest || NetGuard::Earlier(handshake.since, handshakes[oldest - host->peers].since))
            oldest = &slot;
        if (same && (!oldestfromaddress ||
                     NetGuard::Earlier(handshake.since, handshakes[oldestfromaddress - host->peers].since)))
            oldestfromaddress = &slot;
    }
    // Connections still being set up give way to a new request: those of its own address when
    // the address is full, else the oldest when they hold their share or every slot.
    ::ENetPeer* giveup = nullptr;
    if (fromaddress >= host->duplicatePeers)
        giveup = oldestfromaddress;
    else if (free == 0 || halfopen >= HalfOpenShare)
        giveup = oldest;
    if (giveup)
    {
        fromaddress -= giveup->address.host == from.host;
        ++free;
        first = std::min(first, static_cast<size_t>(giveup - host->peers));
        enet_peer_reset(giveup);
    }
    if (free == 0 || fromaddress >= host->duplicatePeers)
        Refuse(connect.outgoingPeerID);
    else
        handshakes[first] = {connect.connectID, now};
}

void ENetGuard::Refuse(enet_uint16 peerid)
{
    // The disconnection a host sends at once, addressed to the requester's connection as its
    // request named it: the requester hears of the refusal instead of waiting out its time-out.
    struct
    {
        enet_uint16 peerid;
        ENetProtocolDisconnect disconnect;
    } answer{};
    answer.peerid = peerid;
    answer.disconnect.header.command = static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_DISCONNECT) |
                                       static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED);
    answer.disconnect.header.channelID = 0xFF;
    ENetBuffer buffer;
    buffer.data = &answer;
    buffer.dataLength = sizeof(answer.peerid) + sizeof(answer.disconnect);
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
}

} // namespace Tandrevel
