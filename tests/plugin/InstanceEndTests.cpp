#include "support/Eventually.h"
#include "core/images/PictureFixtures.h"
#include "core/state/StateBlob.h"
#include "core/state/UserSettings.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/HeapWalks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace varnolt;
using namespace varnolt::test;
using namespace std::chrono_literals;

namespace
{
/** A saved local-mode instance titled "Bass" with three small pictures: restoring it posts the
    tree's installation and two notifications, and asks for the later return of freed memory. */
const juce::MemoryBlock& savedSessionWithPictures()
{
    static const auto blob = [] {
        std::vector<StateBlob::PictureEntry> pictures;
        for (int i = 0; i < 3; ++i)
        {
            const auto jpeg = encodeJpeg (makePatternImage (30 + i, 20));
            pictures.push_back ({ "picture-" + juce::String (i), toBlock (jpeg) });
        }
        juce::MemoryBlock made;
        StateBlob::write (made, R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" localTrackTitle="Bass"/>)",
                          {}, pictures);
        return made;
    }();
    return blob;
}

void restore (VarnoltAudioProcessor& processor)
{
    const auto& blob = savedSessionWithPictures();
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}
} // namespace

TEST (InstanceEnd, ReopeningTwoInstancesWalksTheHeapOnceOffTheRestoringThread)
{
    ProcessorFixture first, second;
    const HeapWalks walks;

    // The host restores both on a thread of its own.
    std::thread host ([&] {
        restore (*first);
        restore (*second);
        EXPECT_TRUE (walks.threads().empty()) << "walked while restoring";
    });
    const auto restoring = host.get_id();
    host.join();

    ASSERT_TRUE (eventually ([&] { return ! walks.threads().empty(); }));
    const auto walker = walks.threads().front();
    EXPECT_NE (walker, restoring);
    EXPECT_NE (walker, messageThreadId());

    // Both restores were one burst.
    std::this_thread::sleep_for (1s);
    EXPECT_EQ (walks.threads().size(), 1u);
}

TEST (InstanceEnd, DestroyedOnAHostThreadWhileTheMessageThreadMakesItsPostedChange)
{
    ProcessorFixture p;
    auto* instance = p.processor.get();
    std::atomic<bool> inside { false }, destroyed { false };

    // A change posted from a job; the message thread makes it while the host destroys the instance.
    std::thread job ([&] {
        instance->getStateTree().changeLive ([&] (juce::ValueTree& tree) {
            inside = true;
            // Gives the host a second to finish destroying while this change is still being made.
            for (int i = 0; i < 1000 && ! destroyed; ++i)
                std::this_thread::sleep_for (1ms);
            tree.setProperty (StateIds::localTrackTitle, "late", nullptr);
            inside = false;
        });
    });
    job.join();
    ASSERT_TRUE (eventually ([&] { return inside.load(); }));

    bool insideWhenDestroyed = true;
    std::thread host ([&] {
        p.processor.reset();
        insideWhenDestroyed = inside;
        destroyed = true;
    });
    host.join();
    EXPECT_FALSE (insideWhenDestroyed);
    flushMessageThread();
}

TEST (InstanceEnd, DestroyedOnAHostThreadWhileAPostedPieceTakesSixSeconds)
{
    // Slow, not stuck: a forced sign-out that saves the settings on a slow home folder. The host
    // destroys the instance meanwhile; its destruction waits for the piece, however long it takes.
    auto processor = std::make_unique<VarnoltAudioProcessor>();
    auto* instance = processor.get();
    std::atomic<bool> entered { false }, ended { false }, destroyed { false };
    bool goneWhileItRan = true;

    ASSERT_TRUE (instance->postToMessageThread ([&] {
        entered = true;
        std::this_thread::sleep_for (6s);
        goneWhileItRan = destroyed;
        if (! goneWhileItRan)
        {
            instance->setAppProperty ("userToken", {});
            instance->getSettings().saveIfNeeded();
        }
        ended = true;
    }));
    ASSERT_TRUE (eventually ([&] { return entered.load(); }));

    bool endedBeforeDestructionReturned = false;
    std::thread host ([&] {
        processor.reset();
        endedBeforeDestructionReturned = ended;
        destroyed = true;
    });
    host.join();
    // The piece's locals live here: let it end before they go, whatever happened.
    ASSERT_TRUE (eventually ([&] { return ended.load(); }));
    flushMessageThread();

    EXPECT_TRUE (endedBeforeDestructionReturned);
    EXPECT_FALSE (goneWhileItRan);
}

TEST (InstanceEnd, InstancesDestroyedOnAHostThreadWhileTheirRestoresAreStillPosted)
{
    // Each round builds an instance on a host thread, restores a session with pictures there,
    // changes a setting there and destroys the instance, while the message thread installs the tree,
    // sends the notifications, reports changes in the settings folder, starts the delayed save
    // and runs the instance's timers, and the later return of freed memory waits. The sanitizer
    // builds catch what this leaves behind.
    constexpr int rounds = 48;
    int titlesSeen = 0;
    // Every round posts a piece just before the host destroys the instance: it must run before
    // the destruction returns, or never.
    std::atomic<int> piecesAfterTheirInstance { 0 };

    // Another instance of the host keeps writing into the settings folder meanwhile.
    std::atomic<bool> stopWriting { false };
    std::thread otherInstance ([&] {
        const auto file = UserSettings::settingsFolder().getChildFile ("another-instance.txt");
        for (int i = 0; ! stopWriting; ++i)
        {
            file.replaceWithText (juce::String (i));
            std::this_thread::sleep_for (2ms);
        }
        file.deleteFile();
    });

    for (int round = 0; round < rounds; ++round)
    {
        std::thread host ([&] {
            auto processor = std::make_unique<VarnoltAudioProcessor>();
            restore (*processor);
            processor->triggerChange ("toasts");
            // The user empties the picture folder field in the page, and a picture's thread
            // stores the default in its place.
            runOnMessageThread ([&] { processor->setAppProperty ("localSaveFolder", {}); });
            processor->getLocalSaveFolder (false);
            if (processor->getStateTree().getProperty (StateIds::localTrackTitle).toString() == "Bass")
                ++titlesSeen;

            // Destruction meets the message thread at a different point of its work each round;
            // every other instance lives long enough for the framework state's timer to tick.
            const auto life = round % 2 == 1 ? std::chrono::microseconds (100000 + 25000 * (round % 8))
                                             : std::chrono::microseconds (200 * (round % 8));
            std::this_thread::sleep_for (life);
            auto destroyed = std::make_shared<std::atomic<bool>> (false);
            processor->postToMessageThread ([destroyed, &piecesAfterTheirInstance] {
                if (*destroyed)
                    ++piecesAfterTheirInstance;
            });
            processor.reset();
            *destroyed = true;
        });
        host.join();
    }
    stopWriting = true;
    otherInstance.join();

    // The message thread still answers, and has run what was posted.
    flushMessageThread();
    EXPECT_EQ (titlesSeen, rounds);
    // However late the message thread is, destruction waits for a piece that runs rather than
    // leave it running on an instance that is gone.
    EXPECT_EQ (piecesAfterTheirInstance.load(), 0);
}
