// The cloud session on its own: no plug-in processor, only the small parts it borrows, and the
// fake service.

#include "cloud/CloudSession.h"
#include "support/BareProcessor.h"
#include "support/Eventually.h"
#include "support/FakeService.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace varnolt::test
{
namespace
{
using json = nlohmann::json;

/** Counts what the session tells the page and the host, and what it does once it is gone. */
struct RecordingEvents final : InstanceEvents
{
    // Shared with every posted callback, so the flag outlives this object. The fixture clears it
    // before flushing, making late callbacks do nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // Set by destroySession just before the session is reset.
    std::atomic<bool> sessionGone { false };
    std::atomic<int> callsAfterSessionGone { 0 };
    // Counted apart from note, for the mode-switch test.
    std::atomic<int> hostNotifications { 0 };

    void triggerChange() override { note(); }
    void triggerChange (const char*) override { note(); }
    void pushToast (json) override { note(); }
    void notifyHostOfStateChange() override
    {
        note();
        ++hostNotifications;
    }
    // Each posted function first checks the shared flag when it runs. The result of callAsync is
    // passed back to the session.
    bool postToMessageThread (std::function<void()> fn) override
    {
        note();
        return juce::MessageManager::callAsync ([flag = alive, fn = std::move (fn)] {
            if (*flag)
                fn();
        });
    }

    // Only calls made once the session is gone are counted, as a fault in the tests below.
    void note()
    {
        if (sessionGone)
            ++callsAfterSessionGone;
    }
};

/** Records what the session asks of its instance. */
struct FakeInstance final : CloudInstance
{
    // Same scheme as RecordingEvents, for calls into the instance.
    std::atomic<bool> sessionGone { false };
    std::atomic<int> callsAfterSessionGone { 0 };

    bool isHostPlaying() override
    {
        record ("isHostPlaying");
        // Always answers that the host is not playing.
        return false;
    }
    void clearPictures() override { record ("clearPictures"); }
    void clearSelection() override { record ("clearSelection"); }
    void enableLocalAsync() override { record ("enableLocal"); }
    void disableLocalAsync() override { record ("disableLocal"); }
    bool addPicture (const juce::String&, const juce::String&, json) override
    {
        record ("addPicture");
        return true;
    }

    /** Every call but the play-head questions, oldest first. */
    std::vector<std::string> takeCalls()
    {
        // Takes the calls under the lock, since session jobs record from other threads. Each take
        // empties the list, so it returns only the calls since the last take.
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (calls, {});
    }

private:
    // The gone check comes before the isHostPlaying return, so play-head questions after
    // destruction are still counted.
    void record (const std::string& name)
    {
        if (sessionGone)
            ++callsAfterSessionGone;
        if (name == "isHostPlaying")
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back (name);
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

/** Picture ids only, under the lent document lock as the real maps are. */
struct FakePictures final : CloudPictures
{
    // Keeps a reference to the same lock the session is given, so a test holding it blocks the
    // session's writes too.
    explicit FakePictures (juce::CriticalSection& lock) : documentLock (lock) {}

    // Runs fn under the document lock and returns its result.
    template <typename Fn>
    auto locked (Fn&& fn) -> decltype (fn())
    {
        const juce::ScopedLock lock (documentLock);
        return fn();
    }

    bool hasPictures() override
    {
        return locked ([this] { return ! displaySize.empty(); });
    }
    bool hasDisplaySize (const juce::String& id) override
    {
        return locked ([&] { return displaySize.count (id) != 0; });
    }
    bool hasFullSize (const juce::String& id) override
    {
        return locked ([&] { return fullSize.count (id) != 0; });
    }
    // Records the ids asked for, then removes display-size entries not among them. The full-size
    // set is left untouched.
    void keepOnly (const std::set<juce::String>& ids) override
    {
        locked ([&] {
            kept = ids;
            for (auto it = displaySize.begin(); it != displaySize.end();)
                it = ids.count (*it) == 0 ? displaySize.erase (it) : std::next (it);
            return true;
        });
    }
    // A display id is stored only for a non-empty display argument; the full-size id is stored
    // always.
    void storeDownloaded (const juce::String& id, const juce::String& display, const juce::String&) override
    {
        locked ([&] {
            if (display.isNotEmpty())
                displaySize.insert (id);
            fullSize.insert (id);
            return true;
        });
    }

    juce::CriticalSection& documentLock;
    std::set<juce::String> displaySize, fullSize;
    std::optional<std::set<juce::String>> kept;
};

// The answer the fake gives for token-7.
const json me = { { "user", { { "id", "user-7" }, { "email", "seven@example.com" }, { "account_id", "account-7" } } } };
} // namespace

/** A session built and destroyed on the message thread, with every part it borrows. */
struct CloudSessionTest : ::testing::Test
{
    FakeService service;
    ServiceUrlOverride pointAtFake { service.baseUrl() };
    // Declared before pictures and session, which both hold it by reference.
    juce::CriticalSection documentLock;
    FakePictures pictures { documentLock };
    RecordingEvents events;
    BareProcessor treeOwner;
    // Posts through events, so the tree's posted work also goes through the alive check.
    InstanceStateTree state { treeOwner, [this] (std::function<void()> fn) { return events.postToMessageThread (std::move (fn)); } };
    UserSettingsFile settings;
    FakeInstance instance;
    std::unique_ptr<CloudSession> session;

    CloudSessionTest()
    {
        // Called before the session is built, which reads the same settings.
        settings.getUserSettings();
        runOnMessageThread ([this] {
            // The session is built on the message thread, over a tree rooted at savedParams.
            state.treeState.state = juce::ValueTree (StateIds::savedParams);
            session = std::make_unique<CloudSession> (documentLock, pictures, events, state, settings, instance);
        });
    }

    ~CloudSessionTest() override
    {
        // Order matters: the session goes first, then the flag turns every queued callback into a
        // no-op, then the flush runs them before the members are destroyed.
        destroySession();
        *events.alive = false;
        flushMessageThread();
    }

    /** From here on nothing of the session may reach its owner: not the jobs it tells to stop
        while it is destroyed, nor what they posted. */
    void destroySession()
    {
        // Set before the reset, so calls made while the session is being destroyed are counted
        // too.
        events.sessionGone = true;
        instance.sessionGone = true;
        runOnMessageThread ([this] { session.reset(); });
    }

    void setTree (const juce::Identifier& name, const juce::var& value)
    {
        runOnMessageThread ([&] { state.setProperty (name, value); });
    }

    size_t countRequests (const juce::String& method, const juce::String& path)
    {
        return service.requestsTo (method, path).size();
    }
};

TEST_F (CloudSessionTest, DestroyingTheSessionMidRequestEndsPromptlyAndLeavesItsOwnerAlone)
{
    struct Case
    {
        const char* name;
        const char* path;
        json answer;
        std::function<void (CloudSessionTest&)> start;
    };
    // Each case leaves a request unanswered in a different way: no answer at all, an answer that
    // stops after two bytes, and a silent connectivity check.
    const std::vector<Case> cases {
        { "user sync, service silent", "/api/v1/me", { { "hang", true } }, [] (CloudSessionTest& t) { t.session->startUserSync ("valid-token"); } },
        { "projects sync, answer stalled after its headers", "/api/v1/projects", { { "status", 200 }, { "body", "{\"projects\": {}}" }, { "stallAfterBytes", 2 } }, [] (CloudSessionTest& t) {
             // The projects case marks the status signed in before starting the sync.
             t.session->setStatusValue ("logged", true);
             t.session->startProjectsSync();
         } },
        { "connectivity check, service silent", "/check", { { "hang", true } }, [] (CloudSessionTest& t) { runOnMessageThread ([&] { t.session->timerCallback(); }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The previous case's destroySession left no session, so one is built again.
        if (session == nullptr)
            runOnMessageThread ([this] { session = std::make_unique<CloudSession> (documentLock, pictures, events, state, settings, instance); });
        events.sessionGone = false;
        instance.sessionGone = false;
        events.callsAfterSessionGone = 0;
        instance.callsAfterSessionGone = 0;

        auto answer = c.answer;
        answer["method"] = "GET";
        answer["path"] = c.path;
        // Used once, so the next case's scripted answer is not shadowed.
        answer["times"] = 1;
        service.answer (answer);
        service.clearRequests();

        c.start (*this);
        // Waits until the request has reached the service.
        ASSERT_TRUE (eventually ([&] { return countRequests ("GET", c.path) >= 1; }));
        // The extra 300 ms lets the job get into the request before the session is destroyed.
        juce::Thread::sleep (300);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        destroySession();
        // Destruction must end within 8 seconds even though the service never finishes answering.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 8000.0);

        flushMessageThread();
        EXPECT_EQ (events.callsAfterSessionGone.load(), 0);
        EXPECT_EQ (instance.callsAfterSessionGone.load(), 0);
    }
}

TEST_F (CloudSessionTest, ASignInAnswerIsWrittenUnderTheDocumentLockInOneStep)
{
    service.addUser ("token-7", me);
    // The answer waits, so that the lock below is taken while the request is under way.
    service.answer ({ { "method", "GET" }, { "path", "/api/v1/me" }, { "delayMs", 1000 }, { "times", 1 } });

    session->startUserSync ("token-7");
    ASSERT_TRUE (eventually ([&] { return countRequests ("GET", "/api/v1/me") >= 1; }));

    {
        const juce::ScopedLock lock (documentLock);
        juce::Thread::sleep (2000);
        // The answer has arrived, but nothing of it is visible: not logged, the user still null,
        // and the job still in the pool, waiting for the lock.
        EXPECT_EQ (session->statusCopy()["status"]["logged"], false);
        EXPECT_TRUE (session->userCopy().is_null());
        EXPECT_EQ (session->getJobsPool().getNumJobs(), 1);
    }

    // Once the lock is released the job writes everything and leaves the pool.
    ASSERT_TRUE (eventually ([&] { return session->getJobsPool().getNumJobs() == 0; }));
    const auto status = session->statusCopy()["status"];
    EXPECT_EQ (status["logged"], true);
    EXPECT_EQ (status["internet"], true);
    EXPECT_EQ (status["userAccountId"], "account-7");
    EXPECT_EQ (status["userId"], "user-7");
    EXPECT_EQ (status["userEmail"], "seven@example.com");
    EXPECT_EQ (session->userCopy(), me);
    EXPECT_EQ (session->requestTemplateCopy().headers["Authorization"], "Bearer token-7");
}

TEST_F (CloudSessionTest, TheModeSwitchAsksTheInstanceForWhatTheSessionDoesNotOwn)
{
    struct Case
    {
        const char* name;
        int treeMode;
        bool holdsPictures;
        int requested;
        std::vector<std::string> calls;
        int modeAfter;
        bool notifiesHost;
    };
    // 1 and 2 are the two mode values. Switching 1 to 2 also clears the selection and enables
    // local mode, and 2 to 1 disables it. Asking for 2 again only clears pictures. A refused
    // switch makes no calls, keeps the mode and does not notify the host.
    const std::vector<Case> cases {
        { "cloud to local", 1, false, 2, { "clearPictures", "clearSelection", "enableLocal" }, 2, true },
        { "local to cloud", 2, false, 1, { "clearPictures", "disableLocal" }, 1, true },
        { "local again keeps the endpoint", 2, false, 2, { "clearPictures" }, 2, true },
        { "local with pictures is refused", 2, true, 1, {}, 2, false },
        { "cloud with pictures while signed out is refused", 1, true, 2, {}, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setTree (StateIds::mode, c.treeMode);
        // Brings the session's own mode in line with the tree, since the previous case may have
        // changed both.
        session->adoptMode (modeFromValue (c.treeMode, Mode::local));
        pictures.locked ([&] { pictures.displaySize = c.holdsPictures ? std::set<juce::String> { "p" } : std::set<juce::String>(); return true; });
        // Discards calls left over from setting up or from the previous case.
        instance.takeCalls();
        events.hostNotifications = 0;

        runOnMessageThread ([&] { session->setMode (c.requested); });

        EXPECT_EQ (instance.takeCalls(), c.calls);
        EXPECT_EQ (session->modeValue(), c.modeAfter);
        EXPECT_EQ ((int) state.getProperty (StateIds::mode), c.modeAfter);
        EXPECT_EQ (events.hostNotifications.load() > 0, c.notifiesHost);
        // Waits for jobs started by the switch before the next case changes the tree.
        ASSERT_TRUE (eventually ([&] { return session->getJobsPool().getNumJobs() == 0; }));
    }
}

TEST_F (CloudSessionTest, TheTrackSyncKeepsTheTracksPicturesAndFetchesOnlyThoseNotHeldInFullSize)
{
    const auto item = [this] (const char* id, const char* type) {
        return json { { "id", id }, { "type", type }, { "url", { { "full", service.url ("/files/" + juce::String (id) + ".jpg").toStdString() } } } };
    };
    json document;
    // Two pictures and one note in the selected track.
    document["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"] = { { "a", item ("a", "picture") },
                                                                              { "b", item ("b", "picture") },
                                                                              { "n", item ("n", "note") } };
    session->replaceProjects (document);
    // Mode 1 with the full selection, as the track sync reads them from the tree.
    setTree (StateIds::mode, 1);
    setTree (StateIds::selectedProjectId, "p1");
    setTree (StateIds::selectedVersionId, "v1");
    setTree (StateIds::selectedTrackId, "t1");
    pictures.locked ([&] {
        // "a" is held at both sizes; "gone" is held but no longer in the track.
        pictures.displaySize = { "a", "gone" };
        pictures.fullSize = { "a", "gone" };
        return true;
    });

    runOnMessageThread ([&] { session->syncPicturesFromSelectedTrack(); });
    // Waits on the pictures pool, which is separate from the jobs pool.
    ASSERT_TRUE (eventually ([&] { return session->getPicturesPool().getNumJobs() == 0; }));

    pictures.locked ([&] {
        // keepOnly receives the track's pictures, not the note and not "gone".
        EXPECT_EQ (pictures.kept, (std::set<juce::String> { "a", "b" }));
        // "gone" was dropped by keepOnly; "b" was fetched yet is not in the display-size set.
        EXPECT_EQ (pictures.displaySize, (std::set<juce::String> { "a" }));
        return true;
    });
    // Only "b" is downloaded: "a" is already held at full size and "n" is not a picture.
    EXPECT_EQ (countRequests ("GET", "/files/b.jpg"), 1u);
    EXPECT_EQ (countRequests ("GET", "/files/a.jpg"), 0u);
    EXPECT_EQ (countRequests ("GET", "/files/n.jpg"), 0u);
    // The track sync makes no calls into the instance.
    EXPECT_TRUE (instance.takeCalls().empty());
}
} // namespace varnolt::test
