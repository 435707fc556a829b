/*
 * Tests the picture store through a whole processor whose picture folder root is a private
 * temporary folder. PictureProcessor starts every test with scaling on and a 2268-pixel local
 * limit. It also gives helpers to list the files under the root, read one display image and read
 * the positions. Tests feed data URLs through addPicture, addPictureFromPage, movePicture,
 * deletePicture, rotatePicture and reloadLocalPictures. They then check the stored images, data
 * URLs, metadata records, the files on disk and the queued toasts. Edits made the way the page
 * makes them run inside runOnMessageThread, and each reload is followed by flushMessageThread
 * before the maps are read.
 */
#include "core/images/HostileImages.h"
#include "core/images/PictureFixtures.h"
#include "core/images/SolidPng.h"
#include "plugin/ProcessorTestSupport.h"

#include "core/images/ImageUtilities.h"
#include "core/pictures/LocalPictureFolder.h"
#include "core/images/PictureCoding.h"
#include "core/pictures/PicturePositions.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** A processor whose picture folder root is a private temporary folder. */
struct PictureProcessor : PictureFolderProcessor
{
    // Every test starts with scaling on and the 2268-pixel local limit; tests change them per case
    // with setSetting.
    PictureProcessor()
    {
        setSetting ("resize", "1");
        setSetting ("resizeMaxDimensionLocal", "2268");
    }

    // Searches recursively, so files in the subfolder under the root are found.
    juce::Array<juce::File> allFiles() const { return root.findChildFiles (juce::File::findFiles, true, "*"); }

    // Returns an invalid image when the id has no display image, so callers can check isValid.
    juce::Image displayImage (const juce::String& id)
    {
        const auto images = processor->getPictureStore().displayImages();
        const auto found = images.find (id);
        return found != images.end() ? found->second : juce::Image();
    }

    std::map<juce::String, int32_t> positions() { return picturePositions (*processor); }
};

// Encoded once on first use and shared by every test that needs an ordinary picture.
const Bytes& patternJpeg()
{
    static const Bytes jpeg = encodeJpeg (makePatternImage (40, 30));
    return jpeg;
}
} // namespace

TEST (PictureStore, RejectsDataThatHoldsNoPicture)
{
    PictureProcessor p;
    // The cases are empty input, a missing payload, a missing comma, the first 200 bytes of a real
    // JPEG followed by a newline, and bytes that are not an image. Each add must fail and leave no
    // record, no file and no toast.
    const juce::String cases[] = {
        "",
        "data:image/jpeg;base64,",
        "no comma at all",
        "data:image/jpeg;base64," + juce::Base64::toBase64 (patternJpeg().data(), 200) + "\n",
        "data:image/jpeg;base64,QUJDRA==", // four bytes
        "data:image/jpeg;base64," + juce::Base64::toBase64 ("not a picture at all", 20),
    };
    for (const auto& dataUrl : cases)
        EXPECT_FALSE (p->addPicture ("id", dataUrl, nlohmann::json())) << dataUrl.substring (0, 40);

    EXPECT_TRUE (p->getPictureStore().displayImages().empty());
    EXPECT_TRUE (p->getPictureStore().displayDataUrls().empty());
    EXPECT_TRUE (p->getPictureStore().metadata().empty());
    EXPECT_TRUE (p.allFiles().isEmpty());
    EXPECT_EQ (p->getChangeNotifier().queuedToasts(), 0u);
}

// A PNG comes in. The display data URL is re-encoded as JPEG, while the file on disk keeps the PNG
// bytes, is named ending in _Track_pic1.png and sits one folder below the root.
TEST (PictureStore, PngInJpegDataUrlOutAndTheFileKeepsThePng)
{
    PictureProcessor p;
    const auto png = encodePng (makePatternImage (50, 20));
    ASSERT_TRUE (p->addPicture ("pic1", toDataUrl (png, "image/png"), nlohmann::json { { "description", "hello" } }));

    juce::String dataUrl;
    PictureMeta record;
    {
        dataUrl = p->getPictureStore().displayDataUrls().at ("pic1");
        record = p->getPictureStore().metadata().at ("pic1");
    }
    EXPECT_TRUE (dataUrl.startsWith ("data:image/jpeg;base64,"));
    const auto stored = decodeDataUrl (dataUrl);
    EXPECT_EQ (juce::ImageFileFormat::findImageFormatForStream (*std::make_unique<juce::MemoryInputStream> (stored.data(), stored.size(), false))->getFormatName(), "JPEG");
    EXPECT_EQ (record.type, "picture");
    EXPECT_EQ (record.description.value_or ("none"), "hello");
    EXPECT_EQ (record.position, 0);
    EXPECT_EQ (record.insertedAt.length(), 20);

    const auto files = p.allFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().endsWith ("_Track_pic1.png")) << files[0].getFullPathName();
    juce::MemoryBlock written;
    files[0].loadFileAsData (written);
    EXPECT_EQ (toBytes (written), png);
    EXPECT_EQ (files[0].getParentDirectory().getParentDirectory(), p.root);
}

TEST (PictureStore, ScalesToTheLocalLimitUnlessResizeIsOff)
{
    struct Case
    {
        int w, h;
        const char* resize;
        const char* limit;
        int expectedW, expectedH;
    };
    // The limit applies to the longer side: 3000 × 2000 with limit 2268 becomes 2268 × 1512 (2000
    // × 2268 / 3000). " 1500px" gives 1500 × 1000. Only resize "1" scales; "0" and "true" keep the
    // full size.
    const Case cases[] = {
        { 4000, 3000, "1", "2268", 2268, 1700 },
        { 4032, 3024, "1", "2268", 2268, 1701 },
        { 2268, 1000, "1", "2268", 2268, 1000 },
        { 3000, 2000, "0", "2268", 3000, 2000 },
        { 3000, 2000, "true", "2268", 3000, 2000 },
        // An emptied or mistyped field keeps the default limit instead of turning scaling off.
        { 3000, 2000, "1", "", 2268, 1512 },
        { 3000, 2000, "1", "abc", 2268, 1512 },
        { 3000, 2000, "1", " 1500px", 1500, 1000 },
    };
    PictureProcessor p;
    // Local saving is off, so no files are written, which the last check confirms.
    p.setSetting ("localSave", "0");
    for (const auto& c : cases)
    {
        p.setSetting ("resize", c.resize);
        p.setSetting ("resizeMaxDimensionLocal", c.limit);
        // The id encodes size and settings, so each case files a new picture and a failure message
        // names its case.
        const auto id = juce::String (c.w) + "x" + juce::String (c.h) + c.resize + "/" + c.limit;
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makeSolidImage (c.w, c.h, juce::Colours::teal), 0.5f)), {}));
        const auto image = p.displayImage (id);
        EXPECT_EQ (image.getWidth(), c.expectedW) << id;
        EXPECT_EQ (image.getHeight(), c.expectedH) << id;
    }
    EXPECT_TRUE (p.allFiles().isEmpty());
}

// Orientation 6 turns the 80 × 60 picture to 60 × 80, and the 40 limit brings that to 30 × 40. The
// saved file still matches the input bytes exactly.
TEST (PictureStore, ExifSixIsStoredUprightWhileTheFileKeepsTheOriginalBytes)
{
    PictureProcessor p;
    p.setSetting ("resizeMaxDimensionLocal", "40");
    const auto jpeg = withSegments (encodeJpeg (makeSolidImage (80, 60, juce::Colours::white)), { makeExifApp1 (6, false) });
    ASSERT_TRUE (p->addPicture ("six", toDataUrl (jpeg), {}));

    const auto image = p.displayImage ("six");
    EXPECT_EQ (image.getWidth(), 30);
    EXPECT_EQ (image.getHeight(), 40);

    const auto files = p.allFiles();
    ASSERT_EQ (files.size(), 1);
    juce::MemoryBlock written;
    files[0].loadFileAsData (written);
    EXPECT_EQ (toBytes (written), jpeg);
}

// An empty description is kept as an empty string. A null or missing one gives no description. A
// number makes nlohmann throw type_error, and nothing is filed for that id.
TEST (PictureStore, DescriptionsFromMetadata)
{
    PictureProcessor p;
    p.setSetting ("localSave", "0");
    const auto dataUrl = toDataUrl (patternJpeg());

    EXPECT_TRUE (p->addPicture ("text", dataUrl, { { "description", "" } }));
    EXPECT_TRUE (p->addPicture ("null", dataUrl, { { "description", nullptr } }));
    EXPECT_TRUE (p->addPicture ("none", dataUrl, { { "other", 1 } }));
    EXPECT_THROW (p->addPicture ("number", dataUrl, { { "description", 5 } }), nlohmann::json::type_error);

    EXPECT_EQ (p->getPictureStore().metadata().at ("text").description.value_or ("none"), "");
    EXPECT_FALSE (p->getPictureStore().metadata().at ("null").description.has_value());
    EXPECT_FALSE (p->getPictureStore().metadata().at ("none").description.has_value());
    EXPECT_EQ (p->getPictureStore().metadata().count ("number"), 0u);
    EXPECT_EQ (p->getPictureStore().displayImages().count ("number"), 0u);
}

TEST (PictureStore, PositionsThroughAddMoveAndDelete)
{
    PictureProcessor p;
    p.setSetting ("localSave", "0");
    for (auto id : { "A", "B", "C" })
        ASSERT_TRUE (p->addPicture (id, toDataUrl (patternJpeg()), {}));
    EXPECT_EQ (p.positions(), (std::map<juce::String, int32_t> { { "A", 0 }, { "B", 1 }, { "C", 2 } }));

    // Re-adding an existing id gives it the next free position, 3, and leaves B and C where they
    // were.
    ASSERT_TRUE (p->addPicture ("A", toDataUrl (patternJpeg()), {}));
    EXPECT_EQ (p.positions(), (std::map<juce::String, int32_t> { { "A", 3 }, { "B", 1 }, { "C", 2 } }));

    // Records changes to the trigger property while it listens, showing which edits announce a
    // change.
    PropertyRecorder trigger (StateIds::trigger);
    runOnMessageThread ([&] {
        p->getStateTree().live().addListener (&trigger);
        p->movePicture ("B", 1);       // its own place: nothing
        p->movePicture ("unknown", 0); // no record: nothing
        p->movePicture ("A", 1);
        p->deletePicture ("C");
        p->getStateTree().live().removeListener (&trigger);
    });
    EXPECT_EQ (p.positions(), (std::map<juce::String, int32_t> { { "A", 1 }, { "B", 2 } }));
    // The two no-op moves announce nothing; only the move of A and the delete of C appear.
    EXPECT_EQ (trigger.texts(), juce::StringArray ({ "null", "pictures", "null", "pictures" }));
}

TEST (PicturePositions, MoveRules)
{
    struct Case
    {
        const char* id;
        int32_t to;
        std::map<juce::String, int32_t> expected;
    };
    // The moved record takes the target exactly as given, with no clamping, and the others are
    // renumbered around it. Moving A to 2 gives B 0, C 1, A 2 and D 3; moving B to 10 keeps 10 and
    // closes the gap, giving A 0, C 1 and D 2.
    const Case cases[] = {
        { "A", 2, { { "A", 2 }, { "B", 0 }, { "C", 1 }, { "D", 3 } } },
        { "D", 0, { { "A", 1 }, { "B", 2 }, { "C", 3 }, { "D", 0 } } },
        { "B", 10, { { "A", 0 }, { "B", 10 }, { "C", 1 }, { "D", 2 } } },
        { "C", -1, { { "A", 1 }, { "B", 2 }, { "C", -1 }, { "D", 3 } } },
        { "B", 1, { { "A", 0 }, { "B", 1 }, { "C", 2 }, { "D", 3 } } },
    };
    for (const auto& c : cases)
    {
        // Every case starts from A to D at positions 0 to 3.
        PictureMap<PictureMeta> records;
        int32_t position = 0;
        for (auto id : { "A", "B", "C", "D" })
            records[id].position = position++;

        PicturePositions::move (records, c.id, c.to);
        std::map<juce::String, int32_t> result;
        for (const auto& [id, record] : records)
            result[id] = record.position;
        EXPECT_EQ (result, c.expected) << c.id << " to " << c.to;
    }
}

// Four threads make eight adds each with local saving on. The 32 positions must be 0 to 31 with no
// repeats, and the 32 files must all land in one folder.
TEST (PictureStore, ConcurrentAdditionsGetDensePositions)
{
    PictureProcessor p;
    const auto dataUrl = toDataUrl (patternJpeg());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 8; ++i)
                EXPECT_TRUE (p->addPicture ("t" + juce::String (t) + "-" + juce::String (i), dataUrl, {}));
        });
    for (auto& thread : threads)
        thread.join();

    std::set<int32_t> seen;
    for (const auto& [id, position] : p.positions())
        seen.insert (position);
    EXPECT_EQ (seen.size(), 32u);
    EXPECT_EQ (*seen.begin(), 0);
    EXPECT_EQ (*seen.rbegin(), 31);
    EXPECT_EQ (p.allFiles().size(), 32);

    // Every file went into one picture folder.
    std::set<juce::String> folders;
    for (const auto& file : p.allFiles())
        folders.insert (file.getParentDirectory().getFullPathName());
    EXPECT_EQ (folders.size(), 1u);
}

// Ids and a track title that contain path separators, "..", drive colons or wildcard characters
// must each still give one file exactly one folder below the root. Nothing matching "outside" may
// appear next to the root.
TEST (PictureStore, UnsafeIdsAndTitlesStayInsideThePictureFolder)
{
    PictureProcessor p;
    runOnMessageThread ([&] { p->getStateTree().setProperty (StateIds::localTrackTitle, "../../evil\\title"); });

    const juce::String ids[] = { "../../outside", "a/b", "..\\..\\x", "..", "c:d*e?f", juce::String() };
    for (const auto& id : ids)
        EXPECT_TRUE (p->addPicture (id, toDataUrl (patternJpeg()), {})) << id;

    const auto files = p.allFiles();
    EXPECT_EQ (files.size(), (int) std::size (ids));
    for (const auto& file : files)
    {
        EXPECT_EQ (file.getParentDirectory().getParentDirectory(), p.root) << file.getFullPathName();
    }
    EXPECT_TRUE (p.root.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*outside*").isEmpty());
}

TEST (PictureStore, FailedLocalSaveStillStoresThePicture)
{
    PictureProcessor p;
    // A plain file in place of the root folder makes the local save fail.
    p.root.deleteRecursively();
    p.root.replaceWithText ("a file where the folder should be");

    // The page's native function calls it on the message thread.
    runOnMessageThread ([&] { EXPECT_TRUE (p->addPictureFromPage ("id", toDataUrl (patternJpeg()))); });
    // The save-error toast comes before the added toast, and the picture is still held in memory.
    const auto toasts = p->takeToasts();
    ASSERT_EQ (toasts.size(), 2u);
    EXPECT_EQ (toasts[0].at ("message"), "An error occured while saving the picture locally");
    EXPECT_EQ (toasts[1].at ("message"), "A new picture has been added");
    EXPECT_TRUE (p.displayImage ("id").isValid());

    runOnMessageThread ([&] { EXPECT_FALSE (p->addPictureFromPage ("bad", "data:image/jpeg;base64,")); });
    const auto failed = p->takeToasts();
    ASSERT_EQ (failed.size(), 1u);
    EXPECT_EQ (failed[0], (nlohmann::json { { "type", "error" }, { "message", "An error occured" } }));
    // Removes the plain file that stood in for the root.
    p.root.deleteFile();
}

TEST (PictureStore, APictureThatCannotBeEncodedIsNeitherStoredNorReportedAsAdded)
{
    // JPEG holds no side beyond 65500 pixels: unscaled, this panorama decodes but cannot be stored.
    PictureProcessor p;
    p.setSetting ("resize", "0");
    // A 65535 × 1 grey PNG, wider than JPEG allows when left unscaled.
    const auto tooWide = toDataUrl (images::solidGreyPng (65535, 1), "image/png");

    // addPicture throws PictureNotEncoded. addPictureFromPage turns the same failure into the
    // generic error toast and returns false.
    EXPECT_THROW (p->addPicture ("wide", tooWide, {}), PictureNotEncoded);
    runOnMessageThread ([&] { EXPECT_FALSE (p->addPictureFromPage ("wide", tooWide)); });
    EXPECT_EQ (p->takeToasts(), (std::vector<nlohmann::json> { { { "type", "error" }, { "message", "An error occured" } } }));
    EXPECT_TRUE (p->getPictureStore().displayDataUrls().empty());
    EXPECT_TRUE (p->getPictureStore().metadata().empty());
    EXPECT_TRUE (p.allFiles().isEmpty()) << "no file for a picture that is not kept";

    // Scaled to the local limit, the same picture is stored.
    p.setSetting ("resize", "1");
    EXPECT_TRUE (p->addPicture ("wide", tooWide, {}));
    // Scaled so its long side is 2268.
    EXPECT_EQ (p.displayImage ("wide").getWidth(), 2268);
}

TEST (PictureStore, DamagedAndOversizedImagesAreRefusedLikeAnyOtherData)
{
    PictureProcessor p;
    ASSERT_TRUE (p->addPicture ("kept", toDataUrl (patternJpeg()), {}));
    const auto keptDataUrl = [&] { return p->getPictureStore().displayDataUrls().at ("kept"); }();

    // Each refused image must fail, while the earlier picture, its data URL and its single file
    // stay as they were.
    for (const auto& [name, bytes] : images::refusedImages())
        EXPECT_FALSE (p->addPicture (name, toDataUrl (bytes), {})) << name;

    EXPECT_EQ (p->getPictureStore().displayImages().size(), 1u);
    EXPECT_EQ (p->getPictureStore().metadata().size(), 1u);
    EXPECT_EQ (p->getPictureStore().displayDataUrls().at ("kept"), keptDataUrl);
    EXPECT_EQ (p.allFiles().size(), 1);
}

TEST (PictureStore, PictureFilesThatDoNotDecodeAreSkippedOnReloadAndRotation)
{
    PictureProcessor p;
    for (auto id : { "good", "bomb", "damaged" })
        ASSERT_TRUE (p->addPicture (id, toDataUrl (patternJpeg()), {}));

    // The bytes on disk are swapped behind the store's back: a PNG claiming 20000 × 20000, and a
    // JPEG with damaged Huffman counts.
    const auto folder = juce::File (p->getLocalSaveFolder (false));
    const std::pair<const char*, Bytes> replacements[] = {
        { "bomb", images::pngClaiming (20000, 20000) },
        { "damaged", images::jpegWithHuffmanCountsFF() },
    };
    for (const auto& [id, bytes] : replacements)
    {
        const auto files = LocalPictureFolder::findPictureFiles (folder, id);
        ASSERT_EQ (files.size(), 1) << id;
        ASSERT_TRUE (files[0].replaceWithData (bytes.data(), bytes.size())) << id;
    }

    // The maps are read only after the message thread has run the work the reload posted.
    p->reloadLocalPictures();
    flushMessageThread();
    {
        EXPECT_EQ (p->getPictureStore().fullSizeImages().count ("good"), 1u);
        EXPECT_EQ (p->getPictureStore().fullSizeImages().count ("bomb"), 0u);
        EXPECT_EQ (p->getPictureStore().fullSizeImages().count ("damaged"), 0u);
        EXPECT_EQ (p->getPictureStore().fullSizeDataUrls().size(), 1u);
    }

    const auto sizeBefore = p.displayImage ("bomb").getBounds();
    runOnMessageThread ([&] { p->rotatePicture ("bomb", true); p->rotatePicture ("damaged", true); });
    for (const auto& [id, bytes] : replacements)
    {
        juce::MemoryBlock now;
        ASSERT_TRUE (LocalPictureFolder::findPictureFiles (folder, id)[0].loadFileAsData (now)) << id;
        EXPECT_EQ (toBytes (now), bytes) << id << ": a file that does not decode is left as it is";
    }
    // bomb's display image still comes from the picture that was added, so rotating turns it in
    // memory: its new width is the old height.
    EXPECT_EQ (p.displayImage ("bomb").getWidth(), sizeBefore.getHeight());
    EXPECT_TRUE (p->takeToasts().empty());
}

// For each orientation and limit, the stored picture must match turning the upright decode first
// and scaling after it. Bounds must match exactly and the mean colour difference must stay below
// 3.
TEST (PictureStore, PhotosAreScaledAndTurnedIntoTheSamePictureAsTurningFirst)
{
    // 1000 x 750 is decoded at a quarter for a limit of 200, at five eighths for 600, whole for 1000.
    struct Case
    {
        int orientation;
        const char* resize;
        int limit;
    };
    const Case cases[] = {
        { 1, "1", 200 },
        { 2, "1", 200 },
        { 3, "1", 200 },
        { 4, "1", 200 },
        { 5, "1", 200 },
        { 6, "1", 200 },
        { 7, "1", 200 },
        { 8, "1", 200 },
        { 6, "1", 600 },
        { 8, "1", 600 },
        { 6, "0", 200 },
        { 3, "1", 1000 },
    };
    const auto plain = encodeJpeg (makeGradientImage (1000, 750));
    // A reference decode of the plain JPEG, which carries no orientation.
    const auto upright = PictureCoding::decodeImage (plain.data(), plain.size());

    PictureProcessor p;
    p.setSetting ("localSave", "0");
    for (const auto& c : cases)
    {
        p.setSetting ("resize", c.resize);
        p.setSetting ("resizeMaxDimensionLocal", juce::String (c.limit));
        const auto id = "o" + juce::String (c.orientation) + "-" + c.resize + "-" + juce::String (c.limit);
        // The same pixels, tagged with each case's Exif orientation.
        ASSERT_TRUE (p->addPicture (id, toDataUrl (withSegments (plain, { makeExifApp1 (c.orientation, true) })), {}));

        auto expected = applyExifOrientation (upright, c.orientation);
        // With resize "0" the expected picture stays unscaled.
        if (juce::String (c.resize) == "1")
            expected = downscaleToMaxDimension (expected, c.limit);

        const auto stored = p.displayImage (id);
        ASSERT_EQ (stored.getBounds(), expected.getBounds()) << id;
        EXPECT_LT (meanColourDifference (stored, expected), 3.0) << id;
    }
}

// Twelve pictures; r0, r3, r6 and r9 are tagged orientation 6 and r7's file is damaged. After
// reload, 11 full sizes remain, and each one and its data URL have the upright bounds.
TEST (PictureStore, ReloadGivesEveryPictureItsOwnFile)
{
    PictureProcessor p;
    constexpr int count = 12;
    for (int i = 0; i < count; ++i)
    {
        // Each picture its own size; every third one stored sideways.
        auto jpeg = encodeJpeg (makeGradientImage (20 + i, 10));
        if (i % 3 == 0)
            jpeg = withSegments (jpeg, { makeExifApp1 (6, i % 2 == 0) });
        ASSERT_TRUE (p->addPicture ("r" + juce::String (i), toDataUrl (jpeg), {}));
    }
    const auto folder = juce::File (p->getLocalSaveFolder (false));
    const auto damaged = images::jpegWithHuffmanCountsFF();
    ASSERT_TRUE (LocalPictureFolder::findPictureFiles (folder, "r7")[0].replaceWithData (damaged.data(), damaged.size()));

    p->reloadLocalPictures();
    flushMessageThread();

    EXPECT_EQ (p->getPictureStore().fullSizeImages().size(), (size_t) count - 1);
    EXPECT_EQ (p->getPictureStore().fullSizeImages().count ("r7"), 0u);
    for (const auto& [id, image] : p->getPictureStore().fullSizeImages())
    {
        const auto i = id.substring (1).getIntValue();
        // r3 is 23 × 10 in pixels but tagged 6, so it comes back as 10 × 23.
        const auto expected = i % 3 == 0 ? juce::Rectangle<int> (10, 20 + i) : juce::Rectangle<int> (20 + i, 10);
        EXPECT_EQ (image.getBounds(), expected) << id;
        const auto bytes = decodeDataUrl (p->getPictureStore().fullSizeDataUrls().at (id));
        EXPECT_EQ (PictureCoding::decodeImage (bytes.data(), bytes.size()).getBounds(), expected) << id;
    }
}
