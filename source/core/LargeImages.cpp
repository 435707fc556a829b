#include "core/LargeImages.h"

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

#include <cstdint>
#include <cstring>

namespace varnolt::LargeImages
{
namespace
{
void adviseHugePages ([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes)
{
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
    // Only whole huge pages inside the block: the advice must not reach memory that is not ours.
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    const auto begin = (reinterpret_cast<std::uintptr_t> (start) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t> (start) + bytes) & ~(hugePage - 1);
    if (end > begin)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE); // advice only: a refusal changes nothing
#endif
}
} // namespace

juce::Image make (juce::Image::PixelFormat format, int width, int height, bool clear)
{
    juce::Image image (format, width, height, false, juce::NativeImageType());
    if (! image.isValid())
        return image;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto bytes = (size_t) pixels.lineStride * (size_t) pixels.height;
    if (bytes >= adviseFromBytes)
        adviseHugePages (pixels.data, bytes);
    if (clear)
        std::memset (pixels.data, 0, bytes);
    return image;
}
} // namespace varnolt::LargeImages
