/*
 * Creates a native image without clearing it, advises its pixel memory for huge pages when the
 * memory is large, and only then zeroes it on request, so that the first touch already happens on
 * advised memory.
 */
#include "core/LargeImages.h"

#include "core/HugePages.h"

#include <cstring>

namespace varnolt::LargeImages
{
juce::Image make (juce::Image::PixelFormat format, int width, int height, bool clear)
{
    juce::Image image (format, width, height, false, juce::NativeImageType());
    if (! image.isValid())
        return image;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    // The byte count uses lineStride, so padding at the end of each row is included both in the
    // size threshold and in the memset.
    const auto bytes = (size_t) pixels.lineStride * (size_t) pixels.height;
    if (bytes >= adviseFromBytes)
        HugePages::advise (pixels.data, bytes);
    if (clear)
        std::memset (pixels.data, 0, bytes);
    return image;
}
} // namespace varnolt::LargeImages
