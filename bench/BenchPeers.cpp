/*
 * Makes synthetic photo-like RGB pixels, encodes them to JPEG with libjpeg-turbo and can add an
 * EXIF orientation segment, decodes JPEG back to RGB, and runs a libvips thumbnail with a JPEG
 * save for comparison. startVips must run before vipsThumbnail, and stopVips after the last call.
 * startVips limits libvips to one thread and turns off its operation cache. TurboHandle ties each
 * libjpeg-turbo handle to a scope, so the handle is destroyed on every return path.
 */
#include "BenchPeers.h"

#include <turbojpeg.h>
#include <vips/vips.h>

#include <memory>

namespace bench
{
namespace
{
// Xorshift with shifts 13, 17 and 5: the same seed always gives the same noise sequence.
std::uint32_t nextRandom (std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

struct TurboHandle
{
    explicit TurboHandle (tjhandle h) : handle (h) {}
    ~TurboHandle()
    {
        if (handle != nullptr) tjDestroy (handle);
    }
    TurboHandle (const TurboHandle&) = delete;
    TurboHandle& operator= (const TurboHandle&) = delete;
    tjhandle handle;
};

Bytes exifSegment (int orientation)
{
    // APP1 "Exif", little-endian TIFF with one IFD entry: orientation (0x0112), SHORT, 1 value.
    const unsigned char tiff[] = { 'I', 'I', 42, 0, 8, 0, 0, 0,
                                   1, 0,
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0, (unsigned char) orientation, 0, 0, 0,
                                   0, 0, 0, 0 };
    // Counts the 2 length bytes, the 6 bytes "Exif\0\0" and the 26-byte TIFF block, which makes 34
    // (0x00, 0x22). The APP1 marker itself is not counted.
    const auto length = 2 + 6 + sizeof (tiff);
    Bytes segment { 0xff, 0xe1, (unsigned char) (length >> 8), (unsigned char) (length & 0xff),
                    'E', 'x', 'i', 'f', 0, 0 };
    segment.insert (segment.end(), std::begin (tiff), std::end (tiff));
    return segment;
}
} // namespace

Bytes makePhotoPixels (int width, int height, std::uint32_t seed)
{
    Bytes rgb ((size_t) width * (size_t) height * 3);
    // Or-ing in 1 keeps the xorshift state nonzero, because a zero state would stay zero forever.
    std::uint32_t state = seed | 1u;
    for (int y = 0; y < height; ++y)
    {
        auto* row = rgb.data() + (size_t) y * (size_t) width * 3;
        for (int x = 0; x < width; ++x)
        {
            // The low 4 bits minus 8 give noise in -8..7.
            const auto noise = (int) (nextRandom (state) & 15) - 8;
            // Sharp edges every few dozen pixels and thin strokes, like foliage or text on a page.
            const auto edge = ((x / 37 + y / 53) & 1) != 0 ? 40 : 0;
            const auto stroke = ((x * 7 + y * 3) % 29) < 2 ? -60 : 0;
            // Each channel is a gradient. For example, at x = width / 2 the red base is 100.
            const int base[3] = { x * 200 / width, y * 200 / height, (x + y) * 120 / (width + height) + 60 };
            for (int c = 0; c < 3; ++c)
            {
                const auto v = base[c] + noise + edge + stroke + c * 10;
                // Clamps to 0..255 because edge, stroke and noise can push the value past either
                // end.
                row[x * 3 + c] = (unsigned char) (v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return rgb;
}

Bytes turboEncode (const Bytes& rgb, int width, int height, int quality)
{
    const TurboHandle compressor (tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means packed rows of width * 3 bytes, with 4:2:0 chroma subsampling.
    if (tjCompress2 (compressor.handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) != 0)
    {
        tjFree (out);
        // An empty vector tells callers that the encode failed.
        return {};
    }
    Bytes jpeg (out, out + size);
    tjFree (out);
    return jpeg;
}

Bytes encodePhotoJpeg (const Bytes& rgb, int width, int height, int quality, int exifOrientation)
{
    auto jpeg = turboEncode (rgb, width, height, quality);
    // Orientation 1 is upright, so no segment is added. The size check guards the 2-byte SOI
    // marker.
    if (exifOrientation > 1 && jpeg.size() > 2)
    {
        const auto segment = exifSegment (exifOrientation);
        // Inserted right after SOI, so the APP1 segment comes before every other marker.
        jpeg.insert (jpeg.begin() + 2, segment.begin(), segment.end());
    }
    return jpeg;
}

bool turboDecode (const Bytes& jpeg, Bytes& rgbOut, int& width, int& height)
{
    const TurboHandle decompressor (tjInitDecompress());
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3 (decompressor.handle, jpeg.data(), (unsigned long) jpeg.size(), &width, &height,
                             &subsampling, &colourspace)
        != 0)
        return false;
    // The header supplies the dimensions, so the buffer is sized before decoding.
    rgbOut.resize ((size_t) width * (size_t) height * 3);
    return tjDecompress2 (decompressor.handle, jpeg.data(), (unsigned long) jpeg.size(), rgbOut.data(), width, 0,
                          height, TJPF_RGB, 0)
        == 0;
}

bool startVips (const char* programName)
{
    if (VIPS_INIT (programName) != 0)
        return false;
    vips_concurrency_set (1);
    // Every run must do the whole job: no results kept from the previous repetition.
    vips_cache_set_max (0);
    return true;
}

std::size_t vipsThumbnail (const Bytes& jpeg, int maxDimension, int& width, int& height)
{
    VipsImage* thumbnail = nullptr;
    // thumbnail turns the picture upright by its EXIF orientation unless told not to.
    if (vips_thumbnail_buffer (const_cast<unsigned char*> (jpeg.data()), jpeg.size(), &thumbnail, maxDimension,
                               "height", maxDimension, nullptr)
        != 0)
        return 0;

    void* out = nullptr;
    size_t size = 0;
    const auto saved = vips_jpegsave_buffer (thumbnail, &out, &size, "Q", 90, nullptr);
    // The dimensions are read before the unref, because the image is gone after it.
    width = vips_image_get_width (thumbnail);
    height = vips_image_get_height (thumbnail);
    g_object_unref (thumbnail);
    // The encoded bytes are thrown away. Only their size is returned, and it is 0 when the save
    // failed.
    g_free (out);
    return saved == 0 ? size : 0;
}

void stopVips() { vips_shutdown(); }
} // namespace bench
