#include "network/Address.h"

#include <enet/enet.h>

namespace Tandrevel
{

Address::Address(const std::string& hostname, int32_t port) : port(static_cast<uint16_t>(port))
{
    ENetAddress address{};
    resolved = enet_address_set_host(&address, hostname.c_str()) == 0;
    if (resolved)
        host = address.host;
}

Address::Address(uint32_t host, int32_t port) : host(host), port(static_cast<uint16_t>(port)) {}

} // namespace Tandrevel
