/*
 * Decides which peer addresses the endpoint serves, using two tests that isServedPeer joins: fixed
 * loopback, private, carrier-grade NAT and link-local ranges, and membership in the networks of
 * the computer's interfaces. Addresses arrive as text or socket addresses and become IpAddress
 * values of 4 or 16 bytes; a mapped IPv4 address is unmapped before any network comparison.
 * networksOfInterfaces turns the getifaddrs list into address-and-prefix pairs. OwnNetworksCache
 * keeps the last such list and reads it again when it is old, or when a refusal might come from a
 * stale table.
 */
#include "localnet/LocalNetworkPeers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace varnolt
{
namespace
{
// The first 12 bytes of an IPv4 address mapped into IPv6 (::ffff:0:0/96); the last four bytes
// carry the IPv4 address.
constexpr std::array<unsigned char, 12> mappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };

bool isLocalIpv4 (const unsigned char* a) noexcept
{
    // Masks test the second byte's range: 172 with (a[1] & 0xf0) == 16 takes 172.16 to 172.31, so
    // 172.32 is refused; 100 with (a[1] & 0xc0) == 64 takes 100.64 to 100.127.
    return a[0] == 127                          // loopback
        || a[0] == 10                           // private
        || (a[0] == 172 && (a[1] & 0xf0) == 16) // private
        || (a[0] == 192 && a[1] == 168)         // private
        || (a[0] == 100 && (a[1] & 0xc0) == 64) // carrier-grade NAT
        || (a[0] == 169 && a[1] == 254);        // link-local
}

bool isLocalIpv6 (const unsigned char* a) noexcept
{
    if (std::equal (mappedPrefix.begin(), mappedPrefix.end(), a))
        return isLocalIpv4 (a + 12);

    // Only ::1 counts, fifteen zero bytes then 1; the all-zero address is not loopback.
    const bool loopback = std::all_of (a, a + 15, [] (unsigned char b) { return b == 0; }) && a[15] == 1;
    // (a[0] & 0xfe) == 0xfc takes both fc and fd; the link-local test takes fe80 to febf.
    return loopback
        || (a[0] & 0xfe) == 0xfc                    // unique-local
        || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80); // link-local
}

/** The leading one bits of a netmask; a mask with holes counts up to its first zero. */
int prefixLengthOf (const unsigned char* mask, std::size_t length) noexcept
{
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        if (mask[i] == 0xff)
        {
            bits += 8;
            continue;
        }
        for (unsigned char bit = 0x80; (mask[i] & bit) != 0; bit >>= 1)
            ++bits;
        break;
    }
    return bits;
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
    const auto address = IpAddress::fromText (numericAddress);
    return isLocalNetworkAddress (address.bytes.data(), address.length);
}

IpAddress IpAddress::fromText (std::string_view numericAddress) noexcept
{
    IpAddress address;
    // Building the std::string may throw; the catch keeps this noexcept function from terminating
    // and returns no address.
    try
    {
        // A zone ("%eth0") names the interface, not the address.
        const std::string text (numericAddress.substr (0, numericAddress.find ('%')));
        if (::inet_pton (AF_INET, text.c_str(), address.bytes.data()) == 1)
            address.length = 4;
        else if (::inet_pton (AF_INET6, text.c_str(), address.bytes.data()) == 1)
            address.length = 16;
    }
    catch (...)
    {
        address.length = 0;
    }
    return address;
}

IpAddress IpAddress::fromSocketAddress (const sockaddr* socketAddress) noexcept
{
    IpAddress address;
    if (socketAddress == nullptr)
        return address;
    // The address is copied into a local struct rather than cast, so the caller's buffer needs no
    // particular alignment, but it must hold the whole struct of its family.
    if (socketAddress->sa_family == AF_INET)
    {
        sockaddr_in in {};
        std::memcpy (&in, socketAddress, sizeof (in));
        std::memcpy (address.bytes.data(), &in.sin_addr, 4);
        address.length = 4;
    }
    else if (socketAddress->sa_family == AF_INET6)
    {
        sockaddr_in6 in6 {};
        std::memcpy (&in6, socketAddress, sizeof (in6));
        std::memcpy (address.bytes.data(), &in6.sin6_addr, 16);
        address.length = 16;
    }
    return address;
}

IpAddress IpAddress::unmapped() const noexcept
{
    if (length != 16 || ! std::equal (mappedPrefix.begin(), mappedPrefix.end(), bytes.begin()))
        return *this;
    IpAddress ipv4;
    std::copy (bytes.begin() + 12, bytes.end(), ipv4.bytes.begin());
    ipv4.length = 4;
    return ipv4;
}

bool OwnNetwork::contains (const IpAddress& peer) const noexcept
{
    // Both sides are unmapped, so a mapped peer is compared with an IPv4 network. No address, a
    // family mismatch, or a prefix above 32 or 128 bits never matches.
    const auto candidate = peer.unmapped();
    const auto network = address.unmapped();
    if (candidate.length == 0 || candidate.length != network.length || prefixLength < 0
        || (std::size_t) prefixLength > network.length * 8)
        return false;

    const auto wholeBytes = (std::size_t) prefixLength / 8;
    if (! std::equal (network.bytes.begin(), network.bytes.begin() + (std::ptrdiff_t) wholeBytes, candidate.bytes.begin()))
        return false;
    const int restBits = prefixLength % 8;
    if (restBits == 0)
        return true;
    // The shift is done in int, and the cast keeps its low byte: 0xff << 4 is 0xff0, which becomes
    // 0xf0.
    const auto mask = (unsigned char) (0xff << (8 - restBits));
    return (network.bytes[wholeBytes] & mask) == (candidate.bytes[wholeBytes] & mask);
}

std::vector<OwnNetwork> networksOfInterfaces (const ifaddrs* interfaces)
{
    std::vector<OwnNetwork> networks;
    for (auto* entry = interfaces; entry != nullptr; entry = entry->ifa_next)
    {
        if ((entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr)
            continue;

        OwnNetwork network { IpAddress::fromSocketAddress (entry->ifa_addr), 0 };
        if (network.address.length == 0)
            continue; // a link-layer entry, for instance

        // The netmask is read in the address's family: some systems leave the mask's family unset.
        sockaddr_storage mask {};
        // Only as many bytes as the address family's struct are copied; the family is then set
        // from the address, so fromSocketAddress reads the mask in that family.
        std::memcpy (&mask, entry->ifa_netmask, network.address.length == 4 ? sizeof (sockaddr_in) : sizeof (sockaddr_in6));
        mask.ss_family = entry->ifa_addr->sa_family;
        const auto maskBytes = IpAddress::fromSocketAddress (reinterpret_cast<const sockaddr*> (&mask));
        network.prefixLength = prefixLengthOf (maskBytes.bytes.data(), maskBytes.length);

        if (network.prefixLength > 0)
            networks.push_back (network);
    }
    return networks;
}

std::vector<OwnNetwork> readOwnNetworks()
{
    ifaddrs* interfaces = nullptr;
    // On failure no own networks are known, so only the fixed ranges are served.
    if (::getifaddrs (&interfaces) != 0)
        return {};
    std::vector<OwnNetwork> networks;
    // An allocation failure is caught so that freeifaddrs still runs; the result is then empty
    // rather than partial.
    try
    {
        networks = networksOfInterfaces (interfaces);
    }
    catch (...)
    {
        networks.clear();
    }
    ::freeifaddrs (interfaces);
    return networks;
}

bool isServedPeer (const IpAddress& peer, const std::vector<OwnNetwork>& ownNetworks) noexcept
{
    // The fixed ranges are tested first and need no table.
    if (isLocalNetworkAddress (peer.bytes.data(), peer.length))
        return true;
    return std::any_of (ownNetworks.begin(), ownNetworks.end(), [&peer] (const OwnNetwork& n) { return n.contains (peer); });
}

OwnNetworksCache::OwnNetworksCache (Reader reader, Now now) : read (std::move (reader)), clock (std::move (now)) {}

bool OwnNetworksCache::serves (const IpAddress& peer)
{
    const auto now = clock();
    // hasRead is needed because readAt starts at the clock's epoch. Example: a table read 1 s ago
    // refuses a peer, so it is read again and the check retried; another refused peer 100 ms later
    // is refused without reading.
    if (! hasRead || now - readAt >= maxAge)
        reread (now);
    if (isServedPeer (peer, networks))
        return true;
    if (now - readAt < minAgeToRecheck)
        return false;
    reread (now);
    return isServedPeer (peer, networks);
}

void OwnNetworksCache::reread (Clock::time_point now)
{
    // If read throws, networks and readAt stay unchanged and the exception leaves serves.
    networks = read();
    readAt = now;
    hasRead = true;
}
} // namespace varnolt
