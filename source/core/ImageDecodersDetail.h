#pragma once

#include "core/ImageDecoders.h"

namespace varnolt::ImageDecoders::detail
{
std::optional<Size> readJpegSize (const void* data, size_t size);
std::optional<Size> readPngSize (const void* data, size_t size);
std::optional<Size> readGifSize (const void* data, size_t size);

/** A new image of the framework's native type; the size must already be within the budget. */
juce::Image makeImage (juce::Image::PixelFormat format, Size size, bool clear);
} // namespace varnolt::ImageDecoders::detail
