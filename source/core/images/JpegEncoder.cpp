#include "core/images/JpegEncoder.h"

#include "core/system/OwnedMemory.h"
#include "core/images/TurboJpeg.h"

#include <limits>
#include <new>
#include <vector>

namespace varnolt::JpegEncoder
{
namespace
{
/** The colours of the image as packed RGB, for pixel formats the encoder cannot read directly. */
std::vector<unsigned char> colourRows (const juce::Image::BitmapData& pixels)
{
    std::vector<unsigned char> rgb ((size_t) pixels.width * (size_t) pixels.height * 3);
    auto* out = rgb.data();
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            *out++ = colour.getRed();
            *out++ = colour.getGreen();
            *out++ = colour.getBlue();
        }
    return rgb;
}
} // namespace

bool encodeInto (const juce::Image& image, int quality, const std::function<void (const void* data, size_t size)>& use)
{
    if (! image.isValid())
        return false;

    const TurboJpeg::Handle handle (tjInitCompress());
    if (handle == nullptr)
        throw std::bad_alloc(); // all it needs is memory

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const unsigned char* rows = pixels.data;
    int pitch = pixels.lineStride;
    int pixelFormat = juce::PixelRGB::indexR == 0 ? TJPF_RGB : TJPF_BGR;

    std::vector<unsigned char> converted;
    if (pixels.pixelFormat != juce::Image::RGB || pixels.pixelStride != 3)
    {
        converted = colourRows (pixels);
        rows = converted.data();
        pitch = pixels.width * 3;
        pixelFormat = TJPF_RGB;
    }

    // The largest result the encoder can make, given at once in memory of our own: left to
    // itself it starts small and doubles, copying the whole result each time. Pages that are
    // never written cost nothing.
    const auto largest = tjBufSize (pixels.width, pixels.height, TJSAMP_420);
    if (largest == (unsigned long) -1 || largest > (unsigned long) std::numeric_limits<int>::max())
        return false; // larger than JPEG holds
    const OwnedBlock buffer ((size_t) largest, false);
    auto* out = buffer.data();
    auto size = largest;
    const auto result = tjCompress2 (handle.get(), rows, pixels.width, pitch, pixels.height, pixelFormat, &out, &size,
                                     TJSAMP_420, juce::jlimit (0, 100, quality), TJFLAG_NOREALLOC);
    if (result != 0 && TurboJpeg::ranOutOfMemory (handle.get()))
        throw std::bad_alloc();
    if (result != 0 || size == 0)
        return false;
    use (out, (size_t) size);
    return true;
}

juce::MemoryBlock encode (const juce::Image& image, int quality)
{
    juce::MemoryBlock bytes;
    encodeInto (image, quality, [&bytes] (const void* data, size_t size) { bytes.replaceAll (data, size); });
    return bytes;
}
} // namespace varnolt::JpegEncoder
