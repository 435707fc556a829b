/*
 * Decodes the first frame of a GIF held in memory with giflib, and reads its size without decoding
 * pixels. openGif feeds the library from a MemorySource through readFromMemory and refuses a
 * logical screen that the pixel budget does not admit. findFirstFrame then walks the records up to
 * the first image, picking up any transparent index named on the way. decodeGif reads that frame's
 * rows in stored order into a cleared image, mapping each index through the frame's or the
 * screen's colour map.
 */
#include "core/images/ImageDecodersDetail.h"
#include "core/images/PixelBudget.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace varnolt::ImageDecoders
{
namespace
{
// Read state over the caller's bytes; position only grows and never passes size, so the
// subtraction in readFromMemory cannot wrap.
struct MemorySource
{
    const GifByteType* data;
    size_t size;
    size_t position = 0;
};

// Copies up to wanted bytes from the current position, counting a negative wanted as 0; near the
// end it gives fewer than asked, so 10 wanted with 4 left gives 4.
int readFromMemory (GifFileType* file, GifByteType* destination, int wanted)
{
    auto& source = *static_cast<MemorySource*> (file->UserData);
    const auto count = std::min ((size_t) std::max (wanted, 0), source.size - source.position);
    std::memcpy (destination, source.data + source.position, count);
    source.position += count;
    return (int) count;
}

struct FileCloser
{
    void operator() (GifFileType* file) const noexcept { DGifCloseFile (file, nullptr); }
};
using GifFile = std::unique_ptr<GifFileType, FileCloser>;

/** The first frame's description, and the transparent colour named before it (-1 for none). */
struct FirstFrame
{
    GifImageDesc description;
    int transparentIndex = -1;
};

// A null file for no data, a header the library cannot open, or a logical screen the budget
// refuses; only the library's out-of-memory error throws, since that says nothing about the file.
GifFile openGif (MemorySource& source)
{
    if (source.data == nullptr || source.size == 0)
        return {};
    int error = 0;
    GifFile file (DGifOpen (&source, readFromMemory, &error));
    if (file == nullptr && error == D_GIF_ERR_NOT_ENOUGH_MEM)
        detail::outOfMemory();
    if (file == nullptr || ! PixelBudget::admits ((std::uint64_t) file->SWidth, (std::uint64_t) file->SHeight))
        return {};
    return file;
}

/** Whether a call of the library succeeded; memory that ran out is no verdict on the file: it
    throws. */
bool succeeded (GifFileType* file, int result)
{
    if (result == GIF_OK)
        return true;
    if (file->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
        detail::outOfMemory();
    return false;
}

// Skips extension records until the first image descriptor, which must also pass the budget; a
// file that terminates first, or any failed call, gives none. A graphics control extension whose
// length byte is at least 4 and whose packed byte sets bit 0 names block[4] as transparent, and a
// later such one replaces it. Each extension's sub-blocks are drained to the end so the next
// record type is read from the right place.
std::optional<FirstFrame> findFirstFrame (GifFileType* file)
{
    int transparentIndex = -1;
    for (;;)
    {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (! succeeded (file, DGifGetRecordType (file, &record)))
            return std::nullopt;

        if (record == IMAGE_DESC_RECORD_TYPE)
        {
            if (! succeeded (file, DGifGetImageDesc (file)))
                return std::nullopt;
            const auto& frame = file->Image;
            if (! PixelBudget::admits ((std::uint64_t) std::max (frame.Width, 0), (std::uint64_t) std::max (frame.Height, 0)))
                return std::nullopt;
            return FirstFrame { frame, transparentIndex };
        }

        if (record == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;
            if (! succeeded (file, DGifGetExtension (file, &code, &block)))
                return std::nullopt;
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0)
                transparentIndex = block[4];
            while (block != nullptr)
                if (! succeeded (file, DGifGetExtensionNext (file, &block)))
                    return std::nullopt;
            continue;
        }

        if (record == TERMINATE_RECORD_TYPE)
            return std::nullopt;
    }
}

/** The rows in the order the file stores them: top to bottom, or the four interlace passes. */
std::vector<int> rowOrder (int height, bool interlaced)
{
    // For an interlaced height of 10 this gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9: every row once, in
    // passes starting at 0, 4, 2, 1 with steps 8, 8, 4, 2.
    std::vector<int> rows;
    rows.reserve ((size_t) height);
    if (! interlaced)
    {
        for (int y = 0; y < height; ++y)
            rows.push_back (y);
        return rows;
    }
    for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
        for (int y = start; y < height; y += step)
            rows.push_back (y);
    return rows;
}
} // namespace

namespace detail
{
// Only reads as far as the first frame's descriptor, so the size is that frame's, not the logical
// screen's.
std::optional<Size> readGifSize (const void* data, size_t size)
{
    MemorySource source { static_cast<const GifByteType*> (data), size };
    const auto file = openGif (source);
    if (file == nullptr)
        return std::nullopt;
    if (const auto frame = findFirstFrame (file.get()))
        return Size { (juce::uint32) frame->description.Width, (juce::uint32) frame->description.Height };
    return std::nullopt;
}
} // namespace detail

juce::Image decodeGif (const void* data, size_t size)
{
    MemorySource source { static_cast<const GifByteType*> (data), size };
    const auto file = openGif (source);
    if (file == nullptr)
        return {};

    const auto frame = findFirstFrame (file.get());
    if (! frame)
        return {};

    const auto width = frame->description.Width, height = frame->description.Height;
    // A frame's local colour map wins over the screen's global one; either may be null.
    const auto* colours = frame->description.ColorMap != nullptr ? frame->description.ColorMap : file->SColorMap;
    const bool transparent = frame->transparentIndex >= 0;

    // Cleared, so rows never read stay zero; ARGB only when a transparent index was named.
    auto image = detail::makeImage (transparent ? juce::Image::ARGB : juce::Image::RGB,
                                    { (juce::uint32) width, (juce::uint32) height }, true);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // The transparent index is tested first, then an index with no map or past the map's end gives
    // black.
    const auto colourOf = [&] (GifPixelType index) {
        if ((int) index == frame->transparentIndex)
            return juce::Colours::transparentBlack;
        if (colours == nullptr || (int) index >= colours->ColorCount)
            return juce::Colours::black;
        const auto& c = colours->Colors[index];
        return juce::Colour (c.Red, c.Green, c.Blue);
    };

    // A frame whose data ends early keeps the rows read so far, the rest cleared, as before.
    std::vector<GifPixelType> line ((size_t) width);
    for (const auto y : rowOrder (height, frame->description.Interlace))
    {
        // Running out of memory throws through succeeded rather than ending the loop with a
        // partial image.
        if (! succeeded (file.get(), DGifGetLine (file.get(), line.data(), width)))
            break;
        for (int x = 0; x < width; ++x)
            pixels.setPixelColour (x, y, colourOf (line[(size_t) x]));
    }
    return image;
}
} // namespace varnolt::ImageDecoders
