#include "LocalNetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <set>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** Clients that send one byte at a time, round-robin, until stopped. */
class Tricklers
{
public:
    Tricklers (std::uint16_t port, int count, const std::string& opening, std::string trickleBytes)
        : bytes (std::move (trickleBytes))
    {
        for (int i = 0; i < count; ++i)
        {
            clients.emplace_back (port);
            clients.back().send (opening);
        }
        thread = std::thread ([this] {
            for (std::size_t i = 0; ! done; ++i)
            {
                for (auto& client : clients)
                    client.send (std::string (1, bytes[i % bytes.size()]));
                std::this_thread::sleep_for (50ms);
            }
        });
    }

    ~Tricklers()
    {
        done = true;
        thread.join();
    }

    int stillConnected()
    {
        int open = 0;
        for (auto& client : clients)
            open += client.closedByServer() ? 0 : 1;
        return open;
    }

private:
    std::string bytes;
    std::vector<RawClient> clients;
    std::atomic<bool> done { false };
    std::thread thread;
};

std::string goodBody (int index)
{
    return R"({"id":"good-)" + std::to_string (index) + R"(","picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})";
}
} // namespace

TEST (LocalHttpServerAbuse, GarbageNeitherCrashesNorDelaysNorLosesGoodRequests)
{
    RecordingHandler recorder;
    RunningServer server (recorder.handler());
    const auto memoryBefore = addressSpaceBytes();

    // Ten clients trickle bodies (each held for the content time-out), ten trickle headers.
    Tricklers bodyTricklers (server.port(), 10, "POST /picture HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", "{}");
    Tricklers headerTricklers (server.port(), 10, "POST /picture HTTP/1.1\r\n", "X-Slow: abc\r\n");

    // A phone keeps posting meanwhile; none of its pictures may be lost. While the garbage holds
    // every place the server refuses new work at once (503, or closing a connection that never
    // got to send), and the phone sends that picture again, as a client of a busy server does.
    std::atomic<bool> garbageDone { false };
    std::atomic<int> goodAnswered { 0 }, goodSent { 0 };
    std::thread phone ([&] {
        while (! garbageDone || goodSent < 5)
        {
            const auto body = goodBody (goodSent++);
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                RawClient client (server.port());
                client.send (postRequest ("/picture", body));
                const auto reply = client.readReply();
                if (reply == okReply)
                {
                    ++goodAnswered;
                    break;
                }
                if (! reply.empty() && statusLineOf (reply) != "HTTP/1.1 503 Service Unavailable")
                    break; // anything but "busy" is a real failure
                std::this_thread::sleep_for (20ms);
            }
            std::this_thread::sleep_for (20ms);
        }
    });

    std::mt19937 random (20240611);
    const auto pick = [&] (std::size_t n) { return std::uniform_int_distribution<std::size_t> (0, n - 1) (random); };
    const std::string valid = postRequest ("/picture", goodBody (-1));
    for (int i = 0; i < 400; ++i)
    {
        std::string request;
        switch (i % 4)
        {
            case 0: // random bytes
                request.resize (pick (3000));
                for (auto& c : request)
                    c = static_cast<char> (pick (256));
                break;
            case 1: // a good request cut short
                request = valid.substr (0, pick (valid.size()));
                break;
            case 2: // a good request with a few bytes changed
                request = valid;
                for (int flips = 0; flips < 3; ++flips)
                    request[pick (request.size())] = static_cast<char> (pick (256));
                break;
            default: // printable noise that looks like HTTP
                request = "POST /" + std::string (pick (200), 'a') + " HTTP/1." + std::to_string (pick (3)) + "\r\n"
                        + "Content-Length: " + std::to_string (pick (1u << 30)) + "\r\n\r\n" + std::string (pick (100), '{');
                break;
        }
        RawClient client (server.port());
        client.send (request);
        if (i % 50 == 0)
            client.readUntilClosed (200ms);
    }

    { // A flood of header lines is cut off early and answered 431.
        RawClient client (server.port());
        client.send ("POST /picture HTTP/1.1\r\n");
        const std::string lines = [] { std::string s; for (int i = 0; i < 1000; ++i) s += "X-Flood: " + std::to_string (i) + "\r\n"; return s; }();
        for (int i = 0; i < 3000 && client.send (lines); ++i) {}
        EXPECT_EQ (statusLineOf (client.readReply()), "HTTP/1.1 431 Request Header Fields Too Large");
    }

    {
        // Claimed lengths just under the limit cost nothing until the bytes arrive: together they
        // claim twice the room for bodies. As many as the places leave beside the twenty tricklers
        // (the header tricklers' time-out may not have come yet), the phone's post and the probe.
        std::vector<RawClient> claimers;
        for (int i = 0; i < 8; ++i)
        {
            claimers.emplace_back (server.port());
            claimers.back().send ("POST /picture HTTP/1.1\r\nContent-Length: 67000000\r\n\r\n{");
        }
        RawClient probe (server.port());
        probe.send (postRequest ("/picture", goodBody (1000)));
        EXPECT_EQ (probe.readReply(), okReply);
        EXPECT_LT (addressSpaceBytes(), memoryBefore + 200u * 1024u * 1024u);
    }

    // A good request is answered while every body trickler still holds its connection.
    RawClient good (server.port());
    good.send (postRequest ("/picture", goodBody (2000)));
    EXPECT_EQ (good.readReply(), okReply);
    EXPECT_EQ (bodyTricklers.stillConnected(), 10);

    garbageDone = true;
    phone.join();
    EXPECT_EQ (goodAnswered.load(), goodSent.load());
    const auto bodies = recorder.received();
    const std::multiset<std::string> received (bodies.begin(), bodies.end());
    // A picture whose connection was closed after it arrived may come twice; storing by id makes
    // that harmless.
    for (int i = 0; i < goodSent; ++i)
        EXPECT_GE (received.count (goodBody (i)), 1u) << i;
    EXPECT_EQ (received.count (goodBody (1000)), 1u);
    EXPECT_EQ (received.count (goodBody (2000)), 1u);
}

TEST (LocalHttpServerAbuse, LoadOfFourConcurrentClientsIsHandledWhole)
{
    RecordingHandler recorder;
    RunningServer server (recorder.handler());

    // Bodies of the size of a phone picture's JSON.
    const std::string payload (300 * 1024, 'A');
    constexpr int clients = 4, postsPerClient = 25;
    std::atomic<int> ok { 0 };
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back ([&, c] {
            RawClient client (server.port());
            for (int i = 0; i < postsPerClient; ++i)
            {
                client.send (postRequest ("/picture", std::to_string (c * postsPerClient + i) + ":" + payload));
                if (client.readReply() == okReply)
                    ++ok;
            }
        });
    for (auto& t : threads)
        t.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;

    EXPECT_EQ (ok.load(), clients * postsPerClient);
    const auto bodies = recorder.received();
    const std::multiset<std::string> received (bodies.begin(), bodies.end());
    ASSERT_EQ (received.size(), std::size_t (clients * postsPerClient));
    for (int i = 0; i < clients * postsPerClient; ++i)
        EXPECT_EQ (received.count (std::to_string (i) + ":" + payload), 1u) << i;

    const auto perSecond = clients * postsPerClient / elapsed.count();
    std::cout << "[ load ] " << clients * postsPerClient << " posts of " << payload.size() / 1024
              << " KiB in " << elapsed.count() << " s: " << perSecond << " requests/s" << std::endl;
    ::testing::Test::RecordProperty ("requestsPerSecond", std::to_string (perSecond));
}
