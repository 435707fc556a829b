#include "BareStateTree.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
const juce::Identifier selectionIds[] = {
    StateIds::selectedUserAccountId,
    StateIds::selectedProjectId,
    StateIds::selectedProjectTitle,
    StateIds::selectedVersionId,
    StateIds::selectedVersionTitle,
    StateIds::selectedTrackId,
    StateIds::selectedTrackTitle,
};

struct ChangeCounter : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { changed.add (id.toString()); }
    juce::StringArray changed;
};
} // namespace

TEST (StateTree, ClearSelectionAddsAllSevenAndNotifiesOnlyRealChanges)
{
    ProcessorFixture p;
    runOnMessageThread ([&] {
        auto& live = p->getStateTree().live();
        ChangeCounter counter;
        live.addListener (&counter);

        p->clearSelection (live);
        for (const auto& id : selectionIds)
        {
            ASSERT_TRUE (live.hasProperty (id)) << id.toString();
            EXPECT_EQ (live.getProperty (id).toString(), "");
        }
        EXPECT_EQ (counter.changed.size(), 7);

        // Empty text over empty text is no change; a text over an integer of the same look is.
        counter.changed.clear();
        p->clearSelection (live);
        EXPECT_TRUE (counter.changed.isEmpty());

        live.setProperty (StateIds::mode, "2", nullptr);
        counter.changed.clear();
        live.setProperty (StateIds::mode, 2, nullptr);
        EXPECT_EQ (counter.changed, juce::StringArray ({ "mode" }));
        live.removeListener (&counter);
    });
}

TEST (StateTree, ClearSelectionOnACopyLeavesTheLiveTreeAlone)
{
    ProcessorFixture p;
    // A host thread works on a private copy at once, and on the live tree through the message thread.
    std::thread ([&] {
        p->getStateTree().setProperty (StateIds::selectedProjectId, "p1");
        auto copy = p->getStateTree().copyState();
        p->clearSelection (copy);
        EXPECT_EQ (copy.getProperty (StateIds::selectedProjectId).toString(), "");
    }).join();
    flushMessageThread();
    runOnMessageThread ([&] { EXPECT_EQ (p->getStateTree().live().getProperty (StateIds::selectedProjectId).toString(), "p1"); });
}

TEST (StateTree, PictureClearingRemovesOnlyItsOwnLegacyProperties)
{
    struct Case
    {
        const char* name;
        std::function<void (VarnoltAudioProcessor&, juce::ValueTree&)> clear;
        bool pictures, positions, metadata;
    };
    const Case cases[] = {
        { "clearPictures", [] (VarnoltAudioProcessor& proc, juce::ValueTree&) { proc.clearPictures(); }, false, true, false },
        { "resetPictureProperties", [] (VarnoltAudioProcessor& proc, juce::ValueTree& t) { proc.resetPictureProperties (t); }, false, false, true },
    };

    for (const auto& c : cases)
    {
        ProcessorFixture p;
        runOnMessageThread ([&] {
            auto& live = p->getStateTree().live();
            live.setProperty (StateIds::pictures, "old", nullptr);
            live.setProperty (StateIds::positions, "old", nullptr);
            live.setProperty (StateIds::metadata, "old", nullptr);
            c.clear (*p, live);
            EXPECT_EQ (live.hasProperty (StateIds::pictures), c.pictures) << c.name;
            EXPECT_EQ (live.hasProperty (StateIds::positions), c.positions) << c.name;
            EXPECT_EQ (live.hasProperty (StateIds::metadata), c.metadata) << c.name;
            EXPECT_TRUE (live.getProperty (StateIds::imageIndex).isInt()) << c.name;
            EXPECT_EQ ((int) live.getProperty (StateIds::imageIndex), 0) << c.name;
        });
    }
}

TEST (StateTree, ClearPicturesEmptiesTheMapsAtOnceAndNotifiesEvenWhenEmpty)
{
    ProcessorFixture p;
    PropertyRecorder triggers (StateIds::trigger);
    runOnMessageThread ([&] { p->getStateTree().live().addListener (&triggers); });

    p->getPictureStore().storeDownloaded ("a", "data:image/jpeg;base64,AAAA", "data:image/jpeg;base64,AAAA");
    p->getPictureStore().replaceMetadata ({ { "a", PictureMeta { "2026-03-07T14:05:09Z", "picture", std::nullopt, 0 } } });

    // From a host thread the maps are empty when the call returns; the tree follows on the message thread.
    std::thread ([&] {
        p->clearPictures();
        EXPECT_TRUE (p->getPictureStore().displayImages().empty());
        EXPECT_TRUE (p->getPictureStore().fullSizeImages().empty());
        EXPECT_TRUE (p->getPictureStore().displayDataUrls().empty());
        EXPECT_TRUE (p->getPictureStore().fullSizeDataUrls().empty());
        EXPECT_TRUE (p->getPictureStore().metadata().empty());
    }).join();
    flushMessageThread();

    runOnMessageThread ([&] { p->clearPictures(); }); // nothing stored: still both notifications

    runOnMessageThread ([&] {
        EXPECT_EQ ((int) p->getStateTree().live().getProperty (StateIds::imageIndex), 0);
        const auto texts = triggers.texts();
        ASSERT_EQ (texts.size(), 8);
        for (int call = 0; call < 2; ++call)
        {
            EXPECT_EQ (texts[call * 4], "null");
            EXPECT_TRUE (triggers.values[call * 4 + 1].isInt64());
            EXPECT_EQ (texts[call * 4 + 2], "null");
            EXPECT_EQ (texts[call * 4 + 3], "pictures");
        }
        p->getStateTree().live().removeListener (&triggers);
    });
}

TEST (StateTree, RestoredTreeCountsAsLiveForOtherThreadsUntilInstalled)
{
    ProcessorFixture p;
    juce::WaitableEvent release, holding;
    juce::MessageManager::callAsync ([&] { holding.signal(); release.wait(); });
    holding.wait();

    juce::ValueTree restored (StateIds::savedParams);
    restored.setProperty (StateIds::mode, 1, nullptr);
    restored.setProperty (StateIds::localTrackTitle, "Restored", nullptr);

    // The message thread is held: the restore must wait in pendingRestoredState.
    p->getStateTree().restore (restored);
    EXPECT_EQ (p->getStateTree().getProperty (StateIds::localTrackTitle).toString(), "Restored");
    EXPECT_EQ ((int) p->getStateTree().getProperty (StateIds::mode), 1);
    auto copy = p->getStateTree().copyState();
    EXPECT_EQ (copy.getProperty (StateIds::localTrackTitle).toString(), "Restored");

    // A change posted after the restore lands on the installed tree.
    p->getStateTree().setProperty (StateIds::width, 800);
    release.signal();
    flushMessageThread();

    runOnMessageThread ([&] {
        const auto& live = p->getStateTree().live();
        EXPECT_EQ (live.getProperty (StateIds::localTrackTitle).toString(), "Restored");
        EXPECT_EQ ((int) live.getProperty (StateIds::width), 800);
        EXPECT_FALSE (p->getStateTree().pendingRestoredState.isValid());
    });
}

TEST (StateTree, CopyOnTheMessageThreadInstallsAWaitingRestoreFirst)
{
    ProcessorFixture p;
    juce::ValueTree restored (StateIds::savedParams);
    restored.setProperty (StateIds::localTrackTitle, "Waiting", nullptr);

    runOnMessageThread ([&] {
        // Park it as another thread would, without letting the posted installation run yet.
        std::thread ([&] { p->getStateTree().restore (restored); }).join();
        auto copy = p->getStateTree().copyState();
        EXPECT_EQ (copy.getProperty (StateIds::localTrackTitle).toString(), "Waiting");
        EXPECT_EQ (p->getStateTree().live().getProperty (StateIds::localTrackTitle).toString(), "Waiting");
        EXPECT_FALSE (p->getStateTree().pendingRestoredState.isValid());
    });
    flushMessageThread(); // the posted installation finds nothing left to do
    runOnMessageThread ([&] { EXPECT_EQ (p->getStateTree().live().getProperty (StateIds::localTrackTitle).toString(), "Waiting"); });
}

TEST (StateTree, DestroyedOnAHostThreadWhileTheFrameworkStateTicks)
{
    // The framework's state restarts its own timer on the message thread a few times a second,
    // and its timer may not be stopped from another thread. The thread sanitizer build judges:
    // this thread does not wait for the message thread meanwhile, so the destruction is the
    // host's thread's alone.
    BareStateTree instance;
    runOnMessageThread ([&] { instance.tree().live().setProperty (StateIds::localTrackTitle, "Bass", nullptr); });
    const auto kept = instance.tree().copyState();

    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    std::thread ([&] { instance.parts.reset(); }).join();
    flushMessageThread();
    EXPECT_EQ (kept.getProperty (StateIds::localTrackTitle).toString(), "Bass");
}
