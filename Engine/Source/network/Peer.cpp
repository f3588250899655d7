/*
 * Holds one driver reference from a peer's construction to its destruction.
 */
#include "network/Peer.h"

#include "network/NetworkDriver.h"

namespace Tandrevel
{

Peer::Peer(NetworkDriver* driver) : driver(driver)
{
    driver->AddRef();
}

Peer::~Peer()
{
    driver->Release();
}

} // namespace Tandrevel
