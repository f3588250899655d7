#pragma once

#include "scene/Driver.h"

#include <cstdint>

namespace Tandrevel
{

class Client;
class Peer;
class Server;

// The process-wide factory of network endpoints. The current driver is made on first use and
// is never released by the program; the endpoints it makes hold a reference to it.
class NetworkDriver : public Driver
{
public:
    // The current driver, made (as the ENet driver) when there is none.
    static NetworkDriver* GetCurrent();
    // Stores the driver as the current one; nothing else.
    static void SetCurrent(NetworkDriver* driver);

    // A new driver becomes the current one.
    NetworkDriver();
    // Destroying the current driver leaves no current driver; destroying another changes nothing.
    ~NetworkDriver() noexcept(false) override;

    virtual Client* CreateClient() = 0;
    // A peer that stands for no connection yet.
    virtual Peer* CreatePeer() = 0;
    // A server listening on every local interface at the port, or null when the port cannot be
    // bound; a port outside 0 to 65535 is an engine error.
    virtual Server* CreateServer(int32_t port) = 0;

private:
    static NetworkDriver* current;
};

} // namespace Tandrevel
