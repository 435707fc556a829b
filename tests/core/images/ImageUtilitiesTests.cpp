/*
 * Checks the picture helpers against hand-built inputs: reading the EXIF orientation from raw JPEG
 * bytes, turning and mirroring an image by that orientation, downscaling to a size limit, and the
 * text helpers for short ids, data URL payloads and UTC timestamps. It also covers PictureCoding's
 * base64 decoding, JPEG data URLs and format detection. The EXIF inputs come from the fixture
 * builders, which wrap TIFF blocks in APP1 segments and splice them in right after a JPEG's start
 * marker. Turned images are compared with a slow per-pixel reference defined here. Several checks
 * use JUCE image equality, which holds only when both images share the same pixel data.
 */
#include "PictureFixtures.h"

#include "core/images/ImageUtilities.h"
#include "core/images/PictureCoding.h"

#include <gtest/gtest.h>

#include <regex>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Passes the vector's full size, so each case gives the parser exactly the bytes that were built
// and no more.
int orientationOf (const Bytes& bytes) { return getJpegExifOrientation (bytes.data(), bytes.size()); }

// Encoded once on first use and shared by every test, so the JPEG encoder runs a single time.
const Bytes& orangeJpeg()
{
    static const Bytes jpeg = encodeJpeg (makeSolidImage (8, 8, juce::Colours::orange));
    return jpeg;
}

/** The per-pixel colour copy that defines the result of applyExifOrientation. */
juce::Image referenceOrientation (const juce::Image& image, int orientation)
{
    const auto w = image.getWidth(), h = image.getHeight();
    // Orientations 5 to 8 turn by a quarter or transpose, so the result swaps width and height:
    // 131 x 70 becomes 70 x 131.
    const bool swap = orientation >= 5;
    juce::Image result (image.getFormat(), swap ? h : w, swap ? w : h, false, juce::NativeImageType());
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);

    // Walks the output and pulls each pixel from the source. For orientation 6 on a 2 x 1 source,
    // output (0, 1) reads source (1, 0), which is a clockwise turn.
    for (int y = 0; y < result.getHeight(); ++y)
        for (int x = 0; x < result.getWidth(); ++x)
        {
            int sx = x, sy = y;
            switch (orientation)
            {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                // Orientation 1 and any other value copy pixel for pixel; the callers here pass
                // only 2 to 8.
                default: break;
            }
            dst.setPixelColour (x, y, src.getPixelColour (sx, sy));
        }
    return result;
}

// Stricter than comparing colours: the formats must match and the raw pixel bytes must be
// identical, so rounding in any channel shows.
bool sameFormatAndBytes (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    // Compares only width times pixelStride bytes per row, leaving out any padding the line stride
    // may add past the last pixel.
    const auto rowBytes = (size_t) (a.getWidth() * da.pixelStride);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}
} // namespace

// Each orientation from 1 to 8 is written by makeExifApp1 after one other tag, in both the
// little-endian "II" and the big-endian "MM" TIFF byte order.
TEST (ExifOrientation, EveryOrientationInBothByteOrders)
{
    for (bool littleEndian : { true, false })
        for (int orientation = 1; orientation <= 8; ++orientation)
            EXPECT_EQ (orientationOf (withSegments (orangeJpeg(), { makeExifApp1 (orientation, littleEndian) })), orientation)
                << (littleEndian ? "II " : "MM ") << orientation;
}

// Any input without a readable orientation of 1 to 8 in its first EXIF segment gives 1. A leading
// XMP APP1 is skipped, but when the first EXIF block lacks the tag, the second block is not
// consulted.
TEST (ExifOrientation, FallsBackToOneForEverythingElse)
{
    const auto exif6 = makeExifApp1 (6, true);
    const auto jpeg = orangeJpeg();
    // The little-endian offset field occupies bytes 4 to 7, so the next line turns 08 00 00 00
    // into ff ff ff 00, an offset of 16777215.
    auto farIfd = makeTiff (true, { { 0x0112, 3, 6 } });
    farIfd[4] = farIfd[5] = farIfd[6] = 0xff; // the first IFD's offset points far beyond the block

    struct Case
    {
        const char* what;
        Bytes bytes;
        int expected;
    };
    // "FF D8 FF E1 00" stops inside the two-byte APP1 length. The entry-count case declares 500
    // entries while writing one. The last case is an EXIF segment with no FF D8 start marker in
    // front.
    const Case cases[] = {
        { "plain JPEG", jpeg, 1 },
        { "PNG", encodePng (makeSolidImage (4, 4, juce::Colours::red)), 1 },
        { "GIF", makeTinyGif(), 1 },
        { "empty", {}, 1 },
        { "FF D8 FF E1 00", { 0xff, 0xd8, 0xff, 0xe1, 0x00 }, 1 },
        { "XMP before EXIF", withSegments (jpeg, { makeXmpApp1(), exif6 }), 6 },
        { "first EXIF lacks the tag", withSegments (jpeg, { makeExifApp1 (makeTiff (true, { { 0x010f, 2, 0 } })), exif6 }), 1 },
        { "orientation 0", withSegments (jpeg, { makeExifApp1 (0, true) }), 1 },
        { "orientation 9", withSegments (jpeg, { makeExifApp1 (9, false) }), 1 },
        { "entry count beyond the segment", withSegments (jpeg, { makeExifApp1 (makeTiff (true, { { 0x010f, 2, 0 } }, 8, 500)) }), 1 },
        { "IFD offset beyond the segment", withSegments (jpeg, { makeExifApp1 (farIfd) }), 1 },
        { "tag found after other entries", withSegments (jpeg, { makeExifApp1 (makeTiff (false, { { 1, 3, 0 }, { 2, 3, 0 }, { 0x0112, 3, 8 } })) }), 8 },
        { "wrong byte order mark", withSegments (jpeg, { makeExifApp1 (Bytes { 'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0 }) }), 1 },
        { "wrong magic number", withSegments (jpeg, { makeExifApp1 (Bytes { 'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0 }) }), 1 },
        { "no start of image", Bytes (exif6.begin(), exif6.end()), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orientationOf (c.bytes), c.expected) << c.what;
}

TEST (ExifOrientation, ShortAndTruncatedSegmentsNeverReadOutside)
{
    // Short APP1 length fields: the EXIF header or the TIFF header does not fit.
    for (unsigned length : { 0u, 1u, 2u, 7u, 8u, 9u, 15u })
    {
        Bytes bytes { 0xff, 0xd8, 0xff, 0xe1 };
        // The length field counts its own two bytes, so these lengths leave at most 13 bytes for
        // the 6-byte EXIF header plus the 8-byte TIFF header. The bytes appended after it would
        // yield 6, so only a parser that honours the declared length returns 1.
        put16 (bytes, length, false);
        const Bytes rest { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0 };
        bytes.insert (bytes.end(), rest.begin(), rest.end());
        EXPECT_EQ (orientationOf (bytes), 1) << "length " << length;
    }

    // Every cut of a file with orientation 6, each in a buffer of exactly its size.
    const auto full = withSegments (orangeJpeg(), { makeXmpApp1(), makeExifApp1 (6, false) });
    // The offset just past the EXIF segment is the 2 start-marker bytes plus both inserted
    // segments; from there on the orientation is readable.
    const auto exifEnd = 2 + makeXmpApp1().size() + makeExifApp1 (6, false).size();
    // Tries every cut up to 8 bytes past the EXIF segment, then every 97th cut, which keeps the
    // scan through the image data short.
    for (size_t cut = 0; cut <= full.size(); cut += (cut < exifEnd + 8 ? 1 : 97))
    {
        std::unique_ptr<juce::uint8[]> exact (new juce::uint8[cut + 1]);
        std::memcpy (exact.get(), full.data(), cut);
        const auto result = getJpegExifOrientation (exact.get(), cut);
        EXPECT_EQ (result, cut >= exifEnd ? 6 : 1) << "cut at " << cut;
    }
    // A null pointer with a nonzero size also gives 1.
    EXPECT_EQ (getJpegExifOrientation (nullptr, 100), 1);
}

// A 2 x 1 red-then-green image shows the direction: 6 turns it clockwise so red ends on top, and 8
// turns it counter-clockwise so green does.
TEST (ApplyExifOrientation, TwoPixelExamples)
{
    juce::Image image (juce::Image::RGB, 2, 1, false);
    image.setPixelAt (0, 0, juce::Colours::red);
    image.setPixelAt (1, 0, juce::Colour (0xff00ff00));

    const auto six = applyExifOrientation (image, 6);
    ASSERT_EQ (six.getWidth(), 1);
    ASSERT_EQ (six.getHeight(), 2);
    EXPECT_EQ (six.getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (six.getPixelAt (0, 1), juce::Colour (0xff00ff00));

    const auto eight = applyExifOrientation (image, 8);
    EXPECT_EQ (eight.getPixelAt (0, 0), juce::Colour (0xff00ff00));
    EXPECT_EQ (eight.getPixelAt (0, 1), juce::Colours::red);

    // For 1 and for out-of-range orientations, the input image itself comes back, as JUCE's ==
    // compares shared pixel data.
    for (int orientation : { -1, 0, 1, 9 })
        EXPECT_TRUE (applyExifOrientation (image, orientation) == image) << orientation;
    EXPECT_FALSE (applyExifOrientation (juce::Image(), 6).isValid());
}

// Each format and each orientation from 2 to 8 must match the per-pixel reference byte for byte,
// SingleChannel included.
TEST (ApplyExifOrientation, SamePixelsAsThePerPixelColourCopy)
{
    // Sizes beyond one 64-pixel tile with ragged edges; translucent ARGB pixels included.
    for (auto format : { juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel })
    {
        const auto image = makePatternImage (131, 70, format);
        for (int orientation = 2; orientation <= 8; ++orientation)
        {
            const auto result = applyExifOrientation (image, orientation);
            EXPECT_TRUE (sameFormatAndBytes (result, referenceOrientation (image, orientation)))
                << "format " << (int) format << ", orientation " << orientation;
        }
    }
}

TEST (Downscale, SizesFollowSinglePrecisionAndTruncation)
{
    struct Case
    {
        int w, h, limit, expectedW, expectedH;
    };
    // 4032 x 3024 to 1134 scales by 0.28125, giving a height of 850.5, truncated to 850. 4000 x
    // 3000 to 2268 is exactly 1701 in real arithmetic, but 1700 is expected, from the
    // single-precision scale the test is named for. 2269 x 10 gives 9.9956, so 9. 5000 x 1 would
    // truncate 0.02 to 0.
    const Case cases[] = {
        { 4032, 3024, 2268, 2268, 1701 },
        { 4000, 3000, 2268, 2268, 1700 },
        { 4032, 3024, 1134, 1134, 850 },
        { 3024, 4032, 2268, 1701, 2268 },
        { 2269, 10, 2268, 2268, 9 },
        { 2268, 1000, 2268, 2268, 1000 },
        { 5000, 1, 100, 100, 1 }, // the shorter side never drops to nothing
    };
    for (const auto& c : cases)
    {
        const auto result = downscaleToMaxDimension (makeSolidImage (c.w, c.h, juce::Colours::grey), c.limit);
        EXPECT_EQ (result.getWidth(), c.expectedW) << c.w << "x" << c.h << " to " << c.limit;
        EXPECT_EQ (result.getHeight(), c.expectedH) << c.w << "x" << c.h << " to " << c.limit;
    }

    // An image already within the limit, or a limit of 0 or below, returns the same image rather
    // than a rescaled copy.
    const auto square = makeSolidImage (2268, 2268, juce::Colours::grey);
    EXPECT_TRUE (downscaleToMaxDimension (square, 2268) == square);
    for (int limit : { 0, -5 })
        EXPECT_TRUE (downscaleToMaxDimension (square, limit) == square) << limit;
    EXPECT_FALSE (downscaleToMaxDimension (juce::Image(), 10).isValid());
}

TEST (TextUtilities, ShortIdFromUuid)
{
    // 0x24 is 36 in the last 16 hex digits and gives "10", so the id is the lower 64 bits in base
    // 36. A zero lower half gives "0", 2^63 gives 13 digits, and 2^64 - 1 gives the largest value.
    EXPECT_EQ (makeShortIdFromUuid (juce::Uuid ("0123456789abcdef0000000000000024")), "10");
    EXPECT_EQ (makeShortIdFromUuid (juce::Uuid ("ffffffffffffffff0000000000000000")), "0");
    EXPECT_EQ (makeShortIdFromUuid (juce::Uuid ("00000000000000008000000000000000")), "1y2p0ij32e8e8");
    EXPECT_EQ (makeShortIdFromUuid (juce::Uuid ("0000000000000000ffffffffffffffff")), "3w5e11264sgsf");

    // Thirteen digits with a leading 1 or 2 hold only for lower halves from 36^12 to just under 3
    // x 36^12, a range that contains 2^63 as in the third example.
    for (int i = 0; i < 50; ++i)
    {
        const auto id = makeShortIdFromUuid (juce::Uuid());
        EXPECT_EQ (id.length(), 13) << id;
        EXPECT_TRUE (id.startsWith ("1") || id.startsWith ("2")) << id;
        EXPECT_TRUE (id.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyz")) << id;
    }
}

TEST (TextUtilities, DataUrlPayload)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // The payload is everything after the first comma, with later commas kept; with no comma the
    // result is empty even for non-empty text.
    const Case cases[] = {
        { "", "" },
        { "no comma here", "" },
        { "data:image/jpeg;base64,QUJD", "QUJD" },
        { ",starts,with,comma", "starts,with,comma" },
        { "data:,", "" },
        { "text/plain;anything,a,b", "a,b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (dataUrlPayload (c.in), juce::String (c.out)) << c.in;
}

TEST (TextUtilities, UtcTimestampFormat)
{
    // Whole seconds read before and after bracket the timestamp, which carries no fraction, so
    // both bounds are inclusive.
    const auto before = juce::Time::getCurrentTime().toMilliseconds() / 1000;
    const auto text = currentUtcTimestamp().toStdString();
    const auto after = juce::Time::getCurrentTime().toMilliseconds() / 1000;

    ASSERT_TRUE (std::regex_match (text, std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << text;

    std::tm utc {};
    std::istringstream in (text);
    in >> std::get_time (&utc, "%Y-%m-%dT%H:%M:%SZ");
    const auto seconds = (juce::int64) timegm (&utc);
    EXPECT_GE (seconds, before);
    EXPECT_LE (seconds, after);
}

TEST (PictureCoding, Base64DecoderAgreesWithTheFramework)
{
    // Covers padding in every position, missing padding, an embedded newline and space, the "-"
    // and "_" characters, and a non-ASCII character. For each, the decoder must accept exactly
    // when JUCE's decoder does and must then yield the same bytes.
    const char* inputs[] = {
        "",
        "QQ==",
        "QUI=",
        "QUJD",
        "QUJDRA==",
        "QQ",
        "QUJ",
        "Q===",
        "====",
        "QU=D",
        "QUJD\nRA==",
        "QUJD RA==",
        "QUJD=A==",
        "AB==CD==",
        "+/+/",
        "-_-_",
        "QUJDé===",
        "QUJDRA=",
        "Zm9vYmFy",
        "////",
        "A=BC",
    };
    for (const auto* input : inputs)
    {
        juce::MemoryOutputStream out;
        const bool frameworkOk = juce::Base64::convertFromBase64 (out, juce::String::fromUTF8 (input));
        const auto ours = PictureCoding::decodeBase64 (juce::String::fromUTF8 (input));
        ASSERT_EQ (ours.has_value(), frameworkOk) << input;
        if (frameworkOk)
        {
            EXPECT_EQ (toBytes (*ours), toBytes (out.getMemoryBlock())) << input;
        }
    }

    // The seed makes the 100000-byte random payload the same on every run, so a failure repeats;
    // the payload must round-trip through JUCE's encoder.
    juce::Random random (42);
    Bytes payload (100000);
    for (auto& b : payload)
        b = (juce::uint8) random.nextInt (256);
    const auto decoded = PictureCoding::decodeBase64 (juce::Base64::toBase64 (payload.data(), payload.size()));
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (toBytes (*decoded), payload);
}

TEST (PictureCoding, DataUrlsCarryTheFrameworksBase64Text)
{
    juce::Random random (7);
    Bytes payload (100003);
    for (auto& b : payload)
        b = (juce::uint8) random.nextInt (256);

    // Every length of the last group, the empty text and one long enough to cross any buffer size.
    for (const size_t length : { (size_t) 0, (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 4, (size_t) 5, (size_t) 6, payload.size() })
        EXPECT_EQ (PictureCoding::makeJpegDataUrl (payload.data(), length),
                   "data:image/jpeg;base64," + juce::Base64::toBase64 (payload.data(), length))
            << length;
}

TEST (PictureCoding, FileExtensionsByContent)
{
    EXPECT_EQ (PictureCoding::fileExtensionFor (orangeJpeg().data(), orangeJpeg().size()), "jpeg");
    const auto png = encodePng (makeSolidImage (3, 3, juce::Colours::blue));
    EXPECT_EQ (PictureCoding::fileExtensionFor (png.data(), png.size()), "png");
    const auto gif = makeTinyGif();
    EXPECT_EQ (PictureCoding::fileExtensionFor (gif.data(), gif.size()), "gif");
    const Bytes text { 'h', 'e', 'l', 'l', 'o', '!' };
    // Bytes matching none of the JPEG, PNG or GIF signatures still get "jpg", not an empty
    // extension.
    EXPECT_EQ (PictureCoding::fileExtensionFor (text.data(), text.size()), "jpg");
    // The fixture GIF must also decode to a valid image.
    EXPECT_TRUE (PictureCoding::decodeImage (gif.data(), gif.size()).isValid());
}
