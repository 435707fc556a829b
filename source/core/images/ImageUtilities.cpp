/*
 * Reads the EXIF orientation from JPEG bytes and applies it to a decoded image, alongside small
 * helpers for sizing, short ids, data URLs and timestamps. getJpegExifOrientation walks the JPEG
 * segments to the APP1 Exif block and hands its TIFF body to orientationFromTiff as a ByteView,
 * falling back to 1 on anything malformed. applyExifOrientation turns that number into a
 * SourceMapping and copies pixels through remapPixels with a copier chosen by pixel format.
 */
#include "core/images/ImageUtilities.h"

#include "core/images/OwnedImages.h"

#include <chrono>
#include <ctime>

namespace varnolt
{
namespace
{
/** Bounds-checked reads from one byte range; offsets are 64-bit so that no sum can wrap. */
struct ByteView
{
    const juce::uint8* bytes;
    juce::uint64 size;
    bool littleEndian = false;

    // u16 and u32 read without bounds checks, so callers test has first; offsets built from 32-bit
    // fields cannot make this 64-bit sum wrap.
    bool has (juce::uint64 offset, juce::uint64 count) const noexcept { return offset + count <= size; }

    juce::uint32 u16 (juce::uint64 offset) const noexcept
    {
        const juce::uint32 a = bytes[offset], b = bytes[offset + 1];
        return littleEndian ? (a | (b << 8)) : ((a << 8) | b);
    }

    juce::uint32 u32 (juce::uint64 offset) const noexcept
    {
        const juce::uint32 a = u16 (offset), b = u16 (offset + 2);
        return littleEndian ? (a | (b << 16)) : ((a << 16) | b);
    }
};

// Reads IFD0 of a TIFF block: the byte order from "II" or "MM", the magic 42, then the first IFD
// offset, counted from the block's start. Entries are 12 bytes; tag 0x0112 is the orientation, a
// short at offset 8 of its entry. A value outside 1 to 8 gives 1, as does an entry past the end.
int orientationFromTiff (ByteView tiff) noexcept
{
    if (tiff.size < 8)
        return 1;

    if (tiff.bytes[0] == 'I' && tiff.bytes[1] == 'I')
        tiff.littleEndian = true;
    else if (tiff.bytes[0] == 'M' && tiff.bytes[1] == 'M')
        tiff.littleEndian = false;
    else
        return 1;

    if (tiff.u16 (2) != 42)
        return 1;

    const juce::uint64 ifd = tiff.u32 (4);
    if (! tiff.has (ifd, 2))
        return 1;

    const auto entries = tiff.u16 (ifd);
    for (juce::uint64 i = 0; i < entries; ++i)
    {
        const auto entry = ifd + 2 + 12 * i;
        if (! tiff.has (entry, 12))
            return 1;

        if (tiff.u16 (entry) == 0x0112)
        {
            const auto value = tiff.u16 (entry + 8);
            return (value >= 1 && value <= 8) ? (int) value : 1;
        }
    }
    return 1;
}

//==============================================================================
/** Where the source pixel of destination pixel (x, y) lies: sx = sxPerX x + sxPerY y + sx0,
        sy = syPerX x + syPerY y + sy0. */
struct SourceMapping
{
    int sxPerX, sxPerY, sx0;
    int syPerX, syPerY, sy0;
};

// Coordinates are the destination's, which is h wide and w high for orientations 5 to 8. Case 6
// gives sx = y and sy = h - 1 - x, so destination (0, 0) takes source (0, h - 1), the bottom-left
// corner: a quarter turn clockwise. Case 3 maps (0, 0) to (w - 1, h - 1), a half turn.
SourceMapping mappingFor (int orientation, int w, int h) noexcept
{
    switch (orientation)
    {
        case 2: return { -1, 0, w - 1, 0, 1, 0 };
        case 3: return { -1, 0, w - 1, 0, -1, h - 1 };
        case 4: return { 1, 0, 0, 0, -1, h - 1 };
        case 5: return { 0, 1, 0, 1, 0, 0 };
        case 6: return { 0, 1, 0, -1, 0, h - 1 };
        case 7: return { 0, -1, w - 1, -1, 0, h - 1 };
        case 8: return { 0, -1, w - 1, 1, 0, 0 };
        default: return { 1, 0, 0, 0, 1, 0 };
    }
}

// Each copier gives exactly what reading the source pixel's colour and writing it back into
// the same format gives, without the per-pixel format switch.
struct CopyRgb
{
    static void copy (const juce::uint8* src, juce::uint8* dst) noexcept
    {
        *reinterpret_cast<juce::PixelRGB*> (dst) = *reinterpret_cast<const juce::PixelRGB*> (src);
    }
};

struct CopySingleChannel
{
    static void copy (const juce::uint8* src, juce::uint8* dst) noexcept { *dst = *src; }
};

struct CopyArgb
{
    static void copy (const juce::uint8* src, juce::uint8* dst) noexcept
    {
        auto pixel = *reinterpret_cast<const juce::PixelARGB*> (src);
        // Opaque pixels are copied unchanged.
        if (pixel.getAlpha() != 0xff)
        {
            // The colour round trip is lossy for translucent pixels: keep its result.
            pixel.unpremultiply();
            pixel.premultiply();
        }
        *reinterpret_cast<juce::PixelARGB*> (dst) = pixel;
    }
};

template <typename Copier>
void remapPixels (const juce::Image::BitmapData& src, const juce::Image::BitmapData& dst, SourceMapping m)
{
    // Tiles keep both the rows written and the columns read in cache for the quarter turns.
    constexpr int tile = 64;
    // The source pointer's byte step for one destination pixel to the right; for case 6 that is
    // one source row up, minus lineStride.
    const auto srcStepX = (std::ptrdiff_t) m.sxPerX * src.pixelStride + (std::ptrdiff_t) m.syPerX * src.lineStride;

    for (int ty = 0; ty < dst.height; ty += tile)
    {
        const auto yEnd = std::min (dst.height, ty + tile);
        for (int tx = 0; tx < dst.width; tx += tile)
        {
            const auto xEnd = std::min (dst.width, tx + tile);
            for (int y = ty; y < yEnd; ++y)
            {
                // The mapping is linear in x, so the source position is computed once at the tile
                // row's start and then advanced by srcStepX.
                const auto sx = m.sxPerX * tx + m.sxPerY * y + m.sx0;
                const auto sy = m.syPerX * tx + m.syPerY * y + m.sy0;
                const auto* s = src.getPixelPointer (sx, sy);
                auto* d = dst.getPixelPointer (tx, y);

                for (int x = tx; x < xEnd; ++x)
                {
                    Copier::copy (s, d);
                    s += srcStepX;
                    d += dst.pixelStride;
                }
            }
        }
    }
}
} // namespace

//==============================================================================
int getJpegExifOrientation (const void* data, size_t size) noexcept
{
    const ByteView file { static_cast<const juce::uint8*> (data), (juce::uint64) size };
    // The data must start with FF D8; with at least 6 bytes, the first read at p = 2 has the 4
    // bytes it needs.
    if (data == nullptr || size < 6 || file.bytes[0] != 0xff || file.bytes[1] != 0xd8)
        return 1;

    juce::uint64 p = 2;
    for (;;)
    {
        // The walk only continues at p when p + 4 lies inside the data.
        if (file.bytes[p] != 0xff)
            return 1;

        const auto marker = file.bytes[p + 1];
        // End of image or start of scan: the walk stops here and gives 1.
        if (marker == 0xd9 || marker == 0xda)
            return 1;

        // The length counts its own 2 bytes, so the segment runs from p + 2 to p + 2 + length.
        const juce::uint64 length = file.u16 (p + 2);
        if (length < 2)
            return 1;

        const auto end = p + 2 + length;
        if (end > file.size)
            return 1;

        static constexpr juce::uint8 exifHeader[] = { 'E', 'x', 'i', 'f', 0, 0 };
        if (marker == 0xe1 && file.has (p + 4, 6) && std::memcmp (file.bytes + p + 4, exifHeader, 6) == 0)
        {
            // The TIFF body follows the 2 length bytes and the 6-byte Exif header, so it starts at
            // p + 10 and is length - 8 long, ending exactly at end, which is already known to fit.
            if (length < 8)
                return 1;
            return orientationFromTiff ({ file.bytes + p + 10, length - 8 });
        }

        if (end + 4 > file.size)
            return 1;
        p = end;
    }
}

juce::Image applyExifOrientation (const juce::Image& image, int orientation)
{
    if (orientation < 2 || orientation > 8 || ! image.isValid())
        return image;

    const auto w = image.getWidth();
    const auto h = image.getHeight();
    const bool swapsSides = orientation >= 5;

    // Not cleared: remapPixels writes every destination pixel.
    auto result = OwnedImages::make (image.getFormat(), swapsSides ? h : w, swapsSides ? w : h, false);

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);
    const auto mapping = mappingFor (orientation, w, h);

    switch (src.pixelFormat)
    {
        case juce::Image::RGB: remapPixels<CopyRgb> (src, dst, mapping); break;
        case juce::Image::ARGB: remapPixels<CopyArgb> (src, dst, mapping); break;
        case juce::Image::SingleChannel: remapPixels<CopySingleChannel> (src, dst, mapping); break;
        case juce::Image::UnknownFormat:
        default: return image;
    }
    return result;
}

juce::Point<int> sizeWithinMaxDimension (int width, int height, int maxDimension)
{
    // A limit of 0 or below would scale to nothing: such a setting means "do not scale".
    if (maxDimension <= 0 || (width <= maxDimension && height <= maxDimension))
        return { width, height };

    // For 4000 x 3000 and a limit of 1000 the scale is 0.25, giving 1000 x 750; 10000 x 5 gives
    // 1000 x 0.5, which truncates to 0 and is raised to 1.
    const float scale = (float) maxDimension / (float) std::max (width, height);
    const float scaledWidth = (float) width * scale;
    const float scaledHeight = (float) height * scale;

    // A very thin picture would otherwise lose its shorter side altogether.
    return { std::max (1, (int) scaledWidth), std::max (1, (int) scaledHeight) };
}

juce::Image downscaleToMaxDimension (const juce::Image& image, int maxDimension)
{
    const auto size = sizeWithinMaxDimension (image.getWidth(), image.getHeight(), maxDimension);
    // A size that does not change returns the same image without resampling.
    if (size == juce::Point<int> (image.getWidth(), image.getHeight()))
        return image;
    return image.rescaled (size.x, size.y, juce::Graphics::highResamplingQuality);
}

juce::String makeShortIdFromUuid (const juce::Uuid& uuid)
{
    juce::uint64 value = 0;
    // Each hex digit shifts in 4 bits, so the earlier ones fall off the top and only the last 16
    // digits, 64 bits, remain.
    for (auto c : uuid.toString())
        value = (value << 4) | (juce::uint64) juce::CharacterFunctions::getHexDigitValue (c);

    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // 2^64 needs at most 13 base-36 digits, so 16 chars suffice; digits are written backwards from
    // the end.
    char text[16];
    auto* end = text + sizeof (text);
    auto* p = end;
    do
    {
        *--p = digits[value % 36];
        value /= 36;
    } while (value != 0);

    return juce::String (p, (size_t) (end - p));
}

juce::String dataUrlPayload (const juce::String& dataUrl)
{
    const auto comma = dataUrl.indexOfChar (',');
    // For "data:image/png;base64,AAAA" this gives "AAAA".
    return comma < 0 ? juce::String() : dataUrl.substring (comma + 1);
}

juce::String currentUtcTimestamp()
{
    const auto now = std::chrono::system_clock::to_time_t (std::chrono::system_clock::now());
    std::tm utc {};
#if JUCE_WINDOWS
    // gmtime_s takes its arguments in the opposite order to gmtime_r.
    gmtime_s (&utc, &now);
#else
    gmtime_r (&now, &utc);
#endif
    char text[32];
    const auto length = std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return juce::String (text, length);
}
} // namespace varnolt
