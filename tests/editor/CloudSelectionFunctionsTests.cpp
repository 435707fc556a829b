/*
 * Tests the editor's cloud selection functions by calling them the way the page's bridge does,
 * through the native functions of buildWebViewOptions on the message thread. SetUp gives the cloud
 * session a project list; select writes the three selection ids to the state tree and selection
 * reads them back. The tests check that a project selects its newest version and clears the track,
 * and that a version or track clears the levels below. They also check that edits are refused
 * while signed out, and that an edit's reply reaches only the page that asked for it.
 */
#include "EditorTestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace
{
using namespace varnolt;
using namespace varnolt::test;
using nlohmann::json;

/** The page's cloud selection functions, called as the page's bridge calls them. */
class CloudSelectionFunctions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Version "b" of p1 has the later inserted_at text, and the version of "odd" has a number
        // there instead of text.
        fixture.processor->getCloudSession().replaceProjects (json::parse (R"({"projects": {
            "p1": {"versions": {"a": {"inserted_at": "2024-01-02T00:00:00Z"}, "b": {"inserted_at": "2024-03-01T00:00:00Z"}}},
            "odd": {"versions": {"a": {"inserted_at": 5}}}}})"));
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args)
    {
        juce::var reply;
        runOnMessageThread ([&] {
            const auto functions = fixture.editor->buildWebViewOptions().getNativeFunctions();
            // The reply is caught by the completion callback; reply stays a void var if the
            // function has not replied by the time the call returns.
            functions.at (juce::Identifier (name)) (args, [&] (juce::var value) { reply = value; });
        });
        return reply;
    }

    void select (const char* project, const char* version, const char* track)
    {
        runOnMessageThread ([&] {
            fixture.processor->getStateTree().setProperty (StateIds::selectedProjectId, project);
            fixture.processor->getStateTree().setProperty (StateIds::selectedVersionId, version);
            fixture.processor->getStateTree().setProperty (StateIds::selectedTrackId, track);
        });
    }

    juce::StringArray selection()
    {
        juce::StringArray ids;
        runOnMessageThread ([&] {
            // A missing property reads as an empty string.
            for (const auto* id : { &StateIds::selectedProjectId, &StateIds::selectedVersionId, &StateIds::selectedTrackId })
                ids.add (fixture.processor->getStateTree().getProperty (*id, juce::String()).toString());
        });
        return ids;
    }

    /** The page hears the status, the state and the projects, in this order, after each selection. */
    void expectPageRefreshedLast()
    {
        const auto names = fixture.sink.names();
        ASSERT_GE (names.size(), 3);
        // Only the last three events are checked, in this exact order.
        EXPECT_EQ (juce::StringArray (names.begin() + names.size() - 3, 3),
                   (juce::StringArray { "statusUpdate", "parametersUpdate", "projectsUpdate" }));
    }

    EditorFixture fixture;
};
} // namespace

TEST_F (CloudSelectionFunctions, AProjectSelectsItsNewestVersionAndClearsTheTrack)
{
    struct Case
    {
        juce::var project;
        juce::StringArray expected;
    };
    const std::vector<Case> cases {
        { "p1", { "p1", "b", "" } },
        { "unknown", { "unknown", "", "" } },
        // A version whose "inserted_at" is no text: the project counts as having none.
        { "odd", { "odd", "", "" } },
        { juce::var(), { "", "", "" } },
    };

    for (const auto& c : cases)
    {
        // Starts from non-empty ids, so the expected empty entries show the levels were really
        // cleared.
        select ("x", "y", "z");
        // Cleared so that the last three events come from this call alone.
        fixture.sink.events.clear();
        EXPECT_EQ (call ("setSelectedProjectId", { c.project }), juce::var (true)) << c.project.toString();
        EXPECT_EQ (selection(), c.expected) << c.project.toString();
        expectPageRefreshedLast();
    }
}

TEST_F (CloudSelectionFunctions, AVersionOrTrackClearsTheLevelsBelow)
{
    select ("p1", "a", "t");
    EXPECT_EQ (call ("setSelectedVersionId", { "b" }), juce::var (true));
    EXPECT_EQ (selection(), (juce::StringArray { "p1", "b", "" }));
    expectPageRefreshedLast();

    // A void argument, an empty string and no argument at all must each clear the track.
    for (const auto& args : { juce::Array<juce::var> { juce::var() }, juce::Array<juce::var> { "" }, juce::Array<juce::var>() })
    {
        select ("p1", "b", "t");
        fixture.sink.events.clear();
        EXPECT_EQ (call ("setSelectedTrackId", args), juce::var (true));
        EXPECT_EQ (selection(), (juce::StringArray { "p1", "b", "" }));
        expectPageRefreshedLast();
    }
}

TEST_F (CloudSelectionFunctions, EditsWhileSignedOutReplyFalseAndSendNothing)
{
    select ("p1", "b", "t");
    EXPECT_EQ (call ("createProject", { "New" }), juce::var (false));
    EXPECT_EQ (call ("createTrack", { "New" }), juce::var (false));
    // editPictureDescription still replies true while signed out, while the create calls reply
    // false.
    EXPECT_EQ (call ("editPictureDescription", { "i", "words" }), juce::var (true));
    EXPECT_TRUE (fixture.processor->takeToasts().empty());
}

TEST_F (CloudSelectionFunctions, AnEditRepliesOnlyToThePageThatAskedForIt)
{
    struct Case
    {
        const char* name;
        // Done on the message thread right after the page's call, while the edit waits.
        std::function<void (EditorFixture&)> meanwhile;
        bool replied;
    };
    const std::vector<Case> cases {
        { "the page stays", {}, true },
        { "the page was loaded again", [] (EditorFixture& f) { f.editor->reloadPage(); }, false },
        { "the editor was closed", [] (EditorFixture& f) { f.editor.reset(); }, false },
    };

    runOnMessageThread ([&] {
        // Marks the session as signed in, so the edits below are really attempted.
        fixture.processor->getCloudSession().setStatusValue ("logged", true);
        // Nothing answers at the build's own service address: each edit gives up soon.
        fixture.processor->getCloudSession().setEditTimeLimit (std::chrono::milliseconds (500));
    });

    for (const auto& c : cases)
    {
        // A previous case may have closed the editor.
        if (fixture.editor == nullptr)
            fixture.openEditor();
        PropertyRecorder triggers (StateIds::trigger);
        runOnMessageThread ([&] { fixture.processor->getStateTree().live().addListener (&triggers); });

        // Shared, so the callback keeps the array alive even after the editor that received it has
        // gone.
        auto replies = std::make_shared<juce::Array<juce::var>>(); // message thread
        {
            JobThreadGate gate (*fixture);
            runOnMessageThread ([&] {
                const auto functions = fixture.editor->buildWebViewOptions().getNativeFunctions();
                functions.at ("createProject") ({ "New" }, [replies] (juce::var reply) { replies->add (reply); });
                // The reply may only come once the edit is done, never within the call itself.
                EXPECT_TRUE (replies->isEmpty()) << c.name << ": replied before the service was asked";
                if (c.meanwhile)
                    c.meanwhile (fixture);
            });
        }

        // The page is told "projects" once the edit is done, in the same turn of the message thread.
        bool finished = false;
        // Polled on the message thread until "projects" is written, which marks the edit as done.
        EXPECT_TRUE (eventually ([&] {
            runOnMessageThread ([&] { finished = triggers.texts().contains ("projects"); });
            return finished;
        })) << c.name;

        juce::String seen;
        runOnMessageThread ([&] {
            seen = juce::JSON::toString (juce::var (*replies), true);
            fixture.processor->getStateTree().live().removeListener (&triggers);
        });
        // The edit fails since nothing answers, so only the page that stayed gets the single
        // false; a reloaded or closed page gets nothing.
        EXPECT_EQ (seen, c.replied ? "[false]" : "[]") << c.name;
    }
}
