/*
 * Makes clients through the current driver, each holding one driver reference from construction to
 * destruction.
 */
#include "network/Client.h"

#include "network/NetworkDriver.h"

namespace Tandrevel
{

Client* Client::Create()
{
    return NetworkDriver::GetCurrent()->CreateClient();
}

Client::Client(NetworkDriver* driver) : driver(driver)
{
    driver->AddRef();
}

Client::~Client()
{
    driver->Release();
}

} // namespace Tandrevel
