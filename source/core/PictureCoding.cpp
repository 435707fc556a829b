/*
 * Turns picture bytes into images and images into JPEG or PNG bytes, with base64 and data-URL
 * helpers. decodeImage passes data that starts as JPEG through hasCompleteJpegHeader before the
 * framework decoder sees it. encodeJpeg and encodePng share encodeWith, which yields an empty
 * block on any failure, and decodeBase64 reads through a table built at compile time.
 */
#include "core/PictureCoding.h"

#include <array>

namespace varnolt::PictureCoding
{
bool hasCompleteJpegHeader (const void* data, size_t size) noexcept
{
    const auto* b = static_cast<const juce::uint8*> (data);
    bool sawFrame = false;

    // Starts after the two stream-start bytes the caller checked; each step needs room for a
    // marker and a two-byte length.
    for (size_t p = 2; p + 4 <= size;)
    {
        if (b[p] != 0xff)
            return false;
        const auto marker = b[p + 1];
        if (marker == 0xff) { ++p; continue; }                                       // fill byte
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { p += 2; continue; } // no length
        if (marker == 0xd9)
            return false;

        // The length counts its own two bytes, so a segment at p = 2 with length 16 puts the next
        // marker at 20; a segment running past the data means the header is cut off.
        const size_t length = ((size_t) b[p + 2] << 8) | b[p + 3];
        if (length < 2 || p + 2 + length > size)
            return false;
        const auto* segment = b + p + 4;

        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame)
        {
            // The six bytes up to the component count need length 8; three components need length
            // 17.
            if (length < 8)
                return false;
            const auto height = (segment[1] << 8) | segment[2];
            const auto width = (segment[3] << 8) | segment[4];
            const auto components = (size_t) segment[5];
            if (height == 0 || width == 0 || components < 1 || components > 4 || length < 8 + 3 * components)
                return false;
            for (size_t c = 0; c < components; ++c)
            {
                // Each component entry is three bytes from segment[6]; its middle byte holds two
                // sampling factors in its high and low nibbles, each required to be 1 to 4.
                const auto sampling = segment[6 + 3 * c + 1];
                const auto h = sampling >> 4, v = sampling & 0x0f;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return false;
            }
            sawFrame = true;
        }

        // The header counts as complete only if a frame segment came before this one; running out
        // of data below counts as incomplete.
        if (marker == 0xda)
            return sawFrame;
        p += 2 + length;
    }
    return false;
}

juce::Image decodeImage (const void* data, size_t size)
{
    if (data == nullptr || size <= 4)
        return {};

    // The JPEG library divides by zero on a header that ends early: let only complete headers in.
    const auto* b = static_cast<const juce::uint8*> (data);
    // Only data that starts as JPEG is checked; other formats go straight to the framework.
    if (b[0] == 0xff && b[1] == 0xd8 && ! hasCompleteJpegHeader (data, size))
        return {};

    return juce::ImageFileFormat::loadFrom (data, size);
}

template <typename Format>
static juce::MemoryBlock encodeWith (Format& format, const juce::Image& image)
{
    juce::MemoryBlock bytes;
    if (! image.isValid())
        return bytes;

    juce::MemoryOutputStream out (bytes, false);
    // A failed write returns an empty block, as an invalid image does, so callers test isEmpty.
    if (! format.writeImageToStream (image, out))
        return {};
    // Flushing trims the block to the bytes written before it is returned.
    out.flush();
    return bytes;
}

juce::MemoryBlock encodeJpeg (const juce::Image& image, float quality)
{
    juce::JPEGImageFormat jpeg;
    if (quality >= 0.0f)
        jpeg.setQuality (quality);
    return encodeWith (jpeg, image);
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::PNGImageFormat png;
    return encodeWith (png, image);
}

juce::String makeJpegDataUrl (const void* data, size_t size)
{
    return jpegDataUrlPrefix + juce::Base64::toBase64 (data, size);
}

namespace
{
    constexpr juce::uint8 invalid = 0xff;
    constexpr juce::uint8 padding = 64;

    // Every byte maps to invalid except the 64 base64 characters, which map to 0 to 63, and '=',
    // which maps to padding; since invalid is above padding, the single test a >= padding rejects
    // both.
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
    const auto* text = reinterpret_cast<const juce::uint8*> (base64.toRawUTF8());
    const auto length = base64.getNumBytesAsUTF8();

    // Every accepted character is one byte, so a partial last group can never be accepted.
    if (length % 4 != 0)
        return std::nullopt;

    // Room for the most the groups can yield, trimmed to what was written at the end; an empty
    // text gives an empty block, not nullopt.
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
        // For "TWE=", the values 19, 22, 4 and padding give 77, then (22 << 4) | 1 cut to a byte,
        // 97: the two bytes "Ma".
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
    if (data != nullptr && size > 0)
    {
        juce::MemoryInputStream stream (data, size, false);
        if (auto* format = juce::ImageFileFormat::findImageFormatForStream (stream))
        {
            const auto name = format->getFormatName().toLowerCase();
            if (name.isNotEmpty())
                return name;
        }
    }
    // Null, empty or unrecognised data, or a format with no name, falls back to jpg.
    return "jpg";
}
} // namespace varnolt::PictureCoding
