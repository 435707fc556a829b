#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

namespace varnolt
{
/** Encoding and decoding of picture files and of the data URLs that carry them. */
namespace PictureCoding
{
inline constexpr const char* jpegDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr float storedJpegQuality = 0.9f;
/** The framework's default quality, which a quality below 0 stands for. */
inline constexpr float defaultJpegQuality = 0.85f;

/** The image in a JPEG, PNG or GIF file; null for 4 bytes or fewer, for any other content,
        for a size over the pixel budget and for data the format's decoder refuses. The one door
        through which bytes from outside become pixels. */
juce::Image decodeImage (const void* data, size_t size);

/** True when decodeImage would give a picture. A JPEG is decoded at an eighth of its size for
        this: that still reads and checks every byte of its data, for a small part of the work
        and of the memory. */
bool decodes (const void* data, size_t size);

/** What decoding and turning the picture in the file may hold at most, from its header alone
        (PixelBudget::workingBytes); 0 for a file that names no size the decoders would accept. */
std::uint64_t workingBytesToDecode (const void* data, size_t size);

/** The picture a data URL carries (any media type; the text after its first ","), turned
        upright by its EXIF orientation as the page shows it (a downloaded file keeps its EXIF
        block); null when it carries none. */
juce::Image decodeDataUrl (const juce::String& dataUrl);

/** The picture as it is stored for display: decoded, scaled to fit maxDimension as
        downscaleToMaxDimension does (no scaling for 0 or below), then turned upright by its EXIF
        orientation. Same size and orientation as turning the full-size picture first and scaling
        it then, but a large JPEG is decoded at a reduced scale that still covers the result, and
        only the small picture is turned. Null when decodeImage gives nothing. */
juce::Image decodeUprightWithin (const void* data, size_t size, int maxDimension);

/** The image as a JPEG file; quality below 0 leaves the framework's default. Empty on failure. */
juce::MemoryBlock encodeJpeg (const juce::Image& image, float quality = storedJpegQuality);

/** The image as a PNG file. Empty on failure. */
juce::MemoryBlock encodePng (const juce::Image& image);

/** makeJpegDataUrl (encodeJpeg (image, quality)) without the copies in between: a photo's
        file and text are megabytes each. Empty when the image cannot be encoded (a null image, a
        side beyond what JPEG holds): a data URL without bytes would pass for a picture. */
juce::String encodeJpegDataUrl (const juce::Image& image, float quality = storedJpegQuality);

/** "data:image/jpeg;base64," and the standard base64 text of the bytes, whatever they hold. */
juce::String makeJpegDataUrl (const void* data, size_t size);
inline juce::String makeJpegDataUrl (const juce::MemoryBlock& bytes) { return makeJpegDataUrl (bytes.getData(), bytes.getSize()); }

/** Decodes standard base64 text in whole groups of four, "=" filling the last group. Accepts
        and rejects exactly what juce::Base64::convertFromBase64 does and gives the same bytes. */
std::optional<juce::MemoryBlock> decodeBase64 (const juce::String& base64);

/** The lower-case name of the format that the first bytes name ("jpeg", "png", "gif"), or
        "jpg" when none does. */
juce::String fileExtensionFor (const void* data, size_t size);
} // namespace PictureCoding
} // namespace varnolt
