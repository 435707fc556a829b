#pragma once

// Image files built byte by byte: well-formed ones in the shapes the decoders must read, and the
// damaged and oversized ones they must refuse. Shared by the core suite and the host test.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnolt::test::images
{
using Bytes = std::vector<juce::uint8>;

inline void putBigEndian16 (Bytes& out, unsigned v)
{
    out.push_back ((juce::uint8) (v >> 8));
    out.push_back ((juce::uint8) v);
}
inline void putBigEndian32 (Bytes& out, juce::uint32 v)
{
    putBigEndian16 (out, v >> 16);
    putBigEndian16 (out, v & 0xffff);
}
inline void putLittleEndian16 (Bytes& out, unsigned v)
{
    out.push_back ((juce::uint8) v);
    out.push_back ((juce::uint8) (v >> 8));
}

//==============================================================================
// JPEG

/** A small baseline JPEG from the framework's encoder. */
inline Bytes smallJpeg (int width = 16, int height = 12)
{
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 15), (juce::uint8) (y * 20), (juce::uint8) (x * y)));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    jpeg.writeImageToStream (image, out);
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

/** Offset of the first segment with the marker (pointing at its FF byte), or none. */
inline std::optional<size_t> findJpegSegment (const Bytes& jpeg, juce::uint8 marker)
{
    for (size_t p = 2; p + 4 <= jpeg.size();)
    {
        if (jpeg[p] != 0xff)
            return std::nullopt;
        if (jpeg[p + 1] == marker)
            return p;
        if (jpeg[p + 1] == 0xda)
            return std::nullopt;
        p += 2 + (size_t) ((jpeg[p + 2] << 8) | jpeg[p + 3]);
    }
    return std::nullopt;
}

/** Everything before the start of the scan. */
inline size_t jpegHeaderLength (const Bytes& jpeg) { return findJpegSegment (jpeg, 0xda).value_or (jpeg.size()); }

inline Bytes jpegClaiming (juce::uint32 width, juce::uint32 height)
{
    auto jpeg = smallJpeg();
    const auto frame = *findJpegSegment (jpeg, 0xc0);
    jpeg[frame + 5] = (juce::uint8) (height >> 8);
    jpeg[frame + 6] = (juce::uint8) height;
    jpeg[frame + 7] = (juce::uint8) (width >> 8);
    jpeg[frame + 8] = (juce::uint8) width;
    return jpeg;
}

/** The first Huffman table with every one of its 16 code counts set to 0xFF. */
inline Bytes jpegWithHuffmanCountsFF()
{
    auto jpeg = smallJpeg();
    const auto table = *findJpegSegment (jpeg, 0xc4);
    for (size_t i = 0; i < 16; ++i)
        jpeg[table + 5 + i] = 0xff;
    return jpeg;
}

/** Junk between two header segments: the library warns and reads on. */
inline Bytes jpegWithStrayBytesBetweenSegments()
{
    auto jpeg = smallJpeg();
    const auto frame = *findJpegSegment (jpeg, 0xc0);
    const Bytes junk { 0x00, 0x12, 0x34, 0x00 };
    jpeg.insert (jpeg.begin() + (std::ptrdiff_t) frame, junk.begin(), junk.end());
    return jpeg;
}

/** Copies of a file with 1 to 3 bytes in [from, to) changed at random positions. */
inline std::vector<Bytes> mutants (const Bytes& original, size_t from, size_t to, int count, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<Bytes> result;
    for (int i = 0; i < count; ++i)
    {
        auto mutant = original;
        const auto changes = 1 + random.nextInt (3);
        for (int c = 0; c < changes; ++c)
        {
            const auto at = from + (size_t) random.nextInt ((int) (to - from));
            mutant[at] = (juce::uint8) (mutant[at] ^ (1 + random.nextInt (255)));
        }
        result.push_back (std::move (mutant));
    }
    return result;
}

/** 1 to 3 header bytes (after the start marker, before the scan) changed at random positions. */
inline std::vector<Bytes> jpegHeaderMutants (int count, juce::int64 seed)
{
    const auto original = smallJpeg();
    return mutants (original, 2, jpegHeaderLength (original), count, seed);
}

//==============================================================================
// PNG

inline juce::uint32 crc32 (const juce::uint8* data, size_t size, juce::uint32 crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putPngChunk (Bytes& png, const char* type, const Bytes& data)
{
    putBigEndian32 (png, (juce::uint32) data.size());
    Bytes typed (type, type + 4);
    typed.insert (typed.end(), data.begin(), data.end());
    png.insert (png.end(), typed.begin(), typed.end());
    putBigEndian32 (png, crc32 (typed.data(), typed.size()));
}

/** A zlib stream of stored (uncompressed) deflate blocks. */
inline Bytes zlibStored (const Bytes& raw)
{
    Bytes out { 0x78, 0x01 };
    size_t offset = 0;
    do
    {
        const auto length = std::min<size_t> (raw.size() - offset, 65535);
        const bool last = offset + length == raw.size();
        out.push_back (last ? 1 : 0);
        putLittleEndian16 (out, (unsigned) length);
        putLittleEndian16 (out, (unsigned) (~length & 0xffff));
        out.insert (out.end(), raw.begin() + (std::ptrdiff_t) offset, raw.begin() + (std::ptrdiff_t) (offset + length));
        offset += length;
    } while (offset < raw.size());

    juce::uint32 a = 1, b = 0;
    for (auto byte : raw)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian32 (out, (b << 16) | a);
    return out;
}

struct PngShape
{
    juce::uint32 width = 1, height = 1;
    juce::uint8 bitDepth = 8, colourType = 2;
    bool interlaced = false;
    Bytes palette;      // PLTE content
    Bytes transparency; // tRNS content
};

inline int pngChannels (juce::uint8 colourType)
{
    switch (colourType)
    {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        default: return 4;
    }
}

/** A PNG of the shape whose samples (bytes per pixel as the shape says, rows top to bottom) are
    written with filter 0, interlaced with Adam7 when asked. */
inline Bytes makePng (const PngShape& shape, const Bytes& samples)
{
    const auto bytesPerPixel = (size_t) pngChannels (shape.colourType) * (shape.bitDepth / 8);
    Bytes raw;
    const auto addRows = [&] (juce::uint32 x0, juce::uint32 y0, juce::uint32 dx, juce::uint32 dy) {
        if (x0 >= shape.width || y0 >= shape.height)
            return;
        for (auto y = y0; y < shape.height; y += dy)
        {
            raw.push_back (0);
            for (auto x = x0; x < shape.width; x += dx)
            {
                const auto at = ((size_t) y * shape.width + x) * bytesPerPixel;
                raw.insert (raw.end(), samples.begin() + (std::ptrdiff_t) at, samples.begin() + (std::ptrdiff_t) (at + bytesPerPixel));
            }
        }
    };
    if (shape.interlaced)
    {
        const juce::uint32 passes[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
        for (const auto& p : passes)
            addRows (p[0], p[1], p[2], p[3]);
    }
    else
    {
        addRows (0, 0, 1, 1);
    }

    Bytes png { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    Bytes header;
    putBigEndian32 (header, shape.width);
    putBigEndian32 (header, shape.height);
    header.insert (header.end(), { shape.bitDepth, shape.colourType, 0, 0, (juce::uint8) (shape.interlaced ? 1 : 0) });
    putPngChunk (png, "IHDR", header);
    if (! shape.palette.empty())
        putPngChunk (png, "PLTE", shape.palette);
    if (! shape.transparency.empty())
        putPngChunk (png, "tRNS", shape.transparency);
    putPngChunk (png, "IDAT", zlibStored (raw));
    putPngChunk (png, "IEND", {});
    return png;
}

/** A zlib stream of that many zero bytes, compressed (about a thousandth of their size). */
inline Bytes zlibOfZeros (size_t count)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        const std::vector<char> zeros (1 << 20, 0);
        for (size_t left = count; left > 0;)
        {
            const auto part = std::min (left, zeros.size());
            zlib.write (zeros.data(), part);
            left -= part;
        }
    }
    const auto* data = static_cast<const juce::uint8*> (compressed.getData());
    return Bytes (data, data + compressed.getDataSize());
}

/** How much of a claimed picture pngClaiming's data fills: far more memory than any decode of a
    refused file may take, so that only the size check on the header keeps it from being taken. */
inline constexpr size_t pngClaimFilledBytes = 96u << 20;

/** A valid RGB header claiming the size, and image data of black rows: all of them when they
    fill less than pngClaimFilledBytes, else as many as fill that much. A decoder that took the
    claimed size's memory would fill that much of it before the data ran out. */
inline Bytes pngClaiming (juce::uint32 width, juce::uint32 height)
{
    Bytes png { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    Bytes header;
    putBigEndian32 (header, width);
    putBigEndian32 (header, height);
    header.insert (header.end(), { 8, 2, 0, 0, 0 });
    putPngChunk (png, "IHDR", header);
    const auto rowBytes = (size_t) width * 3;
    const auto rows = std::min<size_t> (height, pngClaimFilledBytes / std::max<size_t> (rowBytes, 1) + 1);
    putPngChunk (png, "IDAT", zlibOfZeros ((rowBytes + 1) * rows)); // each row starts with its filter byte
    putPngChunk (png, "IEND", {});
    return png;
}

inline Bytes pngWithBadHeaderCrc()
{
    auto png = makePng ({ 4, 4, 8, 2, false, {}, {} }, Bytes (4 * 4 * 3, 0x80));
    png[8 + 8 + 13 + 3] ^= 0x5a; // last byte of the header chunk's CRC
    return png;
}

//==============================================================================
// GIF

struct GifShape
{
    unsigned screenWidth = 1, screenHeight = 1;
    unsigned frameWidth = 1, frameHeight = 1;
    Bytes palette { 0, 0, 0, 255, 255, 255 }; // global colour table, 2^n entries of RGB
    int transparentIndex = -1;
    bool interlaced = false;
    juce::uint8 lzwMinimumCodeSize = 2;
};

/** LZW data that sends a clear code before every index, so that the code width never grows. */
inline Bytes lzwClearBeforeEach (const Bytes& indexes, int minimumCodeSize)
{
    const auto clear = 1u << minimumCodeSize;
    const auto width = minimumCodeSize + 1;
    Bytes packed;
    juce::uint32 bits = 0;
    int count = 0;
    const auto emit = [&] (juce::uint32 code) {
        bits |= code << count;
        count += width;
        while (count >= 8)
        {
            packed.push_back ((juce::uint8) bits);
            bits >>= 8;
            count -= 8;
        }
    };
    for (auto index : indexes)
    {
        emit (clear);
        emit (index);
    }
    emit (clear + 1);
    if (count > 0)
        packed.push_back ((juce::uint8) bits);
    return packed;
}

/** A GIF89a with one frame at 0,0; indexes are in picture order (rows top to bottom) and are
    stored in interlace order when the shape asks for it. */
inline Bytes makeGif (const GifShape& shape, const Bytes& indexes)
{
    Bytes gif { 'G', 'I', 'F', '8', '9', 'a' };
    putLittleEndian16 (gif, shape.screenWidth);
    putLittleEndian16 (gif, shape.screenHeight);
    int tableBits = 0;
    while ((size_t) (2 << tableBits) * 3 < shape.palette.size())
        ++tableBits;
    gif.insert (gif.end(), { (juce::uint8) (0x80 | tableBits), 0, 0 });
    auto palette = shape.palette;
    palette.resize ((size_t) (2 << tableBits) * 3, 0);
    gif.insert (gif.end(), palette.begin(), palette.end());

    if (shape.transparentIndex >= 0)
        gif.insert (gif.end(), { 0x21, 0xf9, 4, 1, 0, 0, (juce::uint8) shape.transparentIndex, 0 });

    gif.push_back (0x2c);
    putLittleEndian16 (gif, 0);
    putLittleEndian16 (gif, 0);
    putLittleEndian16 (gif, shape.frameWidth);
    putLittleEndian16 (gif, shape.frameHeight);
    gif.push_back (shape.interlaced ? 0x40 : 0);

    Bytes ordered;
    if (shape.interlaced && ! indexes.empty())
    {
        for (const auto& [start, step] : { std::pair { 0u, 8u }, { 4u, 8u }, { 2u, 4u }, { 1u, 2u } })
            for (auto y = start; y < shape.frameHeight; y += step)
                ordered.insert (ordered.end(), indexes.begin() + (std::ptrdiff_t) (y * shape.frameWidth),
                                indexes.begin() + (std::ptrdiff_t) ((y + 1) * shape.frameWidth));
    }
    else
    {
        ordered = indexes;
    }

    gif.push_back (shape.lzwMinimumCodeSize);
    const auto data = lzwClearBeforeEach (ordered.empty() ? Bytes { 0 } : ordered, std::min<int> (shape.lzwMinimumCodeSize, 8));
    for (size_t offset = 0; offset < data.size(); offset += 255)
    {
        const auto length = std::min<size_t> (255, data.size() - offset);
        gif.push_back ((juce::uint8) length);
        gif.insert (gif.end(), data.begin() + (std::ptrdiff_t) offset, data.begin() + (std::ptrdiff_t) (offset + length));
    }
    gif.push_back (0);
    gif.push_back (0x3b);
    return gif;
}

inline Bytes gifClaiming (unsigned screenWidth, unsigned screenHeight, unsigned frameWidth, unsigned frameHeight)
{
    GifShape shape;
    shape.screenWidth = screenWidth;
    shape.screenHeight = screenHeight;
    shape.frameWidth = frameWidth;
    shape.frameHeight = frameHeight;
    return makeGif (shape, Bytes (16, 1));
}

inline Bytes gifWithLzwCodeSize14()
{
    GifShape shape;
    shape.frameWidth = shape.screenWidth = 4;
    shape.frameHeight = shape.screenHeight = 4;
    shape.lzwMinimumCodeSize = 14;
    return makeGif (shape, Bytes (16, 1));
}

//==============================================================================
struct NamedBytes
{
    std::string name;
    Bytes bytes;
};

/** Every damaged or oversized file that must give no picture, by a name that says what it is. */
inline std::vector<NamedBytes> refusedImages()
{
    auto truncatedHeader = smallJpeg();
    truncatedHeader.resize (jpegHeaderLength (truncatedHeader) / 2);

    return {
        { "jpeg-huffman-counts-ff.jpg", jpegWithHuffmanCountsFF() },
        { "jpeg-truncated-in-header.jpg", truncatedHeader },
        { "jpeg-claims-20000x20000.jpg", jpegClaiming (20000, 20000) },
        { "jpeg-claims-65500x65500.jpg", jpegClaiming (65500, 65500) },
        { "jpeg-claims-11000x11000.jpg", jpegClaiming (11000, 11000) },
        { "jpeg-claims-0x100.jpg", jpegClaiming (0, 100) },
        { "png-bad-header-crc.png", pngWithBadHeaderCrc() },
        { "png-claims-20000x20000.png", pngClaiming (20000, 20000) },
        { "png-claims-65500x65500.png", pngClaiming (65500, 65500) },
        { "png-claims-11000x11000.png", pngClaiming (11000, 11000) },
        { "png-claims-70000x1.png", pngClaiming (70000, 1) },
        { "gif-lzw-code-size-14.gif", gifWithLzwCodeSize14() },
        { "gif-frame-claims-20000x20000.gif", gifClaiming (4, 4, 20000, 20000) },
        { "gif-frame-claims-65500x65500.gif", gifClaiming (4, 4, 65500, 65500) },
        { "gif-screen-claims-65500x65500.gif", gifClaiming (65500, 65500, 4, 4) },
        { "gif-frame-claims-0x4.gif", gifClaiming (4, 4, 0, 4) },
    };
}
} // namespace varnolt::test::images
