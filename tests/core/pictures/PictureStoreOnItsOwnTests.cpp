// The picture store built from its three collaborators alone, without the plug-in's processor.

#include "core/images/PictureFixtures.h"
#include "support/BareProcessor.h"
#include "support/MessageThread.h"

#include "core/pictures/PictureStore.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** Counts what the store tells the instance; called from any thread. */
struct CountingEvents final : InstanceEvents
{
    // Every override only counts or forwards, so a test can compare the counters before and after
    // a call to see whether the store signalled anything.
    void triggerChange() override { ++triggers; }
    void triggerChange (const char*) override { ++triggers; }
    void pushToast (nlohmann::json) override { ++toasts; }
    void notifyHostOfStateChange() override { ++hostNotifications; }
    // Posts through JUCE's message queue, so the work runs only when the message thread reaches
    // it; tests call flushMessageThread to wait for it.
    bool postToMessageThread (std::function<void()> fn) override
    {
        return juce::MessageManager::callAsync (std::move (fn));
    }

    // Atomic because adds on worker threads and edits on the message thread both reach these
    // counters.
    std::atomic<int> triggers { 0 }, toasts { 0 }, hostNotifications { 0 };
};

// Members are built in declaration order, so the processor, events, settings and state tree all
// exist before the store that is handed references to them.
struct Instance
{
    BareProcessor processor;
    CountingEvents events;
    UserSettingsFile settings;
    // The state tree posts its work through the counting events, so its writes land on the JUCE
    // message queue.
    InstanceStateTree state { processor, [this] (std::function<void()> fn) { return events.postToMessageThread (std::move (fn)); } };
    PictureStore store;

    // Defaults to the process-wide decoded cache; a test passes its own cache to get a smaller
    // byte bound.
    explicit Instance (DecodedPictureCache& decodedPictureCache = DecodedPictureCache::processWide())
        : store (settings, state, events, decodedPictureCache)
    {
        // Gives the tree state a fresh root of the saved-params type before any property is
        // written.
        state.treeState.state = juce::ValueTree (StateIds::savedParams);
        state.live().setProperty (StateIds::mode, 2, nullptr);
        // Pictures stay in memory: these tests are about the maps, not the folder.
        for (const auto& [key, value] : { std::pair { "localSave", "0" }, { "resize", "1" }, { "resizeMaxDimensionLocal", "2268" } })
            settings.getUserSettings()->setValue (key, value);
    }
};

/** An instance built and destroyed on the message thread, with its posted changes run first. */
struct StoreFixture
{
    // Held by pointer so the instance can be built and destroyed inside runOnMessageThread rather
    // than on the test's own thread.
    std::unique_ptr<Instance> instance;

    explicit StoreFixture (DecodedPictureCache& decodedPictureCache = DecodedPictureCache::processWide())
    {
        // The instance is used as soon as the constructor returns, so this relies on
        // runOnMessageThread returning only after the lambda has run.
        runOnMessageThread ([&] { instance = std::make_unique<Instance> (decodedPictureCache); });
    }
    ~StoreFixture()
    {
        // Runs posted work first, while the instance is still alive; resetting first would leave
        // queued lambdas that reach into destroyed members.
        flushMessageThread();
        runOnMessageThread ([this] { instance.reset(); });
    }

    PictureStore& store() { return instance->store; }
    CountingEvents& events() { return instance->events; }
};

// Encodes a generated pattern image of the given size as a JPEG data URL, the form that addPicture
// and storeDownloaded take.
juce::String jpegDataUrl (int width, int height)
{
    return toDataUrl (encodeJpeg (makePatternImage (width, height)));
}

// Keeps only the keys of a picture map, so maps with different value types can be compared by the
// ids they hold.
template <typename Value>
std::set<juce::String> idsOf (const PictureMap<Value>& map)
{
    std::set<juce::String> ids;
    for (const auto& entry : map)
        ids.insert (entry.first);
    return ids;
}
} // namespace

// Four threads add six pictures each at the same time. The 24 records must take the positions 0 to
// 23, with no two sharing one.
TEST (PictureStoreOnItsOwn, ConcurrentAddsGetDistinctConsecutivePositions)
{
    StoreFixture f;
    constexpr int threads = 4, perThread = 6;
    const auto dataUrl = jpegDataUrl (24, 16);

    std::vector<std::thread> adders;
    std::atomic<int> failures { 0 };
    // Each thread uses its own id prefix, so all 24 ids are distinct and every add creates a new
    // record instead of replacing one.
    for (int t = 0; t < threads; ++t)
        adders.emplace_back ([&, t] {
            for (int i = 0; i < perThread; ++i)
                if (! f.store().addPicture ("t" + juce::String (t) + "-" + juce::String (i), dataUrl, {}))
                    ++failures;
        });
    for (auto& adder : adders)
        adder.join();

    EXPECT_EQ (failures.load(), 0);
    const auto records = f.store().metadata();
    ASSERT_EQ (records.size(), (size_t) (threads * perThread));

    // A set drops duplicates, so a size below the record count means two adds took the same
    // position.
    std::set<int32_t> positions;
    for (const auto& [id, record] : records)
        positions.insert (record.position);
    EXPECT_EQ (positions.size(), records.size()) << "two pictures share a position";
    EXPECT_EQ (*positions.begin(), 0);
    EXPECT_EQ (*positions.rbegin(), threads * perThread - 1);

    // Every added picture has all three entries.
    EXPECT_EQ (idsOf (f.store().displayImages()), idsOf (records));
    EXPECT_EQ (idsOf (f.store().displayDataUrls()), idsOf (records));
    // One host notification per add, 24 in all.
    EXPECT_EQ (f.events().hostNotifications.load(), threads * perThread);
}

// Over 12 rounds, clear() races a rotation running on the message thread. Whatever the timing, the
// rotation must not file the picture again once it has been cleared.
TEST (PictureStoreOnItsOwn, APictureRemovedDuringARotationIsNotBroughtBack)
{
    StoreFixture f;
    // Large enough that the turn and the encoding take a while, so the removal often lands inside.
    const auto dataUrl = jpegDataUrl (900, 600);

    for (int round = 0; round < 12; ++round)
    {
        ASSERT_TRUE (f.store().addPicture ("p", dataUrl, {}));
        // Also files the picture as a download, so the full-size maps hold it too and all four
        // checks below apply.
        f.store().storeDownloaded ("p", {}, dataUrl);

        std::atomic<bool> rotating { false };
        // Spins until the rotation has started, then waits 0 to 2.5 ms (500 µs times round % 6),
        // so the clear lands at different points of the rotation.
        std::thread remover ([&] {
            while (! rotating)
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::microseconds (500 * (round % 6)));
            f.store().clear();
        });
        // The flag is set on the message thread just before rotating; even rounds turn one way and
        // odd rounds the other.
        runOnMessageThread ([&] { rotating = true; f.store().rotatePicture ("p", round % 2 == 0); });
        remover.join();

        EXPECT_TRUE (f.store().displayImages().empty()) << "round " << round;
        EXPECT_TRUE (f.store().displayDataUrls().empty()) << "round " << round;
        EXPECT_TRUE (f.store().fullSizeImages().empty()) << "round " << round;
        EXPECT_TRUE (f.store().fullSizeDataUrls().empty()) << "round " << round;
        // No decoded pixels of the cleared picture may stay in the cache either.
        EXPECT_EQ (f.store().decodedBytesHeld(), 0u) << "round " << round;
    }
}

// Rotating, moving, describing or deleting an id that has no metadata record must leave every map
// unchanged and fire neither a trigger nor a host notification.
TEST (PictureStoreOnItsOwn, EditsOfAnUnknownPictureChangeAndTellNothing)
{
    StoreFixture f;
    ASSERT_TRUE (f.store().addPicture ("known", jpegDataUrl (4, 4), {}));
    // A cloud picture has no record: the edits of local mode leave it alone too.
    f.store().storeDownloaded ("cloud", jpegDataUrl (4, 2), jpegDataUrl (8, 4));
    // Snapshots are taken after the setup, so the comparisons below cover only the edits.
    const auto before = f.store().metadata();
    const auto triggers = f.events().triggers.load();
    const auto notifications = f.events().hostNotifications.load();

    runOnMessageThread ([&] {
        for (const auto* id : { "unknown", "cloud" })
        {
            f.store().rotatePicture (id, true);
            f.store().movePicture (id, 0);
            f.store().setPictureDescription (id, "text");
            f.store().deletePicture (id);
        }
    });

    EXPECT_EQ (f.store().metadata().size(), before.size());
    // The cloud picture keeps its 4-wide display size and its 8-wide full size, so deletePicture
    // did not remove it.
    EXPECT_EQ (f.store().displayImages().at ("cloud").getWidth(), 4);
    EXPECT_EQ (f.store().fullSizeImages().at ("cloud").getWidth(), 8);
    EXPECT_EQ (f.events().triggers.load(), triggers);
    EXPECT_EQ (f.events().hostNotifications.load(), notifications);
}

// storeDownloaded files a display size only when one is given and always files the full size.
// keepOnly prunes both sizes together but leaves the metadata records alone.
TEST (PictureStoreOnItsOwn, CloudOperationsKeepThePairsTogether)
{
    StoreFixture f;
    const auto image = [] (int width) { return jpegDataUrl (width, 2); };

    struct Download
    {
        const char* id;
        juce::String displaySize;
        juce::String fullSize;
        bool displaySizeStored;
    };
    // The last field of each row is the expected result of hasDisplaySize.
    const Download downloads[] = {
        { "a", image (3), image (30), true },
        { "b", {}, image (31), false },                        // no display size made: nothing filed for it
        { "c", image (5), "data:image/jpeg;base64,AA", true }, // the full size is filed whatever it is
    };
    for (const auto& d : downloads)
        f.store().storeDownloaded (d.id, d.displaySize, d.fullSize);

    for (const auto& d : downloads)
    {
        EXPECT_EQ (f.store().hasDisplaySize (d.id), d.displaySizeStored) << d.id;
        EXPECT_EQ (f.store().displayDataUrls().count (d.id) != 0, d.displaySizeStored) << d.id;
        EXPECT_TRUE (f.store().hasFullSize (d.id)) << d.id;
    }
    EXPECT_TRUE (f.store().hasPictures());

    // A download that brings no display size keeps the one held.
    f.store().storeDownloaded ("a", {}, "full again");
    EXPECT_EQ (f.store().displayImages().at ("a").getWidth(), 3);
    EXPECT_EQ (f.store().fullSizeDataUrls().at ("a"), "full again");

    // Leaving the track removes both sizes and both texts; metadata records are not cloud mode's.
    f.store().replaceMetadata ({ { "c", PictureMeta { "2026-01-01T00:00:00Z", "picture", {}, 0 } } });
    // Keeping only "a" drops c's pictures but not c's record; b's full size survives because b has
    // no display size to be pruned with.
    f.store().keepOnly ({ "a" });
    EXPECT_EQ (idsOf (f.store().displayImages()), (std::set<juce::String> { "a" }));
    EXPECT_EQ (idsOf (f.store().displayDataUrls()), (std::set<juce::String> { "a" }));
    EXPECT_EQ (idsOf (f.store().fullSizeImages()), (std::set<juce::String> { "a", "b" }))
        << "a full size without a display size is not a picture of the track's list";
    EXPECT_EQ (idsOf (f.store().metadata()), (std::set<juce::String> { "c" }));

    // An empty list removes every picture, so hasPictures turns false.
    f.store().keepOnly ({});
    EXPECT_FALSE (f.store().hasPictures());
}

// The records are offered for saving only while a display picture exists. storeDisplayPictures and
// takeDisplayPictures round-trip the display data URLs.
TEST (PictureStoreOnItsOwn, SavedStateSnapshotsAndRestores)
{
    StoreFixture f;
    EXPECT_FALSE (f.store().metadataWhenAnyPicture().has_value());
    f.store().replaceMetadata ({ { "orphan", PictureMeta { "2026-01-01T00:00:00Z", "picture", {}, 0 } } });
    EXPECT_FALSE (f.store().metadataWhenAnyPicture().has_value()) << "records alone are no pictures to save";

    // Restored pictures are filed in the blob's order: a later entry of the same id wins.
    f.store().storeDisplayPictures ({ { "x", "first" }, { "y", "" }, { "x", "second" } });
    // x keeps the first slot but holds the later value; y's empty data URL is still filed as an
    // entry.
    const auto taken = f.store().takeDisplayPictures();
    ASSERT_EQ (taken.size(), 2u);
    EXPECT_EQ (taken[0].id, "x");
    EXPECT_EQ (taken[0].dataUrl, "second");
    EXPECT_EQ (taken[1].id, "y");
    EXPECT_EQ (taken[1].dataUrl, "");
    ASSERT_TRUE (f.store().metadataWhenAnyPicture().has_value());
    EXPECT_EQ (idsOf (*f.store().metadataWhenAnyPicture()), (std::set<juce::String> { "orphan" }));

    // A restore starts the display size afresh and leaves the full size and the records.
    f.store().storeDownloaded ("x", {}, "full");
    // Replacing with an empty list drops every display picture that storedIds() names.
    f.store().replaceDisplayPictures ({}, f.store().storedIds());
    EXPECT_TRUE (f.store().takeDisplayPictures().empty());
    EXPECT_TRUE (f.store().hasFullSize ("x"));
    EXPECT_EQ (f.store().metadata().size(), 1u);
}

// largestImage uses the full size when it decodes and otherwise falls back to the display size.
// With neither, the result is an image of width 0: "damagedFull" gives 5 and "none" gives 0.
TEST (PictureStoreOnItsOwn, LargestImagePrefersAValidFullSize)
{
    StoreFixture f;
    f.store().storeDownloaded ("both", jpegDataUrl (3, 2), jpegDataUrl (30, 20));
    f.store().storeDownloaded ("noFull", jpegDataUrl (4, 2), {});
    f.store().storeDownloaded ("damagedFull", jpegDataUrl (5, 2), "data:image/jpeg;base64,AAAA");
    f.store().storeDownloaded ("fullOnly", {}, jpegDataUrl (50, 20));

    const std::pair<const char*, int> cases[] = { { "both", 30 }, { "noFull", 4 }, { "damagedFull", 5 }, { "fullOnly", 50 }, { "none", 0 } };
    for (const auto& [id, width] : cases)
        EXPECT_EQ (f.store().largestImage (id).getWidth(), width) << id;
}

TEST (PictureStoreOnItsOwn, PicturesAreKeptAsTheirFilesAndDecodedOnlyWhenLookedAt)
{
    StoreFixture f;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (f.store().addPicture ("p" + juce::String (i), jpegDataUrl (40 + i, 30), {}));
    f.store().storeDownloaded ("cloud", jpegDataUrl (20, 10), jpegDataUrl (200, 100));
    EXPECT_EQ (f.store().decodedBytesHeld(), 0u) << "adding or downloading keeps no pixels";

    // Opening every picture in turn decodes each once, at the size the viewer gets, and holds
    // nothing else.
    const auto dataUrlsBefore = f.store().displayDataUrls();
    // Adds up the bytes of each decoded image, so the cache total can be matched exactly against
    // what was opened.
    std::uint64_t opened = 0;
    for (const auto& [id, dataUrl] : dataUrlsBefore)
    {
        const auto image = f.store().largestImage (id);
        // Each p id is as wide as 40 plus its trailing digit, so p3 is 43 wide. The cloud picture
        // opens at its 200-wide full size.
        EXPECT_EQ (image.getWidth(), id == "cloud" ? 200 : 40 + id.getTrailingIntValue()) << id;
        // Equal images here means the second call got the cached pixels back.
        EXPECT_EQ (image, f.store().largestImage (id)) << "opened again, not decoded again";
        opened += DecodedPictureCache::bytesOf (image);
    }
    EXPECT_EQ (f.store().decodedBytesHeld(), opened);

    // Looking changes nothing that the page or the saved state sees.
    EXPECT_EQ (f.store().displayDataUrls(), dataUrlsBefore);

    // What was decoded goes with the picture.
    const auto kept = DecodedPictureCache::bytesOf (f.store().largestImage ("p0"));
    // keepOnly drops the other pictures together with their decoded pixels, leaving exactly p0's
    // bytes.
    f.store().keepOnly ({ "p0" });
    EXPECT_EQ (f.store().decodedBytesHeld(), kept);
    f.store().clear();
    EXPECT_EQ (f.store().decodedBytesHeld(), 0u);
}

TEST (PictureStoreOnItsOwn, InstancesShareOneBoundTheOldestGoingFirstWhoeverItsInstance)
{
    // Both instances hold the very same data URL under the same ids.
    const auto photo = jpegDataUrl (40, 30);
    const auto bytesOfOne = DecodedPictureCache::bytesOf (makePatternImage (40, 30));
    // The bound fits exactly three decoded pictures, while the two instances open four between
    // them.
    DecodedPictureCache cache (3 * bytesOfOne);
    StoreFixture first (cache);
    auto second = std::make_unique<StoreFixture> (cache);
    for (auto* f : { &first, second.get() })
        for (const auto* id : { "p0", "p1" })
            f->store().storeDownloaded (id, {}, photo);

    // Opened in the order first p0, first p1, second p0, second p1. The fourth open pushes the
    // cache past its bound and evicts first's p0, the oldest entry.
    const auto firstP0 = first.store().largestImage ("p0");
    const auto firstP1 = first.store().largestImage ("p1");
    const auto secondP0 = second->store().largestImage ("p0");
    second->store().largestImage ("p1");
    // The data URLs are identical, yet each instance decodes its own copy.
    EXPECT_NE (secondP0, firstP0) << "decoded for its own instance, not taken from the other";
    EXPECT_EQ (cache.heldBytes(), 3 * bytesOfOne);
    EXPECT_EQ (first.store().decodedBytesHeld(), bytesOfOne) << "the oldest of all went";
    EXPECT_EQ (second->store().decodedBytesHeld(), 2 * bytesOfOne);

    EXPECT_EQ (first.store().largestImage ("p1"), firstP1) << "still held: not decoded again";
    // Reopening first's p0 decodes it again, which evicts the entry that is now the oldest:
    // second's p0.
    EXPECT_NE (first.store().largestImage ("p0"), firstP0) << "gone: decoded again";
    EXPECT_EQ (second->store().decodedBytesHeld(), bytesOfOne) << "the other instance's p0 was now the oldest";
    EXPECT_EQ (cache.heldBytes(), 3 * bytesOfOne);

    // Destroying the second fixture must release its remaining entry from the shared cache.
    second.reset();
    EXPECT_EQ (cache.heldBytes(), first.store().decodedBytesHeld()) << "a gone instance leaves nothing";
    EXPECT_EQ (cache.heldBytes(), 2 * bytesOfOne);
}

TEST (PictureStoreOnItsOwn, EveryInstanceKeepsItsPixelsInTheOneCacheOfTheProcess)
{
    auto& processWide = DecodedPictureCache::processWide();
    // Other tests may have left entries in the process-wide cache, so every check is made relative
    // to this starting amount.
    const auto before = processWide.heldBytes();
    {
        StoreFixture first, second;
        for (auto* f : { &first, &second })
        {
            f->store().storeDownloaded ("p", {}, jpegDataUrl (30, 20));
            ASSERT_TRUE (f->store().largestImage ("p").isValid());
        }
        // 30 × 20 pixels at three bytes each is 1800 bytes.
        EXPECT_EQ (first.store().decodedBytesHeld(), 30u * 20u * 3u);
        EXPECT_EQ (processWide.heldBytes(), before + first.store().decodedBytesHeld() + second.store().decodedBytesHeld());
    }
    // Leaving the block destroys both fixtures, which must bring the cache back to its starting
    // amount.
    EXPECT_EQ (processWide.heldBytes(), before);
}

// After viewerClosed only the rotated picture's decoded pixels remain; the picture that was merely
// shown is released.
TEST (PictureStoreOnItsOwn, ClosingTheViewerLetsGoOfWhatOnlyItNeeded)
{
    StoreFixture f;
    for (const auto* id : { "shown", "turned" })
        ASSERT_TRUE (f.store().addPicture (id, jpegDataUrl (40, 30), {}));

    f.store().largestImage ("shown");
    f.store().largestImage ("turned");
    runOnMessageThread ([&] { f.store().rotatePicture ("turned", true); });
    const auto turned = f.store().largestImage ("turned");
    // The 40 × 30 picture turned a quarter is 30 wide.
    ASSERT_EQ (turned.getWidth(), 30);

    f.store().viewerClosed();
    EXPECT_EQ (f.store().decodedBytesHeld(), DecodedPictureCache::bytesOf (turned));
    EXPECT_EQ (f.store().largestImage ("turned"), turned) << "a rotation's pixels stay for the next turn";
}

TEST (PictureStoreOnItsOwn, AFolderNameAskedForByManyThreadsAtOnceIsMadeOnce)
{
    StoreFixture f;
    constexpr int threads = 4;
    // One slot for each worker thread, plus a last slot for the message thread's answer.
    std::vector<juce::String> names (threads + 1);

    // The message thread is kept busy while the others ask, so no posted write of the name can land
    // in between; then it asks too.
    juce::WaitableEvent messageThreadBusy, othersAsked, messageThreadAsked;
    // Holds the message thread until the workers have asked; each wait gives up after 10 seconds.
    juce::MessageManager::callAsync ([&] {
        messageThreadBusy.signal();
        othersAsked.wait (10000);
        names[threads] = f.store().getLocalFolderName (true);
        messageThreadAsked.signal();
    });
    ASSERT_TRUE (messageThreadBusy.wait (10000));

    std::atomic<int> ready { 0 };
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t)
        askers.emplace_back ([&, t] {
            // A spin barrier: no thread asks until all four have started, so their calls overlap.
            ++ready;
            while (ready < threads)
                std::this_thread::yield();
            names[(size_t) t] = f.store().getLocalFolderName (true);
        });
    for (auto& asker : askers)
        asker.join();
    othersAsked.signal();
    ASSERT_TRUE (messageThreadAsked.wait (10000));

    // All five callers must get the same non-empty name, which shows it was made only once.
    EXPECT_TRUE (names[0].isNotEmpty());
    for (const auto& name : names)
        EXPECT_EQ (name, names[0]);

    // Once the posted write has landed the tree holds the name, and it is never made anew.
    flushMessageThread();
    runOnMessageThread ([&] { EXPECT_EQ (f.instance->state.live().getProperty (StateIds::localFolderName).toString(), names[0]); });
    // Whichever argument is passed, the name already stored comes back unchanged.
    EXPECT_EQ (f.store().getLocalFolderName (false), names[0]);
    EXPECT_EQ (f.store().getLocalFolderName (true), names[0]);
}
