/*
 * Runs a whole processor against the fake service through the CloudProcessorTest fixture to check
 * the user sync. The cases cover what a new instance sends, and how an accepted, refused, failing
 * or empty token changes the status, the stored token and the Authorization header. Others check
 * what a timer tick asks of the service, what logout clears, and how a second instance that shares
 * the settings file follows sign-in and sign-out. Each sync is started on the message thread with
 * runOnMessageThread, and settle() is called before the status is read.
 */
#include "support/CloudProcessorTest.h"

#include "cloud/SyncSchedule.h"

namespace varnolt::test
{
using nlohmann::json;

namespace
{
// The id keys as a signed-out status holds them, in the shape idsOf returns.
const json signedOutIds = { { "userAccountId", nullptr }, { "userId", nullptr }, { "userEmail", nullptr } };

// Keeps only the three id keys, so comparisons ignore logged and internet.
json idsOf (const json& status)
{
    return { { "userAccountId", status["userAccountId"] }, { "userId", status["userId"] }, { "userEmail", status["userEmail"] } };
}
} // namespace

using UserSyncTest = CloudProcessorTest;

TEST_F (UserSyncTest, ANewInstanceSendsAnEmptyAuthorizationAndTheJsonContentType)
{
    EXPECT_EQ (authorization(), "");
    // The key is present from the start with an empty value, so signing in replaces a header
    // rather than adding one.
    EXPECT_TRUE (processor().getCloudSession().requestTemplateCopy().headers.containsKey ("Authorization"));
    EXPECT_EQ (processor().getCloudSession().requestTemplateCopy().headers["Content-Type"], "application/json");
    // The timer runs from construction at the signed-out period, before any sign-in.
    EXPECT_EQ (processor().getCloudSession().currentSyncInterval(), SyncSchedule::signedOutMs);
    EXPECT_TRUE (processor().getCloudSession().isSyncTimerRunning());
}

TEST_F (UserSyncTest, AnAcceptedTokenSignsInWithTheAccountOfTheAnswer)
{
    signIn();

    const auto s = status();
    EXPECT_EQ (s["logged"], true);
    EXPECT_EQ (s["internet"], true);
    // These values come from the fake service's answer for the fixture's default token.
    EXPECT_EQ (idsOf (s), (json { { "userAccountId", "account-1" }, { "userId", "user-1" }, { "userEmail", "user@example.com" } }));
    EXPECT_EQ (authorization(), "Bearer valid-token");
    EXPECT_EQ (storedToken(), "valid-token");
    // Local mode, signed in.
    EXPECT_EQ (processor().getCloudSession().currentSyncInterval(), SyncSchedule::localModeMs);

    // Exactly one /api/v1/me request; the fake records header names in lower case.
    const auto asked = service.requestsTo ("GET", "/api/v1/me");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0]["headers"]["authorization"], "Bearer valid-token");
    EXPECT_EQ (asked[0]["headers"]["content-type"], "application/json");
}

TEST_F (UserSyncTest, AnAnswerWithoutEmailSignsInButKeepsTheAccountKeys)
{
    // Has an id and an account_id but no email. Following the AccountStatus rule, this signs in
    // without writing the id keys.
    const json me = { { "user", { { "id", "user-2" }, { "account_id", "account-2" } } } };
    service.addUser ("no-email", me);
    signIn ("no-email");

    const auto s = status();
    EXPECT_EQ (s["logged"], true);
    EXPECT_EQ (idsOf (s), signedOutIds);
    // The user copy still holds the answer unchanged, account_id included.
    EXPECT_EQ (processor().getCloudSession().userCopy(), me);
}

TEST_F (UserSyncTest, ARefusedTokenSignsOutForGoodAndClearsTheToken)
{
    signIn();
    // Makes the fake service stop accepting the token, so the next /api/v1/me is refused.
    service.control ("DELETE", "/users/valid-token");
    // The sync is started by hand instead of waiting for a timer tick.
    runOnMessageThread ([&] { processor().startUserSync ("valid-token"); });
    settle();

    const auto s = status();
    EXPECT_EQ (s["logged"], false);
    // The internet stays up: a refusal is still an answer.
    EXPECT_EQ (s["internet"], true);
    EXPECT_EQ (idsOf (s), signedOutIds);
    EXPECT_EQ (storedToken(), "");
    EXPECT_EQ (authorization(), "");
    EXPECT_EQ (processor().getCloudSession().currentSyncInterval(), SyncSchedule::signedOutMs);
}

TEST_F (UserSyncTest, AServerErrorOrNoAnswerResetsTheUserAndKeepsTheToken)
{
    struct Case
    {
        const char* name;
        // Returns an override that points the service URL elsewhere for as long as it lives, or a
        // null pointer when the fake itself is scripted to fail.
        std::function<std::unique_ptr<ServiceUrlOverride> (FakeService&)> breakService;
    };
    const std::vector<Case> cases {
        { "500", [] (FakeService& s) {
             s.answer ({ { "path", "/api/v1/me" }, { "status", 500 }, { "body", "{}" } });
             return std::unique_ptr<ServiceUrlOverride>();
         } },
        { "unreachable", [] (FakeService&) { return std::make_unique<ServiceUrlOverride> (unreachableBaseUrl()); } },
    };

    for (const auto& c : cases)
    {
        // Drops scripted answers left by the previous case, so that signIn succeeds again.
        service.control ("DELETE", "/answers");
        signIn();
        ASSERT_EQ (status()["logged"], true) << c.name;

        {
            // Held only inside this block, so the base URL is back on the fake before the checks
            // and the next case.
            const auto broken = c.breakService (service);
            runOnMessageThread ([&] { processor().startUserSync ("valid-token"); });
            settle();
        }

        const auto s = status();
        EXPECT_EQ (s["logged"], false) << c.name;
        EXPECT_EQ (s["internet"], false) << c.name;
        EXPECT_EQ (idsOf (s), signedOutIds) << c.name;
        // Unlike a refusal, a failure keeps the token in the settings file.
        EXPECT_EQ (storedToken(), "valid-token") << c.name;
        EXPECT_EQ (processor().getCloudSession().currentSyncInterval(), SyncSchedule::signedOutMs) << c.name;
        EXPECT_EQ (processor().getCloudSession().userCopy(), json::object()) << c.name;
    }
}

TEST_F (UserSyncTest, AnEmptyTokenSignsOutASignedInInstanceWithoutAsking)
{
    signIn();
    // Cleared so the empty check below proves no request was made at all.
    service.clearRequests();
    runOnMessageThread ([&] { processor().startUserSync (""); });
    settle();

    EXPECT_EQ (status()["logged"], false);
    EXPECT_EQ (authorization(), "");
    EXPECT_TRUE (service.requests().empty());
    // The stored token is not this job's to clear.
    EXPECT_EQ (storedToken(), "valid-token");
}

TEST_F (UserSyncTest, ATimerTickChecksTheConnectionAndSyncsTheStoredUser)
{
    signIn();
    service.clearRequests();
    // The tick is called directly on the message thread instead of waiting the 2 or 5 minutes.
    runOnMessageThread ([&] { processor().getCloudSession().timerCallback(); });
    settle();

    EXPECT_EQ (countRequests ("GET", "/check"), 1u);
    EXPECT_EQ (countRequests ("GET", "/api/v1/me"), 1u);
    // Local mode: no projects sync from the timer.
    EXPECT_EQ (countRequests ("GET", "/api/v1/projects"), 0u);

    enterCloudMode();
    // The check is answered with 503, yet the user sync and the projects sync still go out after
    // it.
    service.answer ({ { "path", "/check" }, { "status", 503 } });
    runOnMessageThread ([&] { processor().getCloudSession().timerCallback(); });
    settle();
    EXPECT_EQ (countRequests ("GET", "/api/v1/projects"), 1u);
    // The status was still set to internet up, because the /api/v1/me that followed was answered.
    EXPECT_EQ (status()["internet"], true) << "the user sync after the check found the service";
    EXPECT_EQ (processor().getCloudSession().currentSyncInterval(), SyncSchedule::cloudModeMs);
}

TEST_F (UserSyncTest, LogoutInCloudModeWithoutATrackClearsSelectionAndProjects)
{
    enterCloudMode();
    signIn();
    setTreeText (StateIds::selectedProjectId, "p1");
    runOnMessageThread ([&] { processor().logout(); });

    // With no track selected, the selection and the projects are emptied, the projects to an empty
    // object.
    EXPECT_EQ (treeText (StateIds::selectedProjectId), "");
    EXPECT_EQ (projects(), json::object());
    EXPECT_EQ (status()["logged"], false);
    EXPECT_EQ (storedToken(), "");
    // The template keeps its header: only a refusal by the service clears it.
    EXPECT_EQ (authorization(), "Bearer valid-token");
}

// Once a track is selected, logout keeps the selection and marks it as another account's. The
// projects become null here rather than an empty object.
TEST_F (UserSyncTest, LogoutWithASelectedTrackKeepsItAsAnotherAccountsSelection)
{
    enterCloudMode();
    signIn();
    setTreeText (StateIds::selectedProjectId, "p1");
    setTreeText (StateIds::selectedTrackId, "t1");
    setTreeText (StateIds::selectedUserAccountId, "account-1");
    runOnMessageThread ([&] { processor().logout(); });

    EXPECT_EQ (treeText (StateIds::selectedTrackId), "t1");
    EXPECT_EQ (status()["fromAnotherAccount"], true);
    EXPECT_TRUE (projects().is_null());
}

//==============================================================================
/** Two instances in one process share the settings file, as two plug-ins in one host do. */
struct SharedSettingsTest : CloudProcessorTest
{
    // A second processor in the same process, reading and writing the same settings file.
    ProcessorFixture other;

    json otherStatus()
    {
        // The inner object under "status", as status() returns for the first instance.
        return other->getCloudSession().statusCopy()["status"];
    }
};

TEST_F (SharedSettingsTest, SigningInAndOutOnOneInstanceIsFollowedByTheOther)
{
    signIn();
    ASSERT_EQ (status()["logged"], true);
    // The other instance is polled, since nothing calls it directly; it learns of the sign-in
    // through the shared settings.
    EXPECT_TRUE (eventually ([&] { return otherStatus()["logged"] == true; })) << otherStatus().dump();
    // Its account id is read only after its own jobs have been settled.
    settleJobs (*other);
    EXPECT_EQ (otherStatus()["userAccountId"], "account-1");

    runOnMessageThread ([&] { processor().logout(); });
    EXPECT_TRUE (eventually ([&] { return otherStatus()["logged"] == false; })) << otherStatus().dump();
    settleJobs (*other);
    EXPECT_EQ (other->getSettings().readValue ("userToken"), "");
    // Unlike the instance that logged out, whose header is kept, the follower's header is emptied.
    EXPECT_EQ (other->getCloudSession().requestTemplateCopy().headers["Authorization"], "");
}
} // namespace varnolt::test
