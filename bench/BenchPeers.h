#pragma once

// What the picture operations are measured against: libjpeg-turbo alone (the floors) and libvips
// doing the same job (the peer). Kept apart from the framework's headers: glib's macros clash with them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench
{
using Bytes = std::vector<unsigned char>;

/** A phone-like photograph as packed RGB: gradients, sensor noise and fine detail (edges, text-like
    strokes), so that it compresses and resamples like a real picture rather than a flat colour. */
Bytes makePhotoPixels (int width, int height, std::uint32_t seed);

/** The pixels as a baseline JPEG (4:2:0) at the given quality, with an EXIF block naming the
    orientation when it is not 1, as phones write them. */
Bytes encodePhotoJpeg (const Bytes& rgb, int width, int height, int quality, int exifOrientation);

/** Floors, libjpeg-turbo straight: a full decode to RGB, and an encode of RGB at quality 90. */
bool turboDecode (const Bytes& jpeg, Bytes& rgbOut, int& width, int& height);
Bytes turboEncode (const Bytes& rgb, int width, int height, int quality);

/** The peer: libvips on one thread scaling to fit maxDimension, turning upright by EXIF and
    writing a JPEG at quality 90. Returns the size of the written JPEG, 0 on failure. */
bool startVips (const char* programName);
std::size_t vipsThumbnail (const Bytes& jpeg, int maxDimension, int& width, int& height);
void stopVips();
} // namespace bench
