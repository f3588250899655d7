/*
 * Speaks ENet's datagram format by hand over a plain UDP socket, so a test controls the bytes a
 * host receives. Builders return the bytes of single commands, SendCommand and SendUntimed put a
 * header before them, and EachCommand walks what comes back. A connection starts with
 * RequestConnection, then ReadVerification fills the hostpeer and session that later headers
 * carry. The waiting methods alternate the caller's service function with a short receive, so host
 * and test can share one thread.
 */
#include "WireSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <stdexcept>

namespace Tandrevel
{

// In a namespace of their own: the support files are compiled in batches, where short
// file-local names could meet.
namespace EnetWire
{

using Bytes = WireSocket::Bytes;

// ENet's command numbers and flags (its protocol header names them the same way).
constexpr uint8_t Acknowledge = 1;
constexpr uint8_t Connect = 2;
constexpr uint8_t VerifyConnect = 3;
constexpr uint8_t Disconnect = 4;
constexpr uint8_t Ping = 5;
constexpr uint8_t SendReliable = 6;
constexpr uint8_t SendFragment = 8;
// The low four bits of the command byte are the number and the top bit asks for an
// acknowledgement: 0x82 is a Connect that wants one.
constexpr uint8_t CommandMask = 0x0f;
constexpr uint8_t AcknowledgeFlag = 0x80;
// Set in a header's first field when a sending time follows, making the header four bytes instead
// of two.
constexpr uint16_t SentTimeFlag = 0x8000;
// The session sits just above the 12-bit peer id: peer 5 in session 2 is 0x2005, or 0xa005 with
// the time flag.
constexpr int SessionShift = 12;
// The peer id of a datagram sent before the host has named the connection.
constexpr uint16_t NoPeer = 0xfff;
// Commands on this channel belong to the connection, not to a channel of messages.
constexpr uint8_t ConnectionChannel = 0xff;
// The size of each command without its data, by number, and where a data-carrying command
// keeps its data length (0: it carries none).
constexpr size_t CommandSizes[] = {0, 8, 48, 44, 8, 4, 6, 8, 24, 8, 12, 16, 24};
// Offsets count from the command's first byte, so both tables must keep the same order and length.
constexpr size_t DataLengthAt[] = {0, 0, 0, 0, 0, 0, 4, 6, 6, 6, 0, 0, 6};

void Put16(Bytes& bytes, uint16_t value)
{
    // High byte first, as ENet sends its fields: 0x1234 goes out as 12 34.
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

void Put32(Bytes& bytes, uint32_t value)
{
    Put16(bytes, static_cast<uint16_t>(value >> 16));
    Put16(bytes, static_cast<uint16_t>(value));
}

uint16_t Get16(const Bytes& bytes, size_t at)
{
    // Nothing is checked here: the caller must know that both bytes lie inside the datagram.
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutCommandHeader(Bytes& bytes, uint8_t command, uint8_t channel, uint16_t sequence)
{
    bytes.push_back(command);
    bytes.push_back(channel);
    Put16(bytes, sequence);
}

// A datagram's header with a sending time, which asks the host to acknowledge.
Bytes Header(uint16_t peer, uint8_t session)
{
    Bytes bytes;
    Put16(bytes, static_cast<uint16_t>(peer | session << SessionShift | SentTimeFlag));
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Only the low 16 bits of the millisecond clock fit, so the value wraps about every 65
    // seconds.
    Put16(bytes, static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    return bytes;
}

// Calls found(offset) for each whole command of a datagram, after its header.
template <class Found> void EachCommand(const Bytes& datagram, Found found)
{
    if (datagram.size() < 2)
        return;
    size_t at = Get16(datagram, 0) & SentTimeFlag ? 4 : 2;
    while (at + 4 <= datagram.size())
    {
        const uint8_t number = datagram[at] & CommandMask;
        // Stops at an unknown number or a fixed part that runs past the end, so found can read the
        // fixed fields without checks of its own. Number 0 has size 0 and would keep the loop in
        // place.
        if (number == 0 || number >= std::size(CommandSizes) || at + CommandSizes[number] > datagram.size())
            return;
        found(at);
        size_t size = CommandSizes[number];
        // A SendReliable with 10 bytes of data takes 6 + 10 = 16. If the data overruns the
        // datagram, the loop ends at its next test.
        if (DataLengthAt[number] != 0)
            size += Get16(datagram, at + DataLengthAt[number]);
        at += size;
    }
}

} // namespace EnetWire

WireSocket::WireSocket(const std::string& address)
{
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is still zero, so the system picks a free one, which getsockname reads back below.
    if (socket < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
    {
        // A constructor that throws runs no destructor, so the descriptor must be closed here.
        if (socket >= 0)
            close(socket);
        throw std::runtime_error("cannot bind a UDP socket to " + address);
    }
    socklen_t length = sizeof(local);
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
}

WireSocket::~WireSocket()
{
    close(socket);
}

void WireSocket::RequestConnection(uint16_t hostport, uint32_t connectid)
{
    using namespace EnetWire;
    // Both values are kept in network order, the form Send copies into the socket address and
    // Receive stores.
    remotehost = htonl(INADDR_LOOPBACK);
    remoteport = htons(hostport);
    // The connect command takes sequence 1 on the connection channel, so the first Ping goes out
    // as 2.
    connectionsequence = 1;
    Bytes datagram = Header(NoPeer, 0);
    const Bytes command = Request(0, 2, connectid);
    datagram.insert(datagram.end(), command.begin(), command.end());
    Send(datagram);
}

WireSocket::Bytes WireSocket::Request(uint16_t peerid, uint32_t channels, uint32_t connectid)
{
    using namespace EnetWire;
    // The fields add up to the 48 bytes listed for Connect: 4 of command header, 2 of peer id, 2
    // session bytes and ten 32-bit values.
    Bytes command;
    PutCommandHeader(command, Connect | AcknowledgeFlag, ConnectionChannel, 1);
    Put16(command, peerid);
    command.push_back(0xff); // sessions of the host's choice
    command.push_back(0xff);
    Put32(command, 1400);  // largest datagram
    Put32(command, 32768); // window
    Put32(command, channels);
    Put32(command, 0); // no bandwidth limits
    Put32(command, 0);
    Put32(command, 5000); // throttle interval, acceleration and deceleration
    Put32(command, 2);
    Put32(command, 2);
    Put32(command, connectid);
    Put32(command, 0); // user data
    return command;
}

bool WireSocket::Handshake(uint16_t hostport, const std::function<void()>& service, const Bytes& alongside)
{
    RequestConnection(hostport, 1);
    return Verification(service, true, alongside);
}

bool WireSocket::Verification(const std::function<void()>& service, bool acknowledge, const Bytes& alongside)
{
    // Gives up after 300 waits of at most 10 ms, about three seconds plus the time spent in
    // service. Each unrelated datagram uses up a round.
    for (int round = 0; round < 300; ++round)
    {
        service();
        if (ReadVerification(10, acknowledge, alongside))
            return true;
    }
    return false;
}

void WireSocket::SendAcknowledgement()
{
    // Repeats the bytes ReadVerification stored, for a caller that told it not to answer at once.
    // The sending time in them is from that moment.
    Send(acknowledgement);
}

bool WireSocket::Disconnected(const std::function<void()>& service)
{
    using namespace EnetWire;
    for (int round = 0; round < 300; ++round)
    {
        service();
        Bytes datagram;
        // Counts only datagrams for this side's peer id, 0 as RequestConnection gave it, and the
        // current session: session 1 expects 0x1000 once the time flag is masked off.
        if (!Receive(datagram, 10) || datagram.size() < 2 ||
            (Get16(datagram, 0) & ~SentTimeFlag) != (session << SessionShift))
            continue;
        bool disconnected = false;
        // The result is accumulated, so a later command in the same datagram cannot undo a match.
        EachCommand(datagram, [&](size_t at)
                    { disconnected = disconnected || (datagram[at] & CommandMask) == Disconnect; });
        if (disconnected)
            return true;
    }
    return false;
}

bool WireSocket::ReadVerification(int timeout, bool acknowledge, const Bytes& alongside)
{
    using namespace EnetWire;
    Bytes datagram;
    // A datagram without a sending time is passed over, because the acknowledgement has to echo
    // that time.
    if (!Receive(datagram, timeout) || datagram.size() < 4 || !(Get16(datagram, 0) & SentTimeFlag))
        return false;
    const uint16_t senttime = Get16(datagram, 2);
    bool verified = false;
    EachCommand(datagram,
                [&](size_t at)
                {
                    if ((datagram[at] & CommandMask) != VerifyConnect)
                        return;
                    verified = true;
                    const uint16_t sequence = Get16(datagram, at + 2);
                    // The host's own number for this connection, which it expects in the header of
                    // what it receives from here on.
                    hostpeer = Get16(datagram, at + 4);
                    // The session the host expects in this side's datagrams.
                    session = datagram[at + 7] & 3;
                    // Built only after the two fields above are set, since the header carries
                    // both. It is kept even when no answer is sent now.
                    acknowledgement = Header(hostpeer, session);
                    const Bytes command = Acknowledgement(sequence, senttime);
                    acknowledgement.insert(acknowledgement.end(), command.begin(), command.end());
                    if (acknowledge)
                    {
                        Bytes answer = acknowledgement;
                        // The extra commands share the datagram and come after the
                        // acknowledgement, so the host, reading in order, completes the connection
                        // first.
                        answer.insert(answer.end(), alongside.begin(), alongside.end());
                        Send(answer);
                    }
                });
    return verified;
}

void WireSocket::SendCommand(const Bytes& command)
{
    using namespace EnetWire;
    // Needs a verified connection, as hostpeer and session come from the host's answer.
    Bytes datagram = Header(hostpeer, session);
    datagram.insert(datagram.end(), command.begin(), command.end());
    Send(datagram);
}

void WireSocket::SendUntimed(const Bytes& commands)
{
    using namespace EnetWire;
    Bytes datagram;
    // Without the time flag the header is two bytes, and ENet does not acknowledge commands that
    // arrive this way.
    Put16(datagram, static_cast<uint16_t>(hostpeer | session << SessionShift));
    datagram.insert(datagram.end(), commands.begin(), commands.end());
    Send(datagram);
}

void WireSocket::SendDatagram(uint16_t hostport, const Bytes& datagram)
{
    // The bytes go out as given, with no header added. Later sends keep this destination until a
    // datagram is received.
    remotehost = htonl(INADDR_LOOPBACK);
    remoteport = htons(hostport);
    Send(datagram);
}

bool WireSocket::Ping(const std::function<void()>& service)
{
    using namespace EnetWire;
    Bytes command;
    // The constant is qualified because the method Ping hides it here. The number is raised before
    // use, so the check below waits for the sequence just sent.
    PutCommandHeader(command, EnetWire::Ping | AcknowledgeFlag, ConnectionChannel, ++connectionsequence);
    SendCommand(command);
    for (int round = 0; round < 300; ++round)
    {
        service();
        Bytes datagram;
        if (!Receive(datagram, 10))
            continue;
        bool acknowledged = false;
        EachCommand(datagram,
                    [&](size_t at)
                    {
                        // Offset 4 holds the sequence being acknowledged, so a late answer to an
                        // earlier ping does not count.
                        acknowledged = acknowledged || ((datagram[at] & CommandMask) == Acknowledge &&
                                                        datagram[at + 1] == ConnectionChannel &&
                                                        Get16(datagram, at + 4) == connectionsequence);
                    });
        if (acknowledged)
            return true;
    }
    return false;
}

WireSocket::Bytes WireSocket::FirstFragment(uint8_t channel, uint16_t sequence, uint32_t length,
                                            uint32_t count, const Bytes& data)
{
    // Number and offset are both 0, and count comes before length in Fragment, the reverse of this
    // method's order.
    return Fragment(channel, sequence, 0, count, length, 0, data);
}

WireSocket::Bytes WireSocket::Fragment(uint8_t channel, uint16_t start, uint32_t number, uint32_t count,
                                       uint32_t length, uint32_t offset, const Bytes& data)
{
    using namespace EnetWire;
    Bytes command;
    // Fragments take consecutive sequences: start 10 and number 2 give 12. Each also carries start
    // itself, which ties the pieces of one message together.
    PutCommandHeader(command, SendFragment | AcknowledgeFlag, channel, static_cast<uint16_t>(start + number));
    Put16(command, start);
    Put16(command, static_cast<uint16_t>(data.size()));
    Put32(command, count);
    Put32(command, number);
    // The length is that of the whole message and the offset is this piece's place in it; neither
    // is checked against the data.
    Put32(command, length);
    Put32(command, offset);
    command.insert(command.end(), data.begin(), data.end());
    return command;
}

WireSocket::Bytes WireSocket::Reliable(uint8_t channel, uint16_t sequence, const Bytes& data)
{
    using namespace EnetWire;
    Bytes command;
    PutCommandHeader(command, SendReliable | AcknowledgeFlag, channel, sequence);
    // The length field holds 16 bits, so data must stay below 65536 bytes.
    Put16(command, static_cast<uint16_t>(data.size()));
    command.insert(command.end(), data.begin(), data.end());
    return command;
}

WireSocket::Bytes WireSocket::Acknowledgement(uint16_t sequence, uint16_t senttime)
{
    using namespace EnetWire;
    Bytes command;
    // Carries no acknowledge flag, or the two sides would answer each other's acknowledgements
    // without end.
    PutCommandHeader(command, Acknowledge, ConnectionChannel, sequence);
    Put16(command, sequence);
    Put16(command, senttime);
    return command;
}

bool WireSocket::RefuseConnection(int timeout)
{
    using namespace EnetWire;
    Bytes datagram;
    if (!Receive(datagram, timeout))
        return false;
    bool refused = false;
    EachCommand(datagram,
                [&](size_t at)
                {
                    if ((datagram[at] & CommandMask) != Connect)
                        return;
                    refused = true;
                    // Addressed to the connection as the other side named it in its request.
                    Bytes answer;
                    // This socket plays the host here, so the header is just the requester's peer
                    // id, with no session or time. The answer reaches the requester because
                    // Receive has stored its address.
                    Put16(answer, Get16(datagram, at + 4));
                    PutCommandHeader(answer, Disconnect, ConnectionChannel, 0);
                    Put32(answer, 0);
                    Send(answer);
                });
    return refused;
}

bool WireSocket::NextDatagram(Bytes& datagram, const std::function<void()>& service)
{
    // On false the datagram's content means nothing to the caller.
    for (int round = 0; round < 300; ++round)
    {
        service();
        if (Receive(datagram, 10))
            return true;
    }
    return false;
}

void WireSocket::Send(const Bytes& datagram)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = remotehost;
    remote.sin_port = remoteport;
    sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
           sizeof(remote));
}

bool WireSocket::Receive(Bytes& datagram, int timeout)
{
    pollfd waiting{socket, POLLIN, 0};
    // Zero is a timeout and a negative value an error; both count as nothing received.
    if (poll(&waiting, 1, timeout) <= 0)
        return false;
    // Leaves room beyond the 1400 bytes announced in Request. A longer datagram would be cut to
    // 4096 and its rest discarded.
    datagram.resize(4096);
    sockaddr_in remote{};
    socklen_t length = sizeof(remote);
    const ssize_t size =
        recvfrom(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&remote), &length);
    if (size < 0)
        return false;
    datagram.resize(static_cast<size_t>(size));
    // From now on Send answers whoever sent this datagram, which replaces the address set when
    // connecting.
    remotehost = remote.sin_addr.s_addr;
    remoteport = remote.sin_port;
    return true;
}

} // namespace Tandrevel
