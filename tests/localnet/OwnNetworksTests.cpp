// Peers on the computer's own networks: tables of interfaces for the decision, and real sockets
// from every address of this computer, and from a second host in a network namespace, for the
// endpoint of a prepared processor.

#include "LocalNetTestSupport.h"

#include "core/images/PictureFixtures.h"
#include "plugin/ProcessorTestSupport.h"
#include "localnet/LocalNetworkPeers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** A numeric address text ("192.0.2.7", "fe80::1%eth0") as a socket address; family AF_UNSPEC
    when the text is no address. */
sockaddr_storage socketAddressOf (const std::string& numericAddress)
{
    sockaddr_storage result {};
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo (numericAddress.c_str(), nullptr, &hints, &found) == 0)
    {
        std::memcpy (&result, found->ai_addr, found->ai_addrlen);
        ::freeaddrinfo (found);
    }
    return result;
}

sockaddr_storage withPort (sockaddr_storage address, std::uint16_t port)
{
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&> (address).sin_port = htons (port);
    else
        reinterpret_cast<sockaddr_in6&> (address).sin6_port = htons (port);
    return address;
}

/** The netmask of a prefix: an address of the family with its first prefixLength bits set. */
sockaddr_storage netmaskOf (sa_family_t family, int prefixLength)
{
    sockaddr_storage mask {};
    mask.ss_family = family;
    auto* bytes = family == AF_INET ? reinterpret_cast<unsigned char*> (&reinterpret_cast<sockaddr_in&> (mask).sin_addr)
                                    : reinterpret_cast<sockaddr_in6&> (mask).sin6_addr.s6_addr;
    for (int bit = 0; bit < prefixLength; ++bit)
        bytes[bit / 8] = (unsigned char) (bytes[bit / 8] | (0x80 >> (bit % 8)));
    return mask;
}

/** One address of an interface, as getifaddrs lists it. */
struct InterfaceAddress
{
    const char* name;
    const char* address;
    int prefixLength;
    bool up = true;
};

/** A list in getifaddrs' form: the given addresses, then an entry of the link layer and one
    without an address, which every real list also has. */
class InterfaceTable
{
public:
    explicit InterfaceTable (const std::vector<InterfaceAddress>& addresses)
    {
        for (const auto& a : addresses)
        {
            auto& stored = entries.emplace_back();
            stored.address = socketAddressOf (a.address);
            stored.netmask = netmaskOf (stored.address.ss_family, a.prefixLength);
            stored.entry.ifa_name = const_cast<char*> (a.name);
            stored.entry.ifa_flags = a.up ? (IFF_UP | IFF_RUNNING) : 0;
            stored.entry.ifa_addr = reinterpret_cast<sockaddr*> (&stored.address);
            stored.entry.ifa_netmask = reinterpret_cast<sockaddr*> (&stored.netmask);
        }

        auto& linkLayer = entries.emplace_back();
        linkLayer.address.ss_family = AF_PACKET;
        linkLayer.entry.ifa_flags = IFF_UP;
        linkLayer.entry.ifa_addr = reinterpret_cast<sockaddr*> (&linkLayer.address);
        entries.emplace_back().entry.ifa_flags = IFF_UP;

        for (auto e = entries.begin(); std::next (e) != entries.end(); ++e)
            e->entry.ifa_next = &std::next (e)->entry;
    }

    const ifaddrs* list() const { return &entries.front().entry; }

private:
    struct Entry
    {
        ifaddrs entry {};
        sockaddr_storage address {};
        sockaddr_storage netmask {};
    };
    std::list<Entry> entries; // the list points into its elements: they must not move
};

OwnNetwork networkOf (const char* address, int prefixLength)
{
    return { IpAddress::fromText (address), prefixLength };
}

/** An address of this computer outside loopback, with its scope for a link-local one. */
struct OwnAddress
{
    std::string text;
    sockaddr_storage address {};
};

/** Every address of the interfaces that are up, loopback left out: where a phone on the same
    network finds the computer. */
std::vector<OwnAddress> nonLoopbackAddresses()
{
    std::vector<OwnAddress> found;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs (&interfaces) != 0)
        return found;
    for (auto* i = interfaces; i != nullptr; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0
            || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        OwnAddress own;
        const auto length = i->ifa_addr->sa_family == AF_INET ? sizeof (sockaddr_in) : sizeof (sockaddr_in6);
        std::memcpy (&own.address, i->ifa_addr, length);
        char text[NI_MAXHOST] = {};
        ::getnameinfo (i->ifa_addr, (socklen_t) length, text, sizeof (text), nullptr, 0, NI_NUMERICHOST);
        own.text = text;
        found.push_back (own);
    }
    ::freeifaddrs (interfaces);
    return found;
}

bool connectWithin (int fd, const sockaddr_storage& target, std::chrono::milliseconds wait)
{
    const int flags = ::fcntl (fd, F_GETFL);
    ::fcntl (fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == 0;
    if (! connected && errno == EINPROGRESS)
    {
        pollfd entry { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t errorLength = sizeof (error);
        connected = ::poll (&entry, 1, (int) wait.count()) == 1
                 && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
    }
    ::fcntl (fd, F_SETFL, flags);
    return connected;
}

/** A client made in the network namespace namespaceFd (-1: this process's), bound to source and
    connected to target's address at port: to the server, a peer at source. */
RawClient connectFrom (const sockaddr_storage& source, const sockaddr_storage& target, std::uint16_t port,
                       int namespaceFd = -1)
{
    int fd = -1;
    const auto makeSocket = [&] { fd = ::socket (source.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0); };
    if (namespaceFd < 0)
        makeSocket();
    else // the namespace changes for this thread alone; the socket stays in it wherever it is used
        std::thread ([&] {
            if (::setns (namespaceFd, CLONE_NEWNET) == 0)
                makeSocket();
        }).join();

    if (fd >= 0)
    {
        const auto from = withPort (source, 0);
        if (::bind (fd, reinterpret_cast<const sockaddr*> (&from), sizeof (from)) == 0
            && connectWithin (fd, withPort (target, port), 10s))
            return RawClient::adopt (fd);
        ::close (fd);
    }
    return RawClient::adopt (-1);
}

std::string pictureRequest (const std::string& id, const std::string& extraHeaders = {})
{
    static const auto dataUrl = toDataUrl (encodeJpeg (makePatternImage (16, 12))).toStdString();
    const auto body = nlohmann::json { { "id", id }, { "picture", { { "dataUrl", dataUrl } } } }.dump();
    return "POST /picture HTTP/1.1\r\nHost: varnolt\r\nContent-Type: application/json\r\n" + extraHeaders
         + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
}

const std::string forbiddenReply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/** A new instance in local mode, prepared by its host: its endpoint listens. */
struct ListeningProcessor : PictureFolderProcessor
{
    ListeningProcessor()
    {
        processor->prepareToPlay (44100.0, 512);
        EXPECT_TRUE (eventually ([this] { return processor->getLocalEndpoint().isIdle(); }));
    }

    std::uint16_t port() { return processor->getLocalEndpoint().getPort(); }
    bool hasPicture (const std::string& id) { return processor->getPictureStore().metadata().count (id) == 1; }
};

/** A phone at every address of this computer but loopback posts a picture: each is stored. */
void expectPhonesAtOwnAddressesServed (ListeningProcessor& p, const std::vector<OwnAddress>& addresses)
{
    int phone = 0;
    for (const auto& own : addresses)
    {
        SCOPED_TRACE (own.text);
        const auto id = "phone-" + std::to_string (++phone);
        auto client = connectFrom (own.address, own.address, p.port());
        ASSERT_TRUE (client.isConnected());
        client.send (pictureRequest (id));
        EXPECT_EQ (client.readReply(), okReply);
        EXPECT_TRUE (p.hasPicture (id));
    }
}

/** A new network namespace, made on a thread of its own: its descriptor, or -1. */
int openNewNetworkNamespace()
{
    int fd = -1;
    std::thread ([&fd] {
        if (::unshare (CLONE_NEWNET) == 0)
            fd = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    return fd;
}

bool run (const std::string& command)
{
    const auto result = runCommand (command + " 2>&1");
    EXPECT_EQ (result.exitCode, 0) << command << "\n"
                                   << result.output;
    return result.exitCode == 0;
}
} // namespace

TEST (OwnNetworks, PeersOnTheComputersNetworksAreServedAndNoOthers)
{
    const InterfaceTable interfaces ({
        { "eth0", "203.0.113.10", 24 },
        { "eth0", "2001:db8:1:2::10", 64 },
        { "eth0", "fd12:3456:789a:1::1", 64 },
        { "wlan0", "198.51.7.5", 16 },
        { "eth1", "203.0.117.1", 22 },      // 203.0.116.0 to 203.0.119.255
        { "vpn0", "192.0.2.1", 24, false }, // down
        { "vpn0", "2001:db8:ff::1", 64, false },
        { "tun0", "198.18.0.1", 0 }, // a prefix of 0 would take in every address
        { "tun0", "2001:db8:77::1", 0 },
    });
    const auto networks = networksOfInterfaces (interfaces.list());
    std::vector<int> prefixes;
    for (const auto& n : networks)
        prefixes.push_back (n.prefixLength);
    EXPECT_EQ (prefixes, (std::vector<int> { 24, 64, 64, 16, 22 }));

    const struct
    {
        const char* peer;
        bool served;
    } cases[] = {
        { "203.0.113.77", true },
        { "203.0.113.10", true },
        { "203.0.113.255", true },
        { "203.0.112.77", false }, // one bit outside the /24
        { "198.51.200.1", true },
        { "198.50.7.5", false }, // one bit outside the /16
        { "203.0.116.0", true },
        { "203.0.119.255", true },
        { "203.0.120.0", false },
        { "203.0.115.255", false },
        { "::ffff:203.0.113.77", true },
        { "::ffff:198.51.0.1", true },
        { "::ffff:203.0.112.77", false },
        { "::203.0.113.77", false }, // IPv4-compatible is not mapped
        { "cb00:714d::", false },    // the bytes of 203.0.113.77, but in IPv6
        { "2001:db8:1:2::10", true },
        { "2001:db8:1:2:abcd:ef01:2345:6789", true },
        { "2001:db8:1:3::1", false }, // one bit outside the /64
        { "2001:db8:1:2::10%eth0", true },
        { "fd12:3456:789a:1::99", true },
        { "fd12:3456:789a::1", true }, // outside the /64, still unique-local
        { "192.0.2.50", false },       // on an interface that is down
        { "2001:db8:ff::2", false },
        { "198.18.0.2", false }, // only the prefix of 0 would take these
        { "8.8.4.4", false },
        { "2001:db8:77::2", false },
        { "2a00:1450::1", false },
        { "192.168.1.20", true }, // the fixed ranges stay served
        { "127.0.0.1", true },
        { "::1", true },
        { "fe80::1", true },
        { "", false },
        { "203.0.113", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peer);
        EXPECT_EQ (isServedPeer (IpAddress::fromText (c.peer), networks), c.served);
    }

    EXPECT_TRUE (networksOfInterfaces (nullptr).empty());
}

TEST (OwnNetworks, TheTableIsReadAgainWhenItMayHaveChangedButNotForEveryPeer)
{
    using Clock = OwnNetworksCache::Clock;
    auto now = Clock::time_point {} + std::chrono::hours (1);
    std::vector<OwnNetwork> current { networkOf ("203.0.113.1", 24) };
    int reads = 0;
    OwnNetworksCache cache ([&] { ++reads; return current; }, [&] { return now; });

    const auto home = IpAddress::fromText ("203.0.113.7");
    const auto cafe = IpAddress::fromText ("198.51.100.7");
    const auto outsider = IpAddress::fromText ("8.8.8.8");

    EXPECT_TRUE (cache.serves (home));
    now += OwnNetworksCache::maxAge / 2;
    EXPECT_TRUE (cache.serves (home));
    EXPECT_FALSE (cache.serves (outsider)); // refused by a table old enough: read once more
    EXPECT_EQ (reads, 2);

    // The laptop joins another network: its first phone is served at once.
    current = { networkOf ("198.51.100.1", 24) };
    now += OwnNetworksCache::minAgeToRecheck;
    EXPECT_TRUE (cache.serves (cafe));
    EXPECT_EQ (reads, 3);

    // A stream of refused peers reads the system a few times a second, not once per peer.
    for (int i = 0; i < 1000; ++i)
    {
        now += std::chrono::milliseconds (1);
        EXPECT_FALSE (cache.serves (outsider));
    }
    EXPECT_LE (reads, 3 + 1000 / (int) OwnNetworksCache::minAgeToRecheck.count() + 1);

    // A network the laptop left is served no longer once the table has aged.
    EXPECT_TRUE (cache.serves (cafe));
    current = {};
    now += OwnNetworksCache::maxAge;
    EXPECT_FALSE (cache.serves (cafe));
}

TEST (OwnNetworksEndpoint, APhoneAtEveryAddressOfThisComputerIsServed)
{
    const auto addresses = nonLoopbackAddresses();
    if (addresses.empty())
        GTEST_SKIP() << "this computer has no address but loopback: no network a phone could be on";

    ListeningProcessor p;
    ASSERT_NE (p.port(), 0);
    expectPhonesAtOwnAddressesServed (p, addresses);
}

// Runs as root in a network namespace of its own (see the next test), which ends with it: its
// interfaces and addresses are gone however the test ends. Its computer is on the public
// documentation networks 192.0.2.0/24 and 2001:db8:5::/64; a second host in a namespace of its
// own is on those networks and, by further addresses, on two others.
TEST (OwnNetworksEndpointChild, DISABLED_PhonesOnPublicNetworksOfTheComputerAreServedAndOutsidersRefusedAtOnce)
{
    std::vector<std::string> interfaceNames;
    if (auto* names = ::if_nameindex())
    {
        for (auto* n = names; n->if_name != nullptr; ++n)
            interfaceNames.push_back (n->if_name);
        ::if_freenameindex (names);
    }
    ASSERT_EQ (interfaceNames, std::vector<std::string> { "lo" }) << "runs only in a new network namespace";

    // Addresses usable at once, without duplicate address detection's wait.
    for (const auto* setting : { "/proc/sys/net/ipv6/conf/all/accept_dad", "/proc/sys/net/ipv6/conf/default/accept_dad" })
    {
        std::ofstream file (setting);
        file << "0\n"
             << std::flush;
        ASSERT_TRUE (file.good()) << setting;
    }
    const int otherHost = openNewNetworkNamespace();
    ASSERT_GE (otherHost, 0);
    const auto otherHostPath = "/proc/" + std::to_string (::getpid()) + "/fd/" + std::to_string (otherHost);
    const auto inOtherHost = "nsenter --net=" + otherHostPath + " ";
    ASSERT_TRUE (run ("ip link set lo up && ip link add va type veth peer name vb && ip link set vb netns " + otherHostPath));
    ASSERT_TRUE (run ("ip addr add 192.0.2.2/24 dev va && ip addr add 2001:db8:5::2/64 dev va nodad && ip link set va up"));
    // Routes back to the other host's outside addresses: it must be answered to be refused.
    ASSERT_TRUE (run ("ip route add 198.51.100.0/24 dev va && ip -6 route add 2001:db8:6::/64 dev va"));
    ASSERT_TRUE (run (inOtherHost + "sh -c 'ip link set lo up && ip addr add 192.0.2.7/24 dev vb && ip addr add 198.51.100.7/24 dev vb"
                      + " && ip addr add 2001:db8:5::7/64 dev vb nodad && ip addr add 2001:db8:6::7/64 dev vb nodad && ip link set vb up'"));
    ASSERT_TRUE (eventually ([] { return runCommand ("ip -o link show va").output.find ("state UP") != std::string::npos; }));

    ListeningProcessor p;
    ASSERT_NE (p.port(), 0);

    const auto addresses = nonLoopbackAddresses();
    ASSERT_GE (addresses.size(), 2u); // the two above, and va's link-local address
    expectPhonesAtOwnAddressesServed (p, addresses);

    const struct
    {
        const char* peer;
        const char* computer;
        bool served;
    } peers[] = {
        { "192.0.2.7", "192.0.2.2", true },
        { "2001:db8:5::7", "2001:db8:5::2", true },
        { "198.51.100.7", "192.0.2.2", false },
        { "2001:db8:6::7", "2001:db8:5::2", false },
    };
    for (const auto& c : peers)
    {
        SCOPED_TRACE (c.peer);
        const auto connect = [&] { return connectFrom (socketAddressOf (c.peer), socketAddressOf (c.computer), p.port(), otherHost); };
        auto client = connect();
        ASSERT_TRUE (client.isConnected());
        if (! c.served)
        {
            // Answered before it sends a byte, and let go.
            EXPECT_EQ (client.readUntilClosed (5s), forbiddenReply);
            EXPECT_TRUE (client.closedByServer());
            continue;
        }

        const auto id = std::string ("phone at ") + c.peer;
        client.send (pictureRequest (id));
        EXPECT_EQ (client.readReply(), okReply);
        EXPECT_TRUE (p.hasPicture (id));

        // A browser on that phone is still refused.
        auto browser = connect();
        browser.send (pictureRequest ("browser", "Origin: http://attacker.example\r\n"));
        EXPECT_EQ (browser.readReply(), forbiddenReply);
        EXPECT_FALSE (p.hasPicture ("browser"));
    }
    EXPECT_TRUE (eventually ([&] { return connectedSocketsOnLocalPort (p.port()) == 0; }, 5s));
    ::close (otherHost);
}

TEST (OwnNetworksEndpoint, PhonesOnPublicNetworksOfTheComputerAreServedAndOutsidersRefusedAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a network namespace with a second host needs root";
    if (runCommand ("command -v ip && command -v nsenter && unshare --net true 2>&1").exitCode != 0)
        GTEST_SKIP() << "ip, nsenter or unshare --net is missing, or network namespaces cannot be made here";
    if (! std::filesystem::is_directory ("/proc/sys/net/ipv6"))
        GTEST_SKIP() << "this kernel runs without IPv6";

    const auto result = runChildTestWithoutSystemBus (
        "OwnNetworksEndpointChild.DISABLED_PhonesOnPublicNetworksOfTheComputerAreServedAndOutsidersRefusedAtOnce",
        "unshare --net");
    EXPECT_TRUE (childTestPassed (result)) << result.output;
}
