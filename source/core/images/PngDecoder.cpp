/*
 * Decodes PNG files with libspng into framework images, and reads their declared size without
 * decoding. openPng makes a context limited to the budget's largest side and to bounded ancillary
 * chunks, and readHeader reads the IHDR. decodePng then asks for 8-bit RGBA and stores each row as
 * RGB, or as premultiplied ARGB. A library result that reports exhausted memory goes through
 * checked to detail::outOfMemory; every other failure gives a null image.
 */
#include "core/images/ImageDecodersDetail.h"
#include "core/images/PixelBudget.h"

#include <spng.h>

#include <memory>
#include <vector>

namespace varnolt::ImageDecoders
{
namespace
{
struct ContextDeleter
{
    void operator() (spng_ctx* context) const noexcept { spng_ctx_free (context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

/** The library's result, but memory that ran out is no verdict on the file: it throws. */
int checked (int result)
{
    // Every code other than SPNG_EMEM, success or refusal, is passed back unchanged.
    if (result == SPNG_EMEM)
        detail::outOfMemory();
    return result;
}

// Ancillary chunks are kept in memory: bound each one and their sum well below the largest
// body the plug-in reads.
constexpr size_t maxChunkBytes = 16 * 1024 * 1024;
constexpr size_t maxCachedChunkBytes = 64 * 1024 * 1024;

Context openPng (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    Context context (spng_ctx_new (0));
    if (context == nullptr)
        detail::outOfMemory(); // all it needs is memory
    // The side limits go to the library so that it can refuse a larger side itself; the pixel
    // count is checked separately in decodePng.
    if (spng_set_image_limits (context.get(), PixelBudget::maxSide, PixelBudget::maxSide) != 0
        || spng_set_chunk_limits (context.get(), maxChunkBytes, maxCachedChunkBytes) != 0
        || spng_set_png_buffer (context.get(), data, size) != 0)
        return {};
    return context;
}

std::optional<spng_ihdr> readHeader (spng_ctx* context)
{
    spng_ihdr header {};
    if (checked (spng_get_ihdr (context, &header)) != 0)
        return std::nullopt;
    return header;
}

bool hasTransparency (spng_ctx* context, const spng_ihdr& header)
{
    spng_trns transparency {};
    // Any tRNS chunk counts as transparency, even when its keyed colour never appears in the
    // picture.
    return header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
        || checked (spng_get_trns (context, &transparency)) == 0;
}

/** One row of 8-bit RGBA into the image, premultiplied where the image has alpha. */
void storeRow (const juce::Image::BitmapData& pixels, int y, const unsigned char* rgba, bool withAlpha)
{
    auto* dest = pixels.getLinePointer (y);
    for (int x = 0; x < pixels.width; ++x, rgba += 4, dest += pixels.pixelStride)
    {
        if (withAlpha)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
            pixel->setARGB (rgba[3], rgba[0], rgba[1], rgba[2]);
            // Stored premultiplied: red at half alpha, (128, 255, 0, 0), becomes about (128, 128,
            // 0, 0).
            pixel->premultiply();
        }
        else
        {
            // RGB images take the colours, and the alpha byte is dropped.
            reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0xff, rgba[0], rgba[1], rgba[2]);
        }
    }
}

constexpr int outputFormat = SPNG_FMT_RGBA8;
} // namespace

namespace detail
{
std::optional<Size> readPngSize (const void* data, size_t size)
{
    const auto context = openPng (data, size);
    if (context == nullptr)
        return std::nullopt;
    // Only the header is read here; the pixel budget is not applied.
    if (const auto header = readHeader (context.get()))
        return Size { header->width, header->height };
    return std::nullopt;
}
} // namespace detail

juce::Image decodePng (const void* data, size_t size)
{
    const auto context = openPng (data, size);
    if (context == nullptr)
        return {};

    const auto header = readHeader (context.get());
    if (! header || ! PixelBudget::admits (header->width, header->height))
        return {};

    const bool withAlpha = hasTransparency (context.get(), *header);
    // The image is cleared only when it has alpha.
    auto image = detail::makeImage (withAlpha ? juce::Image::ARGB : juce::Image::RGB, { header->width, header->height }, withAlpha);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    // The image's own alpha channel decides the layout storeRow writes, not withAlpha.
    const bool keepsAlpha = image.hasAlphaChannel();
    const auto rowBytes = (size_t) header->width * 4;

    if (header->interlace_method != SPNG_INTERLACE_NONE)
    {
        // Interlaced rows arrive pass by pass: decode the whole picture first.
        size_t length = 0;
        // The decoded size must be exactly width × 4 bytes for every row; any other length is
        // refused, because the row offsets below assume it.
        if (checked (spng_decoded_image_size (context.get(), outputFormat, &length)) != 0 || length != rowBytes * header->height)
            return {};
        std::vector<unsigned char> rgba (length);
        if (checked (spng_decode_image (context.get(), rgba.data(), length, outputFormat, SPNG_DECODE_TRNS)) != 0)
            return {};
        for (int y = 0; y < pixels.height; ++y)
            storeRow (pixels, y, rgba.data() + rowBytes * (size_t) y, keepsAlpha);
        return image;
    }

    // Progressive decoding prepares the decoder, so rows are then pulled one at a time into a
    // single row buffer instead of a whole-picture buffer.
    if (checked (spng_decode_image (context.get(), nullptr, 0, outputFormat, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) != 0)
        return {};

    std::vector<unsigned char> row (rowBytes);
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto result = checked (spng_decode_row (context.get(), row.data(), row.size()));
        // SPNG_EOI is accepted only on the last row, where it comes with that row decoded;
        // anywhere else it ends the decode with a null image.
        if (result != 0 && ! (result == SPNG_EOI && y == pixels.height - 1))
            return {};
        storeRow (pixels, y, row.data(), keepsAlpha);
    }
    return image;
}
} // namespace varnolt::ImageDecoders
