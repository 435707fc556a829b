/*
 * Reads single picture files of the local folder and rewrites them turned. workingBytesToRead
 * prices a file from its size and header alone, without decoding, so that PictureStore can bound
 * how many readUpright calls run at once. rotate goes through readUpright, so the file's own EXIF
 * orientation is applied before the requested one.
 */
#include "core/pictures/PictureFiles.h"

#include "core/system/CloseOnExecFiles.h"
#include "core/images/ImageUtilities.h"
#include "core/images/ImageDecoders.h"
#include "core/images/PictureCoding.h"
#include "core/images/PixelBudget.h"

namespace varnolt::PictureFiles
{
namespace
{
// Far above any picture the plug-in writes; a larger file in the folder is not read at all.
constexpr juce::int64 maxFileBytes = 256 * 1024 * 1024;

// Enough for the segments a camera writes before a JPEG's frame header (EXIF and its thumbnail).
constexpr size_t headerBytesRead = 256 * 1024;
} // namespace

std::uint64_t workingBytesToRead (const juce::File& file)
{
    const auto size = file.getSize();
    // An oversized file costs 0, as readUpright returns null for it without loading it.
    if (size <= 0 || size > maxFileBytes)
        return 0;

    juce::MemoryBlock header;
    // Only the first headerBytesRead bytes are loaded. A file of four bytes or fewer, or of no
    // format the decoders detect, also costs 0.
    if (! CloseOnExecFiles::loadStart (file, headerBytesRead, header) || header.getSize() <= 4 || ImageDecoders::detectFormat (header.getData(), header.getSize()) == ImageDecoders::Format::unknown)
        return 0;

    const auto claimed = ImageDecoders::readClaimedSize (header.getData(), header.getSize());
    const auto pixels = claimed ? PixelBudget::workingBytes (claimed->width, claimed->height)
                                : PixelBudget::maxPixels * PixelBudget::bytesPerPixelAtWork;
    return (std::uint64_t) size + pixels;
}

juce::Image readUpright (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (file.getSize() > maxFileBytes || ! CloseOnExecFiles::load (file, bytes))
        return {};

    auto image = PictureCoding::decodeImage (bytes.getData(), bytes.getSize());
    if (! image.isValid())
        return {};

    // The decoded image carries no EXIF, so the orientation is read from the original bytes.
    return applyExifOrientation (image, getJpegExifOrientation (bytes.getData(), bytes.getSize()));
}

Rotation rotate (const juce::File& file, int orientation)
{
    const auto upright = readUpright (file);
    if (! upright.isValid())
        return Rotation::skipped;

    const auto turned = applyExifOrientation (upright, orientation);
    // getFileExtension includes the dot, so ".PNG" lowered compares equal. Any other extension, or
    // none, is written as JPEG.
    const auto bytes = file.getFileExtension().toLowerCase() == ".png" ? PictureCoding::encodePng (turned)
                                                                       : PictureCoding::encodeJpeg (turned);
    if (bytes.isEmpty() || ! CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize()))
        return Rotation::failed;
    return Rotation::rotated;
}
} // namespace varnolt::PictureFiles
