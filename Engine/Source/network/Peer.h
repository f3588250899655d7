#pragma once

#include "network/Address.h"

namespace Tandrevel
{

class NetworkDriver;

// The remote end of a connection. Not reference-counted: its owner deletes it.
class Peer
{
public:
    // The driver current when the peer was made; the peer holds a reference to it.
    NetworkDriver* driver;
    // Host 0 and port 0 for every peer: the connection's address is not recorded here.
    Address address;

    explicit Peer(NetworkDriver* driver);
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    virtual ~Peer();
};

} // namespace Tandrevel
