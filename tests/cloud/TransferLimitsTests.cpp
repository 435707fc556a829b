#include "cloud/CurlTransfer.h"
#include "cloud/HttpRequest.h"
#include "cloud/ServiceAddresses.h"
#include "core/threads/OnDemandThreadPool.h"
#include "support/FakeService.h"
#include "support/ShortTransferLimits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnolt::test
{
using nlohmann::json;
using namespace std::chrono_literals;
using Outcome = TransferResult::Outcome;

namespace
{
const char* nameOf (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::complete: return "complete";
        case Outcome::failed: return "failed";
        case Outcome::stalled: return "stalled";
        case Outcome::overtime: return "overtime";
        case Outcome::tooLarge: return "tooLarge";
        case Outcome::stopped: return "stopped";
    }
    return "?";
}

struct TransferTest : ::testing::Test
{
    FakeService service;

    TransferRequest get (const juce::String& path, TransferLimits limits)
    {
        TransferRequest request;
        request.url = service.url (path).toStdString();
        request.limits = limits;
        return request;
    }

    /** A fresh path that answers once as given; the path. */
    juce::String answerOnce (json answer)
    {
        const auto path = "/files/case-" + juce::String (++answered);
        answer["path"] = path.toStdString();
        answer["times"] = 1;
        service.answer (answer);
        return path;
    }

private:
    int answered = 0;
};

constexpr auto oneSecond = TransferLimits { 1000ms, 1000ms };
constexpr auto halfMinute = TransferLimits { 30000ms, 30000ms };
} // namespace

TEST_F (TransferTest, EachFailureModeEndsWithItsOutcomeWithinTheLimits)
{
    const std::string forty (40, 'x');
    struct Case
    {
        const char* name;
        json answer;
        std::size_t maxAnswerBytes;
        Outcome expected;
        int status;
        std::string body;
    };
    const std::vector<Case> cases {
        { "accepted, never answered", { { "hang", true } }, 1024, Outcome::stalled, 0, "" },
        { "headers and three bytes, then nothing", { { "status", 200 }, { "body", forty }, { "stallAfterBytes", 3 } }, 1024, Outcome::stalled, 0, "" },
        { "connection closed mid-body", { { "status", 200 }, { "body", forty }, { "closeAfterBytes", 5 } }, 1024, Outcome::failed, 0, "" },
        // Three seconds in all, but never a second without a byte: slow is not stalled.
        { "a body that keeps trickling", { { "status", 200 }, { "body", forty }, { "trickle", { { "bytes", 4 }, { "everyMs", 300 } } } }, 1024, Outcome::complete, 200, forty },
        { "an answer longer than the cap", { { "status", 200 }, { "body", forty } }, 16, Outcome::tooLarge, 0, "" },
        { "an answer exactly at the cap", { { "status", 201 }, { "body", forty } }, 40, Outcome::complete, 201, forty },
    };

    for (const auto& c : cases)
    {
        auto request = get (answerOnce (c.answer), oneSecond);
        request.maxAnswerBytes = c.maxAnswerBytes;
        TransferResult result;
        const auto took = millisecondsFor ([&] { result = performTransfer (request); });

        EXPECT_STREQ (nameOf (result.outcome), nameOf (c.expected)) << c.name;
        EXPECT_EQ (result.statusCode, c.status) << c.name;
        EXPECT_EQ (result.body, c.body) << c.name;
        // Generous: only a transfer that ignored its limit comes near it.
        EXPECT_LT (took, 15000) << c.name;
        if (c.expected == Outcome::stalled)
        {
            EXPECT_GE (took, 900) << c.name << ": gave up before the limit";
        }
    }
}

TEST_F (TransferTest, AnOverallLimitEndsATransferThatKeepsMovingOrNeverStarts)
{
    const std::string forty (40, 'x');
    // Four seconds in all, never a second without a byte.
    const json trickling = { { "status", 201 }, { "body", forty }, { "trickle", { { "bytes", 4 }, { "everyMs", 400 } } } };
    struct Case
    {
        const char* name;
        json answer;
        std::chrono::milliseconds overall;
        Outcome expected;
        std::string body;
    };
    const std::vector<Case> cases {
        { "trickling past the limit", trickling, 1500ms, Outcome::overtime, "" },
        { "accepted, never answered", { { "hang", true } }, 1500ms, Outcome::overtime, "" },
        { "trickling within the limit", trickling, 12000ms, Outcome::complete, forty },
    };

    for (const auto& c : cases)
    {
        // The no-progress limits alone would let each of these run to its end.
        auto request = get (answerOnce (c.answer), halfMinute);
        request.overallLimit = c.overall;
        TransferResult result;
        const auto took = millisecondsFor ([&] { result = performTransfer (request); });

        // Both clocks, for a run that ends on the other side of the limit than libcurl decided.
        EXPECT_STREQ (nameOf (result.outcome), nameOf (c.expected))
            << c.name << ": " << took << " ms by our clock, " << result.totalTime.count() << " us by libcurl's";
        EXPECT_EQ (result.body, c.body) << c.name;
        if (c.expected == Outcome::overtime)
        {
            EXPECT_GE (took, 1400) << c.name << ": gave up before the limit";
            EXPECT_LT (took, 10000) << c.name;
        }
    }
}

TEST_F (TransferTest, AStopRequestEndsAWaitLongBeforeTheLimits)
{
    service.answer ({ { "path", "/files/silent" }, { "hang", true } });

    // Asked directly.
    auto request = get ("/files/silent", halfMinute);
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    request.shouldStop = [deadline] { return std::chrono::steady_clock::now() > deadline; };
    TransferResult result;
    EXPECT_LT (millisecondsFor ([&] { result = performTransfer (request); }), 10000);
    EXPECT_STREQ (nameOf (result.outcome), "stopped");

    // Without a flag of its own, a transfer on a pool thread stops with its job.
    OnDemandThreadPool pool (1);
    std::atomic<int> outcome { -1 };
    pool.addJob ([&] {
        outcome = (int) performTransfer (get ("/files/silent", halfMinute)).outcome;
    });
    for (int waited = 0; service.requestsTo ("GET", "/files/silent").size() < 2; waited += 10)
    {
        ASSERT_LT (waited, 30000) << "the pool's request never reached the service";
        juce::Thread::sleep (10);
    }

    bool ended = false;
    EXPECT_LT (millisecondsFor ([&] { ended = pool.removeAllJobs (true, 20000); }), 10000);
    EXPECT_TRUE (ended);
    EXPECT_EQ (outcome.load(), (int) Outcome::stopped);
}

namespace
{
/** A loopback port whose listener never accepts and whose queue is full: the kernel drops further
    connection attempts, so a client's connect neither succeeds nor fails. */
class FullListenQueue
{
public:
    FullListenQueue()
    {
        listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || listen (listener, 0) != 0
            || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        port = ntohs (address.sin_port);

        // Fill the queue; each of these may or may not complete, which is all the same here.
        for (int i = 0; i < 3; ++i)
        {
            const int client = socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect (client, reinterpret_cast<sockaddr*> (&address), length);
            fillers.push_back (client);
        }
        juce::Thread::sleep (100);
    }

    ~FullListenQueue()
    {
        for (const int client : fillers)
            close (client);
        close (listener);
    }

    int port = 0;

private:
    int listener = -1;
    std::vector<int> fillers;
};
} // namespace

TEST_F (TransferTest, AConnectionThatNeverCompletesEndsAtTheEarlierOfItsLimits)
{
    FullListenQueue queue;
    ASSERT_NE (queue.port, 0);

    struct Case
    {
        const char* name;
        std::chrono::milliseconds connect;
        std::optional<std::chrono::milliseconds> overall;
        Outcome expected;
    };
    const std::vector<Case> cases {
        { "a connect limit alone", 1000ms, std::nullopt, Outcome::stalled },
        { "a connect limit well before the overall one", 1000ms, 30000ms, Outcome::stalled },
        { "an overall limit before the connect one", 30000ms, 1000ms, Outcome::overtime },
    };
    for (const auto& c : cases)
    {
        TransferRequest request;
        request.url = "http://127.0.0.1:" + std::to_string (queue.port) + "/check";
        request.limits = { c.connect, 30000ms };
        request.overallLimit = c.overall;
        TransferResult result;
        const auto took = millisecondsFor ([&] { result = performTransfer (request); });

        EXPECT_STREQ (nameOf (result.outcome), nameOf (c.expected))
            << c.name << ": " << took << " ms by our clock, " << result.totalTime.count() << " us by libcurl's";
        EXPECT_GE (took, 900) << c.name;
        EXPECT_LT (took, 15000) << c.name;
    }
}

TEST (TransferTimeout, TheLimitThatEndedATransferIsJudgedByLibcurlsOwnTotal)
{
    struct Case
    {
        const char* name;
        std::chrono::microseconds total;
        std::optional<std::chrono::milliseconds> overall;
        Outcome expected;
    };
    const std::vector<Case> cases {
        { "the connect limit of a redirect's next hop, short of the overall limit", 1800000us, 2500ms, Outcome::stalled },
        { "the overall limit, just past it", 1500130us, 1500ms, Outcome::overtime },
        // libcurl gave up at this total under load: its millisecond count had reached the limit.
        { "the overall limit, a fraction of a millisecond short of it", 1499387us, 1500ms, Outcome::overtime },
        { "the overall limit, exactly the millisecond of slack short of it", 1499000us, 1500ms, Outcome::overtime },
        // Just more than the slack short of the overall limit: only the connect limit can have ended it.
        { "the connect limit, just beyond the slack below the overall limit", 1498999us, 1500ms, Outcome::stalled },
        { "the connect limit, with no overall limit", 1500130us, std::nullopt, Outcome::stalled },
        { "the overall limit, long past it", 9000000us, 1500ms, Outcome::overtime },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (nameOf (outcomeOfTimeout (c.total, c.overall)), nameOf (c.expected)) << c.name;
}

TEST_F (TransferTest, OnlyHttpAndHttpsAreSpoken)
{
    const auto localFile = juce::File::createTempFile ("jpg");
    ASSERT_TRUE (localFile.replaceWithText ("private bytes"));

    for (const auto& url : { "file://" + localFile.getFullPathName(), "ftp://127.0.0.1:" + juce::String (service.port()) + "/a.jpg",
                             "dict://127.0.0.1:" + juce::String (service.port()) + "/a", service.url ("/files/sample.png") })
    {
        TransferRequest request;
        request.url = url.toStdString();
        request.limits = oneSecond;
        const auto result = performTransfer (request);
        const bool isHttp = url.startsWith ("http://");
        EXPECT_EQ (result.isComplete(), isHttp) << url;
        EXPECT_EQ (result.body.find ("private bytes"), std::string::npos) << url;
    }
    localFile.deleteFile();
}

TEST_F (TransferTest, TheServiceClientTreatsABrokenAnswerAsNoAnswer)
{
    ServiceUrlOverride pointAtFake (service.baseUrl());
    ShortTransferLimits shortLimits (1000ms);

    struct Case
    {
        const char* name;
        json answer;
    };
    const std::vector<Case> cases {
        { "never answered", { { "hang", true } } },
        { "stalled after the headers", { { "status", 200 }, { "body", R"({"user": {}})" }, { "stallAfterBytes", 4 } } },
        { "closed mid-body", { { "status", 201 }, { "body", R"({"id": "p"})" }, { "closeAfterBytes", 4 } } },
    };
    for (const auto& c : cases)
    {
        auto answer = c.answer;
        answer["path"] = "/api/v1/me";
        answer["times"] = 1;
        service.answer (answer);

        HttpRequest request;
        request.headers.set ("Content-Type", "application/json");
        const auto response = request.withGet (juce::String (apiUrl ("/me"))).perform();

        EXPECT_EQ (response.statusCode, 0) << c.name;
        EXPECT_TRUE (response.body.isEmpty()) << c.name;
        EXPECT_TRUE (response.json.isVoid()) << c.name;
        EXPECT_EQ (response.result.getErrorMessage(), HttpRequest::connectionFailedMessage) << c.name;
    }
}
} // namespace varnolt::test
