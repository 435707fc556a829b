/*
 * Tests saving and restoring a processor's state blob: the bytes written, round trips of the tree,
 * pictures, metadata and cloud selection, restores that land off the message thread, and truncated
 * or hostile blobs. makeBlob writes blobs in the layout that intAt and xmlOf read back: a
 * little-endian length, the XML block, a length and JSON text, then a count of entries, each an id
 * ended by a zero byte, a length and image bytes. LocalProcessor saves through getStateInformation
 * and then flushes the message thread, so the work a save posts has run before a test looks at the
 * tree.
 */
#include "core/images/HostileImages.h"
#include "core/images/PictureFixtures.h"
#include "plugin/ProcessorTestSupport.h"
#include "core/images/SolidPng.h"
#include "support/ProcessMemory.h"
#include "support/Sanitizers.h"

#include "core/state/StateBlob.h"

#include <gtest/gtest.h>
#include <malloc.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Reads four bytes at offset as an unsigned little-endian word; the caller must keep offset + 4
// within the blob.
juce::uint32 intAt (const juce::MemoryBlock& blob, size_t offset)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + offset);
}

juce::String xmlOf (const juce::MemoryBlock& blob)
{
    // The XML text starts after the outer length, the magic word and the text length, so at 12,
    // and its length is the word at 8.
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 12, (int) intAt (blob, 8));
}

struct LocalProcessor : ProcessorFixture
{
    LocalProcessor()
    {
        // Local-mode settings written before any save, so each test starts from the same values
        // whatever an earlier processor of the process stored.
        auto* settings = processor->getSettings().getUserSettings();
        settings->setValue ("localSave", "0");
        settings->setValue ("resize", "1");
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        // A save posts changes to the live tree (the selection and "imageIndex" seen in the first
        // test), so they are made before the blob is returned.
        flushMessageThread();
        return blob;
    }
};

const juce::String& pictureUrl()
{
    // Built once and shared, so every picture added from it has the same bytes and the same
    // decoded data.
    static const auto url = toDataUrl (encodeJpeg (makePatternImage (30, 20)));
    return url;
}

/** A blob with the given XML text, JSON text and image entries. */
Bytes makeBlob (const std::string& xml, const std::string& json, const std::vector<std::pair<std::string, Bytes>>& entries)
{
    Bytes blob;
    // Writes v lowest byte first, the order intAt reads back.
    const auto put = [&] (juce::uint32 v) { for (int i = 0; i < 4; ++i) blob.push_back ((juce::uint8) (v >> (8 * i))); };
    // The outer length covers the magic word, the text length word and the zero byte after the
    // text: 4 + 4 + 1 = 9 more than the text, so ten bytes of XML give 19.
    put ((juce::uint32) xml.size() + 9);
    put (StateBlob::xmlMagic);
    put ((juce::uint32) xml.size());
    blob.insert (blob.end(), xml.begin(), xml.end());
    blob.push_back (0);
    put ((juce::uint32) json.size());
    blob.insert (blob.end(), json.begin(), json.end());
    put ((juce::uint32) entries.size());
    for (const auto& [id, bytes] : entries)
    {
        // Ids are ended by a zero byte rather than given a length.
        blob.insert (blob.end(), id.begin(), id.end());
        blob.push_back (0);
        put ((juce::uint32) bytes.size());
        blob.insert (blob.end(), bytes.begin(), bytes.end());
    }
    return blob;
}
} // namespace

TEST (ProcessorState, NewLocalInstanceWritesTreeOnly)
{
    LocalProcessor p;
    const auto blob = p.save();

    const auto xml = xmlOf (blob);
    EXPECT_EQ (xml, R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" pluginVersion="11"/>)");
    EXPECT_EQ (intAt (blob, 0), (juce::uint32) xml.getNumBytesAsUTF8() + 9);
    // Outer length word, the 9 + text bytes it counts, then a zero JSON length and a zero entry
    // count: with ten bytes of XML, 4 + 19 + 8 = 31.
    EXPECT_EQ (blob.getSize(), 4 + 9 + xml.getNumBytesAsUTF8() + 4 + 4);
    EXPECT_EQ (intAt (blob, blob.getSize() - 8), 0u);
    EXPECT_EQ (intAt (blob, blob.getSize() - 4), 0u);

    // The same XML block as the framework's own writer.
    juce::MemoryBlock framework;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), framework);
    // The outer length is exactly the size of the block the framework itself writes for this XML.
    EXPECT_EQ (juce::MemoryBlock (static_cast<const char*> (blob.getData()) + 4, intAt (blob, 0)), framework);

    // The first save added the selection and "imageIndex" to the live tree only.
    const auto second = xmlOf (p.save());
    EXPECT_TRUE (second.contains (R"(selectedTrackId="")"));
    EXPECT_TRUE (second.contains (R"(imageIndex="0")"));
    EXPECT_FALSE (second.contains ("trigger"));
}

// A host may load a project on a thread of its own and activate the instance on the message
// thread before the restored tree is installed there: the tree must still carry the number the
// instance announces, not the one the project was saved with.
TEST (ProcessorState, ARestoreThatLandsAfterTheInstanceTookItsNumberCarriesThatNumber)
{
    LocalProcessor source;
    source->prepareToPlay (44100, 512);
    const auto blob = source.save();

    LocalProcessor target;
    juce::WaitableEvent restoreQueued;
    // Queued ahead of the restore, this holds the message thread until the restore has been
    // posted, then activates the instance, so the installation runs after the instance has taken
    // its number.
    juce::MessageManager::callAsync ([&] {
        // Held here, the message thread runs the restore's installation only after activating.
        EXPECT_TRUE (restoreQueued.wait (60000));
        target->prepareToPlay (44100, 512);
    });
    target->setStateInformation (blob.getData(), (int) blob.getSize());
    // Signalled only once setStateInformation has returned, so the installation it posted waits
    // behind the held callback.
    restoreQueued.signal();
    flushMessageThread();

    // A nonzero number that differs from the source's shows that the live tree and a new save
    // carry the target's own number, not the saved one.
    const auto number = target->getInstanceNumber();
    ASSERT_NE (number, 0);
    ASSERT_NE (number, source->getInstanceNumber());
    runOnMessageThread ([&] { EXPECT_EQ ((int) target->getStateTree().live().getProperty (StateIds::uniqueId), number); });
    EXPECT_TRUE (xmlOf (target.save()).contains ("uniqueId=\"" + juce::String (number) + "\""));
}

TEST (ProcessorState, LocalRoundTripKeepsIdsDataUrlsAndMetadata)
{
    LocalProcessor source;
    ASSERT_TRUE (source->addPicture ("b-pic", pictureUrl(), { { "description", "Ünïcode" } }));
    ASSERT_TRUE (source->addPicture ("a-pic", pictureUrl(), {}));
    runOnMessageThread ([&] { source->getStateTree().setProperty (StateIds::selectedTrackId, "kept in the blob"); });
    const auto blob = source.save();

    EXPECT_TRUE (xmlOf (blob).contains ("kept in the blob"));
    // The blob keeps the selection set above, while the live tree's selection reads empty after
    // the save.
    runOnMessageThread ([&] { EXPECT_EQ (source->getStateTree().live().getProperty (StateIds::selectedTrackId).toString(), ""); });

    LocalProcessor target;
    target->prepareToPlay (44100, 512);
    const auto number = target->getInstanceNumber();
    target->setStateInformation (blob.getData(), (int) blob.getSize());
    flushMessageThread();

    EXPECT_EQ (target->getPictureStore().displayDataUrls(), source->getPictureStore().displayDataUrls());
    ASSERT_EQ (target->getPictureStore().metadata().size(), 2u);
    for (const auto& [id, record] : source->getPictureStore().metadata())
    {
        // Every field of each record comes back as saved, with the type set to "picture".
        const auto restored = target->getPictureStore().metadata().at (id);
        EXPECT_EQ (restored.insertedAt, record.insertedAt);
        EXPECT_EQ (restored.position, record.position);
        EXPECT_EQ (restored.description, record.description);
        EXPECT_EQ (restored.type, "picture");
    }
    EXPECT_EQ ((int) target->getStateTree().getProperty (StateIds::uniqueId), number);
    EXPECT_EQ (target->getCloudSession().modeValue(), 2);

    // Saved again, the pictures are the same bytes.
    const auto resaved = target.save();
    const auto before = StateBlob::read (blob.getData(), blob.getSize());
    const auto after = StateBlob::read (resaved.getData(), resaved.getSize());
    ASSERT_TRUE (before && after);
    ASSERT_EQ (after->pictures.size(), before->pictures.size());
    // Compared entry by entry in blob order, by id and by bytes, so a resave writes the pictures'
    // stored bytes again.
    for (size_t i = 0; i < before->pictures.size(); ++i)
    {
        EXPECT_EQ (after->pictures[i].id, before->pictures[i].id);
        EXPECT_EQ (juce::MemoryBlock (after->pictures[i].data, after->pictures[i].size),
                   juce::MemoryBlock (before->pictures[i].data, before->pictures[i].size));
    }
}

TEST (ProcessorState, CloudSaveWithoutTrackForgetsPictures)
{
    LocalProcessor p;
    ASSERT_TRUE (p->addPicture ("pic", pictureUrl(), {}));
    runOnMessageThread ([&] {
        p->getStateTree().setProperty (StateIds::mode, 1);
        p->getStateTree().setProperty (StateIds::selectedProjectId, "p1");
        p->getStateTree().setProperty (StateIds::selectedVersionId, "v1");
    });

    // In cloud mode with a project and version but no track, the save clears the project in the
    // XML, writes no JSON and no pictures, and drops the store's pictures, while the live tree
    // keeps "p1".
    const auto blob = p.save();
    const auto xml = xmlOf (blob);
    EXPECT_TRUE (xml.contains (R"(selectedProjectId="")"));
    EXPECT_EQ (intAt (blob, blob.getSize() - 8), 0u); // no JSON
    EXPECT_EQ (intAt (blob, blob.getSize() - 4), 0u); // no pictures
    {
        EXPECT_TRUE (p->getPictureStore().displayImages().empty());
    }
    runOnMessageThread ([&] { EXPECT_EQ (p->getStateTree().live().getProperty (StateIds::selectedProjectId).toString(), "p1"); });
}

TEST (ProcessorState, CloudProjectTravelsWithTheSelection)
{
    LocalProcessor source;
    runOnMessageThread ([&] {
        source->getStateTree().setProperty (StateIds::mode, 1);
        source->getStateTree().setProperty (StateIds::selectedProjectId, "p1");
        source->getStateTree().setProperty (StateIds::selectedVersionId, "v1");
        source->getStateTree().setProperty (StateIds::selectedTrackId, "t1");
    });
    const auto project = nlohmann::json { { "title", "Song" }, { "versions", { { "v1", { { "tracks", { { "t1", { { "items", nlohmann::json::object() } } } } } } } } } };
    source->getCloudSession().replaceProjects ({ { "projects", { { "p1", project } } } });
    // The cloud projects go into the blob and come back equal in the target, with the mode set to
    // cloud.
    const auto blob = source.save();

    LocalProcessor target;
    target->setStateInformation (blob.getData(), (int) blob.getSize());
    flushMessageThread();
    EXPECT_EQ (target->getCloudSession().modeValue(), 1);
    EXPECT_EQ (target->getCloudSession().projectsCopy(), (nlohmann::json { { "projects", { { "p1", project } } } }));
}

TEST (ProcessorState, MalformedBlobsFollowTheFailureTable)
{
    LocalProcessor source;
    ASSERT_TRUE (source->addPicture ("one", pictureUrl(), {}));
    ASSERT_TRUE (source->addPicture ("two", pictureUrl(), {}));
    const auto blob = source.save();
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());

    const auto restoreInto = [] (LocalProcessor& target, const Bytes& data) {
        // Copies the bytes into a buffer of their own, one byte larger so that an empty blob still
        // passes a real pointer.
        std::unique_ptr<juce::uint8[]> exact (new juce::uint8[data.size() + 1]);
        if (! data.empty())
            std::memcpy (exact.get(), data.data(), data.size());
        target->setStateInformation (exact.get(), (int) data.size());
    };

    // Every truncation point: never a crash, never a picture that the blob did not hold whole
    // or in a decodable part.
    LocalProcessor target;
    ASSERT_TRUE (target->addPicture ("existing", pictureUrl(), {}));
    // Offset just past the XML block, where the first cut that reaches the JSON and picture part
    // lies.
    const auto xmlEnd = 4 + intAt (blob, 0);
    // Every cut through the XML and 64 bytes after it, then every 53rd: with the XML ending at
    // 100, cuts 0 to 163, then 164, 217 and so on.
    for (size_t cut = 0; cut < blob.getSize(); cut += (cut < xmlEnd + 64 ? 1 : 53))
    {
        restoreInto (target, Bytes (bytes, bytes + cut));
        // A cut inside the XML leaves the instance's existing picture in place; any later cut
        // replaces the pictures with at most the two the blob held.
        if (cut < xmlEnd)
        {
            EXPECT_EQ (target->getPictureStore().displayImages().count ("existing"), 1u) << "cut at " << cut;
        }
        else
        {
            EXPECT_EQ (target->getPictureStore().displayImages().count ("existing"), 0u) << "cut at " << cut;
            EXPECT_LE (target->getPictureStore().displayImages().size(), 2u);
        }
    }
    flushMessageThread();

    // Local-mode JSON with a text position: the metadata stays, the pictures are restored.
    target->getPictureStore().replaceMetadata ({ { "keep", PictureMeta { "2026-01-01T00:00:00Z", "picture", {}, 7 } } });
    const auto xml = xmlOf (blob).toStdString();
    const std::string json = R"({"one":{"description":null,"inserted_at":"x","position":"3","type":"picture"}})";
    const auto picture = decodeDataUrl (pictureUrl());
    // Both entries carry the same picture; the second has a byte id.
    const auto bad = makeBlob (xml, json, { { "one", picture }, { "\xff\xfe", picture } });
    restoreInto (target, bad);
    flushMessageThread();

    EXPECT_EQ (target->getPictureStore().metadata().size(), 1u);
    EXPECT_EQ (target->getPictureStore().metadata().count ("keep"), 1u);
    EXPECT_EQ (target->getPictureStore().displayImages().size(), 2u);
    for (const auto& [id, dataUrl] : target->getPictureStore().displayDataUrls())
    {
        // Whatever id the second entry is filed under is valid UTF-8, and both pictures decode to
        // the bytes written.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (id.toRawUTF8(), (int) id.getNumBytesAsUTF8()));
        EXPECT_EQ (decodeDataUrl (dataUrl), picture);
    }
}

TEST (ProcessorState, RestoreOffTheMessageThreadWaitsAndIsSeen)
{
    LocalProcessor source;
    runOnMessageThread ([&] { source->getStateTree().setProperty (StateIds::localTrackTitle, "Bass"); });
    const auto blob = source.save();

    LocalProcessor target;
    // This test thread is a host thread: the tree waits until the message thread installs it.
    target->setStateInformation (blob.getData(), (int) blob.getSize());
    // Read from this host thread straight after the restore, the title is already the restored
    // one, and a save made here writes it too.
    EXPECT_EQ (target->getStateTree().getProperty (StateIds::localTrackTitle).toString(), "Bass");
    juce::MemoryBlock copy;
    target->getStateInformation (copy);
    EXPECT_TRUE (xmlOf (copy).contains (R"(localTrackTitle="Bass")"));
    flushMessageThread();
    runOnMessageThread ([&] { EXPECT_EQ (target->getStateTree().live().getProperty (StateIds::localTrackTitle).toString(), "Bass"); });
}

//==============================================================================
namespace
{
void restore (LocalProcessor& target, const Bytes& blob)
{
    target->setStateInformation (blob.data(), (int) blob.size());
    // Flushes so that the installation and picture work the restore posted have run before the
    // checks.
    flushMessageThread();
}

std::string record (const std::string& position)
{
    // The position goes in unquoted as raw JSON, so a case can pass a number too large for 64
    // bits, an exponent or true.
    return R"({"description":null,"inserted_at":"2026-01-01T00:00:00Z","position":)" + position + R"(,"type":"picture"})";
}
} // namespace

TEST (ProcessorState, RestoredPositionsAreLimitedToThe32BitRange)
{
    struct Case
    {
        const char* saved;
        int32_t restored;
    };
    // Out-of-range positions clamp rather than wrap: 4294967297 is 2^32 + 1, which cut to 32 bits
    // would give 1, yet it restores as the largest int32_t; true restores as 1.
    for (const auto& c : { Case { "4294967297", std::numeric_limits<int32_t>::max() },
                           Case { "-4294967297", std::numeric_limits<int32_t>::min() },
                           Case { "18446744073709551615", std::numeric_limits<int32_t>::max() },
                           Case { "2147483647", std::numeric_limits<int32_t>::max() },
                           Case { "-2147483648", std::numeric_limits<int32_t>::min() },
                           Case { "1e20", std::numeric_limits<int32_t>::max() },
                           Case { "-3", -3 },
                           Case { "true", 1 } })
    {
        LocalProcessor target;
        restore (target, makeBlob (R"(<savedParams mode="2"/>)", "{\"p\":" + record (c.saved) + "}", {}));
        ASSERT_EQ (target->getPictureStore().metadata().count ("p"), 1u) << c.saved;
        EXPECT_EQ (target->getPictureStore().metadata().at ("p").position, c.restored) << c.saved;
    }
}

TEST (ProcessorState, AMetadataNameHoldingAZeroByteIsNotUsable)
{
    LocalProcessor target;
    target->getPictureStore().replaceMetadata ({ { "keep", PictureMeta { "2026-01-01T00:00:00Z", "picture", {}, 0 } } });
    // Cut at the zero byte, "a\u0000b" would have landed on "a".
    restore (target, makeBlob (R"(<savedParams mode="2"/>)", "{\"a\":" + record ("0") + ",\"a\\u0000b\":" + record ("1") + "}", {}));

    // The JSON with a zero-byte name is refused whole, so the metadata held before stays and
    // neither record is taken.
    EXPECT_EQ (target->getPictureStore().metadata().size(), 1u);
    EXPECT_EQ (target->getPictureStore().metadata().count ("keep"), 1u);
}

TEST (ProcessorState, ARootElementInAnyLetterCaseIsSavedBackAsSavedParams)
{
    for (const auto* name : { "SAVEDPARAMS", "SavedParams", "savedparams" })
    {
        LocalProcessor target;
        // The root element name is matched in any letter case; its attributes are kept and the
        // next save writes the name as savedParams.
        restore (target, makeBlob (std::string ("<") + name + " mode=\"2\" localTrackTitle=\"restored\"/>", {}, {}));
        const auto xml = xmlOf (target.save());
        EXPECT_TRUE (xml.contains ("<savedParams ")) << name << ": " << xml;
        EXPECT_TRUE (xml.contains ("localTrackTitle=\"restored\"")) << name << ": " << xml;
        EXPECT_FALSE (xml.contains (juce::String ("<") + name + " ")) << name << ": " << xml;
    }
}

TEST (ProcessorState, HostileImageEntriesAreSkippedAndTheOthersRestored)
{
    std::vector<std::pair<std::string, Bytes>> entries;
    for (const auto& [name, bytes] : images::refusedImages())
        entries.emplace_back (name, bytes);
    const auto good = decodeDataUrl (pictureUrl());
    entries.emplace_back ("good", good);

    LocalProcessor target;
    restore (target, makeBlob (R"(<savedParams mode="2"/>)", {}, entries));

    // Each refused image is skipped on its own, and the good one after them is restored with its
    // bytes unchanged.
    ASSERT_EQ (target->getPictureStore().displayImages().size(), 1u);
    EXPECT_EQ (target->getPictureStore().displayImages().count ("good"), 1u);
    EXPECT_EQ (decodeDataUrl (target->getPictureStore().displayDataUrls().at ("good")), good);
}

TEST (ProcessorState, ManyPicturesAreFiledInTheBlobsOrderSoTheLastUsableEntryOfAnIdWins)
{
    std::vector<std::pair<std::string, Bytes>> entries;
    for (int i = 0; i < 20; ++i)
        entries.emplace_back ("p" + std::to_string (i), encodeJpeg (makePatternImage (10 + i, 8)));
    const auto replacement = encodePng (makePatternImage (7, 7));
    // Entries are filed in blob order, so p3's later PNG replaces its JPEG, p5's later damaged
    // JPEG is refused and the first stays, and the image claiming 20000 x 20000 is refused,
    // leaving 20 ids.
    entries.emplace_back ("p3", replacement);                       // a later entry replaces
    entries.emplace_back ("p5", images::jpegWithHuffmanCountsFF()); // a later damaged one does not
    entries.emplace_back ("bomb", images::pngClaiming (20000, 20000));

    LocalProcessor target;
    restore (target, makeBlob (R"(<savedParams mode="2"/>)", {}, entries));

    ASSERT_EQ (target->getPictureStore().displayImages().size(), 20u);
    ASSERT_EQ (target->getPictureStore().displayDataUrls().size(), 20u);
    for (int i = 0; i < 20; ++i)
    {
        const juce::String id ("p" + juce::String (i));
        const auto& expectedBytes = i == 3 ? replacement : entries[(size_t) i].second;
        EXPECT_EQ (decodeDataUrl (target->getPictureStore().displayDataUrls().at (id)), expectedBytes) << id;
        // Pattern images are 10 + i wide, and p3's replacement 7, so the width shows which entry
        // was kept.
        EXPECT_EQ (target->getPictureStore().displayImages().at (id).getWidth(), i == 3 ? 7 : 10 + i) << id;
    }
}

TEST (ProcessorState, RestoredPicturesCostTheirFilesNotTheirPixels)
{
    // Eight pictures of 2000 x 2000 in files of a few kilobytes: 96 MB as pixels.
    const auto png = images::solidGreyPng (2000, 2000);
    std::vector<std::pair<std::string, Bytes>> entries;
    for (int i = 0; i < 8; ++i)
        entries.emplace_back ("p" + std::to_string (i), png);
    const auto blob = makeBlob (R"(<savedParams mode="2"/>)", {}, entries);

    // A fixed mmap threshold gives each picture buffer its own mapping, returned at free: what
    // stays resident is then what is still held, not what the allocator chose to keep around.
    ::mallopt (M_MMAP_THRESHOLD, 128 * 1024);
    LocalProcessor target;
    ::malloc_trim (0);
    const auto before = residentKb();
    restore (target, blob);
    ::malloc_trim (0);
    const auto keptKb = residentKb() - before;

    EXPECT_EQ (target->getPictureStore().displayDataUrls().size(), entries.size());
    // No decoded pixels remain held once the restore is over; only the files are kept.
    EXPECT_EQ (target->getPictureStore().decodedBytesHeld(), 0u);
    // The sanitizers' allocators hold freed memory back on purpose (ASan's quarantine), so what
    // stays resident there says nothing about what the instance holds.
    if (! builtWithSanitizer)
    {
        // By the count above each picture is 12 MB of pixels, so keeping even two decoded would
        // pass 16 MiB.
        EXPECT_LT (keptKb, 16 * 1024) << "kept " << keptKb / 1024 << " MiB after the restore";
    }
}

TEST (ProcessorState, ThirtyPhotosOf48MegapixelsSavedWithoutScalingAllRestore)
{
    // Two at most are decoded at once within the memory budget, and none is turned away for it.
    const auto photo = encodeJpeg (makeSolidImage (8000, 6000, juce::Colours::orange));
    std::vector<std::pair<std::string, Bytes>> entries;
    for (int i = 0; i < 30; ++i)
        entries.emplace_back ("photo-" + std::to_string (i), photo);

    LocalProcessor target;
    restore (target, makeBlob (R"(<savedParams mode="2"/>)", {}, entries));

    const auto dataUrls = target->getPictureStore().displayDataUrls();
    ASSERT_EQ (dataUrls.size(), entries.size());
    for (const auto& [id, dataUrl] : dataUrls)
        EXPECT_EQ (decodeDataUrl (dataUrl), photo) << id;
}
