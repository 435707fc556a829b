/*
 * Tests the shared decoded-picture cache, where each processor instance takes an owner token from
 * newOwner and all owners share one byte bound. A lookup needs the owner, id, size and data URL to
 * match, and keep, forget, forgetViewerOnly and forgetAll each hand back what they drop as a
 * Released list. A Use tag records whether a picture was kept or found for the viewer or for
 * stored work, and forgetViewerOnly drops only pictures that the viewer alone used. Later tests
 * run instances on many threads through InstanceDecodedPictures, and fail each allocation in turn
 * to check that the cache stays consistent.
 */
#include "PictureFixtures.h"
#include "support/AllocationControl.h"

#include "core/images/DecodedPictureCache.h"

#include <atomic>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;
using Size = DecodedPictureCache::Size;
using Use = DecodedPictureCache::Use;

TEST (DecodedPictureCache, GivesAPictureBackOnlyToItsOwnerForTheDataUrlItWasDecodedFrom)
{
    DecodedPictureCache cache (1 << 20);
    const auto one = DecodedPictureCache::newOwner(), other = DecodedPictureCache::newOwner();
    ASSERT_NE (one, other);

    const auto image = makePatternImage (8, 6);
    const juce::String dataUrl ("data:image/jpeg;base64,first");
    // Nothing is dropped while there is room, so keep hands back an empty list.
    EXPECT_TRUE (cache.keep (one, "a", Size::display, dataUrl, image, Use::store).empty());

    EXPECT_EQ (cache.find (one, "a", Size::display, dataUrl, Use::store), image);
    EXPECT_EQ (cache.find (one, "a", Size::display, juce::String ("data:image/jpeg;base64,") + "first", Use::store), image)
        << "the same text in other storage";
    EXPECT_FALSE (cache.find (one, "a", Size::display, "data:image/jpeg;base64,turned", Use::store).isValid()) << "overtaken by a change";
    EXPECT_FALSE (cache.find (one, "a", Size::full, dataUrl, Use::store).isValid());
    EXPECT_FALSE (cache.find (one, "b", Size::display, dataUrl, Use::store).isValid());
    EXPECT_FALSE (cache.find (other, "a", Size::display, dataUrl, Use::store).isValid()) << "another instance's picture of the same id";

    const auto othersImage = makePatternImage (5, 5);
    // The same id and data URL under another owner is a separate entry; it neither replaces nor
    // hides one's picture.
    EXPECT_TRUE (cache.keep (other, "a", Size::display, dataUrl, othersImage, Use::store).empty());
    EXPECT_EQ (cache.find (other, "a", Size::display, dataUrl, Use::store), othersImage);
    EXPECT_EQ (cache.find (one, "a", Size::display, dataUrl, Use::store), image);

    // Forgetting a picture hands both its sizes back, and only its owner's.
    EXPECT_TRUE (cache.keep (one, "a", Size::full, dataUrl, makePatternImage (16, 12), Use::store).empty());
    // Both of one's entries for a, display and full, come back, while other's a stays counted in
    // heldBytes.
    EXPECT_EQ (cache.forget (one, "a").size(), 2u);
    EXPECT_FALSE (cache.find (one, "a", Size::display, dataUrl, Use::store).isValid());
    EXPECT_FALSE (cache.find (one, "a", Size::full, dataUrl, Use::store).isValid());
    EXPECT_EQ (cache.heldBytes (one), 0u);
    EXPECT_EQ (cache.heldBytes(), DecodedPictureCache::bytesOf (othersImage));
    EXPECT_EQ (cache.find (other, "a", Size::display, dataUrl, Use::store), othersImage);
}

TEST (DecodedPictureCache, StaysWithinItsBytesDroppingTheLeastRecentWhoeverOwnsIt)
{
    const auto bytesOfOne = DecodedPictureCache::bytesOf (makePatternImage (10, 10));
    ASSERT_EQ (bytesOfOne, 300u) << "RGB: three bytes a pixel";

    struct Case
    {
        const char* what;
        std::uint64_t maxBytes;
        juce::StringArray kept;
    };
    // "a" and "c" belong to one instance, "b" and "d" to another. "a", "b", "c" are kept in that
    // order, "a" is looked up again, then "d" is kept.
    const Case cases[] = {
        { "room for all", 4 * bytesOfOne, { "a", "b", "c", "d" } },
        { "room for three: the other instance's older one goes", 3 * bytesOfOne, { "a", "c", "d" } },
        { "room for two", 2 * bytesOfOne, { "c", "d" } },
        { "a picture larger than the bound alone", bytesOfOne - 1, {} },
        { "no room", 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DecodedPictureCache cache (c.maxBytes);
        const auto one = DecodedPictureCache::newOwner(), other = DecodedPictureCache::newOwner();
        // a and c belong to one and b and d to other, so each eviction can be told apart by owner.
        const auto ownerOf = [&] (const juce::String& id) { return id == "a" || id == "c" ? one : other; };

        size_t dropped = 0;
        const auto keep = [&] (const char* id) {
            dropped += cache.keep (ownerOf (id), id, Size::display, id, makePatternImage (10, 10), Use::store).size();
            EXPECT_LE (cache.heldBytes(), c.maxBytes) << "after keeping " << id;
        };
        keep ("a");
        keep ("b");
        keep ("c");
        // This lookup makes a the most recent. With room for three, keeping d then drops b, the
        // least recent. With room for two, keeping c already dropped a, so this lookup misses and
        // d pushes out b, leaving c and d.
        cache.find (one, "a", Size::display, "a", Use::store);
        keep ("d");

        juce::StringArray kept;
        for (const auto* id : { "a", "b", "c", "d" })
            if (cache.find (ownerOf (id), id, Size::display, id, Use::store).isValid())
                kept.add (id);
        EXPECT_EQ (kept, c.kept);
        EXPECT_EQ (cache.heldBytes(), (std::uint64_t) kept.size() * bytesOfOne);
        EXPECT_EQ (cache.heldBytes (one) + cache.heldBytes (other), cache.heldBytes());
        // A picture over the bound may be refused without appearing in a Released list, so the
        // drop count is checked only when one picture fits.
        if (c.maxBytes >= bytesOfOne)
        {
            // Four pictures were kept, so each one missing at the end must have come back from
            // some keep.
            EXPECT_EQ (dropped, 4u - (size_t) kept.size()) << "what goes is handed back";
        }
    }
}

TEST (DecodedPictureCache, PixelsOnlyTheViewerUsedGoWhenItCloses)
{
    struct Case
    {
        const char* id;
        Use keptFor;
        std::optional<Use> foundFor;
        bool ofTheOtherInstance;
        bool staysAfterClosing;
    };
    // A picture goes only when every keep and find of it used the viewer. Any store use keeps it,
    // and other's viewer pictures survive because only one is closed.
    const Case cases[] = {
        { "opened in the viewer", Use::viewer, std::nullopt, false, false },
        { "opened in the viewer twice", Use::viewer, Use::viewer, false, false },
        { "opened in the viewer, then turned", Use::viewer, Use::store, false, true },
        { "turned, then opened in the viewer", Use::store, Use::viewer, false, true },
        { "turned", Use::store, std::nullopt, false, true },
        { "in the other instance's viewer", Use::viewer, std::nullopt, true, true },
    };

    DecodedPictureCache cache (1 << 20);
    const auto one = DecodedPictureCache::newOwner(), other = DecodedPictureCache::newOwner();
    for (const auto& c : cases)
    {
        const auto owner = c.ofTheOtherInstance ? other : one;
        // Each case has its own id, so the six 48-byte entries fit together well within the bound.
        EXPECT_TRUE (cache.keep (owner, c.id, Size::full, c.id, makePatternImage (4, 4), c.keptFor).empty());
        if (c.foundFor)
        {
            EXPECT_TRUE (cache.find (owner, c.id, Size::full, c.id, *c.foundFor).isValid()) << c.id;
        }
    }

    const auto released = cache.forgetViewerOnly (one);

    size_t staying = 0;
    for (const auto& c : cases)
    {
        const auto owner = c.ofTheOtherInstance ? other : one;
        // Survivors must still be found after closing, and released must hold exactly the pictures
        // that went.
        EXPECT_EQ (cache.find (owner, c.id, Size::full, c.id, Use::viewer).isValid(), c.staysAfterClosing) << c.id;
        staying += c.staysAfterClosing ? 1 : 0;
    }
    EXPECT_EQ (released.size(), std::size (cases) - staying);
}

TEST (DecodedPictureCache, InstancesOnManyThreadsShareTheBoundAndLeaveNothingBehind)
{
    // Pictures of 300 to 1200 bytes under a bound of 4000: every few keeps push out another
    // thread's pictures, so the lists and the counts change under each other all the time.
    constexpr std::uint64_t bound = 4000;
    // Six instances each make 400 rounds against one cache.
    constexpr int threads = 6, rounds = 400;
    DecodedPictureCache cache (bound);

    // Each instance its own pixels, so that one given another's would be seen.
    std::vector<std::vector<juce::Image>> imagesOf (threads);
    for (auto& images : imagesOf)
        for (int side = 10; side <= 20; ++side)
            images.push_back (makePatternImage (side, side));

    std::atomic<int> overBound { 0 }, wrongPixels { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            // Each thread is one instance, and its destruction at the end of the lambda is what
            // the final zero check rests on.
            InstanceDecodedPictures mine (cache);
            const auto& images = imagesOf[(size_t) t];
            for (int i = 0; i < rounds; ++i)
            {
                // Seven ids are reused round after round, and the data URL includes the width, so
                // the same id at another size counts as a changed picture.
                const auto id = juce::String (i % 7);
                const auto& image = images[(size_t) ((i + t) % (int) images.size())];
                const auto dataUrl = id + "/" + juce::String (image.getWidth());
                const auto released = mine.keep (id, Size::display, dataUrl, image, i % 2 == 0 ? Use::viewer : Use::store);
                // This is checked while other threads keep and drop, so any moment over the bound
                // is counted.
                if (cache.heldBytes() > bound)
                    ++overBound;
                // A hit must be the exact image this thread kept under that URL; another thread's
                // separate images would not compare equal.
                if (const auto found = mine.find (id, Size::display, dataUrl, Use::store); found.isValid() && found != image)
                    ++wrongPixels;
                // Every fifth round forgets an id and every eleventh closes the viewer, so entries
                // leave by every route and not only by eviction.
                if (i % 5 == 0)
                {
                    const auto forgotten = mine.forget (juce::String ((i / 5) % 7));
                }
                if (i % 11 == 0)
                {
                    const auto closed = mine.forgetViewerOnly();
                }
            }
        });
    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ (overBound.load(), 0);
    EXPECT_EQ (wrongPixels.load(), 0);
    EXPECT_EQ (cache.heldBytes(), 0u) << "every instance is gone";
}

namespace
{
/** A cache of three pictures of two instances, and what its public operations show of it. */
struct CacheUnderShortage
{
    static constexpr std::uint64_t bound = 1000; // three pictures of 300 bytes fit, four do not

    struct Probe
    {
        DecodedPictureCache::Owner owner;
        const char* id;
        Size size;
        const char* dataUrl;
    };

    // The cache starts with three 300-byte pictures, 900 of the 1000 bytes: one's a kept for
    // store, and one's full b and other's a, both kept for the viewer.
    CacheUnderShortage()
    {
        const auto kept = [this] (const Probe& p, Use use) {
            EXPECT_TRUE (cache.keep (p.owner, p.id, p.size, p.dataUrl, small, use).empty());
        };
        kept (probes[0], Use::store);
        kept (probes[1], Use::viewer);
        kept (probes[2], Use::viewer);
    }

    /** The bytes of each picture that can be found; viewer lookups, so that nothing changes. */
    std::vector<std::uint64_t> found()
    {
        std::vector<std::uint64_t> bytes;
        // There is one value per probe in a fixed order, so the whole list can be compared before
        // and after an operation.
        for (const auto& p : probes)
            bytes.push_back (DecodedPictureCache::bytesOf (cache.find (p.owner, p.id, p.size, p.dataUrl, Use::viewer)));
        return bytes;
    }

    DecodedPictureCache cache { bound };
    // Made before any allocation fails: only the cache's own may.
    const juce::Image small = makePatternImage (10, 10), large = makePatternImage (20, 20);
    const juce::String idA = "a", idB = "b", idC = "c", turnedA = "a2";
    const DecodedPictureCache::Owner one = DecodedPictureCache::newOwner(), other = DecodedPictureCache::newOwner();
    // The first three are kept at the start; the others are what the operations may keep.
    const std::vector<Probe> probes {
        { one, "a", Size::display, "a" },
        { one, "b", Size::full, "b" },
        { other, "a", Size::display, "a" },
        { other, "c", Size::display, "c" },
        { one, "a", Size::display, "a2" },
    };
};
} // namespace

TEST (DecodedPictureCacheShortage, EveryOperationLeavesTheCacheAsItWasWhenMemoryRunsOut)
{
    using Operation = std::function<DecodedPictureCache::Released (CacheUnderShortage&)>;
    struct Case
    {
        const char* what;
        bool allocates;
        Operation operation;
    };
    // The allocates flag says whether the operation needs memory at all. Keeping other's c needs
    // 1200 bytes, so something must go; keeping large for one's a is refused outright.
    const Case cases[] = {
        { "keep a new picture, pushing out the least recent", true,
          [] (CacheUnderShortage& c) { return c.cache.keep (c.other, c.idC, Size::display, c.idC, c.small, Use::store); } },
        { "keep a picture in place of the one held for its id", true,
          [] (CacheUnderShortage& c) { return c.cache.keep (c.one, c.idA, Size::display, c.turnedA, c.small, Use::store); } },
        { "keep a picture larger than the bound in place of one", false,
          [] (CacheUnderShortage& c) { return c.cache.keep (c.one, c.idA, Size::display, c.turnedA, c.large, Use::store); } },
        { "look a picture up", false, [] (CacheUnderShortage& c) {
             EXPECT_TRUE (c.cache.find (c.one, c.idB, Size::full, c.idB, Use::store).isValid());
             return DecodedPictureCache::Released();
         } },
        { "forget a picture", false, [] (CacheUnderShortage& c) { return c.cache.forget (c.one, c.idA); } },
        { "forget what only the viewer used", false, [] (CacheUnderShortage& c) { return c.cache.forgetViewerOnly (c.one); } },
        { "forget an instance's pictures", false, [] (CacheUnderShortage& c) { return c.cache.forgetAll (c.other); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh cache with no failure gives the state that a throwing operation must leave
        // behind.
        const auto before = CacheUnderShortage().found();
        int failures = 0;
        // The nth allocation is made to fail, and n keeps rising until the operation finishes
        // without reaching it, so each allocation point is tried once.
        for (long n = 1;; ++n)
        {
            SCOPED_TRACE ("allocation " + std::to_string (n));
            CacheUnderShortage cache;
            bool threw = false;
            allocations::fail (n);
            try
            {
                const auto released = c.operation (cache);
            }
            catch (const std::bad_alloc&)
            {
                threw = true;
            }
            allocations::stopFailing();
            // No failure means the operation made fewer than n allocations, so every point has
            // been covered.
            if (! allocations::anyFailed())
                break;
            ++failures;

            auto& held = cache.cache;
            const auto found = cache.found();
            // Only a throw demands the old state. An operation that survived the failure may have
            // changed the cache, but the checks below must still hold.
            if (threw)
            {
                EXPECT_EQ (found, before) << "an operation that threw changed the cache";
            }
            EXPECT_EQ (held.heldBytes(), held.heldBytes (cache.one) + held.heldBytes (cache.other)) << "counted bytes are not the listed ones";
            EXPECT_EQ (held.heldBytes(), std::accumulate (found.begin(), found.end(), std::uint64_t { 0 })) << "a listed picture cannot be found";
            EXPECT_LE (held.heldBytes(), CacheUnderShortage::bound);

            // Forgetting both owners must bring the count back to zero, so no bytes stay counted
            // for pictures that no list holds.
            const auto gone = held.forgetAll (cache.one);
            const auto alsoGone = held.forgetAll (cache.other);
            EXPECT_EQ (held.heldBytes(), 0u);
            // The loop stops at the first failing n, since later ones would mostly repeat it.
            ASSERT_FALSE (HasFailure()) << "one failure is enough to see";
        }
        // Operations that need no memory must never see a failure, and those that do must see at
        // least one.
        EXPECT_EQ (failures > 0, c.allocates) << failures << " allocations failed";
    }
}
