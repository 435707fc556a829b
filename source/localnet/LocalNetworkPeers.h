#pragma once

#include <cstddef>
#include <string_view>

namespace varnolt
{
/** Whether a peer at this address belongs to the local network that the endpoint serves:
    loopback, private IPv4 (10/8, 172.16/12, 192.168/16), carrier-grade NAT (100.64/10), IPv4
    link-local (169.254/16), IPv6 unique-local (fc00::/7) and link-local (fe80::/10). An IPv4
    address mapped into IPv6 is judged as that IPv4 address.

    The bytes are the address in network order: 4 for IPv4, 16 for IPv6; any other length is
    refused. */
bool isLocalNetworkAddress (const unsigned char* bytes, std::size_t length) noexcept;

/** The same for a numeric address text ("192.168.1.20", "fe80::1%eth0"); text that is no
    address is refused. */
bool isLocalNetworkAddress (std::string_view numericAddress) noexcept;
} // namespace varnolt
