/*
 * Turns a host name or a ready IPv4 number into an address, with both constructors passing the
 * port through one range check.
 */
#include "network/Address.h"

#include "core/Debug.h"
#include "core/String.h"

#include <enet/enet.h>

namespace Tandrevel
{

Address::Address(const std::string& hostname, int32_t port) : port(CheckPort(port))
{
    ENetAddress address{};
    resolved = enet_address_set_host(&address, hostname.c_str()) == 0;
    if (resolved)
        host = address.host;
}

Address::Address(uint32_t host, int32_t port) : host(host), port(CheckPort(port)) {}

uint16_t Address::CheckPort(int32_t port)
{
    const std::string error = PortError(port);
    if (!error.empty())
        Debug::Error(error);
    // Should Debug::Error return, the cast keeps the low 16 bits: 65536 gives 0.
    return static_cast<uint16_t>(port);
}

std::string Address::PortError(int32_t port)
{
    if (port < 0 || port > 65535)
        return "Port " + String(port) + " is outside 0 to 65535.";
    return "";
}

} // namespace Tandrevel
