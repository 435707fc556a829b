#include "support/CloudProcessorTest.h"
#include "support/ShortTransferLimits.h"

#include "core/images/PictureFixtures.h"
#include "core/threads/OnDemandThreadPool.h"

#include <map>
#include <optional>

namespace varnolt::test
{
using nlohmann::json;
using namespace std::chrono_literals;

namespace
{
const json errorToast = { { "type", "error" }, { "message", "An error occured" } };

json oneTrackProjects (const std::string& pictureUrl)
{
    json doc;
    doc["projects"]["p1"] = { { "id", "p1" }, { "title", "Album" } };
    doc["projects"]["p1"]["versions"]["v2"] = { { "id", "v2" }, { "title", "Mix" }, { "inserted_at", "2024-01-01T00:00:00Z" } };
    doc["projects"]["p1"]["versions"]["v2"]["tracks"]["t1"] = { { "id", "t1" }, { "title", "Drums" } };
    doc["projects"]["p1"]["versions"]["v2"]["tracks"]["t1"]["items"]["i1"] = { { "id", "i1" }, { "type", "picture" }, { "url", { { "full", pictureUrl } } } };
    return doc;
}

/** A service that takes requests and never answers them, with short transfer limits. */
struct SilentServiceTest : CloudProcessorTest
{
    static constexpr auto limit = 2000ms;

    void waitForRequest (const juce::String& method, const juce::String& path)
    {
        ASSERT_TRUE (eventually ([&] { return countRequests (method, path) >= 1; })) << method << " " << path;
    }

    /** Signed in, with the track t1 of the service's one project selected and no toast waiting. */
    void selectTheServicesTrack()
    {
        service.setProjects (oneTrackProjects (service.url ("/files/i1.jpg").toStdString()));
        signIn();
        setTreeText (StateIds::selectedProjectId, "p1");
        setTreeText (StateIds::selectedVersionId, "v2");
        setTreeText (StateIds::selectedTrackId, "t1");
        takeToasts();
    }

    /** One of the three edits that the page asks for. */
    struct Edit
    {
        const char* method;
        const char* path;
        AskEdit ask;
    };

    static std::vector<Edit> theThreeEdits()
    {
        return {
            { "POST", "/api/v1/projects/", [] (auto& p, auto done) { p.createProject ("Album 2", done); } },
            { "POST", "/api/v1/tracks/", [] (auto& p, auto done) { p.createTrack ("Bass", done); } },
            { "PUT", "/api/v1/pictures/i1", [] (auto& p, auto done) { p.updateCloudPictureDescription ("i1", "words", done); } },
        };
    }

    /** Asks for the edit and waits until it is done: its result and how long that took. */
    std::pair<std::optional<bool>, long long> editTimed (const Edit& edit)
    {
        std::optional<bool> result;
        const auto took = millisecondsFor ([&] { result = editAndWait (edit.ask); });
        return { result, took };
    }
};
} // namespace

TEST_F (SilentServiceTest, EachEditWaitsWithoutTheMessageThreadAndIsDoneWithinTheLimitWithItsErrorToast)
{
    selectTheServicesTrack();
    ShortTransferLimits shortLimits (limit);

    for (const auto& c : theThreeEdits())
    {
        service.answer ({ { "method", c.method }, { "path", c.path }, { "hang", true }, { "times", 1 } });
        const auto started = std::chrono::steady_clock::now();
        // Written and read on the message thread only.
        auto result = std::make_shared<std::optional<bool>>();
        runOnMessageThread ([&] { c.ask (processor(), [result] (bool created) { *result = created; }); });
        waitForRequest (c.method, c.path);

        // The message thread takes this message while the service keeps the edit waiting.
        bool stillWaiting = false;
        runOnMessageThread ([&] { stillWaiting = ! result->has_value(); });
        EXPECT_TRUE (stillWaiting) << c.path << ": the edit held the message thread until it was done";

        std::optional<bool> seen;
        ASSERT_TRUE (eventually ([&] {
            runOnMessageThread ([&] { seen = *result; });
            return seen.has_value();
        })) << c.path;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();

        EXPECT_EQ (countRequests (c.method, c.path), 1u) << c.path;
        EXPECT_EQ (seen, std::optional<bool> (false)) << c.path;
        EXPECT_GE (took, 1500) << c.path << ": ended before the service could have answered";
        EXPECT_LT (took, 15000) << c.path;
        EXPECT_EQ (takeToasts(), std::vector<json> { errorToast }) << c.path;
    }
}

TEST_F (SilentServiceTest, EachEditGivesUpAtItsOverallLimitAgainstAServiceThatTrickles)
{
    selectTheServicesTrack();
    // A document each answer could be added to, had it come in time.
    processor().getCloudSession().replaceProjects (oneTrackProjects (service.url ("/files/i1.jpg").toStdString()));
    const auto projectsBefore = projects();

    // Never two seconds without a byte, so only the overall limit can end these: each answer is a
    // usable 201 that takes about 12 s to arrive.
    const std::map<std::string, std::string> answers {
        { "/api/v1/projects/", R"({"id": "p7", "title": "Album 2", "versions": {}})" },
        { "/api/v1/tracks/", R"({"id": "t7", "title": "Bass", "items": {}})" },
        { "/api/v1/pictures/i1", R"({"id": "i1", "type": "picture", "description": "words"})" },
    };
    ShortTransferLimits shortLimits (limit);
    runOnMessageThread ([&] { processor().getCloudSession().setEditTimeLimit (3000ms); });

    for (const auto& c : theThreeEdits())
    {
        auto body = answers.at (c.path);
        body.resize (80, ' ');
        service.answer ({ { "method", c.method }, { "path", c.path }, { "status", 201 }, { "body", body }, { "trickle", { { "bytes", 1 }, { "everyMs", 150 } } }, { "times", 1 } });
        const auto [result, took] = editTimed (c);

        EXPECT_EQ (countRequests (c.method, c.path), 1u) << c.path;
        EXPECT_EQ (result, std::optional<bool> (false)) << c.path;
        EXPECT_GE (took, 2900) << c.path << ": gave up before the limit";
        EXPECT_LT (took, 10000) << c.path << ": waited for the whole answer";
        EXPECT_EQ (takeToasts(), std::vector<json> { errorToast }) << c.path;
        EXPECT_EQ (projects(), projectsBefore) << c.path;
    }
}

TEST_F (SilentServiceTest, LocalModeStartsWhileTheUserSyncWaitsForASilentService)
{
    service.answer ({ { "method", "GET" }, { "path", "/api/v1/me" }, { "hang", true }, { "times", 1 } });
    ShortTransferLimits shortLimits (limit);

    runOnMessageThread ([&] { processor().setUserToken ("valid-token"); });
    waitForRequest ("GET", "/api/v1/me");

    // The start is queued behind the user sync on the one job thread.
    const auto took = millisecondsFor ([&] {
        processor().prepareToPlay (44100.0, 512);
        ASSERT_TRUE (eventually ([&] { return processor().getLocalEndpoint().getPort() != 0; }));
    });
    EXPECT_LT (took, 20000);
    EXPECT_EQ (status()["localLanConnected"], true);
}

namespace
{
/** A processor that starts one transfer the fake service never finishes, then is destroyed. */
struct DestroyMidTransferTest : CloudProcessorTest
{
    void SetUp() override { signIn(); }

    void startCloudDownload (VarnoltAudioProcessor& p, const juce::String& url)
    {
        runOnMessageThread ([&] {
            p.getStateTree().setProperty (StateIds::mode, 1);
            p.getCloudSession().adoptMode (varnolt::Mode::cloud);
            p.getStateTree().setProperty (StateIds::selectedProjectId, "p1");
            p.getStateTree().setProperty (StateIds::selectedVersionId, "v2");
            p.getStateTree().setProperty (StateIds::selectedTrackId, "t1");
            p.getCloudSession().replaceProjects (oneTrackProjects (url.toStdString()));
            p.downloadPicture ("i1");
        });
    }

    /** Asks the processor for a new project, as a signed-in page does; editsDone counts its result. */
    void startProjectCreation (VarnoltAudioProcessor& p)
    {
        runOnMessageThread ([&] {
            p.getCloudSession().setStatusValue ("logged", true);
            p.createProject ("Album 2", [done = editsDone] (bool) { ++*done; });
        });
    }

    std::shared_ptr<std::atomic<int>> editsDone = std::make_shared<std::atomic<int>> (0);

    static juce::var pushedMessage (const juce::String& url)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("url", url);
        return juce::var (object.release());
    }
};
} // namespace

TEST_F (DestroyMidTransferTest, EndsWithinSecondsWhileARequestOrDownloadIsStalled)
{
    const std::string picture (200000, 'j');
    struct Case
    {
        const char* name;
        const char* method;
        const char* path;
        json answer;
        std::function<void (DestroyMidTransferTest&, VarnoltAudioProcessor&)> start;
    };
    const std::vector<Case> cases {
        { "user sync, service silent", "GET", "/api/v1/me", { { "hang", true } }, [] (DestroyMidTransferTest&, VarnoltAudioProcessor& p) { runOnMessageThread ([&] { p.startUserSync ("valid-token"); }); } },
        { "projects sync, answer stalled after its headers", "GET", "/api/v1/projects", { { "status", 200 }, { "body", "{\"projects\": {}}" }, { "stallAfterBytes", 2 } }, [] (DestroyMidTransferTest&, VarnoltAudioProcessor& p) { runOnMessageThread ([&] { p.startProjectsSync(); }); } },
        { "cloud picture trickling 200 B/s", "GET", "/files/slow.jpg", { { "status", 200 }, { "body", picture }, { "trickle", { { "bytes", 20 }, { "everyMs", 100 } } } }, [] (DestroyMidTransferTest& t, VarnoltAudioProcessor& p) { t.startCloudDownload (p, t.service.url ("/files/slow.jpg")); } },
        { "new project, service silent", "POST", "/api/v1/projects/", { { "hang", true } }, [] (DestroyMidTransferTest& t, VarnoltAudioProcessor& p) { t.startProjectCreation (p); } },
        { "pushed picture, service silent", "GET", "/pushed/slow.jpg", { { "hang", true } }, [] (DestroyMidTransferTest& t, VarnoltAudioProcessor& p) {
             const auto message = pushedMessage (t.service.url ("/pushed/slow.jpg"));
             runOnMessageThread ([&] { p.addLocalPictureFromWebsocket (message); });
         } },
        { "pushed picture trickling 200 B/s", "GET", "/pushed/trickle.jpg", { { "status", 200 }, { "body", picture }, { "trickle", { { "bytes", 20 }, { "everyMs", 100 } } } }, [] (DestroyMidTransferTest& t, VarnoltAudioProcessor& p) {
             const auto message = pushedMessage (t.service.url ("/pushed/trickle.jpg"));
             runOnMessageThread ([&] { p.addLocalPictureFromWebsocket (message); });
         } },
    };

    for (const auto& c : cases)
    {
        auto answer = c.answer;
        answer["method"] = c.method;
        answer["path"] = c.path;
        answer["times"] = 1;
        service.answer (answer);

        // The limits stay at their 30 s: only the stop request can end these transfers in time.
        service.clearRequests();
        ProcessorFixture doomed;
        c.start (*this, *doomed);
        ASSERT_TRUE (eventually ([&] { return countRequests (c.method, c.path) >= 1; })) << c.name;
        juce::Thread::sleep (300);

        EXPECT_LT (millisecondsFor ([&] { doomed.destroy(); }), 8000) << c.name;
        flushMessageThread();
    }
    EXPECT_EQ (editsDone->load(), 0) << "an edit was done for a destroyed instance";
}
} // namespace varnolt::test

namespace varnolt::test
{
TEST (ProcessorDestruction, WaitsForAJobThatFinishesLateInsteadOfStoppingItsThread)
{
    // Longer than the pools' own waits put together (5 s in the destructor, 5 s and 0.5 s in the pool's),
    // after which the framework would stop the thread by force and end the process.
    constexpr int lateByMs = 12000;
    struct State
    {
        std::atomic<bool> running { false };
        std::atomic<bool> finished { false };
    };
    auto state = std::make_shared<State>();

    ProcessorFixture doomed;
    doomed->getCloudSession().getPicturesPool().addJob ([state] {
        state->running = true;
        auto* job = OnDemandThreadPool::currentJob();
        while (! job->shouldExit())
            juce::Thread::sleep (10);
        juce::Thread::sleep (lateByMs);
        state->finished = true;
    });
    ASSERT_TRUE (eventually ([&] { return state->running.load(); }));

    const auto took = millisecondsFor ([&] { doomed.destroy(); });
    EXPECT_TRUE (state->finished.load());
    EXPECT_GE (took, lateByMs - 500);
}
} // namespace varnolt::test
