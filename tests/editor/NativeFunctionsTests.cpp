/*
 * Exercises the native functions that the editor registers with its web view, calling each one as
 * the page's bridge does. Each test checks the replies, the events the sink records, the user
 * settings, the picture store and the editor's size. NativeFunctionTest looks a function up by
 * name in freshly built options on the message thread and requires that it completes exactly once.
 * Further tests cover the PageArguments readers, the guard that answers false when an event was
 * lost during a call, the full-screen viewer functions, and opening addresses through a recording
 * xdg-open placed first on PATH. The last covers which files count as openable pictures.
 */
#include "EditorTestSupport.h"

#include "editor/ExternalAddresses.h"
#include "editor/NativeFunctions.h"
#include "support/OpenedFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <set>

namespace
{
using namespace varnolt;
using namespace varnolt::test;

/** Calls the functions that the editor registers with its web view, as the page's bridge does. */
class NativeFunctionTest : public ::testing::Test
{
protected:
    // Builds the options anew for each call, so the function found is the one the editor registers
    // at that moment. The completion stores the reply and counts completions, and any count other
    // than one fails. The ASSERT inside the lambda leaves only the lambda, so an unknown name
    // records a failure and this returns an empty var.
    juce::var call (const juce::String& name, const Args& args = {})
    {
        juce::var reply;
        int completions = 0;
        runOnMessageThread ([&] {
            const auto options = fixture.editor->buildWebViewOptions();
            const auto& functions = options.getNativeFunctions();
            const auto found = functions.find (juce::Identifier (name));
            ASSERT_NE (found, functions.end()) << name;
            found->second (args, [&] (juce::var value) { reply = value; ++completions; });
        });
        EXPECT_EQ (completions, 1) << name;
        return reply;
    }

    // The processor's user settings file, which the property and open-to-external functions read
    // and write.
    juce::PropertiesFile& settings() { return *fixture.processor->getSettings().getUserSettings(); }

    EditorFixture fixture;
};

// The exact names and order that makeNativeFunctions must produce, 28 in all.
const juce::StringArray registrationOrder {
    "sendAppProperties",
    "sendStatus",
    "sendParameters",
    "sendProjects",
    "syncProjects",
    "sendLocalPictures",
    "loginWithToken",
    "logout",
    "toggleMode",
    "editAppProperty",
    "resizeEditor",
    "setSelectedProjectId",
    "setSelectedVersionId",
    "setSelectedTrackId",
    "createProject",
    "createTrack",
    "editPictureDescription",
    "setLocalTrackTitle",
    "editLocalDescription",
    "deleteLocalPicture",
    "rotateLocalPicture",
    "moveLocalPictureToPosition",
    "addLocalPicture",
    "onlineLocalPictureReceived",
    "downloadPicture",
    "openInFullscreen",
    "closeFullscreen",
    "openToExternal",
};

TEST_F (NativeFunctionTest, AllTwentyEightAreRegisteredInOrderAndReplyOnceWithABoolean)
{
    juce::StringArray names;
    runOnMessageThread ([&] {
        for (const auto& [name, function] : makeNativeFunctions (*fixture.editor))
            names.add (name.toString());
        // The options must carry the same 28 functions that makeNativeFunctions yields.
        EXPECT_EQ (fixture.editor->buildWebViewOptions().getNativeFunctions().size(), 28u);
    });
    EXPECT_EQ (names, registrationOrder);

    // These three reply with the outcome of their operation, so with no arguments their boolean
    // may be false. Every other function must answer true when called with no arguments.
    const std::set<juce::String> resultOfOperation { "createProject", "createTrack", "addLocalPicture" };
    for (const auto& name : registrationOrder)
    {
        const auto reply = call (name);
        EXPECT_TRUE (reply.isBool()) << name;
        if (resultOfOperation.count (name) == 0)
        {
            EXPECT_TRUE ((bool) reply) << name;
        }
    }
}

TEST (PageArguments, ReadByTheFrameworksVariantConversions)
{
    using namespace PageArguments;
    // Worked readings: null reads "" and 0; true reads "1" and 1; 3.9 and −3.9 truncate toward
    // zero to 3 and −3; "42abc" reads its leading 42; "text" reads 0; 0.0 reads false. Index 99 is
    // past the end and gives each reader's empty default.
    const auto args = argsOf (juce::var(), true, 12, 3.9, -3.9, "42abc", "text", 0.0);

    EXPECT_EQ (text (args, 0), "");
    EXPECT_EQ (text (args, 1), "1");
    EXPECT_EQ (text (args, 2), "12");
    EXPECT_EQ (text (args, 6), "text");
    EXPECT_EQ (text (args, 99), "");

    EXPECT_EQ (integer (args, 0), 0);
    EXPECT_EQ (integer (args, 1), 1);
    EXPECT_EQ (integer (args, 3), 3);
    EXPECT_EQ (integer (args, 4), -3);
    EXPECT_EQ (integer (args, 5), 42);
    EXPECT_EQ (integer (args, 6), 0);
    EXPECT_EQ (integer (args, 99), 0);

    EXPECT_EQ (number (args, 0), 0.0);
    EXPECT_EQ (number (args, 3), 3.9);
    EXPECT_EQ (number (args, 5), 42.0);

    EXPECT_FALSE (boolean (args, 0));
    EXPECT_TRUE (boolean (args, 2));
    EXPECT_FALSE (boolean (args, 7));
    EXPECT_FALSE (boolean (args, 99));
}

TEST (PageArguments, IntegersBeyondTheRangeAreLimitedNotWrapped)
{
    using namespace PageArguments;
    // Values beyond int range are clamped instead of wrapped. For example, 4294967297 is 2^32 + 1,
    // which 32-bit truncation would turn into 1, but it reads as the int maximum. ±1.0e20 clamp
    // the same way, and NaN reads 0.
    const auto args = argsOf ((juce::int64) 4294967297LL, (juce::int64) -4294967297LL, 1.0e20, -1.0e20,
                              (juce::int64) 2147483647LL, std::nan (""), (juce::int64) 7);
    const int expected[] = { std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                             std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, 7 };
    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (integer (args, i), expected[i]) << i;
}

TEST_F (NativeFunctionTest, ResizeEditorKeepsWithinTheLimitsAndAppliesAfterReplying)
{
    constexpr auto largest = VarnoltAudioProcessorEditor::largestSide;
    struct Case
    {
        Args args;
        int width, height;
    };
    // The size is clamped to at least 600 by 500 and at most largestSide on each side. 800.9 by
    // 700.7 truncates to 800 by 700. Missing arguments read 0 and rise to the minimum. The text
    // "900" reads as 900. Negative values rise to 500 and huge ones fall to largestSide.
    const Case cases[] = {
        { argsOf (100, 100), 600, 500 },
        { argsOf (800.9, 700.7), 800, 700 },
        { {}, 600, 500 },
        { argsOf (1200, "900"), 1200, 900 },
        // X11 sizes are 16 bits: 65536 would wrap to 0 and end the host with an X error.
        { argsOf (3.0e12, -1.0e12), largest, 500 },
        { argsOf (65536, 65536), largest, largest },
        { argsOf (largest + 1, largest), largest, largest },
        { argsOf (largest - 1, 70000.5), largest - 1, largest },
    };

    for (const auto& c : cases)
    {
        runOnMessageThread ([&] {
            fixture.editor->setSize (1000, 684);
            fixture.editor->buildWebViewOptions().getNativeFunctions().at ("resizeEditor") (c.args, [] (juce::var) {});
            // Right after the call the width is still 1000, because the new size is only applied
            // later from the message queue. It shows only after flushMessageThread.
            EXPECT_EQ (fixture.editor->getWidth(), 1000);
        });
        flushMessageThread();
        runOnMessageThread ([&] {
            EXPECT_EQ (fixture.editor->getWidth(), c.width);
            EXPECT_EQ (fixture.editor->getHeight(), c.height);
        });
    }
}

TEST_F (NativeFunctionTest, AQueuedResizeAfterTheEditorClosedDoesNothing)
{
    runOnMessageThread ([&] {
        const auto options = fixture.editor->buildWebViewOptions();
        // The resize is queued and then the editor is destroyed before the queue runs. Flushing
        // must leave the fixture's editor null without touching the destroyed one.
        options.getNativeFunctions().at ("resizeEditor") (argsOf (900, 900), [] (juce::var) {});
        fixture.editor.reset();
    });
    flushMessageThread();
    EXPECT_EQ (fixture.editor, nullptr);
}

TEST_F (NativeFunctionTest, EditAppPropertyStoresTextAndRefreshesThePage)
{
    fixture.sink.events.clear();
    // Values are stored as text: false as "0" and 1500 as "1500". A key with no value is stored as
    // an empty string, so containsKey is true and the fallback is never returned.
    call ("editAppProperty", argsOf ("localSave", false));
    call ("editAppProperty", argsOf ("resizeMaxDimensionLocal", 1500));
    call ("editAppProperty", argsOf ("onlyKey"));
    call ("editAppProperty", argsOf ("customKey", "any text"));
    flushMessageThread();

    EXPECT_EQ (settings().getValue ("localSave"), "0");
    EXPECT_EQ (settings().getValue ("resizeMaxDimensionLocal"), "1500");
    EXPECT_TRUE (settings().containsKey ("onlyKey"));
    EXPECT_EQ (settings().getValue ("onlyKey", "unset"), "");
    EXPECT_EQ (settings().getValue ("customKey"), "any text");

    // Each call triggers the full refresh; the last one carries every new value.
    EXPECT_EQ (fixture.sink.names().indexOf ("appPropertiesUpdate"), 0);
    // Only the last appPropertiesUpdate is parsed, because each call sends the whole set and the
    // last one carries all four edits.
    juce::String last;
    for (const auto& [event, payload] : fixture.sink.events)
        if (event == "appPropertiesUpdate")
            last = payload;
    const auto sent = nlohmann::json::parse (last.toStdString());
    EXPECT_EQ (sent.at ("localSave"), "0");
    EXPECT_EQ (sent.at ("resizeMaxDimensionLocal"), "1500");
    EXPECT_EQ (sent.at ("customKey"), "any text");
}

TEST_F (NativeFunctionTest, SetLocalTrackTitleRenamesTheInstance)
{
    for (const auto* title : { "Lead vocals", "", "Bass_" })
    {
        // Every title, including the empty one, must end up in the state tree's localTrackTitle
        // once the queued change has run.
        EXPECT_EQ (call ("setLocalTrackTitle", argsOf (title)), juce::var (true));
        flushMessageThread();
        EXPECT_EQ (fixture.processor->getStateTree().getProperty (StateIds::localTrackTitle, "missing").toString(), title);
    }

    // Before the first prepareToPlay the queued rename starts nothing.
    for (int i = 0; i < 150 && ! fixture.processor->getLocalEndpoint().isIdle(); ++i)
        juce::Thread::sleep (100);
    // The loop above polls up to 150 times at 100 ms, about 15 s, for the endpoint to become idle.
    // Then it must hold no server and no announcement.
    EXPECT_TRUE (fixture.processor->getLocalEndpoint().isIdle());
    EXPECT_FALSE (fixture.processor->getLocalEndpoint().hasServer());
    EXPECT_FALSE (fixture.processor->getLocalEndpoint().hasAnnouncement());
}

TEST_F (NativeFunctionTest, SendersAnswerThePagesRequests)
{
    fixture.sink.events.clear();
    call ("sendAppProperties");
    call ("sendStatus");
    call ("sendParameters");
    call ("sendProjects");
    // Each sender emits exactly one event, in the order called. Projects are the text null because
    // no session is logged in.
    EXPECT_EQ (fixture.sink.names(), juce::StringArray ({ "appPropertiesUpdate", "statusUpdate", "parametersUpdate", "projectsUpdate" }));
    EXPECT_EQ (fixture.sink.payloadOf ("projectsUpdate"), "null");
}

/** How a function behind the guard treats the page's reply: whether it loses an event first,
    whether it replies during the call or keeps the reply for later, and whether it swallows what
    the reply throws. */
struct GuardedCallCase
{
    // Label shown by SCOPED_TRACE for the case.
    const char* what;
    // The function makes the sink refuse its next event and then sends a status update, so exactly
    // one event is lost during the call.
    bool losesAnEvent;
    // When false, the function stores its completion for the test to call after the guarded call
    // has returned.
    bool repliesAtOnce;
    // Whether the function catches what its completion throws instead of rethrowing it.
    bool swallowsTheRefusal;
    /** What the page hears during the call; nothing for a reply kept for later. */
    std::optional<bool> heardDuringTheCall;
    // Whether a displayToast carrying the error text is expected, together with a resend of the
    // status and parameters.
    bool errorToast;
};

TEST_F (NativeFunctionTest, ACallDuringWhichAnEventWasLostIsAnsweredFalseWhateverItsFunctionDoes)
{
    // Worked cases: with no loss the page hears true and no toast appears. A loss with an
    // immediate reply makes the page hear false and get the error toast, whether the function
    // rethrows or swallows the refusal. A kept reply is heard only when it is finally given, and
    // it is then true even after a loss.
    const GuardedCallCase cases[] = {
        { "every event sent, a reply at once", false, true, false, true, false },
        { "an event lost, a reply at once that lets the refusal through", true, true, false, false, true },
        { "an event lost, a reply at once that swallows the refusal", true, true, true, false, true },
        { "every event sent, the reply kept for later", false, false, false, std::nullopt, false },
        { "an event lost, the reply kept for later", true, false, false, std::nullopt, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Holds the completion in the kept-for-later cases. It is empty otherwise, which is how
        // the check near the end tells the two kinds of case apart.
        juce::WebBrowserComponent::NativeFunctionCompletion kept;
        const auto function = [&] (const Args&, juce::WebBrowserComponent::NativeFunctionCompletion complete) {
            if (c.losesAnEvent)
            {
                fixture.sink.refuseNext = 1;
                fixture.editor->sendStatusUpdate();
            }
            if (! c.repliesAtOnce)
            {
                kept = std::move (complete);
                return;
            }
            try
            {
                complete (true);
            }
            catch (...)
            {
                if (! c.swallowsTheRefusal)
                    throw;
            }
        };

        std::vector<juce::var> heard;
        bool escaped = false;
        runOnMessageThread ([&] {
            // Clears any pending toasts and recorded events, so only what this case produces is
            // inspected.
            fixture.processor->takeToasts();
            fixture.sink.events.clear();
            const auto guarded = guardNativeFunction (function, *fixture.editor);
            try
            {
                guarded ({}, [&heard] (juce::var result) { heard.push_back (result); });
            }
            catch (...)
            {
                escaped = true;
            }
        });
        // Nothing thrown through the completion may escape the guarded call, whatever the function
        // does with it.
        EXPECT_FALSE (escaped);
        // refuseNext back at 0 proves the sink used up its refusal, so the status event really was
        // dropped.
        EXPECT_EQ (fixture.sink.refuseNext, 0) << "the event was not lost";

        if (c.heardDuringTheCall)
        {
            ASSERT_EQ (heard.size(), 1u) << "the page's call was not answered once";
            EXPECT_TRUE (heard[0].isBool());
            EXPECT_EQ ((bool) heard[0], *c.heardDuringTheCall);
        }
        else
        {
            EXPECT_TRUE (heard.empty()) << "answered before its function replied";
        }

        const auto names = fixture.sink.names();
        bool errorToast = false;
        for (const auto& [name, payload] : fixture.sink.events)
            errorToast = errorToast || (name == "displayToast" && payload.contains ("An error occured"));
        EXPECT_EQ (errorToast, c.errorToast);
        // Told false, the page is sent everything again, so that it shows what is really there.
        EXPECT_EQ (names.contains ("parametersUpdate") && names.contains ("statusUpdate"), c.errorToast) << names.joinIntoString (" ");

        if (kept)
        {
            // The reply that comes later is the function's own, whatever was lost during the call.
            runOnMessageThread ([&] { kept (true); });
            ASSERT_EQ (heard.size(), 1u);
            EXPECT_TRUE (heard[0].isBool() && (bool) heard[0]);
        }
        // Drains this case's toasts so they cannot be counted in the next case.
        runOnMessageThread ([&] { fixture.processor->takeToasts(); });
    }
}

TEST_F (NativeFunctionTest, OpenInFullscreenPrefersAValidFullSizePicture)
{
    const auto picture = [] (int w, int h) { return jpegDataUrlOf (juce::Image (juce::Image::RGB, w, h, true)); };
    auto& store = fixture.processor->getPictureStore();
    // "both" holds a valid display and full-size picture, "displayOnly" has no full-size picture,
    // and "invalidHD" has full-size data that does not decode. The expected sizes are 300 by 200,
    // 31 by 21 and the display's own 32 by 22.
    store.storeDownloaded ("both", picture (30, 20), picture (300, 200));
    store.storeDisplayPictures ({ { "displayOnly", picture (31, 21) } });
    store.storeDownloaded ("invalidHD", picture (32, 22), "data:image/jpeg;base64,AAAA");

    // Closing before anything was shown does nothing visible.
    call ("closeFullscreen");
    runOnMessageThread ([&] { EXPECT_FALSE (fixture.editor->getFullScreenImageWindow().isOnDesktop()); });

    // An unknown id leaves the viewer hidden and still replies true.
    call ("openInFullscreen", argsOf ("unknown"));
    runOnMessageThread ([&] { EXPECT_FALSE (fixture.editor->getFullScreenImageWindow().isVisible()); });

    const std::pair<const char*, juce::Rectangle<int>> cases[] = {
        { "both", { 0, 0, 300, 200 } },
        { "displayOnly", { 0, 0, 31, 21 } },
        { "invalidHD", { 0, 0, 32, 22 } },
    };
    // Plain names, not a structured binding: C++17 lambdas may not capture those.
    for (const auto& entry : cases)
    {
        const auto* id = entry.first;
        const auto size = entry.second;
        call ("openInFullscreen", argsOf (id));
        runOnMessageThread ([&] {
            auto& window = fixture.editor->getFullScreenImageWindow();
            EXPECT_TRUE (window.isShowing()) << id;
            EXPECT_EQ (window.getImageView().getImage().getBounds(), size) << id;
        });
    }

    // The decoded full-size picture is held in the store while the viewer is open.
    EXPECT_GT (store.decodedBytesHeld(), 0u) << "held while the viewer is open";

    call ("closeFullscreen");
    runOnMessageThread ([&] {
        EXPECT_FALSE (fixture.editor->getFullScreenImageWindow().isVisible());
        EXPECT_TRUE (fixture.editor->getFullScreenImageWindow().isOnDesktop());
        // closeFullscreen hides the window but keeps it on the desktop, and releases both the
        // shown image and the store's decoded bytes.
        EXPECT_TRUE (fixture.editor->getFullScreenImageWindow().getImageView().getImage().isNull());
    });
    EXPECT_EQ (store.decodedBytesHeld(), 0u) << "what only the viewer needed went when it closed";
}

/** The first bytes of a JPEG file (start of image, then an APP0 marker). */
const std::vector<unsigned char> jpegHead { 0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00 };

/** A desktop opener of our own on PATH that records the one argument it is given. */
class OpenToExternal : public NativeFunctionTest
{
protected:
    void SetUp() override
    {
        // The recording xdg-open is a shell script in a new bin folder placed first on PATH, so a
        // PATH lookup of xdg-open finds it first. It appends its first argument, exactly as
        // received, as one line of opened.txt.
        const auto bin = root.getChildFile ("bin");
        ASSERT_TRUE (bin.createDirectory()) << bin.getFullPathName();
        record = root.getChildFile ("opened.txt");
        const auto opener = bin.getChildFile ("xdg-open");
        writeFile (opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n");
        // owner_all makes the script executable for its owner, which it must be for the system to
        // run it.
        std::filesystem::permissions (opener.getFullPathName().toStdString(), std::filesystem::perms::owner_all);
        previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);

        // The local save folder is set to Pictures, which holds an instance subfolder. Only
        // picture files inside it are opened.
        pictures = root.getChildFile ("Pictures");
        pictures.getChildFile ("instance").createDirectory();
        settings().setValue ("localSaveFolder", pictures.getFullPathName());
    }

    void TearDown() override
    {
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    juce::StringArray openedWhenCount (int expected)
    {
        // Polls up to 200 times at 50 ms, about 10 s, because the opener runs as a separate
        // process and its lines arrive asynchronously. It returns whatever lines exist then, even
        // if fewer than expected.
        for (int i = 0; i < 200 && linesOf (record).size() < expected; ++i)
            juce::Thread::sleep (50);
        return linesOf (record);
    }

    static void writeBytes (const juce::File& file, const std::vector<unsigned char>& bytes)
    {
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary)
            .write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    }

    static void writeFile (const juce::File& file, const juce::String& text)
    {
        std::ofstream (file.getFullPathName().toStdString()) << text.toStdString();
    }

    static juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::TemporaryFile scratch;
    // The temporary file's path is only a unique name. SetUp creates directories beneath it and
    // uses it as a folder.
    juce::File root { scratch.getFile() };
    juce::File record, pictures;
    juce::String previousPath;
};

TEST_F (OpenToExternal, OpensWebAddressesAndPictureFilesOnlyAndNeverThroughAShell)
{
    const auto instance = pictures.getChildFile ("instance");
    const auto picture = instance.getChildFile ("2024-01-01_10-00-00 Track id.jpeg");
    writeBytes (picture, jpegHead);
    // Names from track titles: "#" and "%" would cut or break the path if it were read as a URI.
    const auto awkward = instance.getChildFile ("2024-01-01_10-00-01 Take #2 at 100% id.jpeg");
    writeBytes (awkward, jpegHead);
    const auto program = instance.getChildFile ("run.sh");
    writeFile (program, "#!/bin/sh\n");
    std::filesystem::permissions (program.getFullPathName().toStdString(), std::filesystem::perms::owner_all);
    const auto outside = root.getChildFile ("outside.jpeg");
    writeBytes (outside, jpegHead);
    std::filesystem::create_symlink (outside.getFullPathName().toStdString(),
                                     instance.getChildFile ("link.jpeg").getFullPathName().toStdString());
    const auto injected = root.getChildFile ("injected");

    // Refused addresses include other schemes, other letter cases of the scheme, a leading space,
    // folders, a program, a symlink leading outside, a path climbing out with "..", a missing
    // file, a relative path and an escaped name.
    const juce::String refused[] = {
        "",
        "HTTPS://example.com/",
        "Http://example.com/",
        "mailto:someone@example.com",
        "ftp://example.com/",
        "javascript:alert(1)",
        " https://example.com/",
        "file:///etc/passwd",
        "file://" + pictures.getFullPathName(),
        "file://" + instance.getFullPathName(),
        "file://" + program.getFullPathName(),
        "file://" + instance.getChildFile ("link.jpeg").getFullPathName(),
        "file://" + pictures.getFullPathName() + "/instance/../../outside.jpeg",
        "file://" + instance.getChildFile ("missing.jpeg").getFullPathName(),
        "file://relative/picture.jpeg",
        // Only the path as written names the file: neither a URI's fragment nor its escapes.
        "file://" + instance.getChildFile ("2024-01-01_10-00-01 Take %232 at 100%25 id.jpeg").getFullPathName(),
    };
    for (const auto& address : refused)
        EXPECT_TRUE ((bool) call ("openToExternal", argsOf (address))) << address;

    struct Case
    {
        juce::String address, opens;
    };
    // Web addresses reach the opener unchanged, shell characters included. File addresses reach it
    // as plain paths with "." and ".." resolved, and "#" and "%" are kept literally.
    const Case opened[] = {
        { "https://example.com/a?b=1&c=$(touch " + injected.getFullPathName() + ")`touch " + injected.getFullPathName() + "`",
          "https://example.com/a?b=1&c=$(touch " + injected.getFullPathName() + ")`touch " + injected.getFullPathName() + "`" },
        { "http://example.com/\"quoted\" 'single'", "http://example.com/\"quoted\" 'single'" },
        { "file://" + picture.getFullPathName(), picture.getFullPathName() },
        { "file://" + awkward.getFullPathName(), awkward.getFullPathName() },
        { "file://" + pictures.getFullPathName() + "/./instance/../instance/" + awkward.getFileName(), awkward.getFullPathName() },
    };
    juce::StringArray expected;
    for (const auto& c : opened)
    {
        EXPECT_TRUE ((bool) call ("openToExternal", argsOf (c.address))) << c.address;
        expected.add (c.opens);
    }

    // Both lists are sorted, so only the set of opened addresses is compared and not their order
    // of arrival.
    auto lines = openedWhenCount (expected.size());
    lines.sort (false);
    expected.sort (false);
    EXPECT_EQ (lines, expected);
    // The $(…) and backtick parts of the first address would have created this file if any shell
    // had expanded them.
    EXPECT_FALSE (injected.exists());

    // What the opener received is a path that names an existing file as it stands.
    for (const auto& line : lines)
    {
        if (! line.startsWith ("http"))
        {
            EXPECT_TRUE (juce::File (line).existsAsFile()) << line;
        }
    }
}

TEST (OpenablePicture, IsDecidedByExtensionAndFirstBytesNotByModeBits)
{
    // A file counts as an openable picture only when its extension, in any letter case, is .jpeg,
    // .jpg or .png and its first bytes match that type. Mode bits play no part.
    const std::vector<unsigned char> png { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13 };
    const std::vector<unsigned char> elf { 0x7f, 'E', 'L', 'F', 2, 1, 1, 0 };
    const auto text = [] (const char* t) { return std::vector<unsigned char> (t, t + std::strlen (t)); };
    namespace fs = std::filesystem;
    const auto everyone = fs::perms::all;
    const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        fs::perms mode;
        bool openable;
    };
    const Case cases[] = {
        // exFAT, NTFS and SMB mounts show every file as executable.
        { "photo.jpeg", jpegHead, everyone, true },
        { "photo.jpg", jpegHead, readable, true },
        { "PHOTO.JPG", jpegHead, everyone, true },
        { "shot.png", png, everyone, true },
        { "shot.PNG", png, readable, true },
        // The extension and the bytes must agree.
        { "shot.jpeg", png, readable, false },
        { "photo.png", jpegHead, readable, false },
        { "photo.jpeg", text ("#!/bin/sh\nrm -rf ~\n"), everyone, false },
        { "photo.jpeg", elf, everyone, false },
        { "photo.jpeg", { 0xff, 0xd8 }, readable, false },
        { "photo.jpeg", {}, readable, false },
        { "launcher.desktop", text ("[Desktop Entry]\nExec=sh\n"), everyone, false },
        { "launcher.desktop", jpegHead, readable, false },
        { "photo.jpeg.desktop", jpegHead, everyone, false },
        { "program", elf, everyone, false },
        { "picture", jpegHead, readable, false },
        { "script.sh", jpegHead, everyone, false },
    };

    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    ASSERT_TRUE (folder.createDirectory());
    // Records the files opened inside the folder, so the test can see which files were read and
    // how their handles were opened.
    const OpenedFiles opened;
    size_t read = 0;
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        // Names repeat across cases, so the earlier file is removed before the new bytes and mode
        // are written.
        file.deleteFile();
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary)
            .write (reinterpret_cast<const char*> (c.bytes.data()), (std::streamsize) c.bytes.size());
        fs::permissions (file.getFullPathName().toStdString(), c.mode);
        EXPECT_EQ (isOpenablePicture (file), c.openable) << c.name << " with " << c.bytes.size() << " bytes";

        // A file with a picture's name is read; the program the desktop starts must not inherit it.
        const auto extension = file.getFileExtension().toLowerCase();
        // Only files whose extension names a picture are opened to check their bytes, so the count
        // of opened files rises by one exactly for those.
        read += extension == ".jpeg" || extension == ".jpg" || extension == ".png" ? 1 : 0;
        const auto seen = opened.inside (folder);
        ASSERT_EQ (seen.size(), read) << c.name;
        if (! seen.empty())
        {
            // Each handle opened to read a candidate file must be close-on-exec, so a program
            // started afterwards does not inherit it.
            EXPECT_TRUE (seen.back().closeOnExec) << c.name;
        }
    }
    folder.deleteRecursively();
}
} // namespace

namespace
{
// Encodes an orange image of the given size as PNG and wraps it in a base64 data URL. This gives
// addLocalPicture real image data with a known size.
juce::String pngDataUrl (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

TEST_F (NativeFunctionTest, LocalPictureFunctionsActOnTheStoreWithTheirArgumentsAsRead)
{
    settings().setValue ("localSave", "0");
    EXPECT_EQ (call ("addLocalPicture", argsOf ("a", pngDataUrl (4, 2))), juce::var (true));
    EXPECT_EQ (call ("addLocalPicture", argsOf ("b", pngDataUrl (3, 3))), juce::var (true));
    // Data that does not decode as an image makes addLocalPicture reply false and store nothing
    // under "c".
    EXPECT_EQ (call ("addLocalPicture", argsOf ("c", "data:image/png;base64,not an image")), juce::var (false));

    // metadata().at throws for an unknown id, so this lambda may only be called with ids the store
    // holds.
    const auto positionOf = [this] (const char* id) {
        return fixture.processor->getPictureStore().metadata().at (id).position;
    };
    // Positions follow the order of adding: "a" at 0, "b" at 1. Moving "b" to 0 pushes "a" to 1.
    EXPECT_EQ (positionOf ("a"), 0);
    EXPECT_EQ (positionOf ("b"), 1);

    // The position arrives as text from some callers; it reads as its leading integer.
    EXPECT_EQ (call ("moveLocalPictureToPosition", argsOf ("b", "0")), juce::var (true));
    EXPECT_EQ (positionOf ("b"), 0);
    EXPECT_EQ (positionOf ("a"), 1);

    EXPECT_EQ (call ("editLocalDescription", argsOf ("a", "On the desk")), juce::var (true));
    {
        EXPECT_EQ (fixture.processor->getPictureStore().metadata().at ("a").description, juce::String ("On the desk"));
    }

    // One argument: the missing flag reads false, a counter-clockwise quarter turn.
    EXPECT_EQ (call ("rotateLocalPicture", argsOf ("a")), juce::var (true));
    {
        // The 4 by 2 picture becomes 2 by 4 after a quarter turn.
        EXPECT_EQ (fixture.processor->getPictureStore().displayImages().at ("a").getWidth(), 2);
        EXPECT_EQ (fixture.processor->getPictureStore().displayImages().at ("a").getHeight(), 4);
    }

    EXPECT_EQ (call ("deleteLocalPicture", argsOf ("b")), juce::var (true));
    // Deleting an id that is not there still replies true and changes nothing.
    EXPECT_EQ (call ("deleteLocalPicture", argsOf ("no such picture")), juce::var (true));
    EXPECT_EQ (fixture.processor->getPictureStore().metadata().count ("b"), 0u);
    // After "b" is deleted, "a" closes the gap at position 0, and only its display URL remains.
    EXPECT_EQ (fixture.processor->getPictureStore().metadata().at ("a").position, 0);
    EXPECT_EQ (fixture.processor->getPictureStore().displayDataUrls().size(), 1u);
}
} // namespace
