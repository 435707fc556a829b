#include "core/images/ImageDecodersDetail.h"
#include "core/images/PixelBudget.h"
#include "core/images/TurboJpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace varnolt::ImageDecoders
{
namespace
{
using Decompressor = TurboJpeg::Handle;

Decompressor openDecompressor()
{
    Decompressor handle (tjInitDecompress());
    if (handle == nullptr)
        detail::outOfMemory(); // all it needs is memory
    return handle;
}

/** Warnings (a file that ends early, stray bytes) still give a whole image, as before. Running
    out of memory is no verdict on the file: it throws. */
bool succeeded (tjhandle handle, int result)
{
    if (result == 0 || tjGetErrorCode (handle) == TJERR_WARNING)
        return true;
    if (TurboJpeg::ranOutOfMemory (handle))
        detail::outOfMemory();
    return false;
}

struct Header
{
    Size size;
    int colourspace = 0;
};

std::optional<Header> readHeader (tjhandle handle, const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > std::numeric_limits<unsigned long>::max())
        return std::nullopt;

    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto result = tjDecompressHeader3 (handle, static_cast<const unsigned char*> (data), (unsigned long) size,
                                             &width, &height, &subsampling, &colourspace);
    if (! succeeded (handle, result))
        return std::nullopt;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Header { { (juce::uint32) width, (juce::uint32) height }, colourspace };
}

// Progressive files with thousands of scans cost time without limit: refuse them.
constexpr int decodeFlags = TJFLAG_LIMITSCANS;
} // namespace

namespace detail
{
std::optional<Size> readJpegSize (const void* data, size_t size)
{
    const auto handle = openDecompressor();
    if (const auto header = readHeader (handle.get(), data, size))
        return header->size;
    return std::nullopt;
}
} // namespace detail

namespace
{
/** The smallest of libjpeg-turbo's scales up to 1 (eighths: 1/8, 1/4, 3/8 ... 7/8) at which the
        longer side still reaches minLongSide; 1/1 when minLongSide is 0 or below. */
tjscalingfactor coveringScale (Size size, int minLongSide)
{
    tjscalingfactor best { 1, 1 };
    if (minLongSide <= 0)
        return best;

    int count = 0;
    const auto* factors = tjGetScalingFactors (&count);
    const auto longSide = (int) std::max (size.width, size.height);
    for (int i = 0; factors != nullptr && i < count; ++i)
    {
        const auto f = factors[i];
        const bool reduces = f.num < f.denom;
        const bool covers = TJSCALED (longSide, f) >= minLongSide;
        if (reduces && covers && (juce::int64) f.num * best.denom < (juce::int64) best.num * f.denom)
            best = f;
    }
    return best;
}
} // namespace

juce::Image decodeJpeg (const void* data, size_t size) { return decodeJpegCovering (data, size, 0); }

juce::Image decodeJpegCovering (const void* data, size_t size, int minLongSide)
{
    const auto handle = openDecompressor();

    const auto header = readHeader (handle.get(), data, size);
    if (! header || ! PixelBudget::admits (header->size.width, header->size.height) || header->colourspace == TJCS_CMYK
        || header->colourspace == TJCS_YCCK)
        return {};

    // The scaled decode works in the DCT domain: an eighth of the pixels costs far less than
    // decoding all of them and scaling down afterwards.
    const auto scale = coveringScale (header->size, minLongSide);
    const Size scaled { (juce::uint32) TJSCALED ((int) header->size.width, scale),
                        (juce::uint32) TJSCALED ((int) header->size.height, scale) };

    auto image = detail::makeImage (juce::Image::RGB, scaled, false);
    const auto* source = static_cast<const unsigned char*> (data);
    const auto width = (int) scaled.width, height = (int) scaled.height;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    if (image.getFormat() == juce::Image::RGB && pixels.pixelStride == 3)
    {
        // Straight into the image's own memory, in its channel order.
        const auto order = juce::PixelRGB::indexR == 0 ? TJPF_RGB : TJPF_BGR;
        const auto result = tjDecompress2 (handle.get(), source, (unsigned long) size, pixels.data, width,
                                           pixels.lineStride, height, order, decodeFlags);
        return succeeded (handle.get(), result) ? image : juce::Image();
    }

    std::vector<unsigned char> rgb ((size_t) width * (size_t) height * 3);
    const auto result = tjDecompress2 (handle.get(), source, (unsigned long) size, rgb.data(), width, 0, height,
                                       TJPF_RGB, decodeFlags);
    if (! succeeded (handle.get(), result))
        return {};

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = rgb.data() + ((size_t) y * (size_t) width + (size_t) x) * 3;
            pixels.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2]));
        }
    return image;
}
} // namespace varnolt::ImageDecoders
