#include "core/JpegEncoder.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

namespace varnolt::JpegEncoder
{
namespace
{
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

juce::MemoryBlock encode (const juce::Image& image, int quality)
{
    if (! image.isValid())
        return {};

    const Compressor handle (tjInitCompress());
    if (handle == nullptr)
        return {};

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

    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto result = tjCompress2 (handle.get(), rows, pixels.width, pitch, pixels.height, pixelFormat, &out, &size,
                                     TJSAMP_420, juce::jlimit (0, 100, quality), 0);
    const TurboBuffer owned (out);
    if (result != 0 || out == nullptr || size == 0)
        return {};
    return juce::MemoryBlock (out, (size_t) size);
}
} // namespace varnolt::JpegEncoder
