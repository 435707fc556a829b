#include "localnet/LocalNetworkPeers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

namespace varnolt
{
namespace
{
bool isLocalIpv4 (const unsigned char* a) noexcept
{
    return a[0] == 127                          // loopback
        || a[0] == 10                           // private
        || (a[0] == 172 && (a[1] & 0xf0) == 16) // private
        || (a[0] == 192 && a[1] == 168)         // private
        || (a[0] == 100 && (a[1] & 0xc0) == 64) // carrier-grade NAT
        || (a[0] == 169 && a[1] == 254);        // link-local
}

bool isLocalIpv6 (const unsigned char* a) noexcept
{
    constexpr std::array<unsigned char, 12> mappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::equal (mappedPrefix.begin(), mappedPrefix.end(), a))
        return isLocalIpv4 (a + 12);

    const bool loopback = std::all_of (a, a + 15, [] (unsigned char b) { return b == 0; }) && a[15] == 1;
    return loopback
        || (a[0] & 0xfe) == 0xfc                    // unique-local
        || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80); // link-local
}
} // namespace

bool isLocalNetworkAddress (const unsigned char* bytes, std::size_t length) noexcept
{
    if (bytes == nullptr)
        return false;
    if (length == 4)
        return isLocalIpv4 (bytes);
    if (length == 16)
        return isLocalIpv6 (bytes);
    return false;
}

bool isLocalNetworkAddress (std::string_view numericAddress) noexcept
{
    try
    {
        // A zone ("%eth0") names the interface, not the address.
        const std::string text (numericAddress.substr (0, numericAddress.find ('%')));

        std::array<unsigned char, 16> bytes {};
        if (::inet_pton (AF_INET, text.c_str(), bytes.data()) == 1)
            return isLocalNetworkAddress (bytes.data(), 4);
        if (::inet_pton (AF_INET6, text.c_str(), bytes.data()) == 1)
            return isLocalNetworkAddress (bytes.data(), 16);
    }
    catch (...)
    {
    }
    return false;
}
} // namespace varnolt
