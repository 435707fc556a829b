#pragma once

#include "core/images/ImageDecoders.h"

namespace varnolt::ImageDecoders::detail
{
std::optional<Size> readJpegSize (const void* data, size_t size);
std::optional<Size> readPngSize (const void* data, size_t size);
std::optional<Size> readGifSize (const void* data, size_t size);

/** A new image in memory of the plug-in's own; the size must already be within the budget.
    Throws std::bad_alloc when the pixels are not to be had. */
juce::Image makeImage (juce::Image::PixelFormat format, Size size, bool clear);

/** Throws std::bad_alloc: a decoder's library ran out of memory, which says nothing about the
    picture. Every other failure of a library is a verdict on the data: a null image. */
[[noreturn]] void outOfMemory();
} // namespace varnolt::ImageDecoders::detail
