/*
 * Tests the cloud edits (a new project, a new track, a picture description) in two ways. The
 * guards are checked alone against status documents and selections. The full round trip runs
 * against the fake service, with a fixture standing in for the processor: it holds a projects
 * document, collects toasts and records the ids of what was created. A round trip sends the edit
 * with a fixed request template, then hands the answer to applyAnswer with hooks that patch the
 * document, push a toast and, when asked, select what was created. The failure cases expect
 * exactly one error toast and no change to the document or the selection.
 */
#include "cloud/CloudEdit.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
using nlohmann::json;

namespace
{
// One project, version and track holding one picture. It seeds both the fake service and the local
// document, so the two start equal.
json serviceProjects()
{
    return json::parse (R"({"projects": {"p": {"id": "p", "title": "Album", "versions": {"v": {"id": "v",
        "inserted_at": "2024-01-01T00:00:00Z", "tracks": {"t": {"id": "t", "title": "Drums", "items": {
        "i": {"id": "i", "type": "picture", "description": "old", "url": {"full": "http://x/i.jpg"}}}}}}}}}})");
}

json signedInStatus()
{
    // Carries the three keys that the guard cases change: logged, fromAnotherAccount and
    // userAccountId.
    return json::parse (R"({"status": {"logged": true, "fromAnotherAccount": false, "userAccountId": "account-1"}})");
}

/** Stands in for the processor: its template, projects document, toasts and selection. */
struct CloudEditAgainstService : ::testing::Test
{
    FakeService service;
    // Declared after service, and members are built in declaration order, so service.baseUrl()
    // exists here. It redirects requests to the fake for the fixture's lifetime.
    ServiceUrlOverride pointAtFake { service.baseUrl() };
    json projects = serviceProjects();
    std::vector<json> toasts;
    std::vector<std::string> selected;
    // Matches the ids in serviceProjects, so patches land on existing keys.
    CloudSelection selection { "p", "v", "t" };

    void SetUp() override { service.setProjects (serviceProjects()); }

    static HttpRequest requestTemplate()
    {
        HttpRequest request;
        request.headers.set ("Content-Type", "application/json");
        // The test checks that this header reaches the service unchanged.
        request.headers.set ("Authorization", "Bearer valid-token");
        return request;
    }

    CloudEdit::Hooks hooks (bool selects)
    {
        CloudEdit::Hooks h;
        h.applyPatch = [this] (const json& patch) { projects.patch_inplace (patch); };
        h.pushToast = [this] (json toast) { toasts.push_back (std::move (toast)); };
        // With selects false the hook stays empty; the description test, which creates nothing,
        // passes false.
        if (selects)
            h.selectCreated = [this] (const std::string& id) { selected.push_back (id); };
        return h;
    }

    /** Sends the edit and applies its answer, as the processor does on two threads. */
    bool perform (const CloudEdit& edit, bool selects) { return edit.applyAnswer (edit.send (requestTemplate()), hooks (selects)); }

    // Gives null json when no toast was pushed, so a comparison fails instead of reading past an
    // empty vector.
    json lastToast() const { return toasts.empty() ? json() : toasts.back(); }
};

// The one toast every failure case expects.
const json errorToast = { { "type", "error" }, { "message", "An error occured" } };
} // namespace

TEST (CloudEditGuards, RefuseWithoutSignInInputOrSelection)
{
    auto another = signedInStatus();
    another["status"]["fromAnotherAccount"] = true;
    auto signedOut = signedInStatus();
    signedOut["status"]["logged"] = false;
    const CloudSelection full { "p", "v", "t" };

    struct Case
    {
        const char* name;
        CloudEdit edit;
        json status;
        bool allowed;
    };
    // Every edit needs a signed-in user who is not on another account's selection. A project also
    // needs a title. A track needs the project and version but not a track, and a description
    // needs a track and non-empty text.
    const Case cases[] = {
        { "project", CloudEdit::createProject ("New"), signedInStatus(), true },
        { "project signed out", CloudEdit::createProject ("New"), signedOut, false },
        { "project of another account", CloudEdit::createProject ("New"), another, false },
        { "project without title", CloudEdit::createProject (""), signedInStatus(), false },
        { "track", CloudEdit::createTrack (full, "Bass"), signedInStatus(), true },
        { "track without version", CloudEdit::createTrack ({ "p", "", "t" }, "Bass"), signedInStatus(), false },
        { "track without project", CloudEdit::createTrack ({ "", "v", "" }, "Bass"), signedInStatus(), false },
        { "track without track selected", CloudEdit::createTrack ({ "p", "v", "" }, "Bass"), signedInStatus(), true },
        { "description", CloudEdit::updateDescription (full, "i", "New"), signedInStatus(), true },
        { "empty description", CloudEdit::updateDescription (full, "i", ""), signedInStatus(), false },
        { "description without track", CloudEdit::updateDescription ({ "p", "v", "" }, "i", "New"), signedInStatus(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.edit.isAllowed (c.status), c.allowed) << c.name;
}

TEST_F (CloudEditAgainstService, NewTrackIsSentPatchedInAndSelected)
{
    // Selects is true, so the created track's id is recorded.
    EXPECT_TRUE (perform (CloudEdit::createTrack (selection, "Bass"), true));

    const auto received = service.requestsTo ("POST", "/api/v1/tracks/");
    ASSERT_EQ (received.size(), 1u);
    // Compared byte for byte, including the \r\n line ends and the two-space indent of the sent
    // JSON.
    EXPECT_EQ (received[0]["body"], "{\r\n  \"version_id\": \"v\",\r\n  \"track\": {\r\n    \"title\": \"Bass\"\r\n  }\r\n}");
    EXPECT_EQ (received[0]["headers"]["authorization"], "Bearer valid-token");

    // The service picks the new id, so the test reads it from what the hook recorded.
    ASSERT_EQ (selected.size(), 1u);
    const auto& tracks = projects["projects"]["p"]["versions"]["v"]["tracks"];
    ASSERT_TRUE (tracks.contains (selected[0]));
    EXPECT_EQ (tracks[selected[0]]["title"], "Bass");
    // The original track "t" plus the new one.
    EXPECT_EQ (tracks.size(), 2u);
    EXPECT_EQ (lastToast(), (json { { "type", "success" }, { "message", "A new track has been created." } }));
}

TEST_F (CloudEditAgainstService, DescriptionIsPutAndReplacesTheReturnedItem)
{
    EXPECT_TRUE (perform (CloudEdit::updateDescription (selection, "i", "Take 2"), false));

    const auto received = service.requestsTo ("PUT", "/api/v1/pictures/i");
    ASSERT_EQ (received.size(), 1u);
    // Parsed before comparing, so key order and formatting do not matter here, unlike the track
    // body.
    EXPECT_EQ (json::parse (received[0]["body"].get<std::string>()),
               (json { { "project_id", "p" }, { "track_id", "t" }, { "picture", { { "description", "Take 2" } } } }));
    // The version id in the selection is left out of the body entirely.
    EXPECT_EQ (received[0]["body"].get<std::string>().find ("version"), std::string::npos);
    EXPECT_EQ (projects["projects"]["p"]["versions"]["v"]["tracks"]["t"]["items"]["i"]["description"], "Take 2");
    EXPECT_EQ (lastToast(), (json { { "type", "success" }, { "message", "Picture description has been updated" } }));
}

TEST_F (CloudEditAgainstService, AnythingButCreatedIsAFailureThatLeavesTheDocumentAlone)
{
    const auto before = projects;
    struct Case
    {
        const char* name;
        json answer;
    };
    // Each answer is used once ("times": 1). Only a 201 whose body is JSON with a text id counts
    // as success: 200, 500, non-JSON, a missing id, a numeric id and a dropped connection all fail
    // alike.
    const Case cases[] = {
        { "200 is not 201", { { "path", "/api/v1/projects/" }, { "status", 200 }, { "body", R"({"id": "x"})" }, { "times", 1 } } },
        { "refused", { { "path", "/api/v1/projects/" }, { "status", 500 }, { "body", "" }, { "times", 1 } } },
        { "201 not JSON", { { "path", "/api/v1/projects/" }, { "status", 201 }, { "body", "<html>" }, { "times", 1 } } },
        { "201 without id", { { "path", "/api/v1/projects/" }, { "status", 201 }, { "body", R"({"title": "x"})" }, { "times", 1 } } },
        { "201 with a numeric id", { { "path", "/api/v1/projects/" }, { "status", 201 }, { "body", R"({"id": 4})" }, { "times", 1 } } },
        { "no answer", { { "path", "/api/v1/projects/" }, { "drop", true }, { "times", 1 } } },
    };
    for (const auto& c : cases)
    {
        toasts.clear();
        service.answer (c.answer);
        EXPECT_FALSE (perform (CloudEdit::createProject ("New"), true)) << c.name;
        EXPECT_EQ (toasts, std::vector<json> { errorToast }) << c.name;
        EXPECT_TRUE (selected.empty()) << c.name;
        EXPECT_EQ (projects, before) << c.name;
    }
}

TEST_F (CloudEditAgainstService, ANewProjectBeforeAnySyncFindsNoParentAndFails)
{
    // No "projects" key yet, so the answer has no parent to be patched under.
    projects = json::object();
    EXPECT_FALSE (perform (CloudEdit::createProject ("New"), true));
    EXPECT_EQ (toasts, std::vector<json> { errorToast });
    EXPECT_EQ (projects, json::object());
    // The failure is local only; the POST did reach the service.
    EXPECT_EQ (service.requestsTo ("POST", "/api/v1/projects/").size(), 1u) << "the project exists on the service all the same";
}

TEST_F (CloudEditAgainstService, ATrackWhoseVersionLeftTheDocumentIsNotInvented)
{
    // The version is erased after the selection was made, so the patch would need a path that no
    // longer exists.
    projects["projects"]["p"]["versions"].erase ("v");
    const auto before = projects;
    EXPECT_FALSE (perform (CloudEdit::createTrack (selection, "Bass"), true));
    // applyAnswer does not create the missing parents, so the document is unchanged.
    EXPECT_EQ (projects, before);
    EXPECT_EQ (toasts, std::vector<json> { errorToast });
}
} // namespace varnolt::test
