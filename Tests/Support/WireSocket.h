#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tandrevel
{

// A bare UDP socket on a loopback address that speaks ENet's wire format written by hand: the
// datagrams a hostile program sends, free of ENet's own checks and bookkeeping. It talks to one
// ENet host on 127.0.0.1 at a time. Integers travel big-endian, as ENet writes them.
class WireSocket
{
public:
    using Bytes = std::vector<uint8_t>;

    // Bound to the address (any of 127.0.0.0/8) and a free port; throws when it cannot be.
    explicit WireSocket(const std::string& address);
    ~WireSocket();
    WireSocket(const WireSocket&) = delete;
    WireSocket& operator=(const WireSocket&) = delete;

    uint16_t Port() const { return port; }

    // A connection request to the host at the port, told apart from the socket's other requests
    // by its connect id; nothing is read back.
    void RequestConnection(uint16_t hostport, uint32_t connectid);
    // A whole handshake with the host at the port: the request, the host's verification and its
    // acknowledgement, with the commands alongside after it in its datagram. The host runs on
    // this thread, so service is called to let it work between reads; false when no verification
    // came in a bounded number of rounds.
    bool Handshake(uint16_t hostport, const std::function<void()>& service, const Bytes& alongside = {});
    // The host's next verification of a request (service is called between reads, as in
    // Handshake): the connection and session it names are taken for the datagrams to come, and it
    // is acknowledged when asked, with the commands alongside; false when none came.
    bool Verification(const std::function<void()>& service, bool acknowledge, const Bytes& alongside = {});
    // The acknowledgement of the last verification, sent now.
    void SendAcknowledgement();
    // Whether a disconnection of the connection arrives in a bounded number of rounds (service is
    // called between reads, as in Handshake).
    bool Disconnected(const std::function<void()>& service);
    // After a handshake, one datagram with one command to the host.
    void SendCommand(const Bytes& command);
    // After a handshake, one datagram of commands with no sent time, so that nothing in it can be
    // acknowledged: ENet reads no command after the first one that asks to be.
    void SendUntimed(const Bytes& commands);
    // Any bytes as one datagram to the host at the port, with no header of its own.
    void SendDatagram(uint16_t hostport, const Bytes& datagram);
    // After a handshake, a ping that the host acknowledges once it has read everything sent
    // before it: false when no acknowledgement came in a bounded number of rounds (service is
    // called between reads, as in Handshake).
    bool Ping(const std::function<void()>& service);
    // The first fragment of a reliable message on a channel, announcing its whole length and
    // its number of fragments.
    static Bytes FirstFragment(uint8_t channel, uint16_t sequence, uint32_t length, uint32_t count,
                               const Bytes& data);
    // One piece of a reliable message that starts at sequence number start: the piece's number,
    // the message's number of pieces, its whole length and where the piece's bytes go.
    static Bytes Fragment(uint8_t channel, uint16_t start, uint32_t number, uint32_t count, uint32_t length,
                          uint32_t offset, const Bytes& data);
    // A whole reliable message on a channel.
    static Bytes Reliable(uint8_t channel, uint16_t sequence, const Bytes& data);
    // An acknowledgement of a command on the connection's own channel: its number and the sent
    // time of the datagram that brought it.
    static Bytes Acknowledgement(uint16_t sequence, uint16_t senttime);
    // A connection request for a number of channels, naming the connection by the sender's id
    // for it and told apart from the sender's other requests by its connect id.
    static Bytes Request(uint16_t peerid, uint32_t channels, uint32_t connectid);

    // Answers the next connection request that arrives within the time-out (milliseconds) with a
    // disconnection, as a host that refuses does; false when none came.
    bool RefuseConnection(int timeout);
    // The next datagram from the host as it came, within a bounded number of rounds (service is
    // called between reads, as in Handshake); false when none came.
    bool NextDatagram(Bytes& datagram, const std::function<void()>& service);

private:
    void Send(const Bytes& datagram);
    // The next datagram from the host within the time-out (milliseconds); false when none came.
    bool Receive(Bytes& datagram, int timeout);
    // Reads the host's answer to a request: its peer id and session for the datagrams to come,
    // and the acknowledgement, which is sent when asked, with the commands alongside.
    bool ReadVerification(int timeout, bool acknowledge, const Bytes& alongside);

    int socket = -1;
    uint16_t port = 0;
    // The host talked to (IPv4 address and port in network byte order), and the connection as
    // the host names it.
    uint32_t remotehost = 0;
    uint16_t remoteport = 0;
    uint16_t hostpeer = 0;
    uint8_t session = 0;
    // The last command sent on the connection's own channel (the request was the first).
    uint16_t connectionsequence = 1;
    // The acknowledgement of the last verification read.
    Bytes acknowledgement;
};

} // namespace Tandrevel
