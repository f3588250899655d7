/*
 * Passes creation on to the current driver and holds a driver reference while a server lives.
 */
#include "network/Server.h"

#include "network/NetworkDriver.h"

namespace Tandrevel
{

Server* Server::Create(int32_t port)
{
    return NetworkDriver::GetCurrent()->CreateServer(port);
}

Server::Server(NetworkDriver* driver) : driver(driver)
{
    driver->AddRef();
}

Server::~Server()
{
    driver->Release();
}

} // namespace Tandrevel
