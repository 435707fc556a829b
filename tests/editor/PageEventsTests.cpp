/*
 * Tests how a trigger value set on the editor fixture turns into the named events, and their JSON
 * payloads, that the page sink records. The mode and the trigger's text decide which events go:
 * named texts pick one event group, and numbers or other texts send the documents and then the
 * mode's picture or project events. Toasts queue on the processor and go out once each when
 * triggered, even if they were queued before an editor existed. An event whose payload cannot be
 * built is dropped without stopping the others.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace varnolt;
using namespace varnolt::test;

// Each test starts in mode 2 with an empty event record, so it sees only what its own triggers
// cause.
class TriggerDispatcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixture.setMode (2);
        fixture.sink.events.clear();
    }

    EditorFixture fixture;
};

TEST_F (TriggerDispatcher, NullAndOtherPropertiesSendNothing)
{
    // "null" is the one trigger text that sends nothing, and changing other state properties sends
    // nothing either, even ones such as the track title that appear in the parameters payload.
    fixture.trigger ("null");
    runOnMessageThread ([&] {
        fixture.processor->getStateTree().setProperty (StateIds::width, 777);
        fixture.processor->getStateTree().setProperty (StateIds::localTrackTitle, "Drums");
    });
    EXPECT_TRUE (fixture.sink.events.empty()) << fixture.sink.names().joinIntoString (",");
}

TEST_F (TriggerDispatcher, EachTriggerTextSendsItsEventsInOrder)
{
    // The last argument gives the picture a full-size copy; without one, mode 2 would not send
    // cachedPicturesHDUpdate, because an empty HD map is never sent.
    fixture.addCachedPicture ("b", "data:image/jpeg;base64,B", true);

    struct Case
    {
        int mode;
        juce::var trigger;
        juce::StringArray events;
    };
    // An integer or an unknown text sends the three document events, then mode 1 adds
    // projectsUpdate and mode 2 adds the three picture events. Matching is case-sensitive, so
    // "NULL" and "Toasts" act like numbers.
    const Case cases[] = {
        { 2, "projects", { "projectsUpdate" } },
        { 2, "picturesHD", { "cachedPicturesHDUpdate" } },
        { 1, "pictures", { "cachedPicturesUpdate" } },
        { 2, "pictures", { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" } },
        { 1, (juce::int64) 0x7fffffff12345678LL, { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" } },
        { 2, (juce::int64) -42, { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" } },
        // Only the exact lower-case texts are names; anything else means "anything may have changed".
        { 1, "NULL", { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" } },
        { 1, "Toasts", { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" } },
        { 0, "pictures", { "cachedPicturesUpdate" } },
    };

    for (const auto& c : cases)
    {
        // The mode is set before the record is cleared, so events caused by the mode change are
        // not counted.
        fixture.setMode (c.mode);
        fixture.sink.events.clear();
        fixture.trigger (c.trigger);
        EXPECT_EQ (fixture.sink.names(), c.events) << "mode " << c.mode << " trigger " << c.trigger.toString();
    }
}

TEST_F (TriggerDispatcher, ToastsGoOutOnceInQueueOrder)
{
    // An empty toast queue sends nothing.
    fixture.trigger ("toasts");
    EXPECT_TRUE (fixture.sink.events.empty());

    fixture.processor->pushToast ({ { "type", "error" }, { "message", "An error occured" } });
    fixture.processor->pushToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
    fixture.processor->pushToast ({ { "type", "success" }, { "message", "Caf\xc3\xa9" } });
    fixture.trigger ("toasts");

    EXPECT_EQ (fixture.sink.names(), juce::StringArray ({ "displayToast", "displayToast", "displayToast" }));
    ASSERT_EQ (fixture.sink.events.size(), 3u);
    // Keys come out sorted, "message" before "type", whatever order the toast was built in.
    EXPECT_EQ (fixture.sink.events[0].second, R"({"message":"An error occured","type":"error"})");
    EXPECT_EQ (fixture.sink.events[1].second, R"({"message":"A new picture has been received","type":"success"})");
    EXPECT_EQ (fixture.sink.events[2].second.toStdString(), "{\"message\":\"Caf\xc3\xa9\",\"type\":\"success\"}");
    EXPECT_EQ (fixture.processor->getChangeNotifier().queuedToasts(), 0u);

    fixture.sink.events.clear();
    // A drained queue sends nothing the second time, so each toast goes out only once.
    fixture.trigger ("toasts");
    EXPECT_TRUE (fixture.sink.events.empty());
}

TEST_F (TriggerDispatcher, ToastsQueuedWithoutAnEditorWaitForTheFirstEditor)
{
    fixture.closeEditor();
    fixture.processor->pushToast ({ { "type", "error" }, { "message", "first" } });
    // With no editor, the trigger keeps the queued toast for the first editor that opens.
    fixture.trigger ("toasts");
    fixture.processor->pushToast ({ { "type", "error" }, { "message", "second" } });
    EXPECT_TRUE (fixture.sink.events.empty());

    fixture.openEditor();
    // Drops whatever opening the editor sent, so only the trigger's toasts are counted.
    fixture.sink.events.clear();
    fixture.trigger ("toasts");
    ASSERT_EQ (fixture.sink.events.size(), 2u);
    EXPECT_TRUE (fixture.sink.events[0].second.contains ("first"));
    EXPECT_TRUE (fixture.sink.events[1].second.contains ("second"));
}

TEST_F (TriggerDispatcher, PicturePayloadsAreCompactObjectsByIdAndHdIsNeverEmpty)
{
    fixture.setMode (1);
    fixture.sink.events.clear();
    fixture.trigger ("pictures");
    // An empty cached map is still sent as "{}", but an empty HD map is not sent at all.
    EXPECT_EQ (fixture.sink.payloadOf ("cachedPicturesUpdate"), "{}");

    fixture.trigger ("picturesHD");
    EXPECT_FALSE (fixture.sink.names().contains ("cachedPicturesHDUpdate"));

    fixture.addCachedPicture ("b-id", "data:image/jpeg;base64,BB", false);
    fixture.addCachedPicture ("a-id", "data:image/jpeg;base64,AA", true);
    fixture.sink.events.clear();
    fixture.trigger ("pictures");
    fixture.trigger ("picturesHD");
    // Ids come out sorted and compact: a-id before b-id even though b-id was added first.
    EXPECT_EQ (fixture.sink.payloadOf ("cachedPicturesUpdate"),
               R"({"a-id":"data:image/jpeg;base64,AA","b-id":"data:image/jpeg;base64,BB"})");
    // Only a picture added with a full-size copy appears in the HD map.
    EXPECT_EQ (fixture.sink.payloadOf ("cachedPicturesHDUpdate"), R"({"a-id":"data:image/jpeg;base64,AA-hd"})");

    // Removing the last full-size picture sends nothing: the page keeps its last map.
    fixture.processor->getPictureStore().keepOnly ({ "b-id" });
    fixture.sink.events.clear();
    fixture.trigger ("picturesHD");
    // After keepOnly, no picture with a full-size copy is left, so the HD map would be empty and
    // nothing goes.
    EXPECT_TRUE (fixture.sink.events.empty());
}

TEST_F (TriggerDispatcher, DocumentPayloadsAreTheWholeDocuments)
{
    fixture.setMode (1);
    runOnMessageThread ([&] { fixture.processor->getStateTree().setProperty (StateIds::localTrackTitle, "Bass"); });
    fixture.sink.events.clear();
    fixture.trigger (12345);

    EXPECT_EQ (fixture.sink.payloadOf ("projectsUpdate"), "null");

    const auto status = nlohmann::json::parse (fixture.sink.payloadOf ("statusUpdate").toStdString());
    EXPECT_EQ (status, nlohmann::json::parse (varnolt::CloudSession::initialStatusText));
    // The status document is compact, while parameters use CRLF line ends and two-space indents.
    EXPECT_FALSE (fixture.sink.payloadOf ("statusUpdate").contains (" "));

    const auto parameters = fixture.sink.payloadOf ("parametersUpdate");
    EXPECT_TRUE (parameters.startsWith ("{\r\n  \"mode\": 1,\r\n")) << parameters;
    EXPECT_TRUE (parameters.contains ("\"localTrackTitle\": \"Bass\"")) << parameters;
    // The trigger value itself is part of the parameters document.
    EXPECT_TRUE (parameters.contains ("\"trigger\": 12345")) << parameters;

    const auto settings = nlohmann::json::parse (fixture.sink.payloadOf ("appPropertiesUpdate").toStdString());
    // Settings values are strings, even numeric ones.
    EXPECT_EQ (settings.at ("localSave"), "1");
    EXPECT_EQ (settings.at ("resizeMaxDimensionLocal"), "2268");
    EXPECT_EQ (settings.at ("platform"), "linux");
}

TEST_F (TriggerDispatcher, AnEventThatCannotBeBuiltIsDroppedAndTheOthersStillGo)
{
    fixture.setMode (2);
    // Text that is not valid UTF-8 makes the JSON library throw while the payload is built.
    fixture.addCachedPicture ("bad", juce::String (juce::CharPointer_UTF8 ("\xff\xfe")), true);
    fixture.processor->pushToast ({ { "type", "error" }, { "message", std::string ("\xff") } });
    fixture.processor->pushToast ({ { "type", "error" }, { "message", "fine" } });
    fixture.sink.events.clear();

    fixture.trigger ("toasts");
    EXPECT_EQ (fixture.sink.names(), juce::StringArray ({ "displayToast" }));
    // The toast with invalid UTF-8 is dropped, but it still leaves the queue.
    EXPECT_EQ (fixture.processor->getChangeNotifier().queuedToasts(), 0u);

    fixture.sink.events.clear();
    // Trigger 1 in mode 2 sends the documents and the local pictures, while both cached maps fail
    // on the bad picture and are dropped.
    fixture.trigger (1);
    // The local document holds no data URL and still goes; the picture maps cannot be written.
    EXPECT_EQ (fixture.sink.names(), juce::StringArray ({ "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "localPicturesUpdate" }));
}
} // namespace
