// The local endpoint on its own: a fake instance stands in for the processor and records, in
// order, what the endpoint tells it; curl-free raw clients and avahi-browse are the peers.

#include "LocalNetTestSupport.h"

#include "localnet/LocalEndpoint.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** A one-shot signal between two threads. */
class Latch
{
public:
    // The flag is set under the lock before notifying, so a waiter checking the predicate cannot
    // miss it.
    void open()
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            isOpen = true;
        }
        opened.notify_all();
    }

    // Returns false if the limit passes first; the default is 30 s.
    bool wait (std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> held (lock);
        return opened.wait_for (held, limit, [this] { return isOpen; });
    }

    bool isOpened()
    {
        const std::lock_guard<std::mutex> held (lock);
        return isOpen;
    }

private:
    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false;
};

/** Stands in for the processor: its events and the links an endpoint is given, each call written
    to one log in the order it came. */
class FakeInstance final : public InstanceEvents
{
public:
    enum class Sink
    {
        accepts,
        refuses,
        throws,
        blocks
    };
    // Text of the exception the throws sink raises; the 400 reply must carry it.
    static constexpr const char* storeFailure = "description must be text";

    // nextInt (9999) gives 0 to 9998, so the number lies in 50000..59998. It keeps this instance's
    // service names apart from others announced at the same time, and ownServices filters by it.
    FakeInstance() : number (50000 + juce::Random::getSystemRandom().nextInt (9999)) {}

    void triggerChange() override { log ("change"); }
    void triggerChange (const char* eventName) override { log (std::string ("change:") + eventName); }
    void pushToast (nlohmann::json toast) override { log ("toast:" + toast.dump()); }
    void notifyHostOfStateChange() override { log ("host"); }
    bool postToMessageThread (std::function<void()>) override { return false; }

    // number and trackTitle block once when their flag is set: exchange clears the flag, so only
    // the next read stops. It opens the matching Asked latch and waits for the Released one.
    LocalEndpoint::Instance links()
    {
        LocalEndpoint::Instance l;
        l.number = [this] {
            if (blockNextNumber.exchange (false))
            {
                numberAsked.open();
                numberReleased.wait();
            }
            return number.load();
        };
        l.mode = [this] {
            ++modeReads;
            return mode.load();
        };
        l.trackTitle = [this] {
            juce::String current;
            {
                // The lock is dropped before blocking, so the test's setTitle can proceed while
                // this read waits.
                const std::lock_guard<std::mutex> held (lock);
                current = title;
            }
            // The title has been read: the test may change it before the endpoint uses it.
            if (blockNextTitle.exchange (false))
            {
                titleAsked.open();
                titleReleased.wait();
            }
            return current;
        };
        // Logs the picture and keeps its metadata before looking at sink, so every case, throws
        // included, leaves a picture entry.
        l.addPicture = [this] (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata) {
            log ("picture:" + id.toStdString() + " " + dataUrl.toStdString());
            {
                const std::lock_guard<std::mutex> held (lock);
                lastMetadata = metadata;
            }
            switch (sink.load())
            {
                case Sink::refuses: return false;
                case Sink::throws: throw std::invalid_argument (storeFailure);
                // Shows that the handler is inside the store, then holds it there until the test
                // releases it.
                case Sink::blocks:
                    pictureArrived.open();
                    pictureReleased.wait();
                    return true;
                case Sink::accepts: break;
            }
            return true;
        };
        l.setLanConnected = [this] (bool listening) { log (listening ? "lan:true" : "lan:false"); };
        return l;
    }

    void setTitle (const juce::String& newTitle)
    {
        const std::lock_guard<std::mutex> held (lock);
        title = newTitle;
    }

    // Returns and empties the log, so each check sees only what happened since the previous one.
    std::vector<std::string> takeLog()
    {
        const std::lock_guard<std::mutex> held (lock);
        return std::exchange (entries, {});
    }

    nlohmann::json metadata()
    {
        const std::lock_guard<std::mutex> held (lock);
        return lastMetadata;
    }

    // The name the endpoint should announce: the number, a dash and the title, e.g. 51234-Track.
    std::string serviceName (const juce::String& t) const { return (juce::String (number.load()) + "-" + t).toStdString(); }

    /** This instance's announcements (name to port), as avahi-browse lists them. */
    std::map<std::string, int> ownServices() const
    {
        const auto prefix = juce::String (number.load()).toStdString() + "-";
        std::map<std::string, int> own;
        for (const auto& [name, announcedPort] : browseVarnoltServices())
            if (name.rfind (prefix, 0) == 0)
                own[name] = announcedPort;
        return own;
    }

    // Atomic because the endpoint's threads read it while tests set it.
    std::atomic<std::int32_t> number;
    std::atomic<Mode> mode { Mode::local };
    std::atomic<Sink> sink { Sink::accepts };
    std::atomic<bool> blockNextNumber { false }, blockNextTitle { false };
    // Each start reads the mode once.
    std::atomic<int> modeReads { 0 };
    Latch numberAsked, numberReleased, titleAsked, titleReleased, pictureArrived, pictureReleased;

private:
    void log (std::string entry)
    {
        const std::lock_guard<std::mutex> held (lock);
        entries.push_back (std::move (entry));
    }

    std::mutex lock;
    std::vector<std::string> entries;
    juce::String title { "Track" };
    nlohmann::json lastMetadata;
};

struct EndpointFixture
{
    FakeInstance instance;
    // Declared after instance, because the links refer to it.
    std::unique_ptr<LocalEndpoint> endpoint = std::make_unique<LocalEndpoint> (instance, instance.links());

    // The endpoint goes first, so none of its jobs or handlers can call into a destroyed instance.
    ~EndpointFixture() { endpoint.reset(); }

    // Polls isIdle for up to 60 s.
    bool waitForJobs()
    {
        return eventually ([this] { return endpoint->isIdle(); }, 60s);
    }
};

// Log of one start and of one stop: the LAN state, then a change.
const std::vector<std::string> startedLog { "lan:true", "change" };
const std::vector<std::string> stoppedLog { "lan:false", "change" };

// A post with an id, a JPEG data URL and a description; the store should get this whole body,
// parsed, as metadata.
std::string validBody (const std::string& id)
{
    return nlohmann::json { { "id", id }, { "picture", { { "dataUrl", "data:image/jpeg;base64,/9j/" } } }, { "description", "From the phone" } }.dump();
}
} // namespace

TEST (LocalEndpoint, PortSearchPassesOverATakenPortAndAnnouncesTheOneItBinds)
{
    // Port 9000 is held by another socket, so the search must go on to a higher port, at most
    // 9998.
    const auto holder = holdPortWhenFree (9000);
    ASSERT_EQ (holder->port, 9000);

    EndpointFixture f;
    f.endpoint->enableLocal();

    const auto port = f.endpoint->getPort();
    EXPECT_GT (port, 9000);
    EXPECT_LE (port, 9998);
    EXPECT_EQ (f.instance.takeLog(), startedLog);
    EXPECT_TRUE (eventually ([&] { auto s = f.instance.ownServices(); return s.size() == 1 && s[f.instance.serviceName ("Track")] == port; }));

    // The bound port is served by this endpoint's handler.
    RawClient client (port);
    // An empty object stores nothing, yet still gets the OK reply and the change notifications.
    ASSERT_TRUE (client.send (postRequest ("/picture", "{}")));
    EXPECT_EQ (client.readReply(), okReply);
    EXPECT_EQ (f.instance.takeLog(), (std::vector<std::string> { "change", "change:toasts" }));

    f.endpoint->disableLocal();
    EXPECT_EQ (f.endpoint->getPort(), 0);
    EXPECT_EQ (f.instance.takeLog(), stoppedLog);
    EXPECT_TRUE (eventually ([&] { return f.instance.ownServices().empty(); }));
}

TEST (LocalEndpoint, NothingStartsBeforeTheInstanceIsPreparedOrOutsideLocalMode)
{
    const struct
    {
        const char* what;
        std::int32_t number;
        Mode mode;
    } cases[] = {
        { "unprepared", 0, Mode::local },
        { "cloud mode", 12345, Mode::cloud },
    };

    for (const auto& c : cases)
    {
        EndpointFixture f;
        // Number 0 is the unprepared case.
        f.instance.number = c.number;
        f.instance.mode = c.mode;

        f.endpoint->enableLocal();
        // A title update must not start anything either.
        f.endpoint->updateLocalTrackTitleAsync();
        ASSERT_TRUE (f.waitForJobs()) << c.what;

        EXPECT_EQ (f.endpoint->getPort(), 0) << c.what;
        EXPECT_FALSE (f.endpoint->hasServer()) << c.what;
        EXPECT_FALSE (f.endpoint->hasAnnouncement()) << c.what;
        EXPECT_TRUE (f.instance.takeLog().empty()) << c.what;
    }
}

TEST (LocalEndpoint, TheAnnouncementFollowsARenameOnTheSamePortAndARenameWhileStoppedStarts)
{
    EndpointFixture f;
    f.endpoint->enableLocal();
    const auto port = f.endpoint->getPort();
    ASSERT_NE (port, 0);
    ASSERT_TRUE (eventually ([&] { return f.instance.ownServices().count (f.instance.serviceName ("Track")) == 1; }));
    f.instance.takeLog();

    // The title has a non-ASCII character and an ampersand.
    const auto renamed = juce::String::fromUTF8 ("Voix \xc3\xa9 & Bass");
    f.instance.setTitle (renamed);
    f.endpoint->updateLocalTrackTitleAsync();
    ASSERT_TRUE (f.waitForJobs());

    EXPECT_EQ (f.endpoint->getPort(), port);
    EXPECT_TRUE (f.instance.takeLog().empty()) << "a rename while listening keeps the server as it is";
    EXPECT_TRUE (eventually ([&] { auto s = f.instance.ownServices(); return s.size() == 1 && s[f.instance.serviceName (renamed)] == port; }));

    f.endpoint->disableLocal();
    f.instance.takeLog();
    // While stopped, a title update starts the endpoint and announces the new name.
    f.instance.setTitle ("Stopped");
    f.endpoint->updateLocalTrackTitleAsync();
    ASSERT_TRUE (f.waitForJobs());

    EXPECT_NE (f.endpoint->getPort(), 0);
    EXPECT_EQ (f.instance.takeLog(), startedLog);
    EXPECT_TRUE (eventually ([&] { auto s = f.instance.ownServices(); return s.size() == 1 && s[f.instance.serviceName ("Stopped")] == f.endpoint->getPort(); }));
}

TEST (LocalEndpoint, ATitleThatChangesWhileTheEndpointStartsIsAnnouncedOnceItListens)
{
    // The endpoint's jobs run one at a time, in order, so the follow-up sees the port the start bound.
    EndpointFixture f;

    // Not listening: following the title starts nothing.
    f.instance.setTitle ("Early");
    // Follows the title while nothing listens: no start and no log entries.
    f.endpoint->followTrackTitleAsync();
    ASSERT_TRUE (f.waitForJobs());
    EXPECT_EQ (f.endpoint->getPort(), 0);
    EXPECT_TRUE (f.instance.takeLog().empty());

    // The start has read the title it will announce; the host's name arrives just then.
    f.instance.setTitle ("Track");
    // The start blocks right after reading Track; Drums is set and two follow-ups are queued while
    // it waits.
    f.instance.blockNextTitle = true;
    f.endpoint->enableLocalAsync();
    ASSERT_TRUE (f.instance.titleAsked.wait());
    f.instance.setTitle ("Drums");
    f.endpoint->followTrackTitleAsync();
    f.endpoint->followTrackTitleAsync();
    // Give a pool thread the chance to run a follow-up now, as it would if nothing kept the order.
    std::this_thread::sleep_for (200ms);
    f.instance.titleReleased.open();
    ASSERT_TRUE (f.waitForJobs());

    const auto port = f.endpoint->getPort();
    ASSERT_NE (port, 0);
    EXPECT_EQ (f.instance.takeLog(), startedLog) << "the title alone changed: the server stays as it is";
    EXPECT_TRUE (eventually ([&] { auto s = f.instance.ownServices(); return s.size() == 1 && s.count (f.instance.serviceName ("Drums")) == 1 && s[f.instance.serviceName ("Drums")] == port; }))
        << "announced as " << (f.instance.ownServices().empty() ? std::string ("nothing") : f.instance.ownServices().begin()->first);
}

TEST (LocalEndpoint, ABodyReachesTheInstanceAndGetsItsReplyAndNotifications)
{
    EndpointFixture f;

    const std::string received = R"(toast:{"message":"A new picture has been received","type":"success"})";
    const std::string refused = R"(toast:{"message":"An error occured","type":"error"})";
    const std::string picture = "picture:phone-1 data:image/jpeg;base64,/9j/";

    using Sink = FakeInstance::Sink;
    // Each case posts a body straight to the handler and compares the start of the reply and the
    // whole log. In the throws case, Content-Length 24 is the length of storeFailure, "description
    // must be text".
    const struct
    {
        const char* what;
        std::string body;
        Sink sink;
        std::string replyStart;
        std::vector<std::string> log;
    } cases[] = {
        { "stored", validBody ("phone-1"), Sink::accepts, okReply, { picture, "host", received, "change", "change:toasts" } },
        // The host is told only of a change that happened.
        { "refused", validBody ("phone-1"), Sink::refuses, okReply, { picture, refused, "change", "change:toasts" } },
        // A failure of the store is the client's bad request: no toast, no notification.
        { "store throws", validBody ("phone-1"), Sink::throws, "HTTP/1.1 400 Bad Request\r\nContent-Length: 24\r\n\r\n" + std::string (FakeInstance::storeFailure), { picture } },
        { "nothing to store", R"({"id":null})", Sink::accepts, okReply, { "change", "change:toasts" } },
        { "UTF-8 id", R"({"id":"caf\u00e9","picture":{"dataUrl":"d"}})", Sink::accepts, okReply, { "picture:caf\xc3\xa9 d", "host", received, "change", "change:toasts" } },
        { "not JSON", "id=1", Sink::accepts, "HTTP/1.1 400 Bad Request\r\n", {} },
    };

    for (const auto& c : cases)
    {
        f.instance.sink = c.sink;
        std::ostringstream reply;
        // No socket: the reply is written into the stream.
        f.endpoint->handlePicturePost (c.body, reply);

        EXPECT_EQ (reply.str().substr (0, c.replyStart.size()), c.replyStart) << c.what << ": " << reply.str();
        EXPECT_EQ (f.instance.takeLog(), c.log) << c.what;
    }

    // The store gets the whole body as the picture's metadata.
    f.instance.sink = Sink::accepts;
    std::ostringstream reply;
    f.endpoint->handlePicturePost (validBody ("phone-2"), reply);
    EXPECT_EQ (f.instance.metadata(), nlohmann::json::parse (validBody ("phone-2")));
}

TEST (LocalEndpoint, DisableWhileAPostIsHandledWaitsForItAndTheClientGetsItsReply)
{
    EndpointFixture f;
    f.endpoint->enableLocal();
    const auto port = f.endpoint->getPort();
    ASSERT_NE (port, 0);
    f.instance.takeLog();

    // The handler will stay inside the store until pictureReleased opens.
    f.instance.sink = FakeInstance::Sink::blocks;
    RawClient client (port);
    ASSERT_TRUE (client.send (postRequest ("/picture", validBody ("slow"))));
    ASSERT_TRUE (f.instance.pictureArrived.wait());

    Latch disabled;
    // disableLocal runs on another thread because it should block until the post is done.
    std::thread disabling ([&] { f.endpoint->disableLocal(); disabled.open(); });

    // The stop cannot finish while the handler still works on the picture.
    std::this_thread::sleep_for (300ms);
    EXPECT_FALSE (disabled.isOpened());

    f.instance.pictureReleased.open();
    EXPECT_TRUE (disabled.wait());
    disabling.join();

    // The client still gets its reply after the stop.
    EXPECT_EQ (client.readReply(), okReply);
    EXPECT_EQ (f.endpoint->getPort(), 0);
    const auto log = f.instance.takeLog();
    EXPECT_NE (std::find (log.begin(), log.end(), "lan:false"), log.end());
    EXPECT_NE (std::find (log.begin(), log.end(), "change:toasts"), log.end()) << "the handled post finished its notifications";
}

TEST (LocalEndpoint, DestroyingItDropsItsQueuedJobsAndWaitsForTheRunningOne)
{
    // A start that is running when the endpoint goes is cut short and ends before the endpoint
    // does; the jobs queued behind it never run, and nothing stays announced.
    EndpointFixture f;
    // The first start blocks on reading the number; an update and a second start queue behind it.
    f.instance.blockNextNumber = true;
    f.endpoint->enableLocalAsync();
    ASSERT_TRUE (f.instance.numberAsked.wait());
    f.endpoint->updateLocalTrackTitleAsync();
    f.endpoint->enableLocalAsync();

    Latch destroyed;
    // Destroyed on another thread, so the test can see the destruction wait for the blocked start.
    std::thread destroying ([&] { f.endpoint.reset(); destroyed.open(); });
    std::this_thread::sleep_for (300ms);
    EXPECT_FALSE (destroyed.isOpened());

    f.instance.numberReleased.open();
    EXPECT_TRUE (destroyed.wait());
    destroying.join();

    // The first start read the mode once; a second read would mean the queued start ran.
    EXPECT_EQ (f.instance.modeReads.load(), 1) << "a queued start ran";
    // The search's result (cut short, or listening when the stop came late), then the stop's.
    const auto log = f.instance.takeLog();
    // Two entries come from the search, then the two of stoppedLog.
    ASSERT_EQ (log.size(), 4u);
    EXPECT_EQ (std::vector<std::string> (log.begin() + 2, log.end()), stoppedLog);
    EXPECT_TRUE (eventually ([&] { return f.instance.ownServices().empty(); }));
}

TEST (LocalEndpoint, AStoppedEndpointTakesNoMoreJobs)
{
    EndpointFixture f;
    f.endpoint->enableLocalAsync();
    ASSERT_TRUE (f.waitForJobs());
    ASSERT_NE (f.endpoint->getPort(), 0);
    f.instance.takeLog();

    f.endpoint->stop();
    EXPECT_EQ (f.endpoint->getPort(), 0);
    EXPECT_EQ (f.instance.takeLog(), stoppedLog);

    // After stop these calls queue nothing: the endpoint is idle at once and stays on port 0.
    f.endpoint->enableLocalAsync();
    f.endpoint->updateLocalTrackTitleAsync();
    EXPECT_TRUE (f.endpoint->isIdle());
    EXPECT_EQ (f.endpoint->getPort(), 0);
    EXPECT_TRUE (f.instance.takeLog().empty());
}
