/*
 * Tests the project's picture decoding and encoding against byte-built fixtures. Well-formed files
 * must decode to the pixels the JUCE framework's own loader gives. Damaged or oversized ones must
 * give an invalid image, without crashing and without allocating the size their header claims.
 * Damaged inputs come from fixed-seed mutants and byte-by-byte truncations, so every run sees the
 * same files. Regression files on disk are held to refusedImages(), and are rewritten when
 * VARNOLT_WRITE_IMAGE_REGRESSIONS is set. Further tests cover scaled JPEG decodes, JPEG encoding
 * and data URLs, the decodes() check agreeing with decodeImage, and a memory-starved child process
 * that must end in std::bad_alloc.
 */
#include "HostileImages.h"
#include "PictureFixtures.h"
#include "SolidPng.h"
#include "support/ProcessMemory.h"
#include "support/Sanitizers.h"

#include "core/images/ImageDecoders.h"
#include "core/images/ImageUtilities.h"
#include "core/images/PictureCoding.h"
#include "core/images/PixelBudget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

using namespace varnolt;
using namespace varnolt::test::images;

namespace
{
// The decoder under test; every verdict in this file about "decodes" or "is refused" goes through
// this wrapper or PictureCoding::decodeImage directly.
juce::Image decode (const Bytes& bytes) { return PictureCoding::decodeImage (bytes.data(), bytes.size()); }

// The framework's own loader, used as the reference picture for well-formed files; it is never
// given the damaged fixtures.
juce::Image decodeWithTheFramework (const Bytes& bytes) { return juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size()); }

::testing::AssertionResult samePixels (const juce::Image& actual, const juce::Image& expected)
{
    // Checks run from cheapest to costliest (bounds, then pixel format, then every pixel), and
    // only the first mismatch is reported, so one message names one difference.
    if (actual.getBounds() != expected.getBounds())
        return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight()
                                             << " instead of " << expected.getWidth() << "x" << expected.getHeight();
    // A decoder that gives RGB where the framework gives ARGB fails here even if every visible
    // colour matched.
    if (actual.getFormat() != expected.getFormat())
        return ::testing::AssertionFailure() << "pixel format " << actual.getFormat() << " instead of " << expected.getFormat();
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
            if (actual.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << actual.getPixelAt (x, y).toString()
                                                     << " instead of " << expected.getPixelAt (x, y).toString();
    // Reached only when the sizes, the formats and every pixel's ARGB agree.
    return ::testing::AssertionSuccess();
}

/** A decoded picture must be what its header claimed, and within the budget. */
::testing::AssertionResult decodedWithinItsClaim (const Bytes& bytes)
{
    // Refusing a file counts as success here; only a picture that did decode is held to its
    // header.
    const auto image = decode (bytes);
    if (! image.isValid())
        return ::testing::AssertionSuccess();
    // The decoded size must equal the header's claim exactly, so a decoder that grew or shrank the
    // picture from damaged data fails, as does one that decoded a file whose claim cannot be read.
    const auto claimed = ImageDecoders::readClaimedSize (bytes.data(), bytes.size());
    if (! claimed || (int) claimed->width != image.getWidth() || (int) claimed->height != image.getHeight())
        return ::testing::AssertionFailure() << "decoded " << image.getWidth() << "x" << image.getHeight() << " beyond its header";
    // Checked against the decoded size too, so a picture that slipped past the header check would
    // still fail.
    if (! PixelBudget::admits ((std::uint64_t) image.getWidth(), (std::uint64_t) image.getHeight()))
        return ::testing::AssertionFailure() << "decoded over the budget";
    return ::testing::AssertionSuccess();
}

// Deterministic bytes that vary from one sample to the next; the quadratic term keeps neighbouring
// values from stepping evenly. For example i = 1 and seed 9 gives 37 + 909 + 1 = 947, stored as
// 179.
Bytes samplesOf (int count, int seed)
{
    // Sized by count alone; callers pass width * height * bytes per pixel for the shape they
    // build.
    Bytes samples ((size_t) count);
    for (int i = 0; i < count; ++i)
        samples[(size_t) i] = (juce::uint8) (i * 37 + seed * 101 + (i * i) % 13);
    return samples;
}

// A 7x5 gradient encoded by the framework itself, so the decoder is tested on files it did not
// shape by hand.
Bytes encodedByTheFramework (juce::Image::PixelFormat format, bool png)
{
    // Cleared to zero first (the true argument), so every pixel is then set explicitly below.
    juce::Image image (format, 7, 5, true, juce::SoftwareImageType());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 30), (juce::uint8) (y * 50), (juce::uint8) (x * y * 7), (juce::uint8) (format == juce::Image::ARGB ? x * 40 : 255)));
    juce::MemoryOutputStream out;
    if (png)
        juce::PNGImageFormat().writeImageToStream (image, out);
    else
        juce::JPEGImageFormat().writeImageToStream (image, out);
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}
} // namespace

//==============================================================================
TEST (PixelBudget, AdmitsLargePhonePhotosAndRefusesMore)
{
    // One expected verdict per claimed width and height.
    struct Case
    {
        std::uint64_t width, height;
        bool admitted;
    };
    // 10954 squared is 119,990,116 pixels and is admitted, while 11000 squared, at 121,000,000, is
    // not. The 65535x1 and 65536x1 pair expects a limit on a single side apart from the area, and
    // a zero side is refused even though its area is tiny.
    for (const auto& c : { Case { 12000, 9000, true },   // 108 MP
                           Case { 10954, 10954, true },  // just below 120 MP
                           Case { 11000, 11000, false }, // 121 MP
                           Case { 20000, 20000, false },
                           Case { 65535, 1, true },
                           Case { 65536, 1, false },
                           Case { 1, 65536, false },
                           Case { 0, 100, false },
                           Case { 100, 0, false },
                           Case { 1, 1, true } })
        EXPECT_EQ (PixelBudget::admits (c.width, c.height), c.admitted) << c.width << "x" << c.height;
}

// The same claims are built in each format, so the budget's verdict cannot depend on which decoder
// reads the header.
TEST (ImageDecoding, TheBudgetIsCheckedOnTheHeaderOfEveryFormat)
{
    struct Case
    {
        const char* format;
        Bytes admitted, refused;
    };
    // The GIF cases claim both the screen and the frame size; the refused one keeps an admitted
    // screen and oversizes only the frame.
    const Case cases[] = {
        { "jpeg", jpegClaiming (12000, 9000), jpegClaiming (11000, 11000) },
        { "png", pngClaiming (12000, 9000), pngClaiming (11000, 11000) },
        { "gif", gifClaiming (12000, 9000, 12000, 9000), gifClaiming (12000, 9000, 11000, 11000) },
    };
    for (const auto& c : cases)
    {
        // The admitted claim must be read back exactly, which shows readClaimedSize finds the size
        // field in each format.
        const auto claimed = ImageDecoders::readClaimedSize (c.admitted.data(), c.admitted.size());
        ASSERT_TRUE (claimed.has_value()) << c.format;
        EXPECT_EQ (claimed->width, 12000u) << c.format;
        EXPECT_EQ (claimed->height, 9000u) << c.format;
        EXPECT_TRUE (PixelBudget::admits (claimed->width, claimed->height)) << c.format;

        const auto refusedClaim = ImageDecoders::readClaimedSize (c.refused.data(), c.refused.size());
        // Passes if the claim is unreadable or over the budget; either way the file must not
        // decode, as the next line checks.
        EXPECT_FALSE (refusedClaim && PixelBudget::admits (refusedClaim->width, refusedClaim->height)) << c.format;
        EXPECT_FALSE (decode (c.refused).isValid()) << c.format;
    }
}

// For 11000x11000, rows are 33000 bytes, so 100,663,296 / 33000 + 1 = 3051 rows are stored, and
// inflated data is 33001 * 3051 = 100,686,051 bytes, just past pngClaimFilledBytes.
TEST (ImageDecoding, PngSizeClaimsCarryTheDataThatWouldFillTheirMemory)
{
    // A claim small enough to decode carries every row, so the data is what a decoder reads.
    const auto whole = decode (pngClaiming (700, 500));
    ASSERT_TRUE (whole.isValid());
    EXPECT_EQ (whole.getBounds(), juce::Rectangle<int> (700, 500));
    // The far corner is checked, so all 500 rows must have been read, not just the first.
    EXPECT_EQ (whole.getPixelAt (699, 499), juce::Colours::black);

    // An oversized claim carries rows for pngClaimFilledBytes of pixels: if the size check did not
    // stop it, the decoder would fill that much memory before its data ran out.
    for (const auto& [width, height] : { std::pair { 11000u, 11000u }, { 20000u, 20000u }, { 65500u, 65500u } })
    {
        const auto png = pngClaiming (width, height);
        // 25 is the header chunk: 4 length, 4 type, 13 data and 4 CRC bytes.
        const size_t dataStart = 8 + 25 + 8; // signature, header chunk, IDAT length and type
        // The end excludes the IDAT CRC (4 bytes) and the whole empty IEND chunk (12 bytes), so
        // only the zlib stream is inflated.
        juce::MemoryInputStream compressed (png.data() + dataStart, png.size() - dataStart - 12 - 4, false);
        juce::GZIPDecompressorInputStream rows (compressed);
        std::vector<char> buffer (1 << 20);
        size_t inflated = 0;
        // Inflates to the end of the stream in 1 MiB reads; only the total is kept, so memory
        // stays at the buffer's size.
        for (int got; (got = rows.read (buffer.data(), (int) buffer.size())) > 0;)
            inflated += (size_t) got;
        // Proves the fixture would truly fill the memory the budget guards, so the next test's
        // memory limit measures the size check and not short data.
        EXPECT_GE (inflated, pngClaimFilledBytes) << width << "x" << height;
    }
}

// Measured by peak resident memory around the whole loop, so any one file that allocated near its
// claim would show up in the difference.
TEST (ImageDecoding, DamagedAndOversizedFilesGiveNoPictureWithoutLargeAllocations)
{
    // A zero reading would make the limit below meaningless, so the test stops there instead.
    const auto peakBefore = varnolt::test::peakResidentKb();
    ASSERT_GT (peakBefore, 0);

    for (const auto& [name, bytes] : refusedImages())
        EXPECT_FALSE (decode (bytes).isValid()) << name;

    // One decoded 20000 x 20000 claim alone would have taken 1.2 GB.
    EXPECT_LT (varnolt::test::peakResidentKb() - peakBefore, 64 * 1024);
}

// Header mutants test error paths in the markers, and truncations test every length from empty to
// one byte short.
TEST (ImageDecoding, DamagedJpegHeadersAndTruncationsNeverCrash)
{
    const auto original = smallJpeg();
    int refused = 0;
    // A fixed seed makes the 3000 mutants the same on every run, so any failure can be reproduced.
    for (const auto& mutant : jpegHeaderMutants (3000, 20261214))
    {
        // Mutants may still decode; they only must not decode beyond their own header's claim.
        EXPECT_TRUE (decodedWithinItsClaim (mutant));
        refused += decode (mutant).isValid() ? 0 : 1;
    }
    // The mutants reach the library's error paths, not only harmless bytes.
    EXPECT_GT (refused, 100);

    // The first byte after the scan header: the start-of-scan marker's offset, plus its two marker
    // bytes, plus the segment length stored big-endian after them.
    const auto scanStart = jpegHeaderLength (original) + 2 + (size_t) ((original[jpegHeaderLength (original) + 2] << 8) | original[jpegHeaderLength (original) + 3]);
    for (size_t length = 0; length < original.size(); ++length)
    {
        const Bytes cut (original.begin(), original.begin() + (std::ptrdiff_t) length);
        const auto image = decode (cut);
        // A cut that still decodes must keep the whole picture's size, not a size rebuilt from
        // what was read.
        if (image.isValid())
            EXPECT_EQ (image.getBounds(), decode (original).getBounds()) << length;
        else
            EXPECT_LE (length, scanStart) << "a file cut in its scan still gives the picture read so far";
    }
}

TEST (ImageDecoding, DamagedPngAndGifFilesNeverCrash)
{
    // A 6x5 interlaced palette PNG with three colours and transparency on the first two entries,
    // so mutants can hit the palette, tRNS and Adam7 paths.
    PngShape palette { 6, 5, 8, 3, true, { 255, 0, 0, 0, 255, 0, 0, 0, 255 }, { 0, 128 } };
    // Cycling 0, 1, 2 keeps every index inside both the three-entry PNG palette and the four-entry
    // GIF table.
    Bytes indexes (30);
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = (juce::uint8) (i % 3);
    // Interlaced, with index 1 transparent, so mutants can land in the graphic control block and
    // the interlaced row order.
    GifShape gif { 6, 5, 6, 5, { 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255 }, 1, true };

    const std::pair<const char*, Bytes> originals[] = {
        { "interlaced palette PNG", makePng (palette, indexes) },
        { "RGBA PNG", makePng ({ 5, 4, 8, 6, false, {}, {} }, samplesOf (5 * 4 * 4, 9)) },
        { "interlaced GIF", makeGif (gif, indexes) },
    };
    for (const auto& [name, original] : originals)
    {
        // The unmutated file must decode, so a refused mutant is refused for its damage.
        ASSERT_TRUE (decode (original).isValid()) << name;
        int refused = 0;
        // Mutation starts at offset 0, so the signature can be damaged too, and those files must
        // then be unrecognised rather than mistaken for another format.
        for (const auto& mutant : mutants (original, 0, original.size(), 1500, 1214))
        {
            EXPECT_TRUE (decodedWithinItsClaim (mutant)) << name;
            refused += decode (mutant).isValid() ? 0 : 1;
        }
        // Over 100 refusals out of 1500 shows the mutants reach the decoders' checks and are not
        // all harmless changes.
        EXPECT_GT (refused, 100) << name;
    }
}

TEST (ImageDecoding, AJpegWithStrayBytesBetweenSegmentsDecodes)
{
    // Four junk bytes sit just before the frame header; the picture must still be read, and must
    // match the clean file pixel for pixel.
    const auto image = decode (jpegWithStrayBytesBetweenSegments());
    ASSERT_TRUE (image.isValid());
    EXPECT_TRUE (samePixels (image, decode (smallJpeg())));
}

// Each fixture is checked against the framework's loader, so a fixture that loader cannot read
// fails as broken before the decoder is judged.
TEST (ImageDecoding, WellFormedFilesLookAsTheFrameworkDecodedThem)
{
    const auto grey = samplesOf (6 * 4, 1);
    PngShape greyShape { 6, 4, 8, 0, false, {}, {} };
    PngShape greyAlphaShape { 6, 4, 8, 4, false, {}, {} };
    PngShape rgb16Shape { 5, 3, 16, 2, false, {}, {} };
    PngShape paletteShape { 4, 4, 8, 3, false, { 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9 }, { 0, 128 } };
    PngShape interlacedShape { 9, 11, 8, 6, true, {}, {} };
    // The transparency chunk holds one 16-bit grey value, 0 then 7, marking grey 7 as transparent.
    PngShape greyTransparentShape { 4, 3, 8, 0, false, {}, { 0, 7 } };

    Bytes paletteIndexes (16);
    for (size_t i = 0; i < paletteIndexes.size(); ++i)
        paletteIndexes[i] = (juce::uint8) (i % 4);
    Bytes greyWithSeven = samplesOf (12, 3);
    // Sets one sample to that grey, so at least one pixel must become transparent.
    greyWithSeven[4] = 7;

    // A 5x4 GIF with a four-colour table; it is fed the first 20 indexes, one for each pixel.
    GifShape plainGif { 5, 4, 5, 4, { 10, 20, 30, 200, 100, 50, 0, 255, 0, 1, 2, 3 } };
    GifShape transparentGif = plainGif;
    transparentGif.transparentIndex = 2;
    // Eleven rows give all four interlace passes (starting at rows 0, 4, 2 and 1) rows of their
    // own, so a decoder that misorders any pass shows the wrong picture.
    GifShape interlacedGif { 3, 11, 3, 11, { 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255 }, -1, true };
    Bytes gifIndexes (3 * 11);
    for (size_t i = 0; i < gifIndexes.size(); ++i)
        gifIndexes[i] = (juce::uint8) ((i * 7 + i / 3) % 4);

    const std::pair<const char*, Bytes> cases[] = {
        { "baseline JPEG", smallJpeg() },
        { "framework JPEG of a 7x5 picture", encodedByTheFramework (juce::Image::RGB, false) },
        { "framework PNG, opaque", encodedByTheFramework (juce::Image::RGB, true) },
        { "framework PNG with alpha", encodedByTheFramework (juce::Image::ARGB, true) },
        { "grey PNG", makePng (greyShape, grey) },
        { "grey PNG with alpha", makePng (greyAlphaShape, samplesOf (6 * 4 * 2, 2)) },
        { "grey PNG with a transparent grey", makePng (greyTransparentShape, greyWithSeven) },
        { "16-bit RGB PNG", makePng (rgb16Shape, samplesOf (5 * 3 * 6, 4)) },
        { "palette PNG with transparency", makePng (paletteShape, paletteIndexes) },
        { "interlaced RGBA PNG", makePng (interlacedShape, samplesOf (9 * 11 * 4, 5)) },
        { "GIF", makeGif (plainGif, Bytes (gifIndexes.begin(), gifIndexes.begin() + 20)) },
        { "GIF with a transparent colour", makeGif (transparentGif, Bytes (gifIndexes.begin(), gifIndexes.begin() + 20)) },
        { "interlaced GIF", makeGif (interlacedGif, gifIndexes) },
    };

    for (const auto& [name, bytes] : cases)
    {
        const auto expected = decodeWithTheFramework (bytes);
        // If the framework cannot read a fixture, the builder in HostileImages.h is at fault, not
        // the decoder, so the loop stops there.
        ASSERT_TRUE (expected.isValid()) << name << ": the fixture itself is broken";
        EXPECT_TRUE (samePixels (decode (bytes), expected)) << name;
    }
}

// Detection and the file extension are checked together, since the extension is expected to follow
// the detected format.
TEST (ImageDecoding, FormatsAreRecognisedByTheirFirstBytes)
{
    using Format = ImageDecoders::Format;
    struct Case
    {
        Bytes bytes;
        Format format;
        const char* extension;
    };
    // The last three rows expect "jpg" for unknown data, including empty input.
    const Case cases[] = {
        { smallJpeg(), Format::jpeg, "jpeg" },
        { pngClaiming (1, 1), Format::png, "png" },
        { gifClaiming (1, 1, 1, 1), Format::gif, "gif" },
        { { 'x', 'P', 'N', 'G' }, Format::png, "png" }, // only the letters are looked at
        { { 0xff, 0xd8, 0xff }, Format::jpeg, "jpeg" },
        { { 0xff, 0xd8, 0x00, 0xff }, Format::unknown, "jpg" },
        { { 'G', 'I' }, Format::unknown, "jpg" },
        { {}, Format::unknown, "jpg" },
    };
    for (const auto& c : cases)
    {
        // The short and empty rows check that detection does not read past the given size.
        EXPECT_EQ (ImageDecoders::detectFormat (c.bytes.data(), c.bytes.size()), c.format);
        EXPECT_EQ (PictureCoding::fileExtensionFor (c.bytes.data(), c.bytes.size()), c.extension);
    }
}

//==============================================================================
// The damaged files are kept as regression inputs for the decoder's fuzz target.
TEST (ImageRegressions, TheFolderHoldsEveryRefusedFixture)
{
    // The folder is the one the VARNOLT_IMAGE_REGRESSIONS_DIR macro names; this test only creates
    // it when asked to write.
    const juce::File folder (VARNOLT_IMAGE_REGRESSIONS_DIR);
    // With the variable set, each refused fixture is rewritten before being checked; without it,
    // the stored files must already exist.
    const bool write = std::getenv ("VARNOLT_WRITE_IMAGE_REGRESSIONS") != nullptr;
    if (write)
        folder.createDirectory();

    for (const auto& [name, bytes] : refusedImages())
    {
        const auto file = folder.getChildFile (name);
        if (write)
        {
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << name;
        }

        juce::MemoryBlock stored;
        ASSERT_TRUE (file.loadFileAsData (stored)) << name << " is missing: run with VARNOLT_WRITE_IMAGE_REGRESSIONS=1";
        // The stored bytes, not fresh ones, are decoded, so stale files on disk are caught too.
        EXPECT_FALSE (PictureCoding::decodeImage (stored.getData(), stored.getSize()).isValid()) << name;
    }
}

TEST (ImageRegressions, EveryFileDecodesWithinItsClaimOrNotAtAll)
{
    // Every file in the folder is taken, not only the names refusedImages() gives, so inputs added
    // by other tools are tested as well.
    const auto files = juce::File (VARNOLT_IMAGE_REGRESSIONS_DIR).findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        juce::MemoryBlock stored;
        ASSERT_TRUE (file.loadFileAsData (stored));
        const auto* data = static_cast<const juce::uint8*> (stored.getData());
        const Bytes bytes (data, data + stored.getSize());
        EXPECT_TRUE (decodedWithinItsClaim (bytes)) << file.getFileName();
        // Non-JPEG and damaged files are passed too, and the orientation must still come back in 1
        // to 8.
        const auto orientation = getJpegExifOrientation (bytes.data(), bytes.size());
        EXPECT_TRUE (orientation >= 1 && orientation <= 8) << file.getFileName();
    }
}

// For 4032x3024 at 2268, the ratio 2268/4032 is 4.5 eighths, so five eighths is the smallest that
// covers, giving 2520x1890.
TEST (ImageDecoding, ScaledJpegDecodesTakeTheSmallestScaleThatStillCoversTheSide)
{
    struct Case
    {
        int w, h, minLongSide, expectedW, expectedH;
    };
    const Case cases[] = {
        { 1600, 1200, 0, 1600, 1200 },    // no target: full size
        { 1600, 1200, 200, 200, 150 },    // an eighth reaches it exactly
        { 1600, 1200, 201, 400, 300 },    // an eighth falls one short
        { 1600, 1200, 401, 600, 450 },    // three eighths
        { 1600, 1200, 1400, 1400, 1050 }, // seven eighths
        { 1600, 1200, 1401, 1600, 1200 }, // nothing smaller covers it: full size
        { 4032, 3024, 2268, 2520, 1890 }, // a 12-megapixel photo for the default limit
        { 1603, 1201, 200, 201, 151 },    // sides that do not divide are rounded up
        { 1201, 1603, 400, 301, 401 },    // the longer side counts, portrait too
    };
    for (const auto& c : cases)
    {
        const auto source = test::makeGradientImage (c.w, c.h);
        const auto jpeg = test::encodeJpeg (source);
        // For 1603x1201 at 200, an eighth is 200.375 by 150.125, rounded up to 201 by 151.
        const auto scaled = ImageDecoders::decodeJpegCovering (jpeg.data(), jpeg.size(), c.minLongSide);
        const auto label = juce::String (c.w) + "x" + juce::String (c.h) + " for " + juce::String (c.minLongSide);
        ASSERT_EQ (scaled.getWidth(), c.expectedW) << label;
        ASSERT_EQ (scaled.getHeight(), c.expectedH) << label;

        // The same picture as decoding all of it and scaling it down.
        const auto reference = decode (jpeg).rescaled (c.expectedW, c.expectedH, juce::Graphics::highResamplingQuality);
        // A mean difference under 4 allows for resampling differences but catches a wrong scale or
        // a shifted picture.
        EXPECT_LT (test::meanColourDifference (scaled, reference), 4.0) << label;
    }
}

// Both encoders' outputs are decoded by the framework side by side, so the difference measures
// encoding only.
TEST (PictureCoding, JpegEncodingKeepsTheColoursTheFrameworkWrote)
{
    auto translucent = test::makeGradientImage (64, 48).convertedToFormat (juce::Image::ARGB);
    translucent.multiplyAllAlphas (0.5f);
    juce::Image mask (juce::Image::SingleChannel, 40, 30, true);
    // Half of the mask is white and half is clear, so a single-channel encode has two levels to
    // keep.
    mask.clear ({ 0, 0, 20, 30 }, juce::Colours::white);

    const std::pair<const char*, juce::Image> cases[] = {
        { "RGB", test::makeGradientImage (64, 48) },
        { "odd-sized RGB", test::makeGradientImage (61, 37) },
        { "premultiplied ARGB at half alpha", translucent },
        { "single channel", mask },
    };
    for (const auto& [name, image] : cases)
    {
        const auto ours = PictureCoding::encodeJpeg (image, 0.9f);
        ASSERT_FALSE (ours.isEmpty()) << name;
        const auto decodedOurs = PictureCoding::decodeImage (ours.getData(), ours.getSize());
        const auto theirs = test::encodeJpeg (image, 0.9f);
        const auto decodedTheirs = juce::ImageFileFormat::loadFrom (theirs.data(), theirs.size());
        EXPECT_LT (test::meanColourDifference (decodedOurs, decodedTheirs), 2.0) << name;
    }
    // A null image gives an empty block instead of an encoded file.
    EXPECT_TRUE (PictureCoding::encodeJpeg (juce::Image()).isEmpty());
}

TEST (PictureCoding, TheRestoreCheckJudgesEveryFileAsTheDecodeDoes)
{
    // The check under test; each file's verdict is compared with whether decode gives a valid
    // picture.
    const auto check = [] (const Bytes& bytes) { return PictureCoding::decodes (bytes.data(), bytes.size()); };

    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& [name, bytes] : refusedImages())
        files.emplace_back (name, bytes);
    const auto jpeg = test::encodeJpeg (test::makeGradientImage (120, 90), 0.9f);
    files.emplace_back ("whole JPEG", jpeg);
    // Cuts every seventh byte, across the header and the scan, with names that give the length for
    // a failing case.
    for (size_t length = 0; length < jpeg.size(); length += 7)
        files.emplace_back ("JPEG cut at " + std::to_string (length), Bytes (jpeg.begin(), jpeg.begin() + (std::ptrdiff_t) length));
    int n = 0;
    // Mutants over the whole file after the start marker, unlike the header-only set below; n
    // carries on across both sets, so every name is distinct.
    for (const auto& mutant : mutants (jpeg, 2, jpeg.size(), 1500, 20261215)) // headers and scan data alike
        files.emplace_back ("JPEG mutant " + std::to_string (n++), mutant);
    for (const auto& mutant : jpegHeaderMutants (1500, 1215))
        files.emplace_back ("JPEG header mutant " + std::to_string (n++), mutant);
    files.emplace_back ("PNG", makePng ({ 5, 4, 8, 6, false, {}, {} }, samplesOf (5 * 4 * 4, 9)));
    files.emplace_back ("framework's PNG", encodedByTheFramework (juce::Image::ARGB, true));

    int decoded = 0, refused = 0;
    for (const auto& [name, bytes] : files)
    {
        // The decode's verdict is the expected one, so any disagreement, in either direction,
        // fails.
        const auto expected = decode (bytes).isValid();
        EXPECT_EQ (check (bytes), expected) << name;
        (expected ? decoded : refused) += 1;
    }
    // Both answers are reached, so the comparison can fail either way.
    EXPECT_GT (decoded, 100);
    // Over 100 of each shows both outcomes are exercised, as the comment above says.
    EXPECT_GT (refused, 100);
}

TEST (PictureCoding, AJpegDataUrlIsTheEncodedFileInBase64)
{
    auto translucent = test::makeGradientImage (64, 48).convertedToFormat (juce::Image::ARGB);
    translucent.multiplyAllAlphas (0.5f);

    const std::pair<const char*, juce::Image> cases[] = {
        { "RGB", test::makeGradientImage (64, 48) },
        { "odd-sized RGB", test::makeGradientImage (61, 37) },
        { "premultiplied ARGB", translucent },
    };
    // Quality -1.0 is tried too, so whatever the encoder does with it, both paths must still give
    // the same bytes.
    for (const auto& [name, image] : cases)
        for (const auto quality : { 0.9f, 0.5f, -1.0f })
            EXPECT_EQ (PictureCoding::encodeJpegDataUrl (image, quality), PictureCoding::makeJpegDataUrl (PictureCoding::encodeJpeg (image, quality)))
                << name << " at " << quality;

    // What cannot be encoded gives no data URL at all, not one without bytes.
    const std::pair<const char*, juce::Image> unencodable[] = {
        { "null", juce::Image() },
        { "wider than JPEG holds", juce::Image (juce::Image::RGB, 65501, 1, true) },
    };
    for (const auto& [name, image] : unencodable)
    {
        EXPECT_TRUE (PictureCoding::encodeJpeg (image).isEmpty()) << name;
        EXPECT_TRUE (PictureCoding::encodeJpegDataUrl (image).isEmpty()) << name;
    }
}

// The decode must throw std::bad_alloc when its pixels cannot be allocated, instead of returning
// an invalid image that callers would take for a refused file.
TEST (ImageDecoding, APictureThatFindsNoMemoryIsAnExceptionNotARefusal)
{
    if (test::builtWithSanitizer)
        GTEST_SKIP() << "the sanitizers' allocators reserve address space of their own";

    const std::pair<const char*, test::Bytes> cases[] = {
        { "PNG", solidGreyPng (8000, 6000) },
        { "JPEG", test::encodeJpeg (test::makeSolidImage (4000, 3000, juce::Colours::grey)) },
    };
    for (const auto& [name, bytes] : cases)
    {
        // The parent, with no limit, must decode the file, so a failure in the child comes from
        // the memory limit alone.
        ASSERT_TRUE (PictureCoding::decodeImage (bytes.data(), bytes.size()).isValid()) << name;

        // A child process of this one, given little more address space than it holds: the
        // picture's pixels cannot be had there.
        const auto child = ::fork();
        // A negative result means fork failed, and no child exists to wait for.
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The child's current virtual size, read in kilobytes and converted to bytes.
            const auto heldBytes = (rlim_t) test::statusKb ("VmSize") * 1024;
            // Only 16 MiB over what the child holds; a 48-megapixel PNG or a 12-megapixel JPEG
            // needs far more for its pixels.
            const rlimit limit { heldBytes + 16 * 1024 * 1024, heldBytes + 16 * 1024 * 1024 };
            ::setrlimit (RLIMIT_AS, &limit);
            try
            {
                // Each outcome leaves by _exit, so the child skips atexit handlers and stdio
                // flushing, and the parent reads its verdict from the exit code alone.
                const auto verdict = PictureCoding::decodeImage (bytes.data(), bytes.size()).isValid();
                ::_exit (verdict ? 1 : 2);
            }
            catch (const std::bad_alloc&)
            {
                ::_exit (0);
            }
            catch (...)
            {
                ::_exit (3);
            }
        }
        int status = 0;
        // Waits for this child only, and checks that the call returned its own pid.
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        // A crash under the limit shows up here, with its signal, and is not counted as a refusal.
        ASSERT_TRUE (WIFEXITED (status)) << name << ": ended by signal " << WTERMSIG (status);
        // Only 0, an allocation failure thrown as std::bad_alloc, passes.
        EXPECT_EQ (WEXITSTATUS (status), 0) << name << ": 1 decoded anyway, 2 refused the picture, 3 threw something else";
    }
}
