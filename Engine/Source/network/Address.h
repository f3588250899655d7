#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace Tandrevel
{

// A remote IPv4 host and port, copied by value.
class Address
{
public:
    // In network byte order, as ENet keeps it.
    uint32_t host = 0;
    // In host byte order.
    uint16_t port = 0;
    // No constructor fills it.
    std::string name;
    // False when the host name could not be resolved: the host then names no machine, and a
    // client refuses to connect to it (host 0 would reach the local machine).
    bool resolved = true;

    Address() = default;
    // Resolves the name as a host name (IPv4 results only), else as a dotted quad. A port
    // outside 0 to 65535 is an engine error (see CheckPort).
    Address(const std::string& hostname, int32_t port);
    Address(uint32_t host, int32_t port);

    // The port in 16 bits; one outside 0 to 65535 raises "Port N is outside 0 to 65535." with
    // Debug::Error, for its low bits would name another port.
    static uint16_t CheckPort(int32_t port);
    // That message for a port outside 0 to 65535, else empty: for a caller that reports it itself.
    static std::string PortError(int32_t port);

    auto operator<=>(const Address&) const = default;
};

} // namespace Tandrevel
