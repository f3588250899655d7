#pragma once

#include "network/Address.h"

#include <cstdint>
#include <map>
#include <string>

namespace Tandrevel
{

class Bank;
class Message;
class NetworkDriver;
class Peer;

// Accepts up to 1024 remote clients, at most 8 from one address. Nothing runs in the background:
// the owner polls Update, which does the network work and returns at most one message per
// call. Each connection message brings a new peer object, which the owner deletes when done
// with it (deleting a connected peer drops its connection); a peer whose connection has ended
// stays valid to delete but reaches no one. Not reference-counted: its owner deletes it.
class Server
{
public:
    // The driver current when the server was made; the server holds a reference to it.
    NetworkDriver* driver;
    // Free for the owner's use; the server neither fills nor reads them.
    std::map<Address, Peer*> peers;
    std::string name;

    // A server of the current network driver on the port, or null when it cannot be bound; a
    // port outside 0 to 65535 is an engine error.
    static Server* Create(int32_t port);

    explicit Server(NetworkDriver* driver);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    virtual ~Server();

    // Waits up to timeout milliseconds for one event; a new message owned by the caller, or null.
    virtual Message* Update(int32_t timeout) = 0;
    // Graceful (Update later returns message id -2 with the peer) or at once. Does nothing for
    // a null peer or one whose connection has ended. The peer object stays.
    virtual void Disconnect(Peer* peer, bool force) = 0;
    // Sent on channel 0 whatever channel says; flags are Message::Sequenced and
    // Message::Reliable. False for a null peer, one whose connection has ended, or a packet
    // that is refused (an id kept for the connection events, or too large).
    virtual bool Send(Peer* peer, int32_t id, const std::string& text, int32_t channel, int32_t flags) = 0;
    virtual bool Send(Peer* peer, int32_t id, Bank* data, int32_t channel, int32_t flags) = 0;
    // Queues the message on every connected peer; true, unless the message is refused as Send
    // refuses it.
    virtual bool Broadcast(int32_t id, Bank* data, int32_t channel, int32_t flags) = 0;
    virtual bool Broadcast(int32_t id, const std::string& text, int32_t channel, int32_t flags) = 0;
};

} // namespace Tandrevel
