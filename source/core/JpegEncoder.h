#pragma once

#include <juce_graphics/juce_graphics.h>

namespace varnolt
{
/** Writes images as baseline JPEG files (4:2:0) with libjpeg-turbo, reading RGB images straight
    from their rows. Other pixel formats are written as the colours the framework reads from them,
    so a picture with transparency keeps its unpremultiplied colours, as the framework's own writer
    did. */
namespace JpegEncoder
{
/** quality is 0..100; empty on failure or for a null image. */
juce::MemoryBlock encode (const juce::Image& image, int quality);
} // namespace JpegEncoder
} // namespace varnolt
