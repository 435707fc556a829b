/*
 * Checks that service answers nested deeper than BoundedJson::maxDepth are refused by each layer
 * that reads them: the HTTP client, the user-answer reader and the projects-list sync. Nesting
 * exactly at the limit must still be accepted. Each test points requests at a fake service through
 * ServiceUrlOverride, queues the answer it wants, then inspects what that layer made of it.
 */
#include "cloud/AccountStatus.h"
#include "cloud/HttpRequest.h"
#include "cloud/ProjectsListSync.h"
#include "cloud/ServiceAddresses.h"
#include "core/state/BoundedJson.h"
#include "support/FakeService.h"
#include "support/NestedJson.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
using nlohmann::json;

namespace
{
// The deepest nesting accepted; every body in deepBodies lies beyond it and every "atLimit" body
// sits exactly on it.
constexpr int limit = BoundedJson::maxDepth;

struct DeepAnswerTest : ::testing::Test
{
    FakeService service;
    // Members initialise in declaration order, so service exists before pointAtFake reads its base
    // URL; swapping these two lines would read an unbuilt service.
    ServiceUrlOverride pointAtFake { service.baseUrl() };

    static HttpRequest signedIn()
    {
        HttpRequest request;
        request.headers.set ("Content-Type", "application/json");
        request.headers.set ("Authorization", "Bearer valid-token");
        return request;
    }

    void answerOnce (const char* path, const std::string& body)
    {
        service.answer ({ { "method", "GET" }, { "path", path }, { "status", 200 }, { "body", body }, { "times", 1 } });
    }
};

// Two bodies far past the limit and one a single level past it, so both the extreme case and the
// boundary are covered.
const std::string deepBodies[] = { nestedArrays (100000), nestedObjects (100000), nestedArrays (limit + 1) };
} // namespace

TEST_F (DeepAnswerTest, TheClientKeepsTheBodyAndReportsDeepJsonAsAParseFailure)
{
    for (const auto& body : deepBodies)
    {
        answerOnce ("/api/v1/projects", body);
        const auto response = signedIn().withGet (apiUrl ("/projects")).perform();
        EXPECT_EQ (response.statusCode, 200);
        EXPECT_EQ (response.body.length(), (int) body.size());
        EXPECT_TRUE (response.result.failed());
        EXPECT_TRUE (response.json.isVoid());
    }

    answerOnce ("/api/v1/projects", nestedArrays (limit));
    const auto atLimit = signedIn().withGet (apiUrl ("/projects")).perform();
    EXPECT_TRUE (atLimit.result.wasOk()) << atLimit.result.getErrorMessage();
    EXPECT_TRUE (atLimit.json.isArray());
}

TEST_F (DeepAnswerTest, ADeepUserAnswerIsUnusable)
{
    for (const auto& body : deepBodies)
        EXPECT_EQ (AccountStatus::readUserAnswer (200, body).kind, AccountStatus::UserAnswer::Kind::unusable);

    // The outer object and "user" give two levels and the arrays give limit - 2 more, so the whole
    // answer is exactly limit deep.
    const auto atLimit = R"({"user": {"id": "u", "email": "e", "extra": )" + nestedArrays (limit - 2) + "}}";
    const auto answer = AccountStatus::readUserAnswer (200, atLimit);
    EXPECT_EQ (answer.kind, AccountStatus::UserAnswer::Kind::signedIn);
    EXPECT_TRUE (answer.hasAccount);
}

TEST_F (DeepAnswerTest, DeepProjectAnswersAreUnusableAndAdoptNothing)
{
    const auto sync = [] (const std::string& selected) {
        // The second argument tells the sync which project is selected, so the sync can judge
        // whether the selection is listed or missing.
        return ProjectsListSync::run (signedIn(), [selected] { return selected; });
    };
    const json listed = json::parse (R"({"projects": {"p1": {"id": "p1", "title": "One", "versions": {}}}})");

    for (const auto& body : deepBodies)
    {
        answerOnce ("/api/v1/projects", body);
        const auto outcome = sync ("p1");
        EXPECT_TRUE (outcome.answerUnusable);
        EXPECT_FALSE (outcome.tree.has_value());
    }

    // The one missing project comes back too deep: the list goes on without it.
    service.setProjects (listed);
    for (const auto& body : deepBodies)
    {
        answerOnce ("/api/v1/projects/p2", body);
        const auto outcome = sync ("p2");
        EXPECT_TRUE (outcome.answerUnusable);
        EXPECT_FALSE (outcome.addedMissingProject);
        EXPECT_EQ (outcome.tree, listed);
    }

    // As above, the outer object and "projects" add two levels to limit - 2 nested objects, giving
    // exactly limit.
    answerOnce ("/api/v1/projects", "{\"projects\":{\"p1\":" + nestedObjects (limit - 2) + "}}");
    const auto atLimit = sync ("p1");
    EXPECT_FALSE (atLimit.answerUnusable);
    EXPECT_TRUE (atLimit.selectionListed);
}
} // namespace varnolt::test
