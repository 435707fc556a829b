#pragma once

// A PNG of one grey, as large as asked, in a few hundred kilobytes: huge as pixels, tiny as a
// file. Made row by row, so building one never holds its pixels.

#include "core/images/HostileImages.h"

namespace varnolt::test::images
{
inline Bytes solidGreyPng (juce::uint32 width, juce::uint32 height, juce::uint8 grey = 0x80)
{
    Bytes png { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    Bytes header;
    putBigEndian32 (header, width);
    putBigEndian32 (header, height);
    header.insert (header.end(), { 8, 0, 0, 0, 0 }); // 8-bit grey, no interlacing
    putPngChunk (png, "IHDR", header);

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9); // zlib's own wrapping, as PNG wants
        std::vector<juce::uint8> row ((size_t) width + 1, grey);
        row[0] = 0; // no filter
        for (juce::uint32 y = 0; y < height; ++y)
            zlib.write (row.data(), row.size());
    }
    const auto* data = static_cast<const juce::uint8*> (compressed.getData());
    putPngChunk (png, "IDAT", Bytes (data, data + compressed.getDataSize()));
    putPngChunk (png, "IEND", {});
    return png;
}
} // namespace varnolt::test::images
