#pragma once

#include <juce_graphics/juce_graphics.h>

namespace varnolt
{
/** New images whose pixel memory is large get it in huge pages where the system offers them on
    request. A full-size photo is tens of megabytes of fresh memory; in 4 KiB pages that is
    thousands of page faults, which is much of the time to decode it, and on many cores at once
    the faults queue behind one another. The memory is advised before it is first touched. */
namespace LargeImages
{
/** Pixel memory from this size on is advised. */
constexpr size_t adviseFromBytes = 8 * 1024 * 1024;

juce::Image make (juce::Image::PixelFormat format, int width, int height, bool clear);
} // namespace LargeImages
} // namespace varnolt
