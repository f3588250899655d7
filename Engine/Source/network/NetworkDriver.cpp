/*
 * Keeps the one process-wide driver pointer: constructing a driver sets it, destroying that same
 * driver clears it, and asking while it is null makes a new one.
 */
#include "network/NetworkDriver.h"

#include "network/ENetNetworkDriver.h"

namespace Tandrevel
{

NetworkDriver* NetworkDriver::current = nullptr;

NetworkDriver* NetworkDriver::GetCurrent()
{
    if (!current)
        new ENetNetworkDriver; // the constructor makes it current
    return current;
}

void NetworkDriver::SetCurrent(NetworkDriver* driver)
{
    current = driver;
}

NetworkDriver::NetworkDriver()
{
    current = this;
}

NetworkDriver::~NetworkDriver() noexcept(false)
{
    if (current == this)
        current = nullptr;
}

} // namespace Tandrevel
