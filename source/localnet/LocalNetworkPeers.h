#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

struct ifaddrs;
struct sockaddr;

namespace varnolt
{
/** Whether this address lies in the ranges that the endpoint serves wherever the computer is:
    loopback, private IPv4 (10/8, 172.16/12, 192.168/16), carrier-grade NAT (100.64/10), IPv4
    link-local (169.254/16), IPv6 unique-local (fc00::/7) and link-local (fe80::/10). An IPv4
    address mapped into IPv6 is judged as that IPv4 address.

    The bytes are the address in network order: 4 for IPv4, 16 for IPv6; any other length is
    refused. */
bool isLocalNetworkAddress (const unsigned char* bytes, std::size_t length) noexcept;

/** The same for a numeric address text ("192.168.1.20", "fe80::1%eth0"); text that is no
    address is refused. */
bool isLocalNetworkAddress (std::string_view numericAddress) noexcept;

/** An IPv4 or IPv6 address in network order, or no address. */
struct IpAddress
{
    std::array<unsigned char, 16> bytes {};
    std::size_t length = 0; // 4 for IPv4, 16 for IPv6, 0 for no address

    /** A numeric address text ("192.0.2.7", "fe80::1%eth0"); no address for any other text. */
    static IpAddress fromText (std::string_view numericAddress) noexcept;
    /** The address of an AF_INET or AF_INET6 socket address; no address for other families. */
    static IpAddress fromSocketAddress (const sockaddr* address) noexcept;

    /** An IPv4 address mapped into IPv6 as the IPv4 address itself; any other unchanged. */
    IpAddress unmapped() const noexcept;
};

/** The network of one of the computer's interface addresses: that address and its prefix. */
struct OwnNetwork
{
    IpAddress address;
    int prefixLength = 0;

    /** Whether peer lies in this network; an IPv4 address mapped into IPv6 counts as IPv4. */
    bool contains (const IpAddress& peer) const noexcept;
};

/** The networks of the interfaces in this list that are up, IPv4 and IPv6, each from its address
    and netmask. A network of prefix length 0 is left out: it would take in every address. */
std::vector<OwnNetwork> networksOfInterfaces (const ifaddrs* interfaces);

/** The computer's own networks now; none when the system cannot list them. */
std::vector<OwnNetwork> readOwnNetworks();

/** Whether the endpoint serves a peer at this address: the local network of
    isLocalNetworkAddress, or any of the computer's own networks (a public IPv4 subnet or a global
    IPv6 prefix of the network the computer is on). */
bool isServedPeer (const IpAddress& peer, const std::vector<OwnNetwork>& ownNetworks) noexcept;

/** Judges peers by the computer's networks as last read, and reads them again when they may have
    changed (a laptop that moves to another Wi-Fi): when the table is older than maxAge, and when
    a peer is refused by a table older than minAgeToRecheck, so that a peer of a network joined a
    moment ago is served while a stream of refused peers reads the system at most a few times a
    second. One thread uses it. */
class OwnNetworksCache
{
public:
    using Clock = std::chrono::steady_clock;
    using Reader = std::function<std::vector<OwnNetwork>()>;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::milliseconds maxAge { 2000 };
    static constexpr std::chrono::milliseconds minAgeToRecheck { 250 };

    explicit OwnNetworksCache (Reader reader = readOwnNetworks, Now now = Clock::now);

    bool serves (const IpAddress& peer);

private:
    void reread (Clock::time_point now);

    Reader read;
    Now clock;
    std::vector<OwnNetwork> networks;
    Clock::time_point readAt {};
    bool hasRead = false;
};
} // namespace varnolt
