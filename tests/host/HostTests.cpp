#include "core/images/HostileImages.h"
#include "core/images/SolidPng.h"
#include "support/MessageThread.h"
#include "support/ProcessMemory.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <functional>
#include <stdexcept>
#include <utility>

using varnolt::test::runOnMessageThread;

namespace
{
/*  JUCE's host run loop calls, after one poll, the callback of every descriptor that was ready,
    even when an earlier callback of that poll has destroyed the callback's owner. Releasing the
    last instance destroys the owner of the plug-in's descriptors, so a plug-in descriptor that was
    ready together with the host's message queue crashed the host. The release therefore runs from
    a descriptor numbered above all others: its callback comes last in its poll.
*/
void runLastInItsPoll (std::function<void()> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        throw std::logic_error ("the message thread would wait for itself");
    int ends[2];
    if (::pipe (ends) != 0)
        throw std::runtime_error ("no pipe");
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    const auto highest = (int) std::min<rlim_t> (limit.rlim_cur, 65536) - 1;
    const int readEnd = ::fcntl (ends[0], F_DUPFD_CLOEXEC, highest);
    ::close (ends[0]);
    if (readEnd < 0)
    {
        ::close (ends[1]);
        throw std::runtime_error ("no descriptor above the others");
    }

    juce::WaitableEvent done;
    juce::LinuxEventLoop::registerFdCallback (readEnd, [&] (int fd) {
        char byte;
        [[maybe_unused]] const auto got = ::read (fd, &byte, 1);
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        fn();
        done.signal();
    });
    const char byte = 1;
    [[maybe_unused]] const auto put = ::write (ends[1], &byte, 1);
    done.wait();
    ::close (readEnd);
    ::close (ends[1]);
}

struct ReleaseOnMessageThread
{
    // VST3 components are released on the message thread, as hosts do.
    void operator() (juce::AudioPluginInstance* instance) const
    {
        runLastInItsPoll ([instance] { delete instance; });
    }
};

struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance, ReleaseOnMessageThread> instance;
};

class HostedVst3 : public ::testing::Test
{
protected:
    /** The built bundle, or another copy of it (an installed one) named by the environment. */
    static juce::String bundlePath()
    {
        return juce::SystemStats::getEnvironmentVariable ("VARNOLT_VST3_BUNDLE_UNDER_TEST", VARNOLT_VST3_BUNDLE);
    }

    static juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        const auto bundle = bundlePath();
        runOnMessageThread ([&] { format.findAllTypesForFile (types, bundle); });
        if (types.size() != 1)
            throw std::runtime_error (("expected one plug-in in " + bundle).toStdString());
        return *types[0];
    }

    static LoadedPlugin load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        LoadedPlugin loaded;
        loaded.instance.reset (format.createInstanceFromDescription (describe(), sampleRate, blockSize, error).release());
        if (loaded.instance == nullptr)
            throw std::runtime_error (("could not instantiate: " + error).toStdString());
        return loaded;
    }
};

TEST_F (HostedVst3, DescribesItselfAsTheMakersEffect)
{
    const auto description = describe();
    EXPECT_EQ (description.name, "Varnolt");
    EXPECT_EQ (description.manufacturerName, "Stelmarch");
    EXPECT_EQ (description.version, "1.0");
    EXPECT_EQ (description.category, "Fx|Tools");
    EXPECT_FALSE (description.isInstrument);

    auto plugin = load();
    auto& instance = *plugin.instance;
    EXPECT_EQ (instance.getName(), "Varnolt");
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);
    // The only parameter is the bypass switch that the framework's VST3 client offers hosts.
    const auto parameters = instance.getParameters();
    ASSERT_LE (parameters.size(), 1);
    if (! parameters.isEmpty())
    {
        EXPECT_EQ (parameters[0], instance.getBypassParameter());
    }
    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance.getMainBusNumOutputChannels(), 2);
}

TEST_F (HostedVst3, AcceptsMonoAndStereoPairsOnly)
{
    auto plugin = load();
    auto& instance = *plugin.instance;
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        bool applied = false;
        runOnMessageThread ([&] { applied = instance.setBusesLayout (layout); });
        EXPECT_EQ (applied, c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
        if (applied)
        {
            EXPECT_EQ (instance.getMainBusNumInputChannels(), c.in.size());
            EXPECT_EQ (instance.getMainBusNumOutputChannels(), c.out.size());
        }
    }
}

TEST_F (HostedVst3, PassesAudioBitExactly)
{
    auto plugin = load (44100.0, 256);
    auto& instance = *plugin.instance;
    instance.prepareToPlay (44100.0, 256);

    juce::Random random (1234);
    juce::MidiBuffer midi;
    for (int block = 0; block < 50; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        // Denormals and extremes must pass untouched too.
        buffer.setSample (0, 0, 1.0e-40f);
        buffer.setSample (1, 1, -1.0e38f);

        juce::AudioBuffer<float> expected;
        expected.makeCopyOf (buffer);
        instance.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (0, std::memcmp (expected.getReadPointer (ch), buffer.getReadPointer (ch), 256 * sizeof (float)))
                << "block " << block << " channel " << ch;
    }
    instance.releaseResources();
}

// Needs an X display with a window manager: runs through tests/support/with-display.sh.
class HostedVst3Editor : public HostedVst3
{
protected:
    struct ShownEditor
    {
        bool hasEditor = false;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<juce::DocumentWindow> window;
    };

    // Hosts ask for the editor on the message thread and put it into a window of their own.
    static ShownEditor openEditor (juce::AudioPluginInstance& instance)
    {
        ShownEditor shown;
        runOnMessageThread ([&] {
            shown.hasEditor = instance.hasEditor();
            shown.editor.reset (instance.createEditorIfNeeded());
            if (shown.editor == nullptr)
                return;
            shown.window = std::make_unique<juce::DocumentWindow> ("Varnolt in the test host", juce::Colours::black, 0);
            shown.window->setUsingNativeTitleBar (true);
            shown.window->setContentNonOwned (shown.editor.get(), true);
            shown.window->setTopLeftPosition (40, 40);
            shown.window->setVisible (true);
            shown.window->toFront (true);
        });
        return shown;
    }

    // Closing the plug-in window, as a host does: the editor goes, then the window.
    static void closeEditor (ShownEditor& shown)
    {
        runOnMessageThread ([&] {
            if (shown.window != nullptr)
                shown.window->clearContentComponent();
            shown.editor.reset();
            shown.window.reset();
        });
    }

    static std::pair<int, int> editorSize (const ShownEditor& shown)
    {
        std::pair<int, int> size;
        runOnMessageThread ([&] { size = { shown.editor->getWidth(), shown.editor->getHeight() }; });
        return size;
    }

    // Runs a script that drives the page as a user would; its output goes to the test's log.
    static std::pair<juce::uint32, juce::String> runDriver (const juce::StringArray& command)
    {
        juce::ChildProcess driver;
        if (! driver.start (command))
            return { 255u, "could not start " + command.joinIntoString (" ") };
        const auto output = driver.readAllProcessOutput();
        if (! driver.waitForProcessToFinish (10000))
            return { 255u, output + "\n(the driver did not end)" };
        std::cout << output;
        return { driver.getExitCode(), output };
    }

    // The processes that this process started and that still run (the web view's helper among them).
    static juce::StringArray runningChildren()
    {
        juce::ChildProcess ps;
        if (! ps.start (juce::StringArray { "ps", "-o", "pid=,stat=,comm=", "--ppid", juce::String (::getpid()) }))
            return { "ps could not start" };
        juce::StringArray children;
        // Zombies (state Z) have ended; only their exit status waits to be collected.
        for (auto line : juce::StringArray::fromLines (ps.readAllProcessOutput()))
            if (const auto fields = juce::StringArray::fromTokens (line, true);
                fields.size() == 3 && ! fields[1].startsWith ("Z") && fields[2] != "ps")
                children.add (line.trim());
        return children;
    }
};

TEST_F (HostedVst3Editor, ShowsThePageWhichCallsThePluginAndClosesCleanly)
{
    auto plugin = load();
    auto& instance = *plugin.instance;

    auto shown = openEditor (instance);
    ASSERT_TRUE (shown.hasEditor);
    ASSERT_NE (shown.editor, nullptr);
    EXPECT_EQ (editorSize (shown), std::make_pair (1000, 684));

    // A user's clicks in the page; the setting reaches the settings file only through the plug-in.
    const auto settingsFile = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                  .getChildFile (".Varnolt/Varnolt.ini");
    const auto [exitCode, output] = runDriver ({ "bash", VARNOLT_DRIVE_PAGE_SCRIPT, settingsFile.getFullPathName(),
                                                 VARNOLT_WEBVIEW_ARTIFACTS "/host-vst3.png" });
    EXPECT_EQ (exitCode, 0u) << output;

    closeEditor (shown);
    plugin.instance.reset();

    // The web view's helper ends with the editor; nothing that the plug-in started outlives it.
    juce::StringArray children;
    for (int i = 0; i < 150; ++i)
    {
        children = runningChildren();
        if (children.isEmpty())
            break;
        juce::Thread::sleep (200);
    }
    EXPECT_TRUE (children.isEmpty()) << "still running: " << children.joinIntoString (" ");
}

// The resize handle at the bottom right corner resizes the plug-in window while pictures are shown,
// which needs a page no wider than the window: a horizontal scrollbar would lie over the handle.
TEST_F (HostedVst3Editor, ResizeHandleResizesTheWindowWithPicturesShown)
{
    auto plugin = load();
    auto& instance = *plugin.instance;
    // The first preparation opens the local endpoint, through which the driver posts a picture.
    instance.prepareToPlay (48000.0, 512);

    auto shown = openEditor (instance);
    ASSERT_NE (shown.editor, nullptr);

    const auto [exitCode, output] = runDriver ({ "bash", VARNOLT_DRAG_HANDLE_SCRIPT, juce::String (::getpid()),
                                                 "150", "100", VARNOLT_WEBVIEW_ARTIFACTS "/host-vst3-resize.png" });
    EXPECT_EQ (exitCode, 0u) << output;
    EXPECT_EQ (editorSize (shown), std::make_pair (1150, 784));

    closeEditor (shown);
    instance.releaseResources();
    plugin.instance.reset();
}
} // namespace

namespace
{
/** The plug-in's own bytes inside a VST3 host's saved state (the component's state stream). */
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryInputStream in (hostState, false);
    if (in.readInt() != 0x21324356)
        return {};
    const auto length = in.readInt();
    const auto xml = juce::parseXML (in.readString().substring (0, length));
    juce::MemoryBlock bytes;
    if (xml != nullptr)
    {
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    }
    return bytes;
}

bool contains (const juce::MemoryBlock& block, const std::string& text)
{
    const auto* begin = static_cast<const char*> (block.getData());
    const auto* end = begin + block.getSize();
    return std::search (begin, end, text.begin(), text.end()) != end;
}

TEST_F (HostedVst3, StateRoundTripsIntoAFreshInstance)
{
    juce::MemoryBlock saved;
    {
        auto first = load();
        juce::AudioProcessor::TrackProperties track;
        track.name = juce::String ("Drum Room");
        runOnMessageThread ([&] {
            first.instance->updateTrackProperties (track);
            first.instance->prepareToPlay (48000.0, 256);
        });
        varnolt::test::flushMessageThread();
        runOnMessageThread ([&] { first.instance->getStateInformation (saved); });
    }
    const auto firstBytes = componentState (saved);
    ASSERT_GT (firstBytes.getSize(), 0u);
    EXPECT_TRUE (contains (firstBytes, "localTrackTitle=\"Drum Room\""));
    EXPECT_TRUE (contains (firstBytes, "pluginVersion=\"11\""));

    auto second = load();
    juce::MemoryBlock resaved;
    runOnMessageThread ([&] {
        second.instance->setStateInformation (saved.getData(), (int) saved.getSize());
    });
    varnolt::test::flushMessageThread();
    runOnMessageThread ([&] { second.instance->getStateInformation (resaved); });

    const auto secondBytes = componentState (resaved);
    EXPECT_TRUE (contains (secondBytes, "localTrackTitle=\"Drum Room\""));
    EXPECT_TRUE (contains (secondBytes, "mode=\"2\""));
}

/** The host's saved state with the plug-in's own part replaced. */
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryInputStream in (hostState, false);
    in.readInt();
    const auto length = in.readInt();
    auto xml = juce::parseXML (in.readString().substring (0, length));
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        throw std::runtime_error ("the host's state has no component part");
    auto* part = xml->getChildByName ("IComponent");
    part->deleteAllTextElements();
    part->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

const std::string hostileTree = R"(<savedParams mode="2" localTrackTitle="Hostile"/>)";

/** A plug-in state blob in local mode with the given image entries, tree and JSON text. */
juce::MemoryBlock pluginBlob (const std::vector<varnolt::test::images::NamedBytes>& entries,
                              const std::string& xml = hostileTree, const std::string& json = {})
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) xml.size() + 9);
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.size());
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    out.writeInt ((int) json.size());
    out.write (json.data(), json.size());
    out.writeInt ((int) entries.size());
    for (const auto& [id, bytes] : entries)
    {
        out.write (id.data(), id.size());
        out.writeByte (0);
        out.writeInt ((int) bytes.size());
        out.write (bytes.data(), bytes.size());
    }
    return out.getMemoryBlock();
}

/** The image entries of a plug-in state blob, in order. */
std::vector<varnolt::test::images::NamedBytes> imageEntriesOf (const juce::MemoryBlock& blob)
{
    juce::MemoryInputStream in (blob, false);
    in.skipNextBytes (in.readInt());
    in.skipNextBytes (in.readInt());
    std::vector<varnolt::test::images::NamedBytes> entries;
    for (auto count = in.readInt(); count > 0 && ! in.isExhausted(); --count)
    {
        std::string id;
        for (char c; (c = in.readByte()) != 0 && ! in.isExhausted();)
            id += c;
        varnolt::test::images::Bytes bytes ((size_t) std::max (0, in.readInt()));
        bytes.resize ((size_t) in.read (bytes.data(), (int) bytes.size()));
        entries.push_back ({ id, std::move (bytes) });
    }
    return entries;
}

/** The title in the tree of a plug-in state blob. */
juce::String titleOf (const juce::MemoryBlock& blob)
{
    juce::MemoryInputStream in (blob, false);
    const auto blockSize = in.readInt();
    if (in.readInt() != 0x21324356)
        return {};
    juce::MemoryBlock text;
    in.readIntoMemoryBlock (text, std::min (in.readInt(), blockSize - 8));
    const auto xml = juce::parseXML (text.toString());
    return xml != nullptr ? xml->getStringAttribute ("localTrackTitle") : juce::String();
}

/** The JSON text of a plug-in state blob, parsed (the pictures' records in local mode). */
nlohmann::json recordsOf (const juce::MemoryBlock& blob)
{
    juce::MemoryInputStream in (blob, false);
    in.skipNextBytes (in.readInt());
    juce::MemoryBlock text;
    in.readIntoMemoryBlock (text, std::max (0, in.readInt()));
    return nlohmann::json::parse (text.toString().toStdString(), nullptr, false);
}

/** Whether the bytes are a plug-in state blob: the framework's VST3 client adds data of its own
    after the plug-in's, also when the plug-in gave none. */
bool isPluginBlob (const juce::MemoryBlock& blob)
{
    juce::MemoryInputStream in (blob, false);
    return in.readInt() > 8 && in.readInt() == 0x21324356;
}

/** Whether the bytes are the state a save gives when it could not hold the project: a blob whose
    XML element is "unsavedProject". */
bool isUnsavedProjectState (const juce::MemoryBlock& blob)
{
    juce::MemoryInputStream in (blob, false);
    const auto blockSize = in.readInt();
    if (blockSize <= 8 || in.readInt() != 0x21324356)
        return false;
    const auto textLength = in.readInt();
    juce::MemoryBlock text;
    if (textLength <= 0 || in.readIntoMemoryBlock (text, juce::jmin (textLength, blockSize - 8)) <= 0)
        return false;
    const auto xml = juce::parseXML (text.toString());
    return xml != nullptr && xml->hasTagName ("unsavedProject");
}

/** The ids of the image entries of a plug-in state blob. */
std::vector<std::string> imageIdsOf (const juce::MemoryBlock& blob)
{
    std::vector<std::string> ids;
    for (const auto& entry : imageEntriesOf (blob))
        ids.push_back (entry.name);
    return ids;
}

/** A host state restored into the plug-in and saved again, with the peak memory the restore and
    the save added to the process. */
struct Reopened
{
    juce::MemoryBlock saved; // the plug-in's own part of the state saved afterwards
    long peakBeforeKb = -1, peakGrowthKb = -1;
};

Reopened reopen (LoadedPlugin& plugin, const juce::MemoryBlock& hostState)
{
    Reopened result;
    varnolt::test::resetPeakResident();
    result.peakBeforeKb = varnolt::test::peakResidentKb();
    juce::MemoryBlock resaved;
    runOnMessageThread ([&] { plugin.instance->setStateInformation (hostState.getData(), (int) hostState.getSize()); });
    varnolt::test::flushMessageThread();
    runOnMessageThread ([&] { plugin.instance->getStateInformation (resaved); });
    result.peakGrowthKb = varnolt::test::peakResidentKb() - result.peakBeforeKb;
    result.saved = componentState (resaved);
    return result;
}

TEST_F (HostedVst3, AProjectHoldingDamagedAndOversizedPicturesOpensWithTheOthers)
{
    auto plugin = load();
    juce::MemoryBlock hostState;
    runOnMessageThread ([&] { plugin.instance->getStateInformation (hostState); });

    auto entries = varnolt::test::images::refusedImages();
    const auto good = varnolt::test::images::smallJpeg();
    entries.insert (entries.begin() + (std::ptrdiff_t) entries.size() / 2, { "good", good });
    const auto hostile = withComponentState (hostState, pluginBlob (entries));

    const auto reopened = reopen (plugin, hostile);
    ASSERT_GT (reopened.peakBeforeKb, 0);

    EXPECT_EQ (imageIdsOf (reopened.saved), std::vector<std::string> { "good" });
    EXPECT_TRUE (contains (reopened.saved, "localTrackTitle=\"Hostile\""));
    // Decoding any one of the claims would have taken more than a gigabyte.
    EXPECT_LT (reopened.peakGrowthKb, 256 * 1024);
}

TEST_F (HostedVst3, AProjectOfHugePicturesInSmallFilesOpensWithinItsMemoryBudget)
{
    auto plugin = load();
    juce::MemoryBlock hostState;
    runOnMessageThread ([&] { plugin.instance->getStateInformation (hostState); });

    // Twenty pictures of 120 megapixels each, the largest the plug-in decodes, of one colour: the
    // file stays small, the pixels would be gigabytes if they were all decoded or kept at once.
    const auto huge = varnolt::test::images::solidGreyPng (12000, 10000);
    ASSERT_LT (huge.size(), 512u * 1024u);
    std::vector<varnolt::test::images::NamedBytes> entries;
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i)
    {
        ids.push_back ("huge-" + std::to_string (10 + i));
        entries.push_back ({ ids.back(), huge });
    }
    const auto hostile = withComponentState (hostState, pluginBlob (entries));

    const auto reopened = reopen (plugin, hostile);
    ASSERT_GT (reopened.peakBeforeKb, 0);

    // Every picture decodes, so every one is kept, as its file; saving gives back the same bytes.
    EXPECT_EQ (imageIdsOf (reopened.saved), ids);
    for (const auto& entry : imageEntriesOf (reopened.saved))
        EXPECT_TRUE (entry.bytes == huge) << entry.name;
    // Checked within the decoding budget (one gibibyte) plus the blob's own copies.
    EXPECT_LT (reopened.peakGrowthKb, 1536 * 1024) << "peak growth " << reopened.peakGrowthKb / 1024 << " MiB";
    RecordProperty ("peakGrowthMiB", (int) (reopened.peakGrowthKb / 1024));
}

TEST_F (HostedVst3, AProjectWithDeeplyNestedTextOpensWithItsPicture)
{
    std::string deepXml = R"(<savedParams mode="2" localTrackTitle="Hostile">)";
    for (int i = 0; i < 60000; ++i)
        deepXml += "<a>";
    struct Case
    {
        const char* what;
        std::string xml, json;
        const char* title;
    };
    const Case cases[] = {
        // Metadata nested far beyond any real document is invalid JSON: the step is skipped.
        { "JSON", hostileTree, std::string (100000, '[') + std::string (100000, ']'), "Hostile" },
        { "JSON objects", hostileTree, [] { std::string j; for (int i = 0; i < 100000; ++i) j += "{\"a\":"; return j + "1" + std::string (100000, '}'); }(), "Hostile" },
        // A tree nested that deep is not read, and the instance keeps its own.
        { "XML", deepXml, {}, "Drum Room" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto plugin = load();
        juce::MemoryBlock hostState;
        juce::AudioProcessor::TrackProperties track;
        track.name = juce::String ("Drum Room");
        runOnMessageThread ([&] {
            plugin.instance->updateTrackProperties (track);
            plugin.instance->getStateInformation (hostState);
        });
        varnolt::test::flushMessageThread();
        const auto hostile = withComponentState (hostState, pluginBlob ({ { "good", varnolt::test::images::smallJpeg() } }, c.xml, c.json));

        juce::MemoryBlock resaved;
        runOnMessageThread ([&] { plugin.instance->setStateInformation (hostile.getData(), (int) hostile.getSize()); });
        varnolt::test::flushMessageThread();
        runOnMessageThread ([&] { plugin.instance->getStateInformation (resaved); });

        EXPECT_EQ (imageIdsOf (componentState (resaved)), std::vector<std::string> { "good" });
        EXPECT_TRUE (contains (componentState (resaved), "localTrackTitle=\"" + std::string (c.title) + "\""));
    }
}
} // namespace

namespace
{
/** Six photo-sized JPEGs (noisy, so that each is megabytes, as a camera's are) with their records:
    a local-mode project such as a user saves. */
juce::MemoryBlock photoProject (const juce::MemoryBlock& hostState)
{
    std::vector<varnolt::test::images::NamedBytes> entries;
    nlohmann::json records = nlohmann::json::object();
    juce::Random random (42);
    for (int i = 0; i < 6; ++i)
    {
        juce::Image photo (juce::Image::RGB, 2000, 1500, false);
        {
            const juce::Image::BitmapData pixels (photo, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < pixels.height; ++y)
            {
                auto* row = pixels.getLinePointer (y);
                for (int x = 0; x < pixels.width * 3; ++x)
                    row[x] = (juce::uint8) ((x / 3 + y + i * 40) / 8 + random.nextInt (64));
            }
        }
        juce::MemoryOutputStream jpeg;
        juce::JPEGImageFormat format;
        format.setQuality (0.9f);
        format.writeImageToStream (photo, jpeg);
        const auto* bytes = static_cast<const juce::uint8*> (jpeg.getData());
        const auto id = "photo-" + std::to_string (i);
        entries.push_back ({ id, varnolt::test::images::Bytes (bytes, bytes + jpeg.getDataSize()) });
        records[id] = { { "description", nullptr }, { "inserted_at", "2026-12-01T10:00:0" + std::to_string (i) + "Z" }, { "position", i }, { "type", "picture" } };
    }
    return withComponentState (hostState, pluginBlob (entries, R"(<savedParams mode="2" localTrackTitle="Photos"/>)", records.dump()));
}

constexpr const char* projectFileVariable = "VARNOLT_PROJECT_UNDER_TEST";
constexpr const char* savedFileVariable = "VARNOLT_PROJECT_SAVED";
// When set, the limit is this many MB above what the process holds once the plug-in is loaded and
// the project read, instead of one for the whole process.
constexpr const char* headroomVariable = "VARNOLT_ADDRESS_SPACE_HEADROOM_MB";
// From where this host opens the project comfortably to where it cannot load the plug-in at all.
constexpr int firstLimitMb = 1100, lastLimitMb = 200;
constexpr int firstHeadroomMb = 120;

bool sameEntries (const std::vector<varnolt::test::images::NamedBytes>& a, const std::vector<varnolt::test::images::NamedBytes>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y) { return x.name == y.name && x.bytes == y.bytes; });
}
} // namespace

// Run by the test below in a process of its own, whose address space it limits: it opens the
// project of one file and saves the plug-in's part into another, and says so. Where the host's own
// code runs out of memory (loading the plug-in, reading or writing its project), that is said and
// the run ends: only what the plug-in does is judged, by the test below.
TEST_F (HostedVst3, DISABLED_OpenTheProjectInTheNamedFileAndSaveIt)
{
    juce::MemoryBlock hostState;
    ASSERT_TRUE (juce::File (juce::SystemStats::getEnvironmentVariable (projectFileVariable, {})).loadFileAsData (hostState));

    std::optional<LoadedPlugin> plugin;
    try
    {
        plugin.emplace (load());
    }
    catch (const std::exception&)
    {
        std::cout << "OUTCOME no room to load the plug-in" << std::endl;
        return;
    }
    // Short of memory, the framework's hosting code may also end the process while it loads the
    // plug-in: only what comes after this line is the plug-in's to answer for.
    std::cout << "LOADED" << std::endl;

    if (const auto headroom = juce::SystemStats::getEnvironmentVariable (headroomVariable, {}); headroom.isNotEmpty())
    {
        // What runs out from here on runs out in the restore and the save, not in the host's load.
        const auto held = varnolt::test::statusKb ("VmSize");
        ASSERT_GT (held, 0);
        rlimit limit {};
        ASSERT_EQ (getrlimit (RLIMIT_AS, &limit), 0);
        limit.rlim_cur = (rlim_t) held * 1024 + (rlim_t) headroom.getLargeIntValue() * 1024 * 1024;
        ASSERT_EQ (setrlimit (RLIMIT_AS, &limit), 0);
    }

    juce::MemoryBlock saved;
    try
    {
        // The plug-in's own calls let nothing out: whatever is thrown here is the host's.
        runOnMessageThread ([&] { plugin->instance->setStateInformation (hostState.getData(), (int) hostState.getSize()); });
        hostState.reset();
        varnolt::test::flushMessageThread();
        runOnMessageThread ([&] { plugin->instance->getStateInformation (saved); });
    }
    catch (const std::bad_alloc&)
    {
        std::cout << "OUTCOME no room for the host's own copies" << std::endl;
        return;
    }
    ASSERT_TRUE (juce::File (juce::SystemStats::getEnvironmentVariable (savedFileVariable, {})).replaceWithData (saved.getData(), saved.getSize()));
    std::cout << "OUTCOME saved" << std::endl;
}

TEST_F (HostedVst3, OpeningAProjectShortOfAddressSpaceKeepsEveryPictureOrTheProjectAsItCame)
{
    juce::MemoryBlock hostState;
    {
        auto plugin = load();
        runOnMessageThread ([&] { plugin.instance->getStateInformation (hostState); });
    }
    const juce::TemporaryFile projectFile, savedFile;
    const auto project = photoProject (hostState);
    ASSERT_TRUE (projectFile.getFile().replaceWithData (project.getData(), project.getSize()));
    const auto original = componentState (project);
    // What the outcomes compare besides the pictures is there to compare.
    ASSERT_EQ (titleOf (original), "Photos");
    ASSERT_EQ (recordsOf (original).size(), 6u);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Limits for the whole process, from where this host opens the project comfortably to where it
    // cannot load the plug-in at all; then limits counted from what the host holds once it has
    // loaded the plug-in and read the project, which run out inside the plug-in's restore or save.
    std::vector<std::pair<std::string, int>> limits;
    for (int megabytes = firstLimitMb; megabytes >= lastLimitMb; megabytes -= 25)
        limits.push_back ({ "--as=" + std::to_string ((juce::int64) megabytes * 1024 * 1024), megabytes });
    for (int headroom = firstHeadroomMb; headroom >= 0; headroom -= 4)
        limits.push_back ({ {}, headroom });

    std::map<std::string, int> outcomes;
    for (const auto& [processLimit, megabytes] : limits)
    {
        const auto limitName = std::to_string (megabytes) + (processLimit.empty() ? " MB above the loaded host" : " MB");
        SCOPED_TRACE (limitName);
        savedFile.getFile().deleteFile();
        juce::ChildProcess child;
        juce::StringArray command { "env", "VARNOLT_TEST_WITHOUT_WEBVIEWS=1", juce::String (projectFileVariable) + "=" + projectFile.getFile().getFullPathName(),
                                    juce::String (savedFileVariable) + "=" + savedFile.getFile().getFullPathName() };
        // One malloc arena: each arena of a thread reserves 64 MB of address space, which would
        // make the headroom a matter of how many threads happened to allocate.
        if (processLimit.empty())
            command.addArray ({ juce::String (headroomVariable) + "=" + juce::String (megabytes), "MALLOC_ARENA_MAX=1" });
        else
            command.addArray ({ "prlimit", juce::String (processLimit) });
        command.addArray ({ self, "--gtest_also_run_disabled_tests", "--gtest_filter=HostedVst3.DISABLED_OpenTheProjectInTheNamedFileAndSaveIt" });
        ASSERT_TRUE (child.start (command));
        const auto output = child.readAllProcessOutput().toStdString();
        child.waitForProcessToFinish (60000);

        const auto marker = output.find ("OUTCOME ");
        auto outcome = marker != std::string::npos                 ? output.substr (marker + 8, output.find ('\n', marker) - marker - 8)
                     : output.find ("LOADED") == std::string::npos ? std::string ("the host ended before the plug-in was loaded")
                                                                   : std::string ("none");
        if (outcome == "saved")
        {
            juce::MemoryBlock hostSaved;
            savedFile.getFile().loadFileAsData (hostSaved);
            const auto saved = componentState (hostSaved);
            const bool wholeProject = sameEntries (imageEntriesOf (saved), imageEntriesOf (original)) && recordsOf (saved) == recordsOf (original)
                                   && titleOf (saved) == titleOf (original);
            // A save short of memory gives the plug-in's whole state, the project as it came or a
            // state that says it could not hold it (none only when even that could not be made),
            // and tells the page.
            outcome = isUnsavedProjectState (saved) ? "unsaved state"
                    : ! isPluginBlob (saved)        ? "no state given"
                    : saved == original             ? "project as it came"
                    : wholeProject                  ? "every picture"
                                                    : "pictures lost";
        }
        ++outcomes[outcome];
        std::cout << limitName << ": " << outcome << std::endl;
        EXPECT_TRUE (outcome != "none" && outcome != "pictures lost") << output.substr (output.size() > 3000 ? output.size() - 3000 : 0);
    }

    std::string summary;
    for (const auto& [outcome, count] : outcomes)
        summary += outcome + ": " + std::to_string (count) + "; ";
    RecordProperty ("outcomes", summary);
    std::cout << summary << std::endl;
    EXPECT_GT (outcomes["every picture"], 0);
    // At least one limit ran out inside the plug-in's own restore or save, not only in the host.
    EXPECT_GT (outcomes["unsaved state"] + outcomes["project as it came"] + outcomes["no state given"], 0) << summary;
}
