/*
 * Reads picture files from disk, turns them upright and rewrites them rotated. workingBytesToRead
 * estimates the memory a read will take from the file size and the header's claimed dimensions, so
 * a caller can refuse before reading. readUpright decodes a file and applies its EXIF orientation,
 * and rotate re-encodes that result and replaces the file.
 */
#include "core/PictureFiles.h"

#include "core/CloseOnExecFiles.h"
#include "core/ImageUtilities.h"
#include "core/ImageDecoders.h"
#include "core/PictureCoding.h"
#include "core/PixelBudget.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varnolt::PictureFiles
{
namespace
{
// Far above any picture the plug-in writes; a larger file in the folder is not read at all.
constexpr juce::int64 maxFileBytes = 256 * 1024 * 1024;

// Enough for the segments a camera writes before a JPEG's frame header (EXIF and its thumbnail).
constexpr size_t headerBytesRead = 256 * 1024;

juce::MemoryBlock firstBytesOf (const juce::File& file, size_t count)
{
    juce::MemoryBlock bytes;
    // O_CLOEXEC keeps the descriptor out of any child process; an open failure yields an empty
    // block.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    bytes.setSize (count);
    size_t got = 0;
    while (got < count)
    {
        const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, count - got);
        // A read interrupted by a signal is retried; end of file or an error stops with what was
        // read, and the block is trimmed to it.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    ::close (fd);
    bytes.setSize (got);
    return bytes;
}
} // namespace

std::uint64_t workingBytesToRead (const juce::File& file)
{
    const auto size = file.getSize();
    // Zero means do not read: empty or oversized files, and headers too short or of no known
    // format.
    if (size <= 0 || size > maxFileBytes)
        return 0;

    const auto header = firstBytesOf (file, headerBytesRead);
    if (header.getSize() <= 4 || ImageDecoders::detectFormat (header.getData(), header.getSize()) == ImageDecoders::Format::unknown)
        return 0;

    const auto claimed = ImageDecoders::readClaimedSize (header.getData(), header.getSize());
    // Without a claimed size, the full pixel budget is charged.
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

    return applyExifOrientation (image, getJpegExifOrientation (bytes.getData(), bytes.getSize()));
}

Rotation rotate (const juce::File& file, int orientation)
{
    const auto upright = readUpright (file);
    if (! upright.isValid())
        return Rotation::skipped;

    const auto turned = applyExifOrientation (upright, orientation);
    // Only a .png extension gets PNG; every other file is written as JPEG.
    const auto bytes = file.getFileExtension().toLowerCase() == ".png" ? PictureCoding::encodePng (turned)
                                                                       : PictureCoding::encodeJpeg (turned);
    if (bytes.isEmpty() || ! CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize()))
        return Rotation::failed;
    return Rotation::rotated;
}
} // namespace varnolt::PictureFiles
