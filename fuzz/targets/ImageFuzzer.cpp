// A picture file from anywhere: decoded (and checked as a restore checks it), its EXIF
// orientation read and applied; then decoded the way a received picture is stored (scaled to a
// size limit, a JPEG at a reduced scale that still covers it, then turned upright), and a JPEG
// decoded at a reduced scale on its own.

#include "FuzzSupport.h"

#include "core/images/ImageDecoders.h"
#include "core/images/ImageUtilities.h"
#include "core/images/PictureCoding.h"

#include <algorithm>

namespace
{
void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

bool turnsSideways (int orientation) { return orientation >= 5; }

/** A size limit of 1/16 to 16/16 of the claimed longer side, the input's last byte choosing:
    every picture, the seeds included, is stored at a reduced size, and every reducing scale
    and the sizes between them are reached. 0 (none) when no size is claimed. At most 512: the
    high-quality rescale of a long thin picture to thousands of pixels takes seconds under the
    sanitizers, and the scales are all reached below that. */
int sizeLimitFrom (const std::uint8_t* data, std::size_t size)
{
    const auto claimed = varnolt::ImageDecoders::readClaimedSize (data, size);
    if (! claimed || size == 0)
        return 0;
    const auto longSide = (std::int64_t) std::max (claimed->width, claimed->height);
    return (int) std::clamp<std::int64_t> (longSide * (1 + data[size - 1] % 16) / 16, 1, 512);
}

void checkFullDecode (const std::uint8_t* data, std::size_t size, int orientation)
{
    const auto image = varnolt::PictureCoding::decodeImage (data, size);
    // The restore's quick check must judge every file as the decode does.
    check (varnolt::PictureCoding::decodes (data, size) == image.isValid());
    if (! image.isValid())
        return;
    const auto upright = varnolt::applyExifOrientation (image, orientation);
    check (upright.getWidth() == (turnsSideways (orientation) ? image.getHeight() : image.getWidth()));
}

/** What the picture store keeps: the claimed size scaled within the limit, then turned. */
void checkStoredDecode (const std::uint8_t* data, std::size_t size, int orientation, int maxDimension)
{
    const auto stored = varnolt::PictureCoding::decodeUprightWithin (data, size, maxDimension);
    if (! stored.isValid())
        return;
    const auto claimed = varnolt::ImageDecoders::readClaimedSize (data, size);
    check (claimed.has_value());
    const auto within = varnolt::sizeWithinMaxDimension ((int) claimed->width, (int) claimed->height, maxDimension);
    const auto expected = turnsSideways (orientation) ? juce::Point<int> (within.y, within.x) : within;
    check (stored.getWidth() == expected.x && stored.getHeight() == expected.y);
}

/** A reduced-scale JPEG decode covers the asked side, or is the full size when nothing smaller does. */
void checkScaledJpegDecode (const std::uint8_t* data, std::size_t size, int minLongSide)
{
    if (varnolt::ImageDecoders::detectFormat (data, size) != varnolt::ImageDecoders::Format::jpeg)
        return;
    const auto scaled = varnolt::ImageDecoders::decodeJpegCovering (data, size, minLongSide);
    if (! scaled.isValid())
        return;
    const auto claimed = varnolt::ImageDecoders::readClaimedSize (data, size);
    check (claimed.has_value());
    const auto width = (juce::uint32) scaled.getWidth(), height = (juce::uint32) scaled.getHeight();
    check (width <= claimed->width && height <= claimed->height);
    const bool fullSize = width == claimed->width && height == claimed->height;
    check (fullSize || (int) std::max (width, height) >= minLongSide);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    varnolt::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto orientation = varnolt::getJpegExifOrientation (data, size);
    check (orientation >= 1 && orientation <= 8);

    const auto limit = sizeLimitFrom (data, size);
    checkFullDecode (data, size, orientation);
    checkStoredDecode (data, size, orientation, limit);
    checkScaledJpegDecode (data, size, limit);
    return 0;
}
