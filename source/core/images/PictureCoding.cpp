/*
 * Routes picture bytes to the format decoders, and images out to JPEG, PNG or base64 data URLs.
 * Decoding starts with detectFormat on the first bytes. decodeUprightWithin and decodeDataUrl
 * apply the JPEG's EXIF orientation after decoding; decodeUprightWithin does so on the already
 * reduced picture. encodeJpegDataUrl gives the JPEG encoder's own buffer to makeJpegDataUrl, so
 * the file bytes never get a block of their own. decodeBase64 and makeJpegDataUrl work over the
 * same standard alphabet with '=' padding.
 */
#include "core/images/PictureCoding.h"

#include "core/images/ImageDecoders.h"
#include "core/images/ImageUtilities.h"
#include "core/images/JpegEncoder.h"
#include "core/images/PixelBudget.h"

#include <array>
#include <cstring>
#include <vector>

namespace varnolt::PictureCoding
{
juce::Image decodeImage (const void* data, size_t size)
{
    if (data == nullptr || size <= 4)
        return {};

    switch (ImageDecoders::detectFormat (data, size))
    {
        case ImageDecoders::Format::png: return ImageDecoders::decodePng (data, size);
        case ImageDecoders::Format::jpeg: return ImageDecoders::decodeJpeg (data, size);
        case ImageDecoders::Format::gif: return ImageDecoders::decodeGif (data, size);
        case ImageDecoders::Format::unknown: break;
    }
    return {};
}

bool decodes (const void* data, size_t size)
{
    // A JPEG is checked with decodeJpegCovering and a target of 1, not a full decode; every other
    // format is decoded in full.
    if (data != nullptr && size > 4 && ImageDecoders::detectFormat (data, size) == ImageDecoders::Format::jpeg)
        return ImageDecoders::decodeJpegCovering (data, size, 1).isValid();
    return decodeImage (data, size).isValid();
}

std::uint64_t workingBytesToDecode (const void* data, size_t size)
{
    if (data == nullptr || size <= 4)
        return 0;
    const auto claimed = ImageDecoders::readClaimedSize (data, size);
    // Only the header is read; both a header that cannot be read and a size the budget refuses
    // give 0.
    return claimed ? PixelBudget::workingBytes (claimed->width, claimed->height) : 0;
}

juce::Image decodeDataUrl (const juce::String& dataUrl)
{
    const auto bytes = decodeBase64 (dataUrlPayload (dataUrl));
    if (! bytes)
        return {};
    const auto image = decodeImage (bytes->getData(), bytes->getSize());
    const auto orientation = getJpegExifOrientation (bytes->getData(), bytes->getSize());
    // The orientation is read from the raw bytes; only values above 1 turn the picture.
    return image.isValid() && orientation > 1 ? applyExifOrientation (image, orientation) : image;
}

juce::Image decodeUprightWithin (const void* data, size_t size, int maxDimension)
{
    if (data == nullptr || size <= 4)
        return {};

    const auto orientation = getJpegExifOrientation (data, size);
    juce::Image image;
    juce::Point<int> fullSize;

    if (ImageDecoders::detectFormat (data, size) == ImageDecoders::Format::jpeg)
    {
        // For a JPEG the full size comes from the header, so the target is known before decoding
        // and the decoder is asked to cover its longer side.
        const auto claimed = ImageDecoders::readClaimedSize (data, size);
        if (! claimed)
            return {};
        fullSize = { (int) claimed->width, (int) claimed->height };
        const auto target = sizeWithinMaxDimension (fullSize.x, fullSize.y, maxDimension);
        image = ImageDecoders::decodeJpegCovering (data, size, std::max (target.x, target.y));
    }
    else
    {
        image = decodeImage (data, size);
        fullSize = { image.getWidth(), image.getHeight() };
    }

    if (! image.isValid())
        return {};

    // The target is worked out again from the full size, not the decoded one, so a covering decode
    // that came out larger is scaled to exactly what a full decode would give. Rescaling is
    // skipped when the sizes already match.
    const auto target = sizeWithinMaxDimension (fullSize.x, fullSize.y, maxDimension);
    if (target != juce::Point<int> (image.getWidth(), image.getHeight()))
        image = image.rescaled (target.x, target.y, juce::Graphics::highResamplingQuality);

    return applyExifOrientation (image, orientation);
}

template <typename Format>
static juce::MemoryBlock encodeWith (Format& format, const juce::Image& image)
{
    juce::MemoryBlock bytes;
    if (! image.isValid())
        return bytes;

    juce::MemoryOutputStream out (bytes, false);
    // A writer that fails gives an empty block rather than the partial bytes already written.
    if (! format.writeImageToStream (image, out))
        return {};
    out.flush();
    return bytes;
}

namespace
{
// Quality is a fraction turned into a percent: 0.9 gives 90, and any negative value uses
// defaultJpegQuality, giving 85.
int jpegQualityPercent (float quality) { return juce::roundToInt ((quality < 0.0f ? defaultJpegQuality : quality) * 100.0f); }
} // namespace

juce::MemoryBlock encodeJpeg (const juce::Image& image, float quality)
{
    return JpegEncoder::encode (image, jpegQualityPercent (quality));
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::PNGImageFormat png;
    return encodeWith (png, image);
}

juce::String makeJpegDataUrl (const void* data, size_t size)
{
    // Written straight into the string's own storage: a full-size photo's text is many
    // megabytes, and every extra buffer of that size is one more copy and fresh memory to fault
    // in (the framework's encoder even goes through a stream character by character).
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto prefixLength = std::strlen (jpegDataUrlPrefix);
    // Four characters come out for each started group of three bytes: 10 bytes give (10 + 2) / 3 *
    // 4 = 16 characters after the prefix.
    const auto length = prefixLength + (size + 2) / 3 * 4;
    juce::String text;
    text.preallocateBytes (length);
    // The characters go straight into the buffer that preallocateBytes sized for the prefix and
    // the text; every character written is a single byte.
    auto* out = text.getCharPointer().getAddress();
    std::memcpy (out, jpegDataUrlPrefix, prefixLength);
    out += prefixLength;

    const auto* in = static_cast<const juce::uint8*> (data);
    size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        // Three bytes form one 24-bit group, which is split into four 6-bit indexes, highest bits
        // first.
        const auto group = ((juce::uint32) in[i] << 16) | ((juce::uint32) in[i + 1] << 8) | in[i + 2];
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and one "=". For 10 bytes the loop stops at i = 9, leaving rest 1.
    if (const auto rest = size - i; rest > 0)
    {
        const auto group = ((juce::uint32) in[i] << 16) | (rest == 2 ? (juce::uint32) in[i + 1] << 8 : 0u);
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = 0;
    return text;
}

juce::String encodeJpegDataUrl (const juce::Image& image, float quality)
{
    juce::String dataUrl;
    // The lambda runs only when encoding succeeds, while the encoder's buffer is still alive, and
    // builds the text straight from that buffer.
    const auto encoded = JpegEncoder::encodeInto (image, jpegQualityPercent (quality), [&dataUrl] (const void* data, size_t size) { dataUrl = makeJpegDataUrl (data, size); });
    return encoded ? dataUrl : juce::String();
}

namespace
{
constexpr juce::uint8 invalid = 0xff;
constexpr juce::uint8 padding = 64;

// Maps every byte value to its 6-bit value at compile time. "=" maps to 64 and every other byte to
// 0xff, so comparing against padding separates data from padding and from invalid input.
constexpr std::array<juce::uint8, 256> makeDecodeTable()
{
    std::array<juce::uint8, 256> table {};
    for (auto& entry : table)
        entry = invalid;
    for (int i = 0; i < 26; ++i)
    {
        table[(size_t) ('A' + i)] = (juce::uint8) i;
        table[(size_t) ('a' + i)] = (juce::uint8) (26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[(size_t) ('0' + i)] = (juce::uint8) (52 + i);
    table[(size_t) '+'] = 62;
    table[(size_t) '/'] = 63;
    table[(size_t) '='] = padding;
    return table;
}

constexpr auto decodeTable = makeDecodeTable();
} // namespace

std::optional<juce::MemoryBlock> decodeBase64 (const juce::String& base64)
{
    // The text is read as UTF-8 bytes; a non-ASCII character hits invalid entries and fails the
    // decode.
    const auto* text = reinterpret_cast<const juce::uint8*> (base64.toRawUTF8());
    const auto length = base64.getNumBytesAsUTF8();

    // Every accepted character is one byte, so a partial last group can never be accepted.
    if (length % 4 != 0)
        return std::nullopt;

    // Sized for full groups and shrunk at the end: 8 characters ending in "==" reserve 6 bytes and
    // keep 4.
    juce::MemoryBlock bytes (length / 4 * 3, false);
    auto* out = static_cast<juce::uint8*> (bytes.getData());
    auto* const start = out;

    for (size_t i = 0; i < length; i += 4)
    {
        const auto a = decodeTable[text[i]], b = decodeTable[text[i + 1]];
        const auto c = decodeTable[text[i + 2]], d = decodeTable[text[i + 3]];

        // "=" may fill the third and fourth places of any group, as the framework allows.
        if (a >= padding || b >= padding || c == invalid || d == invalid)
            return std::nullopt;

        *out++ = (juce::uint8) ((a << 2) | (b >> 4));
        // "=" in the third place ends the group after one byte, whatever the fourth place holds;
        // "=" in the fourth place alone gives two bytes.
        if (c < padding)
        {
            *out++ = (juce::uint8) ((b << 4) | (c >> 2));
            if (d < padding)
                *out++ = (juce::uint8) ((c << 6) | d);
        }
    }

    bytes.setSize ((size_t) (out - start));
    return bytes;
}

juce::String fileExtensionFor (const void* data, size_t size)
{
    const juce::String name (ImageDecoders::formatName (ImageDecoders::detectFormat (data, size)));
    // Bytes that no format claims are named as a JPEG file.
    return name.isNotEmpty() ? name : juce::String ("jpg");
}
} // namespace varnolt::PictureCoding
