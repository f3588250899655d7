#pragma once

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Address;
class Bank;
class Message;
class NetworkDriver;
class Peer;

// One connection to a remote server. Nothing runs in the background: the owner polls Update,
// which does the network work and returns at most one message per call. Not
// reference-counted: its owner deletes it.
class Client
{
public:
    // The driver current when the client was made; the client holds a reference to it.
    NetworkDriver* driver;
    // The server's peer, owned by the client; null when not connected.
    Peer* peer = nullptr;

    // A client of the current network driver.
    static Client* Create();

    explicit Client(NetworkDriver* driver);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client();

    // Drops any previous connection at once, then starts connecting: the peer, or null when
    // the attempt could not start. The connection stands when Update returns message id -1.
    virtual Peer* Connect(const Address& address) = 0;
    // Graceful (force false; Update later returns message id -2) or at once (force true; the
    // peer is deleted).
    virtual void Disconnect(bool force) = 0;
    // Every packet of a client is reliable on channel 0, whatever channel and flags say.
    // False without a connection or when the packet is refused (an id kept for the connection
    // events, or too large).
    virtual bool Send(int32_t id, Bank* data, int32_t channel, int32_t flags) = 0;
    virtual bool Send(int32_t id, const std::string& text, int32_t channel, int32_t flags) = 0;
    // Waits up to timeout milliseconds for one event; a new message owned by the caller, or null.
    virtual Message* Update(int32_t timeout) = 0;
};

} // namespace Tandrevel
