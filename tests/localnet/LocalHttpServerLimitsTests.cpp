// Who the endpoint serves and how much it holds at once.

#include "LocalNetTestSupport.h"

#include "localnet/LocalNetworkPeers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
std::string requestHead (std::uint64_t contentLength, const std::string& extraHeaders = {})
{
    return "POST /picture HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders
         + "Content-Length: " + std::to_string (contentLength) + "\r\n\r\n";
}

const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

/** A client whose request is under way: the server has taken its head (it says so with
    "100 Continue", which also orders the test's requests) and the body has begun. When the server
    answers otherwise, that answer is in firstAnswer and nothing more is sent. */
struct StartedRequest
{
    StartedRequest (std::uint16_t port, std::uint64_t contentLength, std::size_t bytesSent = 1)
        : client (port)
    {
        client.send (requestHead (contentLength, "Expect: 100-continue\r\n"));
        firstAnswer = client.readReply();
        if (firstAnswer == continueReply)
            client.send (std::string (bytesSent, 'x'));
    }

    bool admitted() const { return firstAnswer == continueReply; }

    RawClient client;
    std::string firstAnswer;
};

/** True when the server turned the client away: a 503 reply or a closed connection, never more. */
bool turnedAway (RawClient& client)
{
    const auto reply = client.readUntilClosed (5s);
    return (reply.empty() || statusLineOf (reply) == "HTTP/1.1 503 Service Unavailable") && client.closedByServer();
}

void raiseDescriptorLimit (rlim_t wanted)
{
    rlimit limit {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < wanted)
    {
        limit.rlim_cur = std::min (wanted, limit.rlim_max);
        ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE (limit.rlim_cur, wanted) << "the hard limit on descriptors is too low for this test";
}
} // namespace

TEST (LocalNetworkPeers, OnlyTheLocalNetworkIsServed)
{
    const struct
    {
        const char* address;
        bool served;
    } cases[] = {
        { "127.0.0.1", true },
        { "127.255.1.2", true },
        { "10.0.0.1", true },
        { "10.255.255.255", true },
        { "172.16.0.1", true },
        { "172.31.255.254", true },
        { "172.15.255.255", false },
        { "172.32.0.1", false },
        { "192.168.0.1", true },
        { "192.167.255.255", false },
        { "192.169.0.1", false },
        { "100.64.0.1", true },
        { "100.127.255.255", true },
        { "100.63.255.255", false },
        { "100.128.0.1", false },
        { "169.254.10.20", true },
        { "169.253.0.1", false },
        { "8.8.8.8", false },
        { "0.0.0.0", false },
        { "255.255.255.255", false },
        { "203.0.113.7", false },
        { "::1", true },
        { "::", false },
        { "::2", false },
        { "fc00::1", true },
        { "fd12:3456::1", true },
        { "fbff::1", false },
        { "fe00::1", false },
        { "fe80::1", true },
        { "fe80::1%eth0", true },
        { "febf:ffff::1", true },
        { "fec0::1", false },
        { "2001:db8::1", false },
        { "2a00:1450::1", false },
        { "ff02::1", false },
        { "::ffff:192.168.1.20", true },
        { "::ffff:127.0.0.1", true },
        { "::ffff:8.8.8.8", false },
        { "::ffff:100.64.0.1", true },
        { "::192.168.1.20", false }, // IPv4-compatible, not mapped: an ordinary global IPv6 address
        { "", false },
        { "localhost", false },
        { "192.168.1", false },
        { "1.2.3.4.5", false },
        { "fe80::zz", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isLocalNetworkAddress (std::string_view (c.address)), c.served) << c.address;

    const unsigned char fiveBytes[5] { 192, 168, 1, 1, 0 };
    EXPECT_FALSE (isLocalNetworkAddress (fiveBytes, 5));
    EXPECT_FALSE (isLocalNetworkAddress (nullptr, 4));
}

TEST (LocalHttpServerPeers, RequestsWithAnOriginAndPeersOutsideTheLocalNetworkGet403)
{
    const std::string forbidden = "HTTP/1.1 403 Forbidden";
    const struct
    {
        const char* peer;
        const char* extraHeaders;
        bool served;
    } cases[] = {
        { "", "", true }, // the real loopback peer
        { "", "Origin: http://attacker.example\r\n", false },
        { "", "Origin: null\r\n", false },                  // sandboxed pages and file: URLs
        { "", "origin: http://127.0.0.1:9000\r\n", false }, // also the endpoint's own origin
        { "192.168.1.20", "", true },
        { "fe80::1", "", true },
        { "8.8.8.8", "", false },
        { "2001:db8::1", "", false },
        { "::ffff:203.0.113.5", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.peer) + " " + c.extraHeaders);
        RecordingHandler recorder;
        RunningServer server (recorder.handler(), 0, {}, c.peer);
        RawClient client (server.port());
        client.send (requestHead (2, c.extraHeaders) + "{}");
        const auto reply = client.readReply();
        if (c.served)
        {
            EXPECT_EQ (reply, okReply);
            EXPECT_EQ (recorder.received().size(), 1u);
        }
        else
        {
            EXPECT_EQ (statusLineOf (reply), forbidden);
            EXPECT_TRUE (recorder.received().empty());
            EXPECT_TRUE (client.readUntilClosed().empty()); // and the connection is closed
        }
    }

    // Refused before routing: another path from outside is not told whether it exists.
    RecordingHandler recorder;
    RunningServer server (recorder.handler(), 0, {}, "8.8.8.8");
    RawClient client (server.port());
    client.send ("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ (statusLineOf (client.readReply()), forbidden);
}

TEST (LocalHttpServerLimits, BodiesPastTheByteBudgetAre503UntilTheirBytesAreFreed)
{
    LocalHttpServer::Limits limits;
    limits.maxBufferedBytes = 1000;
    limits.maxBodyBytes = 800;
    RecordingHandler recorder;
    RunningServer server (recorder.handler(), 0, limits);

    // Announcing is free: claims that would fill the budget many times over hold no room.
    std::vector<std::unique_ptr<StartedRequest>> claims;
    for (int i = 0; i < 5; ++i)
    {
        claims.push_back (std::make_unique<StartedRequest> (server.port(), 800, 0));
        EXPECT_TRUE (claims.back()->admitted()) << i;
    }

    // 600 bytes that have arrived do hold room.
    StartedRequest first (server.port(), 600, 599);
    ASSERT_TRUE (first.admitted());

    // Once the server holds them, a body announced larger than the room left is refused at once
    // (a probe that was let in goes away without sending its body).
    EXPECT_TRUE (eventually ([&] {
        StartedRequest probe (server.port(), 500, 0);
        return statusLineOf (probe.firstAnswer) == "HTTP/1.1 503 Service Unavailable" && turnedAway (probe.client);
    },
                             10s));

    // A body of unknown length is refused once its bytes would take the total past the budget.
    RawClient chunked (server.port());
    chunked.send ("POST /picture HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + std::string (500, 'c') + "\r\n0\r\n\r\n");
    EXPECT_TRUE (turnedAway (chunked));

    RawClient fits (server.port()); // 599 + 400 stays within 1000
    fits.send (requestHead (400) + std::string (400, 'b'));
    EXPECT_EQ (fits.readReply(), okReply);

    // The request in progress finishes; its bytes are then free for the next ones.
    first.client.send ("x");
    EXPECT_EQ (first.client.readReply(), okReply);
    for (const auto size : { 500, 800 })
    {
        RawClient later (server.port());
        later.send (requestHead ((std::uint64_t) size) + std::string ((std::size_t) size, 'd'));
        EXPECT_EQ (later.readReply(), okReply) << size;
    }

    const auto bodies = recorder.received();
    ASSERT_EQ (bodies.size(), 4u);
    EXPECT_EQ (bodies[1], std::string (600, 'x'));
}

TEST (LocalHttpServerLimits, ANewConnectionTakesTheOldestIdlePlaceOrIsTurnedAwayWhenAllAreBusy)
{
    LocalHttpServer::Limits limits;
    limits.maxConnections = 3;
    RecordingHandler recorder;
    RunningServer server (recorder.handler(), 0, limits);

    {
        std::vector<RawClient> idle;
        for (int i = 0; i < 3; ++i)
        {
            idle.emplace_back (server.port());
            ASSERT_TRUE (eventually ([&] { return connectedSocketsOnLocalPort (server.port()) == i + 1; }, 5s));
        }

        RawClient newcomer (server.port());
        newcomer.send (postRequest ("/picture", "{}"));
        EXPECT_EQ (newcomer.readReply(), okReply);
        EXPECT_TRUE (eventually ([&] { return idle[0].closedByServer(); }, 5s));
        EXPECT_FALSE (idle[1].closedByServer());
        EXPECT_FALSE (idle[2].closedByServer());
        EXPECT_LE (connectedSocketsOnLocalPort (server.port()), 3);
    }
    ASSERT_TRUE (eventually ([&] { return connectedSocketsOnLocalPort (server.port()) == 0; }, 5s));

    // Requests in progress are never pushed out: the newcomer is turned away and they finish.
    std::vector<std::unique_ptr<StartedRequest>> busy;
    for (int i = 0; i < 3; ++i)
    {
        busy.push_back (std::make_unique<StartedRequest> (server.port(), 10));
        ASSERT_TRUE (busy.back()->admitted());
    }

    RawClient refused (server.port());
    refused.send (postRequest ("/picture", "{}"));
    EXPECT_TRUE (turnedAway (refused));

    for (auto& request : busy)
    {
        request->client.send (std::string (9, 'x'));
        EXPECT_EQ (request->client.readReply(), okReply);
        EXPECT_FALSE (request->client.closedByServer());
    }
    EXPECT_EQ (recorder.received().size(), 4u);
}

TEST (LocalHttpServerLimits, FloodOfIdleConnectionsAndUnfinishedBodiesLeavesRoomForAPicture)
{
    constexpr int idleConnections = 2000;
    raiseDescriptorLimit (idleConnections + 512);

    RecordingHandler recorder;
    // No idle connection times out during the test: only the server's making room lets the phone in.
    LocalHttpServer::Limits limits;
    limits.requestTimeoutSeconds = 3600;
    RunningServer server (recorder.handler(), 0, limits);

    // Six unfinished bodies, each announcing 60 MiB and sending 50 of them: at most five fit the
    // 256 MiB, and the others are refused as they announce or as their bytes arrive.
    constexpr std::uint64_t announced = 60u * 1024u * 1024u;
    const std::string part (50u * 1024u * 1024u, 'x');
    std::vector<std::unique_ptr<StartedRequest>> unfinished;
    for (int i = 0; i < 6; ++i)
    {
        unfinished.push_back (std::make_unique<StartedRequest> (server.port(), announced, 0));
        if (unfinished.back()->admitted())
            unfinished.back()->client.send (part);
    }
    std::vector<bool> stillReceiving;
    for (auto& request : unfinished)
        stillReceiving.push_back (request->admitted() && request->client.readReply (1s).empty() && ! request->client.closedByServer());
    const auto receiving = std::count (stillReceiving.begin(), stillReceiving.end(), true);
    EXPECT_GE (receiving, 4);
    EXPECT_LE (receiving, 5);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (stillReceiving[i]) << i; // the first four fit whatever the timing

    std::vector<RawClient> idle;
    idle.reserve (idleConnections);
    for (int i = 0; i < idleConnections; ++i)
        idle.emplace_back (server.port());
    EXPECT_EQ (std::count_if (idle.begin(), idle.end(), [] (const RawClient& c) { return c.isConnected(); }), idleConnections);

    RawClient phone (server.port());
    phone.send (postRequest ("/picture", R"({"id":"good"})"));
    // Generous for a loaded machine; a phone left waiting for a place would wait an hour.
    EXPECT_EQ (phone.readReply (60s), okReply);
    EXPECT_EQ (recorder.received(), std::vector<std::string> { R"({"id":"good"})" });

    EXPECT_LE (connectedSocketsOnLocalPort (server.port()), LocalHttpServer::defaultMaxConnections);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FALSE (unfinished[i]->client.closedByServer()) << i;
}
