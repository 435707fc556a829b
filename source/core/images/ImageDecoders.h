#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <optional>

namespace varnolt
{
/** Decoders for the picture formats the plug-in takes from outside. Each one reads the size from
    the header, refuses it unless the pixel budget admits it, and only then allocates; every error
    of the underlying library returns a null image, but for running out of memory, which throws
    std::bad_alloc: that says nothing about the picture, and a caller may keep a picture that it
    could not check. The results match what the framework's own
    loaders produced: JPEG as RGB, PNG as RGB or premultiplied ARGB when it has transparency, GIF's
    first frame as RGB or ARGB when it names a transparent colour. */
namespace ImageDecoders
{
enum class Format
{
    unknown,
    png,
    jpeg,
    gif
};

/** The format named by the file's first bytes, tried in the order PNG, JPEG, GIF. */
Format detectFormat (const void* data, size_t size) noexcept;

/** "png", "jpeg", "gif", or an empty text for an unknown format. */
const char* formatName (Format format) noexcept;

struct Size
{
    juce::uint32 width = 0, height = 0;
};

/** The size the header claims, without decoding pixels; none when the header does not parse.
        For GIF this is the first frame's size, and none when the screen or the frame is over the
        budget. */
std::optional<Size> readClaimedSize (const void* data, size_t size);

juce::Image decodeJpeg (const void* data, size_t size);

/** The JPEG decoded at the smallest of libjpeg-turbo's reducing scales (eighths, 1/8 to 7/8)
        whose longer side still reaches minLongSide (each side rounded up); full size when none
        does or minLongSide is 0 or below. The budget is checked on the full size. */
juce::Image decodeJpegCovering (const void* data, size_t size, int minLongSide);
juce::Image decodePng (const void* data, size_t size);
juce::Image decodeGif (const void* data, size_t size);
} // namespace ImageDecoders
} // namespace varnolt
