/*
 * Tests a decoded-picture cache keyed by id and size and bounded by both an entry count and a byte
 * total given to its constructor. The first test checks that a lookup hits only when the id, the
 * size and the data URL text all match, and that forget drops both sizes of an id. The second test
 * runs a table of bounds through one fixed sequence of keeps and a lookup, then compares which ids
 * survive.
 */
#include "PictureFixtures.h"

#include "core/DecodedPictureCache.h"

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;
using Size = DecodedPictureCache::Size;

TEST (DecodedPictureCache, GivesAPictureBackOnlyForTheDataUrlItWasDecodedFrom)
{
    DecodedPictureCache cache (3, 1 << 20);
    const auto image = makePatternImage (8, 6);
    const juce::String dataUrl ("data:image/jpeg;base64,first");
    cache.keep ("a", Size::display, dataUrl, image);

    EXPECT_EQ (cache.find ("a", Size::display, dataUrl), image);
    EXPECT_EQ (cache.find ("a", Size::display, juce::String ("data:image/jpeg;base64,") + "first"), image)
        << "the same text in other storage";
    EXPECT_FALSE (cache.find ("a", Size::display, "data:image/jpeg;base64,turned").isValid()) << "overtaken by a change";
    EXPECT_FALSE (cache.find ("a", Size::full, dataUrl).isValid());
    EXPECT_FALSE (cache.find ("b", Size::display, dataUrl).isValid());

    cache.keep ("a", Size::full, dataUrl, image);
    cache.forget ("a");
    EXPECT_FALSE (cache.find ("a", Size::display, dataUrl).isValid());
    EXPECT_FALSE (cache.find ("a", Size::full, dataUrl).isValid());
    EXPECT_EQ (cache.heldBytes(), 0u);
}

TEST (DecodedPictureCache, StaysWithinItsEntriesAndBytesDroppingTheLeastRecent)
{
    const auto bytesOfOne = DecodedPictureCache::bytesOf (makePatternImage (10, 10));
    ASSERT_EQ (bytesOfOne, 300u) << "RGB: three bytes a pixel";

    struct Case
    {
        const char* what;
        size_t maxEntries;
        std::uint64_t maxBytes;
        juce::StringArray kept;
    };
    // "a", "b", "c", "d" are kept in that order, then "b" is looked up again.
    const Case cases[] = {
        { "by entries", 3, 1 << 20, { "b", "d", "c" } },
        { "by bytes", 10, 2 * bytesOfOne, { "d", "c" } },
        { "nothing", 0, 1 << 20, {} },
        { "a picture larger than the bound alone", 10, bytesOfOne - 1, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DecodedPictureCache cache (c.maxEntries, c.maxBytes);
        for (const auto* id : { "a", "b", "c", "d" })
            cache.keep (id, Size::display, id, makePatternImage (10, 10));
        // With three entries, keeping d drops a, so b survives and is made most recent here. With
        // 600 bytes only two pictures fit: keeping c drops a and keeping d drops b, so this lookup
        // misses and only d and c remain.
        cache.find ("b", Size::display, "b");

        juce::StringArray kept;
        for (const auto* id : { "b", "d", "c", "a" })
            if (cache.find (id, Size::display, id).isValid())
                kept.add (id);
        EXPECT_EQ (kept, c.kept);
        // The byte bound must hold even in the last two cases, where nothing fits at all.
        EXPECT_LE (cache.heldBytes(), c.maxBytes);
    }
}
