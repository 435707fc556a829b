/*
 * Tests the plug-in processor as a host sees it. They cover its fixed host-facing answers, its
 * state tree and cloud status at construction, and which bus layouts it accepts. They also check
 * the single drawing of an instance number on the first prepare, including under concurrent
 * prepares, along with pass-through audio, track titles and editor creation. Each test builds a
 * ProcessorFixture, reaches the live state tree only inside runOnMessageThread, and calls
 * flushMessageThread so that work posted to the message thread has landed before it checks.
 */
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varnolt;
using namespace varnolt::test;

TEST (Processor, HostFacingBasics)
{
    ProcessorFixture p;
    EXPECT_EQ (p->getName(), "Varnolt");
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    // Out-of-range indices such as -1 and 99 must also give an empty name rather than fail.
    for (int index : { -1, 0, 1, 99 })
        EXPECT_TRUE (p->getProgramName (index).isEmpty());
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p->supportsDoublePrecisionProcessing());
    EXPECT_EQ (p->getBusCount (true), 1);
    EXPECT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getParameters().size(), 0);
}

TEST (Processor, ConstructionStateAndStatus)
{
    ProcessorFixture p;
    EXPECT_EQ (p->getInstanceNumber(), 0);
    // The session starts in mode 2, and the tree's single property must hold that same value.
    EXPECT_EQ (p->getCloudSession().modeValue(), 2);

    runOnMessageThread ([&] {
        const auto& tree = p->getStateTree().live();
        EXPECT_EQ (tree.getType().toString(), "savedParams");
        EXPECT_EQ (tree.getNumProperties(), 1);
        EXPECT_TRUE (tree.getProperty (StateIds::mode).isInt());
        EXPECT_EQ ((int) tree.getProperty (StateIds::mode), 2);
    });

    const auto document = p->getCloudSession().statusCopy();
    const auto& status = document.at ("status");
    // The status object has exactly 11 members, so adding or removing one breaks this count even
    // when the named members below still match.
    EXPECT_EQ (status.size(), 11u);
    EXPECT_EQ (status.at ("internet"), true);
    EXPECT_EQ (status.at ("logged"), false);
    EXPECT_TRUE (status.at ("userAccountId").is_null());
    EXPECT_TRUE (status.at ("lastSync").is_null());
    EXPECT_EQ (status.at ("localLanConnected"), false);
    EXPECT_TRUE (p->getCloudSession().userCopy().is_null());
    EXPECT_TRUE (p->getCloudSession().projectsCopy().is_null());
}

TEST (Processor, BusLayouts)
{
    ProcessorFixture p;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        std::vector<Set> ins, outs;
        bool supported;
    };
    // Only matching mono or stereo pairs are accepted; mixed widths, disabled, surround, LCR and
    // absent buses are all refused.
    const Case cases[] = {
        { { Set::mono() }, { Set::mono() }, true },
        { { Set::stereo() }, { Set::stereo() }, true },
        { { Set::mono() }, { Set::stereo() }, false },
        { { Set::disabled() }, { Set::stereo() }, false },
        { { Set::stereo() }, { Set::mono() }, false },
        { { Set::create5point1() }, { Set::create5point1() }, false },
        { { Set::createLCR() }, { Set::createLCR() }, false },
        { {}, { Set::stereo() }, false },
        { { Set::stereo() }, {}, false },
        { { Set::disabled() }, { Set::disabled() }, false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.ins) layout.inputBuses.add (s);
        for (const auto& s : c.outs) layout.outputBuses.add (s);
        // The streamed channel-set descriptions name the failing case in the test output.
        EXPECT_EQ (p->isBusesLayoutSupported (layout), c.supported)
            << layout.getMainInputChannelSet().getDescription() << " -> "
            << layout.getMainOutputChannelSet().getDescription();
    }
}

TEST (Processor, FirstPrepareDrawsTheInstanceNumberOnce)
{
    ProcessorFixture p;
    PropertyRecorder uniqueIds (StateIds::uniqueId), triggers (StateIds::trigger);
    // The listeners are attached before the first prepare, so its notifications are recorded from
    // the start.
    runOnMessageThread ([&] { p->getStateTree().live().addListener (&uniqueIds); p->getStateTree().live().addListener (&triggers); });

    p->prepareToPlay (44100.0, 512);
    // The first prepare also queues the local endpoint's start, which notifies when it is done.
    for (int i = 0; i < 150 && (p->getCloudSession().getJobsPool().getNumJobs() > 0 || ! p->getLocalEndpoint().isIdle()); ++i)
        juce::Thread::sleep (100);
    // The loop above polls at most 150 times, 100 ms apart, about 15 seconds; these asserts stop
    // the test if the jobs or the endpoint never finished.
    ASSERT_EQ (p->getCloudSession().getJobsPool().getNumJobs(), 0);
    ASSERT_TRUE (p->getLocalEndpoint().isIdle());
    flushMessageThread();
    const auto first = p->getInstanceNumber();
    // The drawn number must lie between 10000 and 49999 inclusive.
    EXPECT_GE (first, 10000);
    EXPECT_LE (first, 49999);

    // Later calls, with any arguments, change nothing and notify nobody.
    const auto triggersAfterFirst = triggers.values.size();
    // Other rates and block sizes, with a release in between, must not draw a number again.
    p->prepareToPlay (96000.0, 64);
    p->releaseResources();
    p->prepareToPlay (22050.0, 4096);
    flushMessageThread();

    runOnMessageThread ([&] {
        EXPECT_EQ (p->getInstanceNumber(), first);
        EXPECT_EQ ((int) p->getStateTree().live().getProperty (StateIds::uniqueId), first);
        // A single recorded uniqueId change proves that the later prepares wrote nothing.
        ASSERT_EQ (uniqueIds.values.size(), 1);
        EXPECT_EQ (triggers.values.size(), triggersAfterFirst);
        // First prepare: anything, then toasts, then pictures, each preceded by "null"; the
        // endpoint's start adds one more "anything" at its own time.
        auto texts = triggers.texts();
        auto values = triggers.values;
        ASSERT_EQ (texts.size(), 8);
        for (int i = 0; i < texts.size(); i += 2)
            EXPECT_EQ (texts[i], "null") << i;
        // The endpoint's pair can land anywhere after the first pair. It is found by scanning the
        // odd slots back from 7 for an int64 value. For example, if values[5] is int64, slots 4
        // and 5 are removed, leaving six entries in the order anything, toasts, pictures.
        int endpointPair = -1;
        for (int i = 7; i >= 1; i -= 2)
            if (values[i].isInt64())
            {
                endpointPair = i;
                break;
            }
        // The match must not be slot 1, which holds the prepare's own int64 "anything".
        ASSERT_GT (endpointPair, 1);
        texts.removeRange (endpointPair - 1, 2);
        values.removeRange (endpointPair - 1, 2);
        EXPECT_TRUE (values[1].isInt64());
        EXPECT_EQ (texts[3], "toasts");
        EXPECT_EQ (texts[5], "pictures");
        p->getStateTree().live().removeListener (&uniqueIds);
        p->getStateTree().live().removeListener (&triggers);
    });
}

TEST (Processor, PoolThreadsStartOnlyWhenTheirWorkComes)
{
    ProcessorFixture p;
    // Neither pool starts when the processor is built; each starts only when work is queued on it.
    EXPECT_FALSE (p->getCloudSession().getJobsPool().hasStarted());
    EXPECT_FALSE (p->getCloudSession().getPicturesPool().hasStarted());

    // The first prepare queues a projects sync on the jobs pool and local mode's start on the
    // endpoint's own thread; nothing in them needs the picture pool.
    p->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (p->getCloudSession().getJobsPool().hasStarted());
    for (int i = 0; i < 150 && (p->getCloudSession().getJobsPool().getNumJobs() > 0 || ! p->getLocalEndpoint().isIdle()); ++i)
        juce::Thread::sleep (100);
    // Once the first prepare's jobs and endpoint start have drained, the picture pool must still
    // be unstarted.
    EXPECT_FALSE (p->getCloudSession().getPicturesPool().hasStarted());
}

TEST (Processor, ConcurrentFirstPreparesStoreOneNumber)
{
    // The race is repeated 20 times, each with a fresh processor, to give a lost update more
    // chances to show.
    for (int round = 0; round < 20; ++round)
    {
        ProcessorFixture p;
        PropertyRecorder uniqueIds (StateIds::uniqueId);
        runOnMessageThread ([&] { p->getStateTree().live().addListener (&uniqueIds); });

        std::vector<std::thread> threads;
        // The four threads spin on go, so their first prepares begin as close together as
        // possible; exactly one uniqueId write must result.
        std::atomic<bool> go { false };
        for (int t = 0; t < 4; ++t)
            threads.emplace_back ([&] { while (! go) {} p->prepareToPlay (48000.0, 128); });
        go = true;
        for (auto& t : threads)
            t.join();
        flushMessageThread();

        runOnMessageThread ([&] {
            ASSERT_EQ (uniqueIds.values.size(), 1);
            EXPECT_EQ ((int) uniqueIds.values[0], p->getInstanceNumber());
            p->getStateTree().live().removeListener (&uniqueIds);
        });
    }
}

TEST (Processor, ProcessBlockPassesMonoAndStereoUnchanged)
{
    ProcessorFixture p;
    for (int channels : { 1, 2 })
    {
        // Channel counts are set on the message thread before each block, for 1 and then 2
        // channels.
        runOnMessageThread ([&] { p->setPlayConfigDetails (channels, channels, 48000.0, 64); });
        ASSERT_EQ (p->getTotalNumInputChannels(), channels);

        juce::AudioBuffer<float> buffer (channels, 64);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, (float) (i - 32) * 0.03f + (float) ch);
        juce::AudioBuffer<float> expected;
        expected.makeCopyOf (buffer);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);

        p->processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (0, std::memcmp (expected.getReadPointer (ch), buffer.getReadPointer (ch), 64 * sizeof (float)));
        // The note-on event must pass through untouched, leaving exactly one event.
        EXPECT_EQ (midi.getNumEvents(), 1);
    }
}

TEST (Processor, TrackTitleComesFromTheHostOnlyWhenEmpty)
{
    struct Step
    {
        std::optional<juce::String> reported;
        const char* expected;
    };
    // A nameless or empty first report leaves the default "Track". After such a report, a later
    // "Drums" is not taken. A first "Vocals" is taken and kept through later reports.
    // getTrackProperties always returns the latest report as given.
    const std::vector<std::vector<Step>> sequences = {
        { { std::nullopt, "Track" }, { juce::String ("Drums"), "Track" } },
        { { juce::String(), "Track" } },
        { { juce::String ("Vocals"), "Vocals" }, { juce::String(), "Vocals" }, { juce::String ("Bass"), "Vocals" } },
    };

    for (const auto& sequence : sequences)
    {
        ProcessorFixture p;
        for (const auto& step : sequence)
        {
            juce::AudioProcessor::TrackProperties props;
            props.name = step.reported;
            // Hosts report from any thread; the write lands on the message thread.
            p->updateTrackProperties (props);
            // The title write is posted to the message thread, so it is flushed before the check.
            flushMessageThread();
            runOnMessageThread ([&] {
                EXPECT_EQ (p->getStateTree().live().getProperty (StateIds::localTrackTitle).toString(), step.expected);
                EXPECT_EQ (p->getTrackProperties().name, step.reported);
            });
        }
    }
}

TEST (Processor, TrackTitleChosenByTheUserIsKept)
{
    ProcessorFixture p;
    // A title set by the user before any host report must survive a later host name.
    runOnMessageThread ([&] { p->getStateTree().live().setProperty (StateIds::localTrackTitle, "My take", nullptr); });
    juce::AudioProcessor::TrackProperties props;
    props.name = juce::String ("Host name");
    p->updateTrackProperties (props);
    flushMessageThread();
    runOnMessageThread ([&] { EXPECT_EQ (p->getStateTree().live().getProperty (StateIds::localTrackTitle).toString(), "My take"); });
}

TEST (Processor, CreateEditorOffTheMessageThreadBuildsItThere)
{
    ProcessorFixture p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    ASSERT_NE (editor, nullptr);
    // The editor opens at 1000 by 684.
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 684);
    // The editor is destroyed on the message thread, where it was built.
    runOnMessageThread ([&] { editor.reset(); });
}
