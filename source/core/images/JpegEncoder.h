#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace varnolt
{
/** Writes images as baseline JPEG files (4:2:0) with libjpeg-turbo, reading RGB images straight
    from their rows. Other pixel formats are written as the colours the framework reads from them,
    so a picture with transparency keeps its unpremultiplied colours, as the framework's own writer
    did. */
namespace JpegEncoder
{
/** quality is 0..100; empty for a null image and for one the encoder refuses (a side beyond
    65500 pixels). Throws std::bad_alloc when memory runs out. */
juce::MemoryBlock encode (const juce::Image& image, int quality);

/** Encodes as encode() does and lends the bytes to use, without copying them; false where
    encode() is empty, and use is not called then. */
bool encodeInto (const juce::Image& image, int quality, const std::function<void (const void* data, size_t size)>& use);
} // namespace JpegEncoder
} // namespace varnolt
