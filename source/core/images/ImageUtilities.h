#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace varnolt
{
/** The EXIF orientation (1..8) of a JPEG file; 1 for anything else. Never reads outside the
    given bytes, never allocates. */
int getJpegExifOrientation (const void* data, size_t size) noexcept;

/** Turns or mirrors an image by an EXIF orientation, so that applying the orientation read from a
    file makes the picture upright. Orientations outside 2..8 return the same image. */
juce::Image applyExifOrientation (const juce::Image& image, int orientation);

/** Scales an image down so that neither side exceeds maxDimension, keeping its aspect; the same
    image when it already fits, or when maxDimension is 0 or below. */
juce::Image downscaleToMaxDimension (const juce::Image& image, int maxDimension);

/** The size downscaleToMaxDimension gives a width x height image. Turning a picture by a quarter
    turn and then taking this size gives this size turned, so scaling may come first. */
juce::Point<int> sizeWithinMaxDimension (int width, int height, int maxDimension);

/** A 13-character base-36 id made from the last 64 bits of a random UUID. */
juce::String makeShortIdFromUuid (const juce::Uuid& uuid);

/** The text after the first "," of a data URL; empty when there is none. */
juce::String dataUrlPayload (const juce::String& dataUrl);

/** Now, in UTC, as "%Y-%m-%dT%H:%M:%SZ". */
juce::String currentUtcTimestamp();
} // namespace varnolt
