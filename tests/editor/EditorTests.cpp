/*
 * Checks the plugin editor through EditorFixture, which builds a processor with its editor and
 * records what the editor sends in its sink. Every step that touches components runs inside
 * runOnMessageThread. The tests pin the fixed opening size and the resize limits, the names and
 * contents of the web view's initialisation items, its scripts, origin, data folder and resource
 * provider, and what closing the editor releases. Closing and reopening go through the fixture's
 * closeEditor and openEditor, so the processor and its state tree outlive each editor.
 */
#include "EditorTestSupport.h"

#include "editor/NativeFunctions.h"
#include "editor/StoredPage.h"

#include <gtest/gtest.h>

namespace
{
using namespace varnolt;
using namespace varnolt::test;

// Scans the initialisation data in order and returns the first item with a matching name,
// converted to text. An absent name yields the marker string instead of an empty one, so a missing
// item fails a comparison with a value that is readable in the failure output.
juce::String initialisationItem (const juce::WebBrowserComponent::Options& options, const juce::String& name)
{
    for (const auto& [itemName, value] : options.getInitialisationData())
        if (itemName == name)
            return value.toString();
    return "<missing>";
}

// The live state tree mirrors the editor's size. That is why the width and height properties are
// checked alongside the component's own size, both at opening and after a resize.
TEST (Editor, OpensAt1000By684ResizableDownTo600By500)
{
    EditorFixture fixture;
    runOnMessageThread ([&] {
        auto& editor = *fixture.editor;
        EXPECT_EQ (editor.getWidth(), 1000);
        EXPECT_EQ (editor.getHeight(), 684);
        EXPECT_EQ ((int) fixture.processor->getStateTree().live().getProperty (StateIds::width), 1000);
        EXPECT_EQ ((int) fixture.processor->getStateTree().live().getProperty (StateIds::height), 684);
        EXPECT_EQ (editor.getBrowser().getBounds(), editor.getLocalBounds());
        EXPECT_TRUE (editor.getBrowser().isVisible());
        EXPECT_TRUE (editor.isResizable());

        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 600);
        EXPECT_EQ (constrainer->getMinimumHeight(), 500);
        // X11 sizes are 16 bits: the corner resizer and the host stop well below.
        EXPECT_EQ (constrainer->getMaximumWidth(), 16384);
        EXPECT_EQ (constrainer->getMaximumHeight(), 16384);

        // A resize must update the stored width and also keep the browser covering the editor's
        // whole local area.
        editor.setSize (700, 550);
        EXPECT_EQ ((int) fixture.processor->getStateTree().live().getProperty (StateIds::width), 700);
        EXPECT_EQ (editor.getBrowser().getBounds(), editor.getLocalBounds());
    });

    // A new editor opens at the fixed size whatever the tree holds.
    fixture.closeEditor();
    fixture.openEditor();
    // The tree still holds 700 from the earlier setSize. A width of 1000 therefore shows that a
    // new editor ignores the stored size.
    runOnMessageThread ([&] { EXPECT_EQ (fixture.editor->getBounds().getWidth(), 1000); });
}

TEST (Editor, WebViewOptionsCarryTheSixItemsScriptProviderAndTempFolder)
{
    EditorFixture fixture;
    runOnMessageThread ([&] {
        // The options are built on the message thread because building them reads editor and
        // processor state.
        const auto options = fixture.editor->buildWebViewOptions();

        juce::StringArray names;
        for (const auto& item : options.getInitialisationData())
            names.add (item.first);
        // The names are compared as a StringArray, so their order is asserted as well as their
        // presence.
        EXPECT_EQ (names, juce::StringArray ({ "appProperties", "status", "parameters", "projects", "cachedPictures", "localPictures" }));

        // With no session and nothing stored, projects and local pictures are the JSON text null
        // and the cached pictures are an empty object.
        EXPECT_EQ (initialisationItem (options, "projects"), "null");
        EXPECT_EQ (initialisationItem (options, "cachedPictures"), "{}");
        EXPECT_EQ (initialisationItem (options, "localPictures"), "null");
        EXPECT_EQ (nlohmann::json::parse (initialisationItem (options, "status").toStdString()),
                   nlohmann::json::parse (varnolt::CloudSession::initialStatusText));
        // Only the start of the pretty-printed text, with its CRLF line ends, is pinned, so the
        // rest of the parameter set can change without breaking this test.
        EXPECT_TRUE (initialisationItem (options, "parameters").startsWith ("{\r\n  \"mode\": 2,"));
        EXPECT_TRUE (initialisationItem (options, "appProperties").contains ("\"localSave\": \"1\""));

        EXPECT_TRUE (options.getNativeIntegrationsEnabled());
        EXPECT_FALSE (options.keepsPageLoadedWhenBrowserIsHidden());
        EXPECT_EQ (options.getUserScripts(),
                   juce::StringArray ({ "document.addEventListener('contextmenu', event => event.preventDefault());" }));
        EXPECT_EQ (options.getAllowedOrigin(), std::optional<juce::String> ("http://localhost:5173"));
        EXPECT_EQ (options.getWinWebView2BackendOptions().getUserDataFolder(),
                   juce::File::getSpecialLocation (juce::File::tempDirectory));

        // The provider answers the root path with an HTML page and returns no value for a path it
        // does not hold.
        const auto provider = options.getResourceProvider();
        ASSERT_TRUE (provider != nullptr);
        const auto index = provider ("/");
        ASSERT_TRUE (index.has_value());
        EXPECT_EQ (index->mimeType, "text/html");
        EXPECT_FALSE (provider ("/missing.js").has_value());
    });
}

TEST (Editor, CachedPicturesItemHoldsTheDisplayPictures)
{
    EditorFixture fixture;
    // The picture is added before the options are built, so the item built afterwards includes it.
    // The expected text shows the item is compact JSON mapping each picture id to its data URL.
    fixture.addCachedPicture ("id1", "data:image/jpeg;base64,AAA", true);
    runOnMessageThread ([&] {
        EXPECT_EQ (initialisationItem (fixture.editor->buildWebViewOptions(), "cachedPictures"),
                   R"({"id1":"data:image/jpeg;base64,AAA"})");
    });
}

TEST (Editor, ClosingTheEditorHidesTheViewerAndStopsListening)
{
    EditorFixture fixture;
    runOnMessageThread ([&] {
        // The picture is stored in one message-thread call and opened in the next, so the store
        // already holds it when the viewer asks for it.
        fixture.processor->getPictureStore().storeDisplayPictures ({ { "p", jpegDataUrlOf (juce::Image (juce::Image::RGB, 40, 30, true)) } });
    });
    runOnMessageThread ([&] {
        fixture.editor->openPictureInFullscreen ("p");
        EXPECT_TRUE (fixture.editor->getFullScreenImageWindow().isShowing());
        // Showing the picture decodes it, so the store must report decoded bytes while the viewer
        // is open.
        EXPECT_GT (fixture.processor->getPictureStore().decodedBytesHeld(), 0u);
    });

    int windowsBefore = 0, windowsAfter = 0;
    runOnMessageThread ([&] { windowsBefore = juce::Desktop::getInstance().getNumComponents(); });
    fixture.closeEditor();
    runOnMessageThread ([&] { windowsAfter = juce::Desktop::getInstance().getNumComponents(); });
    // The desktop count drops by exactly one, the viewer window, when the editor closes, and the
    // decoded bytes go with it.
    EXPECT_EQ (windowsAfter, windowsBefore - 1);
    EXPECT_EQ (fixture.processor->getPictureStore().decodedBytesHeld(), 0u) << "the viewer's pixels went with it";

    fixture.sink.events.clear();
    // Once the editor is closed, a trigger must reach no listener, so the cleared sink stays
    // empty.
    fixture.trigger (1);
    EXPECT_TRUE (fixture.sink.events.empty());
}
} // namespace
