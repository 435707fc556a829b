#include "support/AllocationControl.h"
#include "support/CloudProcessorTest.h"

#include <limits>

namespace varnolt::test
{
using nlohmann::json;

namespace
{
const json storedServiceProjects = json::parse (R"({"projects": {
    "p1": {"id": "p1", "title": "One", "versions": {
        "v2": {"id": "v2", "title": "New", "inserted_at": "2024-03-01T00:00:00Z", "tracks": {
            "t1": {"id": "t1", "title": "Drums", "items": {
                "i1": {"id": "i1", "type": "picture", "description": "old", "url": {"full": "http://127.0.0.1:1/none"}}}}}}}}}})");

const json failureToast = { { "type", "error" }, { "message", "An error occured" } };

/** How long a run may take before the sweep calls it stuck; far beyond what any run needs. */
constexpr int stuckAfterMs = 60000;

/** Waits, allocating nothing, until done() holds; false when it never does. */
template <typename Done>
bool waitWithoutAllocating (Done done)
{
    for (int waited = 0; ! done(); waited += 2)
    {
        if (waited > stuckAfterMs)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

/** What one run of the sweep saw; written on the message thread, read once done is set. */
struct SweepRun
{
    std::atomic<bool> done { false };
    std::atomic<bool> result { false };
};

struct CloudShortageTest : CloudProcessorTest
{
    /** Every allocation made while failing counts, on every thread unless a test narrows it: the
        page's call and the answer's application run on the message thread, the request on the job
        thread. */
    void failAt (long n) { allocations::fail (n, false, allocations::smallestFailing, failingThreads); }

    allocations::Threads failingThreads = allocations::Threads::all;

    void SetUp() override
    {
        service.setProjects (storedServiceProjects);
        signIn();
        enterCloudMode();
        // Nothing but what a run starts goes to the job thread while memory runs short.
        runOnMessageThread ([this] { processor().getCloudSession().setEditTimeLimit (std::chrono::milliseconds (20000)); });
    }

    void select (const char* project, const char* version, const char* track)
    {
        setTreeText (StateIds::selectedProjectId, project);
        setTreeText (StateIds::selectedVersionId, version);
        setTreeText (StateIds::selectedTrackId, track);
    }

    /** The document and the selection every run starts from, and no toasts. */
    void startAfresh()
    {
        processor().getCloudSession().replaceProjects (storedServiceProjects);
        select ("p1", "v2", "t1");
        takeToasts();
    }

    bool jobsIdle() { return processor().getCloudSession().getJobsPool().getNumJobs() == 0; }

    /** Posts, in order behind what the instance has posted, the end of the failing window. Posting
        may itself be the allocation that fails: then it is tried again. */
    void stopFailingBehindWhatWasPosted (const std::shared_ptr<SweepRun>& run)
    {
        for (;;)
        {
            try
            {
                processor().postToMessageThread ([run] {
                    allocations::stopFailing();
                    run->done = true;
                });
                return;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
    }
};

struct CloudEditShortage : CloudShortageTest
{
    using Ask = std::function<void (VarnoltAudioProcessor&, VarnoltAudioProcessor::EditDone)>;

    /** The edit from the page's call to its answer with the n-th allocation failing. False when it
        was never done. */
    bool editFailingAt (long n, const Ask& ask, bool& result)
    {
        auto run = std::make_shared<SweepRun>();
        VarnoltAudioProcessor::EditDone whenDone = [run] (bool created) {
            allocations::stopFailing();
            run->result = created;
            run->done = true;
        };
        runOnMessageThread ([&] {
            failAt (n);
            ask (processor(), std::move (whenDone));
        });
        if (! waitWithoutAllocating ([&] { return run->done.load(); }))
        {
            allocations::stopFailing();
            return false;
        }
        settle();
        result = run->result;
        return true;
    }

    /** Sweeps the edit; afterDone checks a success for what it claims. */
    void sweep (const Ask& ask, const std::function<void()>& checkSuccess)
    {
        long n = 1;
        int failures = 0;
        for (;; ++n)
        {
            startAfresh();
            bool result = false;
            ASSERT_TRUE (editFailingAt (n, ask, result)) << "allocation " << n << ": the page's call never completed";
            const bool anyFailed = allocations::anyFailed();
            const auto toasts = takeToasts();

            if (result)
            {
                // A failure elsewhere (a notification that was dropped) may leave the edit whole.
                EXPECT_EQ (std::count (toasts.begin(), toasts.end(), failureToast), 0) << "allocation " << n << ": true with an error";
                checkSuccess();
            }
            else
            {
                ++failures;
                EXPECT_TRUE (anyFailed) << "allocation " << n << ": false without a failure";
                EXPECT_NE (std::count (toasts.begin(), toasts.end(), failureToast), 0) << "allocation " << n << ": the page was not told";
            }

            // Memory is back: the next edit goes through.
            startAfresh();
            ASSERT_EQ (editAndWait (ask), std::optional<bool> (true)) << "after a failure of allocation " << n;
            checkSuccess();

            if (! anyFailed)
                break;
        }
        EXPECT_GT (failures, 0);
        RecordProperty ("allocations", std::to_string (n - 1));
        RecordProperty ("failedEdits", std::to_string (failures));
    }
};

struct CloudSyncShortage : CloudShortageTest
{
    /** start on the message thread, its job and what it posts there, with the n-th allocation
        failing. False when the job never ended. */
    bool syncFailingAt (long n, const std::function<void()>& start)
    {
        auto run = std::make_shared<SweepRun>();
        runOnMessageThread ([&] {
            failAt (n);
            try
            {
                start();
            }
            catch (const std::bad_alloc&)
            {
                // The sync could not be queued: its callers hear of it (the page's guard, the timer).
            }
        });
        if (! waitWithoutAllocating ([&] { return jobsIdle(); }))
        {
            allocations::stopFailing();
            return false;
        }
        stopFailingBehindWhatWasPosted (run);
        EXPECT_TRUE (eventually ([&] { return run->done.load(); }));
        settle();
        return true;
    }

    template <typename Check>
    void sweep (const std::function<void()>& prepare, const std::function<void()>& start, Check checkAfter)
    {
        long n = 1;
        int failures = 0;
        for (;; ++n)
        {
            prepare();
            ASSERT_TRUE (syncFailingAt (n, start)) << "allocation " << n << ": the sync never ended";
            const bool anyFailed = allocations::anyFailed();
            failures += anyFailed ? 1 : 0;
            checkAfter (n, false);

            // Memory is back: the next sync applies.
            prepare();
            runOnMessageThread (start);
            settle();
            checkAfter (n, true);

            if (! anyFailed)
                break;
        }
        EXPECT_GT (failures, 0) << "no allocation of the sync failed";
        RecordProperty ("allocations", std::to_string (n - 1));
    }
};
} // namespace

TEST_F (CloudEditShortage, ANewProjectIsCreatedOrThePageHearsOfAFailure)
{
    const juce::String title ("Fresh");
    sweep ([title] (VarnoltAudioProcessor& p, VarnoltAudioProcessor::EditDone done) { p.createProject (title, std::move (done)); },
           [this] {
               const auto id = treeText (StateIds::selectedProjectId).toStdString();
               const auto document = projects();
               EXPECT_TRUE (document["projects"].contains (id) && document["projects"][id]["title"] == "Fresh") << "selected " << id;
           });
}

TEST_F (CloudEditShortage, ANewTrackIsCreatedOrThePageHearsOfAFailure)
{
    const juce::String title ("Bass");
    sweep ([title] (VarnoltAudioProcessor& p, VarnoltAudioProcessor::EditDone done) { p.createTrack (title, std::move (done)); },
           [this] {
               const auto id = treeText (StateIds::selectedTrackId).toStdString();
               const auto tracks = projects()["projects"]["p1"]["versions"]["v2"]["tracks"];
               EXPECT_TRUE (id != "t1" && tracks.contains (id) && tracks[id]["title"] == "Bass") << "selected " << id;
           });
}

TEST_F (CloudEditShortage, ADescriptionIsChangedOrThePageHearsOfAFailure)
{
    const juce::String picture ("i1"), words ("new words");
    sweep ([picture, words] (VarnoltAudioProcessor& p, VarnoltAudioProcessor::EditDone done) { p.updateCloudPictureDescription (picture, words, std::move (done)); },
           [this] { EXPECT_EQ (projects()["projects"]["p1"]["versions"]["v2"]["tracks"]["t1"]["items"]["i1"]["description"], "new words"); });
}

TEST_F (CloudSyncShortage, AProjectsSyncAppliesWholeOrNotAtAllAndTheNextOneApplies)
{
    sweep (
        [this] {
            processor().getCloudSession().replaceProjects (json::object());
            processor().getCloudSession().setStatusValue ("lastSync", nullptr);
        },
        [this] { processor().startProjectsSync(); },
        [this] (long n, bool memoryBack) {
            const auto document = projects();
            if (memoryBack)
            {
                EXPECT_EQ (document, storedServiceProjects) << "after a failure of allocation " << n;
                EXPECT_TRUE (status()["lastSync"].is_string()) << "after a failure of allocation " << n;
            }
            else
            {
                EXPECT_TRUE (document == json::object() || document == storedServiceProjects) << "allocation " << n << ": " << document.dump();
            }
        });
}

TEST_F (CloudSyncShortage, ADocumentThatTheSyncStoredReachesThePageWithItsTime)
{
    // The job's own allocations fail, the message thread's do not: once the job has stored the
    // new document, the message thread must adopt it, stamp its time and tell the page.
    failingThreads = allocations::Threads::allButTheMessageThread;
    TriggerRecorder triggers (processor());
    const auto pageToldOfAnyChange = [&] {
        bool told = false;
        runOnMessageThread ([&] {
            for (const auto& value : triggers.values)
                told = told || value.isInt64();
        });
        return told;
    };
    sweep (
        [this, &triggers] {
            processor().getCloudSession().replaceProjects (json::object());
            processor().getCloudSession().setStatusValue ("lastSync", nullptr);
            runOnMessageThread ([&] { triggers.values.clear(); });
        },
        [this] { processor().startProjectsSync(); },
        [&] (long n, bool) {
            const auto document = projects();
            if (document == storedServiceProjects)
            {
                EXPECT_TRUE (status()["lastSync"].is_string()) << "allocation " << n << ": the document changed without its time";
                EXPECT_TRUE (pageToldOfAnyChange()) << "allocation " << n << ": the document changed and the page was not told";
            }
            else
            {
                EXPECT_EQ (document, json::object()) << "allocation " << n << ": " << document.dump();
            }
        });
}

TEST_F (CloudSyncShortage, AUserSyncSignsInWholeOrNotAtAllAndTheNextOneSignsIn)
{
    const auto signedIn = [] (const json& s) {
        return s["logged"] == true && s["userAccountId"] == "account-1" && s["userId"] == "user-1" && s["userEmail"] == "user@example.com";
    };
    sweep ([this] { runOnMessageThread ([this] { processor().getCloudSession().resetUser(); }); },
           [this] { processor().startUserSync ("valid-token"); },
           [&] (long n, bool memoryBack) {
               const auto s = status();
               const auto user = processor().getCloudSession().userCopy();
               if (memoryBack)
               {
                   EXPECT_TRUE (signedIn (s)) << "after a failure of allocation " << n << ": " << s.dump();
                   EXPECT_EQ (authorization(), "Bearer valid-token") << "after a failure of allocation " << n;
               }
               else if (s["logged"] == true)
               {
                   EXPECT_TRUE (signedIn (s) && user.contains ("user")) << "allocation " << n << ": half signed in: " << s.dump();
               }
               else
               {
                   EXPECT_EQ (user, json::object()) << "allocation " << n;
               }
           });
}
} // namespace varnolt::test
