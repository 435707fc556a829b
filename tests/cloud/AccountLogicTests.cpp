/*
 * Checks the account and sync-schedule rules as plain functions, with no processor and no service:
 * how long the sync timer waits for each sign-in state and mode, how a status code and body become
 * a user answer, how that answer is written into the status document, whether a selection belongs
 * to another account, and when a mode change is refused. The status documents are nlohmann JSON
 * objects with everything under a "status" key. Two helpers build them, one signed out and one
 * signed in with a given account id, and the cases then change single keys.
 */
#include "cloud/AccountStatus.h"
#include "cloud/SyncSchedule.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
using nlohmann::json;
using Kind = AccountStatus::UserAnswer::Kind;

namespace
{
// Signed out, with the internet up and every id null. The signed-in helper and several cases start
// from this.
json initialStatus()
{
    return json::parse (R"({"status": {"internet": true, "logged": false, "userAccountId": null, "userId": null,
        "userEmail": null, "fromAnotherAccount": false}})");
}

// Takes the account id as json rather than text, so a case can sign in with a number; the
// another-account test relies on that.
json signedIn (json accountId)
{
    auto status = initialStatus();
    status["status"]["logged"] = true;
    status["status"]["userAccountId"] = std::move (accountId);
    return status;
}
} // namespace

TEST (SyncSchedule, IntervalFollowsSignInAndModeWithJitterOfFiveSeconds)
{
    // The first argument is the sign-in state and the second the mode value. Signed out gives
    // 300000 ms in any mode. Signed in, 1 gives 30000 ms, while 2 and the unlisted 0 both give
    // 120000 ms.
    EXPECT_EQ (SyncSchedule::baseInterval (false, 1), 300000);
    EXPECT_EQ (SyncSchedule::baseInterval (false, 2), 300000);
    EXPECT_EQ (SyncSchedule::baseInterval (true, 1), 30000);
    EXPECT_EQ (SyncSchedule::baseInterval (true, 2), 120000);
    EXPECT_EQ (SyncSchedule::baseInterval (true, 0), 120000);

    // Only this first case keeps the running timer: equal periods, third argument true, fourth
    // false. Flipping either flag, or changing the period, asks for a restart.
    EXPECT_FALSE (SyncSchedule::needsRestart (30000, 30000, true, false));
    EXPECT_TRUE (SyncSchedule::needsRestart (30000, 30000, true, true));
    EXPECT_TRUE (SyncSchedule::needsRestart (30000, 30000, false, false));
    EXPECT_TRUE (SyncSchedule::needsRestart (30000, 300000, true, false));

    // The fixed seed makes the run repeatable. 200000 draws over the 10001 whole milliseconds from
    // 295000 to 305000 give about 20 hits per value, enough to expect every value to appear.
    juce::Random random (42);
    // Starts far above any period, so the first draw replaces it.
    int lowest = 1 << 30, highest = 0;
    std::set<int> seen;
    for (int i = 0; i < 200000; ++i)
    {
        const auto period = SyncSchedule::jitteredPeriod (300000, random);
        lowest = std::min (lowest, period);
        highest = std::max (highest, period);
        seen.insert (period);
    }
    EXPECT_EQ (lowest, 295000);
    EXPECT_EQ (highest, 305000);
    // Both ends are included: 305000 - 295000 + 1 = 10001 values.
    EXPECT_EQ (seen.size(), 10001u) << "every value of the range can be drawn";
}

TEST (UserAnswer, IsReadFromTheStatusCodeAndBody)
{
    struct Case
    {
        int code;
        const char* body;
        Kind kind;
        bool hasAccount;
    };
    // A 200 signs in unless the body is not a JSON object or its "user" is not an object; a body
    // with no "user" at all still signs in. Only the first row has an account: a missing email or
    // a numeric id leaves hasAccount false. 400 and 401 are refusals even with a valid body, while
    // 403, 500 and 0 (no answer) are failures.
    const Case cases[] = {
        { 200, R"({"user": {"id": "u", "email": "e", "account_id": "a"}})", Kind::signedIn, true },
        { 200, R"({"user": {"id": "u"}})", Kind::signedIn, false },
        { 200, R"({"user": {"id": 5, "email": "e"}})", Kind::signedIn, false },
        { 200, R"({"other": 1})", Kind::signedIn, false },
        { 200, R"({"user": "text"})", Kind::unusable, false },
        { 200, R"([1, 2])", Kind::unusable, false },
        { 200, "<html>", Kind::unusable, false },
        { 200, "", Kind::unusable, false },
        { 400, "", Kind::refused, false },
        { 401, R"({"user": {"id": "u", "email": "e"}})", Kind::refused, false },
        { 403, "", Kind::failed, false },
        { 500, "", Kind::failed, false },
        { 0, "", Kind::failed, false },
    };
    for (const auto& c : cases)
    {
        const auto answer = AccountStatus::readUserAnswer (c.code, c.body);
        EXPECT_EQ (answer.kind, c.kind) << c.code << " " << c.body;
        EXPECT_EQ (answer.hasAccount, c.hasAccount) << c.code << " " << c.body;
    }
}

TEST (UserAnswer, WritesTheSignInKeysOnlyForAUsableAccount)
{
    auto status = signedIn ("old-account");
    status["status"]["userId"] = "old-user";
    json user = json::object();

    // An id without an email still sets logged. The three id keys keep their old values, but the
    // user document takes the whole "user" object.
    AccountStatus::applyUserAnswer (status, user, AccountStatus::readUserAnswer (200, R"({"user": {"id": "u"}})"));
    EXPECT_TRUE (status["status"]["logged"].get<bool>());
    EXPECT_EQ (status["status"]["userAccountId"], "old-account") << "keys keep their values without an e-mail";
    EXPECT_EQ (status["status"]["userId"], "old-user");
    EXPECT_EQ (user, (json { { "user", { { "id", "u" } } } }));

    AccountStatus::applyUserAnswer (status, user, AccountStatus::readUserAnswer (200, R"({"user": {"id": "u", "email": "e"}})"));
    // Once the answer is usable, every key is written from it, so the old account id is
    // overwritten with null.
    EXPECT_TRUE (status["status"]["userAccountId"].is_null()) << "an absent account_id is copied as null";
    EXPECT_EQ (status["status"]["userEmail"], "e");

    AccountStatus::applyUserAnswer (status, user, AccountStatus::readUserAnswer (200, R"({"user": {"id": "u", "email": "e", "account_id": 12}})"));
    EXPECT_EQ (status["status"]["userAccountId"], 12) << "copied unchanged, whatever its kind";

    // Code 0 marks the internet as down. A 401 sets it back to true, because a refusal still
    // proves the service answered.
    AccountStatus::applyUserAnswer (status, user, AccountStatus::readUserAnswer (0, ""));
    EXPECT_FALSE (status["status"]["internet"].get<bool>());
    AccountStatus::applyUserAnswer (status, user, AccountStatus::readUserAnswer (401, ""));
    EXPECT_TRUE (status["status"]["internet"].get<bool>());

    // Empties the user to an object rather than null, and nulls all three id keys.
    AccountStatus::resetUser (status, user);
    EXPECT_EQ (user, json::object());
    EXPECT_FALSE (status["status"]["logged"].get<bool>());
    for (const auto* key : { "userAccountId", "userId", "userEmail" })
        EXPECT_TRUE (status["status"][key].is_null()) << key;
}

TEST (SelectedAccount, BelongsToAnotherAccountUnlessTheSameOneIsSignedIn)
{
    // An empty selection never belongs to another account. A non-empty one does unless the
    // signed-in account id reads as the same text, and a numeric id reads as "", so "12" does not
    // match 12.
    EXPECT_FALSE (AccountStatus::isFromAnotherAccount ("", initialStatus()));
    EXPECT_FALSE (AccountStatus::isFromAnotherAccount ("", signedIn ("a")));
    EXPECT_TRUE (AccountStatus::isFromAnotherAccount ("a", initialStatus()));
    EXPECT_FALSE (AccountStatus::isFromAnotherAccount ("a", signedIn ("a")));
    EXPECT_TRUE (AccountStatus::isFromAnotherAccount ("a", signedIn ("b")));
    EXPECT_TRUE (AccountStatus::isFromAnotherAccount ("12", signedIn (12))) << "a number counts as empty text";
    EXPECT_EQ (AccountStatus::accountIdText (signedIn (12)), "");
    EXPECT_EQ (AccountStatus::accountIdText (signedIn ("a")), "a");
}

TEST (ModeChange, IsRefusedWhilePicturesOrAnotherAccountWouldBeLost)
{
    // Signed in, but with fromAnotherAccount set, which blocks a mode change even with no
    // pictures.
    auto another = signedIn ("a");
    another["status"]["fromAnotherAccount"] = true;

    struct Case
    {
        const char* name;
        Mode treeMode;
        bool pictures;
        json status;
        bool expected;
    };
    // Pictures block a change from local mode even when signed in, and a change from cloud mode
    // only when signed out. Another account's selection blocks it regardless of pictures.
    const Case cases[] = {
        { "local mode with pictures, signed in", Mode::local, true, signedIn ("a"), false },
        { "local mode without pictures, signed out", Mode::local, false, initialStatus(), true },
        { "cloud mode with pictures, signed out", Mode::cloud, true, initialStatus(), false },
        { "cloud mode without pictures, signed out", Mode::cloud, false, initialStatus(), true },
        { "cloud mode with pictures, signed in", Mode::cloud, true, signedIn ("a"), true },
        { "selection of another account", Mode::cloud, false, another, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AccountStatus::canChangeMode (c.treeMode, c.pictures, c.status), c.expected) << c.name;
}
} // namespace varnolt::test
