/*
 * Routes in-memory picture bytes by their leading signature to each format's size reader, and
 * supplies the shared helpers that the decoders use to allocate pixels and to report running out
 * of memory.
 */
#include "core/images/ImageDecodersDetail.h"
#include "core/images/OwnedImages.h"

#include <cstring>
#include <new>

namespace varnolt::ImageDecoders
{
Format detectFormat (const void* data, size_t size) noexcept
{
    if (data == nullptr)
        return Format::unknown;

    const auto* b = static_cast<const juce::uint8*> (data);
    // Only bytes 1 to 3 of the PNG signature are compared; JPEG is recognised by FF D8 FF and GIF
    // by its first three letters.
    if (size >= 4 && std::memcmp (b + 1, "PNG", 3) == 0)
        return Format::png;
    if (size >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return Format::jpeg;
    if (size >= 3 && std::memcmp (b, "GIF", 3) == 0)
        return Format::gif;
    return Format::unknown;
}

const char* formatName (Format format) noexcept
{
    switch (format)
    {
        case Format::png: return "png";
        case Format::jpeg: return "jpeg";
        case Format::gif: return "gif";
        case Format::unknown: break;
    }
    return "";
}

std::optional<Size> readClaimedSize (const void* data, size_t size)
{
    switch (detectFormat (data, size))
    {
        case Format::png: return detail::readPngSize (data, size);
        case Format::jpeg: return detail::readJpegSize (data, size);
        case Format::gif: return detail::readGifSize (data, size);
        case Format::unknown: break;
    }
    return std::nullopt;
}

namespace detail
{
// The uint32 sides are cast to int, so this relies on the caller having checked the budget first.
juce::Image makeImage (juce::Image::PixelFormat format, Size size, bool clear)
{
    return OwnedImages::make (format, (int) size.width, (int) size.height, clear);
}

void outOfMemory() { throw std::bad_alloc(); }
} // namespace detail
} // namespace varnolt::ImageDecoders
