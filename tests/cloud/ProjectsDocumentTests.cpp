/*
 * Unit tests on plain JSON for ProjectsDocument's lookups (newest version, selected track's
 * picture items, missing selected project) and for ProjectsPatch's add-patch text and how applying
 * it changes a document. No processor or service is involved. withVersions places any versions
 * value under project "p", so a case can vary only that value.
 */
#include "cloud/ProjectsDocument.h"
#include "cloud/ProjectsPatch.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
using nlohmann::json;
using namespace varnolt::ProjectsDocument;

namespace
{
// Wraps `versions` under project p, which gets id "p".
json withVersions (json versions)
{
    return { { "projects", { { "p", { { "id", "p" }, { "versions", std::move (versions) } } } } } };
}
} // namespace

// Versions are ranked by comparing inserted_at as text. On a tie the earlier key is kept, and a
// version without inserted_at is never picked. "" loses to "0", and "2024" loses to "2024-01", the
// longer text with the same start. A versions array gives the winning index as text ("1"). An
// empty winning key, empty versions and null versions all give nullopt.
TEST (LatestVersionId, PicksTheGreatestInsertedAtText)
{
    struct Case
    {
        const char* name;
        json versions;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "later text wins", { { "a", { { "inserted_at", "2024-01-02T00:00:00Z" } } }, { "b", { { "inserted_at", "2024-03-01T00:00:00Z" } } } }, "b" },
        { "earlier key wins a tie", { { "a", { { "inserted_at", "2024-01-02T00:00:00Z" } } }, { "b", { { "inserted_at", "2024-01-02T00:00:00Z" } } } }, "a" },
        { "no inserted_at is never chosen", { { "a", { { "title", "x" } } }, { "b", { { "inserted_at", "2020-01-01T00:00:00Z" } } } }, "b" },
        { "only versions without inserted_at", { { "a", { { "title", "x" } } } }, std::nullopt },
        { "an empty candidate text is replaced", { { "a", { { "inserted_at", "" } } }, { "b", { { "inserted_at", "0" } } } }, "b" },
        { "a longer text with the same start is greater", { { "a", { { "inserted_at", "2024" } } }, { "b", { { "inserted_at", "2024-01" } } } }, "b" },
        { "an array gives its index", json::array ({ { { "inserted_at", "1" } }, { { "inserted_at", "2" } } }), "1" },
        { "empty versions", json::object(), std::nullopt },
        { "null versions", nullptr, std::nullopt },
        { "an empty key is no result", { { "", { { "inserted_at", "2024" } } } }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (latestVersionId (withVersions (c.versions), "p"), c.expected) << c.name;

    // An unknown project, an empty or null document, and a project with no versions member all
    // give nullopt.
    EXPECT_EQ (latestVersionId (withVersions ({ { "a", { { "inserted_at", "1" } } } }), "other"), std::nullopt);
    EXPECT_EQ (latestVersionId (json::object(), "p"), std::nullopt);
    EXPECT_EQ (latestVersionId (json(), "p"), std::nullopt);
    EXPECT_EQ (latestVersionId (json { { "projects", { { "p", { { "title", "no versions" } } } } } }, "p"), std::nullopt);
    // An inserted_at that is a number, not text, throws json::type_error.
    EXPECT_THROW (latestVersionId (withVersions ({ { "a", { { "inserted_at", 5 } } } }), "p"), json::type_error);
}

TEST (SelectedTrack, LooksTheItemsUpWithoutChangingTheDocument)
{
    const json items = {
        { "b", { { "id", "b" }, { "type", "picture" }, { "url", { { "full", "http://h/b.jpg" } } } } },
        { "a", { { "id", "a" }, { "type", "picture" }, { "url", { { "full", "http://h/a.jpg" } } } } },
        { "n", { { "id", "n" }, { "type", "note" } } },
        { "odd", "not an object" },
        { "numbered", { { "id", 7 }, { "type", "picture" } } },
        { "nourl", { { "id", "nourl" }, { "type", "picture" } } },
    };
    json document = { { "projects", { { "p", { { "versions", { { "v", { { "tracks", { { "t", { { "items", items } } }, { "bad", 3 } } } } } } } } } } } };
    const auto before = document;

    // Returns a pointer into the document, not a copy; the test later checks the document is
    // unchanged.
    const auto* found = selectedTrackItems (document, "p", "v", "t");
    ASSERT_NE (found, nullptr);
    // Only items of type "picture" with a string id are listed: "n", "odd" and "numbered" are left
    // out, while "nourl" stays. The ids come out in key order, a before b, though b was written
    // first.
    EXPECT_EQ (pictureIds (*found), (std::vector<std::string> { "a", "b", "nourl" }));
    // A URL is given only for a picture item that has `url.full`, so "n", "nourl" and an unknown
    // id give nullopt.
    EXPECT_EQ (pictureDownloadUrl (*found, "a"), "http://h/a.jpg");
    EXPECT_EQ (pictureDownloadUrl (*found, "n"), std::nullopt);
    EXPECT_EQ (pictureDownloadUrl (*found, "nourl"), std::nullopt);
    EXPECT_EQ (pictureDownloadUrl (*found, "missing"), std::nullopt);

    // A missing project, version or track gives nullptr. So does a track that is not an object,
    // like "bad" (3).
    for (const auto& [p, v, t] : { std::tuple { "x", "v", "t" }, { "p", "x", "t" }, { "p", "v", "x" }, { "p", "v", "bad" } })
        EXPECT_EQ (selectedTrackItems (document, p, v, t), nullptr) << p << v << t;
    EXPECT_EQ (selectedTrackItems (json(), "p", "v", "t"), nullptr);
    EXPECT_EQ (document, before);

    // A null items pointer gives an empty list.
    EXPECT_TRUE (pictureIds (nullptr).empty());
}

TEST (SelectedProject, IsMissingFromAListWithoutIt)
{
    // "gone" is present with a null value, so it counts as missing.
    const json list = { { "projects", { { "p1", { { "id", "p1" } } }, { "gone", nullptr } } } };
    // An empty id is never reported missing, even against an empty object.
    EXPECT_FALSE (lacksProject (list, ""));
    EXPECT_FALSE (lacksProject (list, "p1"));
    EXPECT_TRUE (lacksProject (list, "p2"));
    EXPECT_TRUE (lacksProject (list, "gone"));
    EXPECT_TRUE (lacksProject (json::object(), "p1"));
    EXPECT_FALSE (lacksProject (json::object(), ""));
    // An array in place of the document, or in place of its projects member, throws
    // json::type_error.
    EXPECT_THROW (lacksProject (json::array(), "p1"), json::type_error);
    EXPECT_THROW (lacksProject (json { { "projects", json::array() } }, "p1"), json::type_error);
}

TEST (ProjectsPatch, TextHasTheFixedFormAndAddsUnderAnExistingParent)
{
    // The patch text is one add operation in a fixed form: newline, an indent of the given number
    // of spaces, and the value inserted as given. editIndent and syncIndent choose that number.
    EXPECT_EQ (ProjectsPatch::addPatchText (ProjectsPatch::trackPath ("p", "v", "t2"), "{\"id\":\"t2\"}", ProjectsPatch::editIndent),
               "[\n                { \"op\": \"add\", \"path\": \"/projects/p/versions/v/tracks/t2\", \"value\": {\"id\":\"t2\"} }]");
    EXPECT_EQ (ProjectsPatch::addPatchText (ProjectsPatch::projectPath ("p"), "{}", ProjectsPatch::syncIndent),
               "[\n                        { \"op\": \"add\", \"path\": \"/projects/p\", \"value\": {} }]");
    // itemPath lacks the leading "/projects/" that trackPath and projectPath give.
    EXPECT_EQ (ProjectsPatch::itemPath ("p", "v", "t", "i"), "p/versions/v/tracks/t/items/i");

    json document = { { "projects", { { "p", { { "versions", { { "v", { { "tracks", { { "t", { { "title", "old" } } } } } } } } } } } } } };
    // Adding at a track id that already exists replaces that member whole.
    ProjectsPatch::apply (document, ProjectsPatch::addPatchText (ProjectsPatch::trackPath ("p", "v", "t"), "{\"title\":\"new\"}", 16));
    EXPECT_EQ (document["projects"]["p"]["versions"]["v"]["tracks"]["t"], (json { { "title", "new" } })) << "a member of the same name is replaced";

    const auto before = document;
    // A missing version or project throws json::exception and leaves the document unchanged.
    EXPECT_THROW (ProjectsPatch::apply (document, ProjectsPatch::addPatchText (ProjectsPatch::trackPath ("p", "missing", "t"), "{}", 16)),
                  json::exception);
    EXPECT_THROW (ProjectsPatch::apply (document, ProjectsPatch::addPatchText (ProjectsPatch::trackPath ("missing", "v", "t"), "{}", 16)),
                  json::exception);
    EXPECT_EQ (document, before) << "a missing parent changes nothing";

    json empty = json::object();
    // On an empty object the add throws, and the object stays empty.
    EXPECT_THROW (ProjectsPatch::apply (empty, ProjectsPatch::addPatchText ("p", "{}", 16)), json::exception);
    EXPECT_EQ (empty, json::object());
}

TEST (ProjectsPatch, IdsWithPointerOrQuoteCharactersNameOneMember)
{
    json document = { { "projects", json::object() } };
    // Ids containing '/', '~' and '"' are escaped in both the pointer and the text, so each adds
    // exactly one member under that id and the result has 3 members.
    for (const std::string id : { "a/b", "c~d", "e\"f" })
        ProjectsPatch::apply (document, ProjectsPatch::addPatchText (ProjectsPatch::projectPath (id), "{\"ok\":true}", 16));

    EXPECT_EQ (document["projects"].size(), 3u);
    EXPECT_TRUE (document["projects"]["a/b"]["ok"].get<bool>());
    EXPECT_TRUE (document["projects"]["c~d"]["ok"].get<bool>());
    EXPECT_TRUE (document["projects"]["e\"f"]["ok"].get<bool>());
}
} // namespace varnolt::test
