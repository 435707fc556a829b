#include "cloud/ProjectsListSync.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
using nlohmann::json;

namespace
{
struct ProjectsListSyncTest : ::testing::Test
{
    FakeService service;
    ServiceUrlOverride pointAtFake { service.baseUrl() };
    const json projects = json::parse (R"({"projects": {
        "p1": {"id": "p1", "title": "One", "versions": {}},
        "p2": {"id": "p2", "title": "Two", "versions": {}}}})");

    void SetUp() override { service.setProjects (projects); }

    ProjectsListSync::Outcome sync (const std::string& selectedProjectId)
    {
        HttpRequest request;
        request.headers.set ("Content-Type", "application/json");
        request.headers.set ("Authorization", "Bearer valid-token");
        return ProjectsListSync::run (request, [selectedProjectId] { return selectedProjectId; });
    }

    size_t requestsFor (const char* path) { return service.requestsTo ("GET", path).size(); }
};
} // namespace

TEST_F (ProjectsListSyncTest, AListedOrEmptySelectionTakesOneRequest)
{
    for (const auto* selection : { "", "p1" })
    {
        service.clearRequests();
        const auto outcome = sync (selection);
        EXPECT_TRUE (outcome.selectionListed) << selection;
        EXPECT_FALSE (outcome.answerUnusable || outcome.addedMissingProject || outcome.refused) << selection;
        EXPECT_EQ (outcome.tree, projects) << selection;
        EXPECT_EQ (service.requests().size(), 1u) << selection;
    }
}

TEST_F (ProjectsListSyncTest, AMissingSelectionIsFetchedAloneAndAdded)
{
    service.hideProjects ({ "p2" });
    const auto outcome = sync ("p2");

    EXPECT_EQ (requestsFor ("/api/v1/projects"), 1u);
    EXPECT_EQ (requestsFor ("/api/v1/projects/p2"), 1u);
    EXPECT_FALSE (outcome.selectionListed);
    EXPECT_FALSE (outcome.answerUnusable);
    EXPECT_TRUE (outcome.addedMissingProject);
    EXPECT_EQ (outcome.tree, projects);
}

TEST_F (ProjectsListSyncTest, AMissingSelectionTheServiceLacksLeavesTheListAsReceived)
{
    const auto outcome = sync ("deleted");
    EXPECT_EQ (requestsFor ("/api/v1/projects/deleted"), 1u);
    EXPECT_FALSE (outcome.addedMissingProject || outcome.answerUnusable || outcome.selectionListed);
    EXPECT_EQ (outcome.tree, projects);
}

TEST_F (ProjectsListSyncTest, AListWithoutProjectsGetsAPlaceForTheFetchedOne)
{
    service.answer ({ { "path", "/api/v1/projects" }, { "status", 200 }, { "body", "{\"other\": 1}" } });
    const auto outcome = sync ("p1");
    EXPECT_TRUE (outcome.addedMissingProject);
    EXPECT_EQ (outcome.tree, (json { { "other", 1 }, { "projects", { { "p1", projects["projects"]["p1"] } } } }));
}

TEST_F (ProjectsListSyncTest, UnusableAnswersAreFlaggedAndRefusalsChangeNothing)
{
    service.answer ({ { "path", "/api/v1/projects" }, { "status", 200 }, { "body", "<html>" }, { "times", 1 } });
    auto outcome = sync ("p1");
    EXPECT_TRUE (outcome.answerUnusable);
    EXPECT_FALSE (outcome.tree.has_value()) << "a broken list adopts nothing";

    service.answer ({ { "path", "/api/v1/projects" }, { "status", 200 }, { "body", "[1]" }, { "times", 1 } });
    outcome = sync ("");
    EXPECT_TRUE (outcome.answerUnusable);
    EXPECT_FALSE (outcome.tree.has_value());

    service.hideProjects ({ "p2" });
    service.answer ({ { "path", "/api/v1/projects/p2" }, { "status", 200 }, { "body", "{broken" }, { "times", 1 } });
    outcome = sync ("p2");
    EXPECT_TRUE (outcome.answerUnusable);
    EXPECT_FALSE (outcome.addedMissingProject);
    EXPECT_EQ (outcome.tree, (json { { "projects", { { "p1", projects["projects"]["p1"] } } } })) << "the list goes on without it";

    for (const json& refusal : { json { { "path", "/api/v1/projects" }, { "status", 500 }, { "body", "" }, { "times", 1 } },
                                 json { { "path", "/api/v1/projects" }, { "drop", true }, { "times", 1 } } })
    {
        service.answer (refusal);
        outcome = sync ("p1");
        EXPECT_TRUE (outcome.refused) << refusal.dump();
        EXPECT_FALSE (outcome.tree.has_value() || outcome.answerUnusable) << refusal.dump();
    }
}
} // namespace varnolt::test
