/*
 * Exercises the processor's project-list sync, its selection of project, version and track, and
 * three edits against a fake service: creating a project, creating a track and changing a
 * picture's description. ProjectsTest loads serviceProjects into the service and registers
 * HostRecorder to count host updates. Its sync() clears the recorded requests, starts a projects
 * sync on the message thread and waits for it to settle. The tests check the requests sent, the
 * resulting projects document, the status values, the tree's selected ids, the toasts and the
 * order of trigger texts. Edits are driven either through editAndWait or directly, with
 * JobThreadGate holding them until its scope ends.
 */
#include "support/CloudProcessorTest.h"

namespace varnolt::test
{
using nlohmann::json;

namespace
{
/** Counts the host's display updates that carry the state-change flag. */
struct HostRecorder : juce::AudioProcessorListener
{
    // Parameter changes do not matter here and are ignored.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only updates that report a change of non-parameter state are counted, so a test can tell
        // whether the host was told.
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }
    std::atomic<int> stateChanges { 0 };
};

// Project p1 has versions v1 and v2, and v2 is later by inserted_at, so it is the one taken as
// newest. v2 holds track t1 with picture item i1, whose description the edit tests change. Project
// p2 has no versions.
const json serviceProjects = json::parse (R"({"projects": {
    "p1": {"id": "p1", "title": "One", "versions": {
        "v1": {"id": "v1", "title": "Old", "inserted_at": "2024-01-02T00:00:00Z", "tracks": {}},
        "v2": {"id": "v2", "title": "New", "inserted_at": "2024-03-01T00:00:00Z", "tracks": {
            "t1": {"id": "t1", "title": "Drums", "items": {
                "i1": {"id": "i1", "type": "picture", "description": "old", "url": {"full": "http://127.0.0.1:1/none"}}}}}}}},
    "p2": {"id": "p2", "title": "Two", "versions": {}}}})");

struct ProjectsTest : CloudProcessorTest
{
    HostRecorder host;

    // No one is signed in here; tests that need a session call signIn() themselves.
    void SetUp() override
    {
        service.setProjects (serviceProjects);
        processor().addListener (&host);
    }

    // Removes the listener added in SetUp.
    void TearDown() override { processor().removeListener (&host); }

    // Requests are cleared first, so counts afterwards cover only this sync.
    void sync()
    {
        service.clearRequests();
        runOnMessageThread ([&] { processor().startProjectsSync(); });
        settle();
    }

    // Writes the three ids straight into the tree, so selectProject's choice of version and
    // clearing of track do not apply.
    void select (const char* project, const char* version, const char* track)
    {
        setTreeText (StateIds::selectedProjectId, project);
        setTreeText (StateIds::selectedVersionId, version);
        setTreeText (StateIds::selectedTrackId, track);
    }
};
} // namespace

// With no one signed in, the sync sends nothing and the projects document stays null.
TEST_F (ProjectsTest, NobodySignedInMeansNoRequest)
{
    sync();
    EXPECT_TRUE (service.requests().empty());
    EXPECT_TRUE (projects().is_null());
}

// Runs with an empty selection and with "p2", which is in the list. Each sends only the list
// request, adopts the list as is, clears selectedProjectNotFound (set true just before) and writes
// lastSync as a string.
TEST_F (ProjectsTest, AnEmptyOrListedSelectionAdoptsTheListAndStampsTheSync)
{
    signIn();
    for (const auto* selected : { "", "p2" })
    {
        setTreeText (StateIds::selectedProjectId, selected);
        {
            // The status value is set under the picture store's document lock, as the other tests
            // here do.
            const juce::ScopedLock lock (processor().getPictureStore().getDocumentLock());
            processor().getCloudSession().setStatusValue ("selectedProjectNotFound", true);
        }
        sync();
        EXPECT_EQ (service.requests().size(), 1u) << selected;
        EXPECT_EQ (projects(), serviceProjects) << selected;
        EXPECT_EQ (status()["selectedProjectNotFound"], false) << selected;
        EXPECT_TRUE (status()["lastSync"].is_string()) << selected;
    }
}

// The service leaves p2 out of its list. A selected p2 is then fetched by its own request and
// added, and the host is told. A selected "gone" is fetched too, the service does not have it, the
// document is the bare list without p2, and the host gets no state update.
TEST_F (ProjectsTest, AnUnlistedSelectionIsFetchedAloneAndAddedWhenTheServiceHasIt)
{
    struct Case
    {
        const char* selected;
        bool serviceHasIt;
    };
    signIn();
    service.hideProjects ({ "p2" });
    for (const auto& c : { Case { "p2", true }, Case { "gone", false } })
    {
        setTreeText (StateIds::selectedProjectId, c.selected);
        // The counter is reset per case, so each case's assertion sees only its own sync.
        host.stateChanges = 0;
        sync();

        EXPECT_EQ (countRequests ("GET", "/api/v1/projects/" + juce::String (c.selected)), 1u) << c.selected;
        auto expected = serviceProjects;
        if (! c.serviceHasIt)
            expected["projects"].erase ("p2");
        EXPECT_EQ (projects(), expected) << c.selected;
        EXPECT_EQ (host.stateChanges.load() > 0, c.serviceHasIt) << c.selected;
    }
}

// A 200 answer whose body is not JSON sets selectedProjectNotFound and leaves lastSync and the
// document null. A "projects" trigger is still written.
TEST_F (ProjectsTest, AListThatIsNotJsonFlagsTheSelectionAndChangesNothingElse)
{
    signIn();
    service.answer ({ { "path", "/api/v1/projects" }, { "status", 200 }, { "body", "<html>" } });
    TriggerRecorder triggers (processor());
    sync();

    EXPECT_EQ (status()["selectedProjectNotFound"], true);
    EXPECT_TRUE (status()["lastSync"].is_null());
    EXPECT_TRUE (projects().is_null());
    EXPECT_TRUE (triggers.texts().contains ("projects"));
}

//==============================================================================
TEST_F (ProjectsTest, SelectingAProjectTakesItsNewestVersionAndClearsTheTrack)
{
    signIn();
    sync();
    // Starts from p2 with track t1 to show that selectProject replaces both.
    select ("p2", "", "t1");
    runOnMessageThread ([&] { processor().selectProject ("p1"); });

    // Choosing p1 takes v2, its newest version by inserted_at text, clears the track and writes
    // the signed-in account id.
    EXPECT_EQ (treeText (StateIds::selectedProjectId), "p1");
    EXPECT_EQ (treeText (StateIds::selectedVersionId), "v2");
    EXPECT_EQ (treeText (StateIds::selectedTrackId), "");
    EXPECT_EQ (treeText (StateIds::selectedUserAccountId), "account-1");

    // p2 has no versions, so the version id becomes empty.
    runOnMessageThread ([&] { processor().selectProject ("p2"); });
    EXPECT_EQ (treeText (StateIds::selectedVersionId), "");
}

TEST_F (ProjectsTest, SelectingTheSameTrackAgainChangesAndTellsNothing)
{
    select ("p1", "v2", "t1");
    TriggerRecorder triggers (processor());
    // Selecting the track that is already selected writes no trigger.
    runOnMessageThread ([&] { processor().selectTrack ("t1"); });
    EXPECT_TRUE (triggers.values.isEmpty());
}

//==============================================================================
TEST_F (ProjectsTest, EditsRefusedByTheirGuardsSendAndShowNothing)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        bool fromAnotherAccount;
        const char* version;
        AskEdit edit;
    };
    // Each case breaks one guard: signed out, empty project title, another account's session, no
    // version for a new track, or an empty description.
    const std::vector<Case> cases {
        { "project while signed out", false, false, "v2", [] (auto& p, auto done) { p.createProject ("New", done); } },
        { "project with empty title", true, false, "v2", [] (auto& p, auto done) { p.createProject ("", done); } },
        { "project of another account", true, true, "v2", [] (auto& p, auto done) { p.createProject ("New", done); } },
        { "track without version", true, false, "", [] (auto& p, auto done) { p.createTrack ("New", done); } },
        { "empty description", true, false, "v2", [] (auto& p, auto done) { p.updateCloudPictureDescription ("i1", "", done); } },
    };

    for (const auto& c : cases)
    {
        // Status flags are set on the message thread under the document lock, overriding whatever
        // an earlier case left.
        runOnMessageThread ([&] {
            const juce::ScopedLock lock (processor().getPictureStore().getDocumentLock());
            processor().getCloudSession().setStatusValue ("logged", c.signedIn);
            processor().getCloudSession().setStatusValue ("fromAnotherAccount", c.fromAnotherAccount);
        });
        select ("p1", c.version, "t1");
        service.clearRequests();
        TriggerRecorder triggers (processor());

        // Refused at once: done while the page's call is still being handled.
        std::optional<bool> result;
        // A refused edit calls `done` before runOnMessageThread returns, so `result` is already
        // set when it is checked.
        runOnMessageThread ([&] { c.edit (processor(), [&result] (bool created) { result = created; }); });
        EXPECT_EQ (result, std::optional<bool> (false)) << c.name;
        EXPECT_TRUE (service.requests().empty()) << c.name;
        EXPECT_TRUE (takeToasts().empty()) << c.name;
        EXPECT_TRUE (triggers.values.isEmpty()) << c.name;
    }
}

// A successful create sends one POST with the title and patches the new project into the document.
// It then selects the project and its first version key, adds a success toast and ends with the
// triggers null, toasts, null, projects in that order.
TEST_F (ProjectsTest, ANewProjectIsPatchedInAndSelected)
{
    signIn();
    sync();
    TriggerRecorder triggers (processor());

    ASSERT_EQ (editAndWait ([] (auto& p, auto done) { p.createProject ("Fresh", done); }), std::optional<bool> (true));

    // The trailing slash in the path is part of what the service must receive.
    const auto sent = service.requestsTo ("POST", "/api/v1/projects/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (json::parse (sent[0]["body"].get<std::string>()), (json { { "project", { { "title", "Fresh" } } } }));

    const auto id = treeText (StateIds::selectedProjectId).toStdString();
    const auto document = projects();
    ASSERT_TRUE (document["projects"].contains (id)) << document.dump();
    EXPECT_EQ (document["projects"][id]["title"], "Fresh");
    EXPECT_EQ (treeText (StateIds::selectedVersionId).toStdString(), document["projects"][id]["versions"].begin().key());
    EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "success" }, { "message", "A new project has been created" } } }));
    const auto written = triggers.texts();
    ASSERT_GE (written.size(), 4);
    // Only the last four trigger texts are compared, as the sync before may have written others.
    EXPECT_EQ (juce::StringArray (written.begin() + written.size() - 4, 4), (juce::StringArray { "null", "toasts", "null", "projects" }));
}

// The new track is patched under p1/v2 and selected in place of t1.
TEST_F (ProjectsTest, ANewTrackIsPatchedInAndSelected)
{
    enterCloudMode();
    signIn();
    sync();
    select ("p1", "v2", "t1");

    ASSERT_EQ (editAndWait ([] (auto& p, auto done) { p.createTrack ("Bass", done); }), std::optional<bool> (true));

    const auto id = treeText (StateIds::selectedTrackId).toStdString();
    EXPECT_NE (id, "t1");
    EXPECT_EQ (projects()["projects"]["p1"]["versions"]["v2"]["tracks"][id]["title"], "Bass");
    EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "success" }, { "message", "A new track has been created." } } }));
}

TEST_F (ProjectsTest, ADescriptionChangeReplacesTheItem)
{
    signIn();
    sync();
    select ("p1", "v2", "t1");
    EXPECT_EQ (editAndWait ([] (auto& p, auto done) { p.updateCloudPictureDescription ("i1", "new words", done); }), std::optional<bool> (true));

    const auto sent = service.requestsTo ("PUT", "/api/v1/pictures/i1");
    ASSERT_EQ (sent.size(), 1u);
    // The body is compared as exact text: two-space indent and CRLF line ends, with project and
    // track ids beside the new description.
    EXPECT_EQ (sent[0]["body"].get<std::string>(), "{\r\n  \"project_id\": \"p1\",\r\n  \"track_id\": \"t1\",\r\n  \"picture\": {\r\n    \"description\": \"new words\"\r\n  }\r\n}");
    EXPECT_EQ (projects()["projects"]["p1"]["versions"]["v2"]["tracks"]["t1"]["items"]["i1"]["description"], "new words");
    EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "success" }, { "message", "Picture description has been updated" } } }));
}

// Both cases must fail the same way: the document and selection stay as they were, one error toast
// appears, and the triggers are exactly null, toasts, null, projects.
TEST_F (ProjectsTest, AnAnswerOtherThanCreatedOrAMissingParentFails)
{
    struct Case
    {
        const char* name;
        std::function<void (ProjectsTest&)> prepare;
    };
    const std::vector<Case> cases {
        { "200 instead of 201", [] (ProjectsTest& t) {
             t.sync();
             // The service answers 200 instead of 201 to the next create only ("times" 1).
             t.service.answer ({ { "path", "/api/v1/projects/" }, { "status", 200 }, { "body", R"({"id": "x"})" }, { "times", 1 } });
         } },
        { "no projects member yet", [] (ProjectsTest& t) {
             // A document with no projects member gives the new project no parent to be added
             // under.
             t.processor().getCloudSession().replaceProjects (json::object());
         } },
    };

    signIn();
    for (const auto& c : cases)
    {
        c.prepare (*this);
        const auto before = projects();
        const auto selectedBefore = treeText (StateIds::selectedProjectId);
        TriggerRecorder triggers (processor());

        EXPECT_EQ (editAndWait ([] (auto& p, auto done) { p.createProject ("Fresh", done); }), std::optional<bool> (false)) << c.name;
        EXPECT_EQ (projects(), before) << c.name;
        EXPECT_EQ (treeText (StateIds::selectedProjectId), selectedBefore) << c.name;
        EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "error" }, { "message", "An error occured" } } })) << c.name;
        EXPECT_EQ (triggers.texts(), (juce::StringArray { "null", "toasts", "null", "projects" })) << c.name;
    }
}

//==============================================================================
TEST_F (ProjectsTest, EditsAskedBackToBackAreDoneInOrderEachSeeingWhatTheOneBeforeChanged)
{
    // Three edits asked in one go are run one after another. Each sees the selection the one
    // before left, and `done` is called in asking order.
    enterCloudMode();
    signIn();
    sync();
    select ("p1", "v2", "t1");
    takeToasts();
    service.clearRequests();

    // Read and written only on the message thread; the test reads it through runOnMessageThread.
    std::vector<std::string> done; // message thread
    // Makes a callback that records the edit's name with its result.
    const auto record = [&done] (std::string name) { return [&done, name] (bool result) { done.push_back (name + (result ? ": true" : ": false")); }; };
    {
        // Every edit below is asked before the first one is sent.
        JobThreadGate gate (processor());
        runOnMessageThread ([&] {
            processor().createProject ("Fresh", record ("project"));
            processor().createTrack ("Bass", record ("track"));
            // An empty title is refused once its turn comes, after the two edits queued before it.
            processor().createProject ("", record ("untitled project"));
        });
        // While the gate is held, no edit may have reported, which shows none completed before
        // being sent.
        runOnMessageThread ([&] { EXPECT_TRUE (done.empty()) << "an edit was done before it was sent"; });
    }
    settle();

    std::vector<std::string> seen;
    runOnMessageThread ([&] { seen = done; });
    EXPECT_EQ (seen, (std::vector<std::string> { "project: true", "track: true", "untitled project: false" }));

    // The track went into the version of the project made just before it, as that was selected by then.
    const auto project = treeText (StateIds::selectedProjectId).toStdString();
    const auto version = treeText (StateIds::selectedVersionId).toStdString();
    // The new project, not p1, is selected by the time the track is created.
    ASSERT_NE (project, "p1");
    const auto tracksSent = service.requestsTo ("POST", "/api/v1/tracks/");
    ASSERT_EQ (tracksSent.size(), 1u);
    // The track's POST carries the version of that new project.
    EXPECT_EQ (json::parse (tracksSent[0]["body"].get<std::string>())["version_id"], version);
    const auto track = treeText (StateIds::selectedTrackId).toStdString();
    EXPECT_EQ (projects()["projects"][project]["versions"][version]["tracks"][track]["title"], "Bass");
    EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "success" }, { "message", "A new project has been created" } },
                                                  { { "type", "success" }, { "message", "A new track has been created." } } }));
}

// A track created while the user changes the selection is still added where it was asked for. The
// new track is selected only if the selection did not change in the meantime; a move to local mode
// keeps t1 selected.
TEST_F (ProjectsTest, ANewTrackIsNotSelectedOverWhatWasChosenWhileItWaited)
{
    struct Case
    {
        const char* name;
        // Made on the message thread while the edit waits; nothing for the plain case.
        std::function<void (ProjectsTest&)> meanwhile;
        juce::StringArray selectionAfter; // "new" stands for the created track
    };
    const std::vector<Case> cases {
        { "nothing chosen meanwhile", {}, { "p1", "v2", "new" } },
        { "the user chose another version", [] (ProjectsTest& t) { t.select ("p1", "v1", ""); }, { "p1", "v1", "" } },
        { "the user chose another project", [] (ProjectsTest& t) { t.select ("p2", "", ""); }, { "p2", "", "" } },
        { "the host went to local mode", [] (ProjectsTest& t) { t.setTreeText (StateIds::mode, "2"); }, { "p1", "v2", "t1" } },
    };

    signIn();
    for (const auto& c : cases)
    {
        // The service's projects, cloud mode and selection are reset for each case, because the
        // case before may have added a track or left local mode.
        service.setProjects (serviceProjects);
        enterCloudMode();
        sync();
        select ("p1", "v2", "t1");
        takeToasts();

        // The callback holds its own reference to the result storage.
        auto result = std::make_shared<std::optional<bool>>();
        {
            JobThreadGate gate (processor());
            runOnMessageThread ([&] { processor().createTrack ("Bass", [result] (bool created) { *result = created; }); });
            if (c.meanwhile)
                c.meanwhile (*this);
        }
        settle();

        std::optional<bool> seen;
        runOnMessageThread ([&] { seen = *result; });
        EXPECT_EQ (seen, std::optional<bool> (true)) << c.name;

        // Created and patched in all the same, where it was asked for.
        const auto document = projects();
        // The new track always lands in p1/v2; it is found as the one id there other than t1.
        const auto& tracks = document.at ("projects").at ("p1").at ("versions").at ("v2").at ("tracks");
        std::string created;
        for (const auto& [id, track] : tracks.items())
            if (id != "t1")
                created = id;
        ASSERT_FALSE (created.empty()) << c.name;
        EXPECT_EQ (tracks.at (created).at ("title"), "Bass") << c.name;
        EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "success" }, { "message", "A new track has been created." } } })) << c.name;

        auto expected = c.selectionAfter;
        // "new" in the expected selection is replaced by the id found above.
        expected.set (2, expected[2] == "new" ? juce::String (created) : expected[2]);
        const juce::StringArray selected { treeText (StateIds::selectedProjectId), treeText (StateIds::selectedVersionId), treeText (StateIds::selectedTrackId) };
        // Joined with "/" so a mismatch shows all three ids at once.
        EXPECT_EQ (selected.joinIntoString ("/"), expected.joinIntoString ("/")) << c.name;
    }
}
} // namespace varnolt::test
