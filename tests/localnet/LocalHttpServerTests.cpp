/*
 * Exercises LocalHttpServer over real loopback sockets: curl and raw TCP clients send requests,
 * and a RecordingHandler's route records each body that gets through so every test can check what
 * reached the handler. The cases cover exact route matching, malformed or oversized heads and
 * bodies, announced and chunked body limits, keep-alive and pipelining, handlers that fail, ports
 * already held, the start and stop lifecycle, time-outs, and answering while allocations fail.
 * RunningServer gives a server that is already listening. Tests that need the raw lifecycle call
 * start on a thread of their own, because start keeps running until stop, and read the bound port
 * from the callback start passes it.
 */
#include "LocalNetTestSupport.h"
#include "support/MessageThread.h"
#include "support/AllocationControl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Sends only the head of a POST to /picture; the announced body never follows, so the server has
// to answer from the Content-Length value alone, before any body bytes exist.
std::string headerOnlyPost (const std::string& contentLength)
{
    return "POST /picture HTTP/1.1\r\nHost: x\r\nContent-Length: " + contentLength + "\r\n\r\n";
}
} // namespace

TEST (LocalHttpServer, CurlPostReachesTheHandlerWhichWritesTheReplyBytes)
{
    RecordingHandler recorder;
    RunningServer server (recorder.handler());

    // The data URL and the non-ASCII description are compared byte for byte below, so any
    // re-encoding on the way to the handler would fail the test.
    const std::string body = R"({"id":"pic-1","picture":{"dataUrl":"data:image/jpeg;base64,AAAA"},"description":"Ünïcode"})";
    // The process id in the name keeps test processes that run in parallel from writing to the
    // same file.
    const auto bodyFile = std::filesystem::temp_directory_path() / ("varnolt-body-" + std::to_string (::getpid()));
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before curl reads it.
    std::ofstream (bodyFile, std::ios::binary) << body;

    const auto url = "http://127.0.0.1:" + std::to_string (server.port()) + "/picture";
    // The second target adds a query string; it must still reach the "/picture" route, so the
    // query is not part of the path that is matched.
    for (const auto& target : { url, url + "?source=phone&x=1" })
    {
        // -i makes curl print the status line and headers, so the whole reply can be compared with
        // the okReply bytes the handler wrote; --data-binary sends the file unchanged.
        const auto result = runCommand ("curl -sS -i --max-time 10 -H 'Content-Type: application/json' --data-binary @"
                                        + bodyFile.string() + " '" + target + "'");
        EXPECT_EQ (result.exitCode, 0) << target;
        EXPECT_EQ (result.output, okReply) << target;
    }
    std::filesystem::remove (bodyFile);

    // Two requests, so the same body is recorded twice, in order.
    EXPECT_EQ (recorder.received(), (std::vector<std::string> { body, body }));
}

TEST (LocalHttpServer, AnswersRequestsTheRouteCannotTake)
{
    RecordingHandler recorder;
    RunningServer server (recorder.handler());

    struct Case
    {
        std::string request, expectedStatus;
    };
    // One field with a 20000-byte value, and 2000 short fields of about 17 bytes each: two
    // different ways past the head limits, and both must draw a 431.
    const std::string longValue (20000, 'v');
    std::string manyFields;
    for (int i = 0; i < 2000; ++i)
        manyFields += "X-Field-" + std::to_string (i) + ": 1\r\n";

    // Other methods and paths that differ from "/picture" by a plural, a trailing slash, case or a
    // prefix all get 404, so the route matches only exactly. Content-Length one byte past 64 MiB
    // is refused with 413 before any body arrives. The 21-digit value is expected to be malformed
    // (400) rather than merely large, and so are a negative, a non-number, and two Content-Length
    // fields.
    const Case cases[] = {
        { "GET /picture HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { "PUT /picture HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 404 Not Found" },
        { "DELETE /picture HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { postRequest ("/pictures", "{}"), "HTTP/1.1 404 Not Found" },
        { postRequest ("/picture/", "{}"), "HTTP/1.1 404 Not Found" },
        { postRequest ("/Picture", "{}"), "HTTP/1.1 404 Not Found" },
        { postRequest ("/x/picture", "{}"), "HTTP/1.1 404 Not Found" },
        { postRequest ("/", "{}"), "HTTP/1.1 404 Not Found" },
        { headerOnlyPost (std::to_string (64u * 1024u * 1024u + 1u)), "HTTP/1.1 413 Payload Too Large" },
        { headerOnlyPost ("999999999999999999"), "HTTP/1.1 413 Payload Too Large" },
        { headerOnlyPost ("184467440737095516160"), "HTTP/1.1 400 Bad Request" },
        { headerOnlyPost ("-5"), "HTTP/1.1 400 Bad Request" },
        { headerOnlyPost ("abc"), "HTTP/1.1 400 Bad Request" },
        { "POST /picture HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "HTTP/1.1 400 Bad Request" },
        { "POST /picture HTTP/1.1\r\nX-Long: " + longValue + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large" },
        { "POST /picture HTTP/1.1\r\n" + manyFields + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large" },
        { "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "POST /picture HTTP/9.Z\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "POST /picture HTTP/1.1\r\nBad Field: x\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "POST /picture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n", "HTTP/1.1 400 Bad Request" },
    };

    // Each case gets a fresh connection, because every rejection must announce "Connection: close"
    // and then close, which the last check confirms.
    for (const auto& c : cases)
    {
        RawClient client (server.port());
        ASSERT_TRUE (client.isConnected());
        client.send (c.request);
        const auto reply = client.readReply();
        EXPECT_EQ (statusLineOf (reply), c.expectedStatus) << c.request.substr (0, 80);
        EXPECT_NE (reply.find ("Connection: close"), std::string::npos) << c.request.substr (0, 80);
        EXPECT_EQ (client.readUntilClosed(), "") << "the connection ends after the answer";
    }
    // None of the rejected requests may reach the handler.
    EXPECT_TRUE (recorder.received().empty());
}

TEST (LocalHttpServer, BodiesUpToTheLimitArriveWholeAndLargerOnesAre413)
{
    RecordingHandler recorder;
    RunningServer server (recorder.handler());

    { // The default limit is 64 MiB, sent in full.
        // Built before connecting: the server drops a connection whose header takes over 5 s,
        // and copying 64 MiB can take that long on a loaded machine under a sanitizer.
        const auto request = postRequest ("/picture", std::string (64u * 1024u * 1024u, 'b'));
        RawClient client (server.port());
        ASSERT_TRUE (client.send (request));
        // A 64 MiB upload gets far more time than the default wait for a reply.
        EXPECT_EQ (client.readReply (60s), okReply);
    }
    // The body arrived whole: exactly one record, of exactly 64 MiB.
    ASSERT_EQ (recorder.received().size(), 1u);
    EXPECT_EQ (recorder.received()[0].size(), 64u * 1024u * 1024u);

    // A chunked body has no announced length: it is cut off where it passes the limit.
    RecordingHandler smallRecorder;
    // A second server with a 1000-byte body limit, for the chunked cases.
    LocalHttpServer::Limits limits;
    limits.maxBodyBytes = 1000;
    RunningServer small (smallRecorder.handler(), 0, limits);
    // Builds one chunk: hex size line, n bytes, CRLF; chunk (600) gives "258\r\n", 600 'c' bytes
    // and "\r\n".
    const auto chunk = [] (std::size_t n) { char size[32]; std::snprintf (size, sizeof (size), "%zx\r\n", n); return size + std::string (n, 'c') + "\r\n"; };
    {
        RawClient client (small.port());
        // 600 + 600 = 1200 passes the 1000-byte limit on the second chunk, so 413 comes without
        // waiting for the last chunk.
        client.send ("POST /picture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk (600) + chunk (600));
        EXPECT_EQ (statusLineOf (client.readReply()), "HTTP/1.1 413 Payload Too Large");
    }
    {
        RawClient client (small.port());
        // 500 + 500 is exactly the limit, and the zero-size chunk ends the body: a body equal to
        // the limit is accepted.
        client.send ("POST /picture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk (500) + chunk (500) + "0\r\n\r\n");
        EXPECT_EQ (client.readReply(), okReply);
    }
    // Only the accepted request is recorded, its chunks joined without their framing.
    EXPECT_EQ (smallRecorder.received(), (std::vector<std::string> { std::string (1000, 'c') }));
}

TEST (LocalHttpServer, ConnectionsCarryRequestsOneAfterAnother)
{
    RecordingHandler recorder;
    RunningServer server (recorder.handler());

    { // Pipelined: both requests in one write, answered in order.
        RawClient client (server.port());
        client.send (postRequest ("/picture", "first") + postRequest ("/picture", "second"));
        EXPECT_EQ (client.readReply(), okReply);
        EXPECT_EQ (client.readReply(), okReply);
        // With false, the request asks for the connection to close, so after this reply the server
        // closes it.
        client.send (postRequest ("/picture", "third", false));
        EXPECT_EQ (client.readReply(), okReply);
        EXPECT_EQ (client.readUntilClosed(), "") << "Connection: close is honoured";
    }
    { // A client that waits for "100 Continue" before it sends the body.
        RawClient client (server.port());
        // Content-Length 6 matches the six bytes of "fourth", sent only after the interim reply.
        client.send ("POST /picture HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 6\r\n\r\n");
        // The interim "100 Continue" reply comes before the body exists, so the handler has not
        // run yet.
        EXPECT_EQ (client.readReply(), "HTTP/1.1 100 Continue\r\n\r\n");
        client.send ("fourth");
        EXPECT_EQ (client.readReply(), okReply);
    }
    // Bodies from both connections arrive in the order they were sent.
    EXPECT_EQ (recorder.received(), (std::vector<std::string> { "first", "second", "third", "fourth" }));
}

TEST (LocalHttpServer, HandlerThatWritesNothingOrThrowsEndsOnlyItsConnection)
{
    std::atomic<int> calls { 0 };
    // "throw" makes the handler throw, "ok" makes it write okReply, and any other body makes it
    // write nothing.
    RunningServer server ([&] (const std::string& body, std::ostream& reply) {
        ++calls;
        if (body == "throw")
            throw std::runtime_error ("handler failed");
        if (body == "ok")
            reply << okReply;
    });

    // A handler that writes nothing gives an empty reply and a closed connection; a handler that
    // throws gives a bare 500 with "Connection: close".
    const std::pair<std::string, std::string> cases[] = {
        { "silent", "" },
        { "throw", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" },
    };
    for (const auto& [body, expected] : cases)
    {
        RawClient client (server.port());
        client.send (postRequest ("/picture", body));
        EXPECT_EQ (client.readUntilClosed(), expected) << body;
    }
    // A fresh connection is still served after both failures, so each failure ended only its own
    // connection.
    RawClient client (server.port());
    client.send (postRequest ("/picture", "ok"));
    EXPECT_EQ (client.readReply(), okReply);
    // Three calls: the handler also ran for the silent and the throwing requests.
    EXPECT_EQ (calls.load(), 3);
}

namespace
{
/** Starts server on a thread, as the endpoint's port search does: the port it listens on, or
    nothing when start threw. A server that listens is stopped again. */
std::optional<std::uint16_t> attemptStart (LocalHttpServer& server)
{
    // Carries either the port from the listening callback or 0 from the catch; 0 marks the failed
    // start.
    std::promise<std::uint16_t> report;
    std::thread thread ([&] {
        try
        {
            server.start ([&] (std::uint16_t port) { report.set_value (port); });
        }
        catch (const std::exception&)
        {
            report.set_value (0);
        }
    });
    // Blocks until start has either listened or thrown.
    const auto port = report.get_future().get();
    // Stop comes before join: a listening start returns only after stop, and a start that threw
    // has already ended its thread.
    server.stop();
    thread.join();
    return port == 0 ? std::nullopt : std::optional<std::uint16_t> (port);
}
} // namespace

TEST (LocalHttpServer, PortHeldByAnotherSocketMakesStartThrowAndTheNextPortWorks)
{
    using Kind = PortHolder::Kind;
    // Holders bound to any address, to loopback, to IPv6, and with address or port reuse set; each
    // must make the server's bind on that port fail.
    for (const auto kind : { Kind::ipv4Any, Kind::ipv4Loopback, Kind::ipv6Any, Kind::ipv4AnyWithReuseAddress, Kind::ipv4AnyWithReusePort })
    {
        PortHolder holder (kind);
        ASSERT_NE (holder.port, 0);

        // One server object, a port per attempt, as the endpoint's port search goes.
        LocalHttpServer server;
        RecordingHandler recorder;
        server.setRoute ("/picture", recorder.handler());
        server.setPort (holder.port);
        EXPECT_EQ (attemptStart (server), std::nullopt) << "holder kind " << int (kind);

        // The same server object, after a failed start, starts again on a port the system picks.
        server.setPort (0);
        std::promise<std::uint16_t> listening;
        std::thread thread ([&] { server.start ([&] (std::uint16_t port) { listening.set_value (port); }); });
        const auto port = listening.get_future().get();
        EXPECT_NE (port, holder.port);

        RawClient client (port);
        client.send (postRequest ("/picture", "x"));
        EXPECT_EQ (client.readReply(), okReply);
        // Stop before join, because start keeps running until stop.
        server.stop();
        thread.join();
    }

    // Two servers never share a port either.
    RecordingHandler recorder;
    RunningServer first (recorder.handler());
    LocalHttpServer second;
    second.setRoute ("/picture", recorder.handler());
    // A second server asked for the first one's port must fail, and the first keeps serving.
    second.setPort (first.port());
    EXPECT_EQ (attemptStart (second), std::nullopt);

    RawClient client (first.port());
    client.send (postRequest ("/picture", "to the first"));
    EXPECT_EQ (client.readReply(), okReply);
}

TEST (LocalHttpServer, StopBeforeStartMakesStartReturnUntilThePortIsSetAgain)
{
    LocalHttpServer server;
    RecordingHandler recorder;
    server.setRoute ("/picture", recorder.handler());
    server.setPort (0);
    // A stop before any start makes the next start return at once without calling its callback.
    server.stop();

    bool reported = false;
    std::thread late ([&] { server.start ([&] (std::uint16_t) { reported = true; }); });
    // The join returning at all shows that start did not wait for a stop.
    late.join();
    EXPECT_FALSE (reported);

    // Setting the port again lets the next start listen normally.
    server.setPort (0);
    std::promise<std::uint16_t> listening;
    std::thread thread ([&] { server.start ([&] (std::uint16_t port) { listening.set_value (port); }); });
    const auto port = listening.get_future().get();
    RawClient client (port);
    client.send (postRequest ("/picture", "after restart"));
    EXPECT_EQ (client.readReply(), okReply);
    server.stop();
    thread.join();
    server.stop(); // stopping a stopped server is harmless
}

TEST (LocalHttpServer, StopWaitsForTheRequestInProgressAndClosesTheRest)
{
    // The handler reports on entered that it runs, then blocks until release is set.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> handlerFinished { false };

    LocalHttpServer server;
    server.setRoute ("/picture", [&] (const std::string&, std::ostream& reply) {
        entered.set_value();
        released.wait();
        reply << okReply;
        handlerFinished = true;
    });
    server.setPort (0);

    std::promise<std::uint16_t> listening;
    std::atomic<bool> startReturned { false };
    std::thread thread ([&] {
        server.start ([&] (std::uint16_t port) { listening.set_value (port); });
        startReturned = true;
    });
    const auto port = listening.get_future().get();

    // busy gets its request into the handler, waiting sends one that is never handled, and idle
    // sends nothing.
    RawClient busy (port), waiting (port), idle (port);
    busy.send (postRequest ("/picture", "in flight"));
    // Waiting here puts the handler in progress before stop is called.
    entered.get_future().wait();
    waiting.send (postRequest ("/picture", "never handled"));

    // Stop returns while the handler is still blocked, but start does not.
    server.stop();
    EXPECT_FALSE (startReturned.load()) << "start returns only after the handler in progress";
    release.set_value();
    // Once the handler is released, start returns and the thread ends.
    thread.join();
    EXPECT_TRUE (handlerFinished.load());

    // The queued request and the idle connection are both closed without an answer.
    EXPECT_TRUE (eventually ([&] { return waiting.closedByServer() && idle.closedByServer(); }))
        << "open connections are dropped when the server stops";
    // After stop nothing listens on the port any more.
    EXPECT_FALSE (RawClient (port).isConnected());
}

TEST (LocalHttpServer, TimeOutsCloseIdleAndSlowClients)
{
    RecordingHandler recorder;
    LocalHttpServer::Limits limits;
    limits.contentTimeoutSeconds = 1; // the 300 s of the product would make this test slow
    RunningServer server (recorder.handler(), 0, limits);

    // idle sends nothing; slowHeader drips its head one byte per 100 ms; slowBody announces 100
    // bytes and sends one per 100 ms.
    RawClient idle (server.port()), slowHeader (server.port()), slowBody (server.port());
    slowBody.send (headerOnlyPost ("100"));
    const std::string header = "POST /picture HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // At most 200 rounds of 100 ms, about 20 s, ending early once all three are closed. The head
    // cycles through its characters and never gets a blank line, so it never completes; slowBody
    // would complete after 100 rounds unless a time-out ended it first.
    for (std::size_t i = 0; i < 200 && ! (idle.closedByServer() && slowHeader.closedByServer() && slowBody.closedByServer()); ++i)
    {
        slowHeader.send (std::string (1, header[i % header.size()]));
        slowBody.send ("b");
        std::this_thread::sleep_for (100ms);
    }
    EXPECT_TRUE (idle.closedByServer());
    EXPECT_TRUE (slowHeader.closedByServer());
    EXPECT_TRUE (slowBody.closedByServer());
    // Neither slow request may reach the handler.
    EXPECT_TRUE (recorder.received().empty());
}

TEST (LocalHttpServerShortage, AConnectionDroppedBeforeItsRequestArrivedStillAnswersIt)
{
    // The phone connects, the server accepts while memory runs short, and only then does the
    // request arrive: the phone must still hear an answer, and the next one be served.
    RecordingHandler recorder;
    RunningServer server (recorder.handler());
    const auto request = postRequest ("/picture", "a picture", false);

    // The sweep makes the nth allocation fail, raising n until a run in which no allocation
    // failed, and never beyond 2000 runs.
    constexpr long most = 2000;
    long n = 1;
    for (bool failed = true; failed && n < most; ++n)
    {
        std::string reply;
        bool accepted = false;
        // The phone's side runs on the message thread, whose allocations never fail.
        runOnMessageThread ([&] {
            allocations::fail (n, false, allocations::smallestFailing);
            RawClient phone (server.port());
            // The connection counts as accepted once the listen queue for the port is empty, so
            // the request is sent only after the server has taken the connection, as the scenario
            // needs.
            accepted = phone.isConnected() && eventually ([&] { return connectionsWaitingToBeAccepted (server.port()) == 0L; });
            if (accepted && phone.send (request))
                reply = phone.readReply (60s);
            // Failing stops on the message thread before the checks run.
            allocations::stopFailing();
        });
        failed = allocations::anyFailed();

        ASSERT_TRUE (accepted) << "allocation " << n << ": the server never accepted the connection";
        // Any status line counts as an answer, not only success.
        EXPECT_EQ (reply.rfind ("HTTP/1.1 ", 0), 0u) << "allocation " << n << ": the phone got no answer: " << reply.substr (0, 80);
        // With memory back, a fresh connection must be served normally.
        RawClient next (server.port());
        ASSERT_TRUE (next.send (request));
        EXPECT_EQ (next.readReply (60s), okReply) << "allocation " << n << ": memory is back, yet the next request was not served";
        // Stops at the first failing n, so one fault does not repeat through the rest of the
        // sweep.
        if (HasFailure())
            break;
    }
    if (! HasFailure())
        expectTheSweepEndedAndReachedSomething (n, most);
    // After the last run the loop has increased n once more, so n - 1 is the count of runs when
    // the sweep ends on its own.
    RecordProperty ("allocationsSwept", (int) n - 1);
}
