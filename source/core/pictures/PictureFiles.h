#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace varnolt
{
/** Reading and rewriting single picture files of the local picture folder. */
namespace PictureFiles
{
/** The picture in a file, turned upright by its EXIF orientation; null when the file cannot
        be read or decoded. */
juce::Image readUpright (const juce::File& file);

/** What readUpright of the file may hold at most: the file's bytes and, from its header, the
        pixels at work. A header that cannot be found in the file's first bytes counts as the
        largest picture the decoders accept; a file too large to be read costs nothing. */
std::uint64_t workingBytesToRead (const juce::File& file);

enum class Rotation
{
    rotated,
    skipped, // not readable or not a picture: left alone
    failed   // could not be encoded or written
};

/** Turns the picture in a file by an EXIF orientation and writes it back, as PNG when the
        extension is ".png" in any letter case and as JPEG otherwise, without EXIF data. */
Rotation rotate (const juce::File& file, int orientation);
} // namespace PictureFiles
} // namespace varnolt
