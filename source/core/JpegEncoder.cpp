/*
 * Encodes a juce image to JPEG with TurboJPEG. The image's rows are handed over directly when they
 * are packed 3-byte RGB; any other format is first copied into packed RGB through getPixelColour.
 * The output buffer is sized up front for the worst case. A unique_ptr then owns whatever buffer
 * the library ends up with, and the bytes are passed to a callback before it is freed.
 */
#include "core/JpegEncoder.h"

#include "core/HugePages.h"

#include <turbojpeg.h>

#include <limits>
#include <memory>
#include <vector>

namespace varnolt::JpegEncoder
{
namespace
{
// These deleters let unique_ptr release the compressor handle and the library's buffers on every
// return path.
struct HandleDeleter
{
    void operator() (void* handle) const noexcept { tjDestroy (handle); }
};
using Compressor = std::unique_ptr<void, HandleDeleter>;

struct BufferDeleter
{
    void operator() (unsigned char* buffer) const noexcept { tjFree (buffer); }
};
using TurboBuffer = std::unique_ptr<unsigned char, BufferDeleter>;

/** The colours of the image as packed RGB, for pixel formats the encoder cannot read directly. */
std::vector<unsigned char> colourRows (const juce::Image::BitmapData& pixels)
{
    // The buffer is width × height × 3 bytes, filled row by row with no padding, which matches the
    // pitch of width * 3 set at the call site.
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

    const Compressor handle (tjInitCompress());
    if (handle == nullptr)
        return false;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const unsigned char* rows = pixels.data;
    int pitch = pixels.lineStride;
    // TJPF_RGB or TJPF_BGR is chosen to follow the framework's in-memory byte order for PixelRGB,
    // so the rows are read without reordering.
    int pixelFormat = juce::PixelRGB::indexR == 0 ? TJPF_RGB : TJPF_BGR;

    std::vector<unsigned char> converted;
    // A pixel stride other than 3 also forces conversion, because the encoder only reads tightly
    // packed 3-byte pixels in this format.
    if (pixels.pixelFormat != juce::Image::RGB || pixels.pixelStride != 3)
    {
        converted = colourRows (pixels);
        rows = converted.data();
        pitch = pixels.width * 3;
        pixelFormat = TJPF_RGB;
    }

    // The largest result the encoder can make, given at once: left to itself it starts small and
    // doubles, copying the whole result each time. Pages that are never written cost nothing.
    unsigned long size = tjBufSize (pixels.width, pixels.height, TJSAMP_420);
    unsigned char* out = size == (unsigned long) -1 || size > (unsigned long) std::numeric_limits<int>::max() ? nullptr : tjAlloc ((int) size);
    // With a null buffer and size 0, tjCompress2 allocates the buffer itself, so encoding still
    // proceeds when the up-front allocation was refused.
    if (out == nullptr)
        size = 0;
    HugePages::advise (out, size);
    const auto result = tjCompress2 (handle.get(), rows, pixels.width, pitch, pixels.height, pixelFormat, &out, &size,
                                     TJSAMP_420, juce::jlimit (0, 100, quality), 0);
    // Ownership is taken only after the call, because tjCompress2 may replace out with a buffer it
    // allocated itself.
    const TurboBuffer owned (out);
    if (result != 0 || out == nullptr || size == 0)
        return false;
    use (out, (size_t) size);
    return true;
}

juce::MemoryBlock encode (const juce::Image& image, int quality)
{
    juce::MemoryBlock bytes;
    // replaceAll copies the bytes before the library's buffer is freed, so the returned block owns
    // its data; on failure the block stays empty.
    encodeInto (image, quality, [&bytes] (const void* data, size_t size) { bytes.replaceAll (data, size); });
    return bytes;
}
} // namespace varnolt::JpegEncoder
