#pragma once

#include <cstdint>

namespace varnolt
{
/** The largest picture the plug-in decodes. Checked on a file's header before any pixel memory is
    taken, so that a small file claiming a huge size costs nothing. 108-megapixel phone photos fit;
    a 64 MiB body could not carry a sensible picture much larger anyway. */
namespace PixelBudget
{
inline constexpr std::uint64_t maxPixels = 120'000'000;
inline constexpr std::uint32_t maxSide = 65535;

inline constexpr bool admits (std::uint64_t width, std::uint64_t height) noexcept
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
}

/** The memory that pictures being decoded together may hold at one time when many are decoded at
    once (a restore, a reload). A project file can carry any number of pictures that are small as
    files and huge as pixels; this keeps what they cost together bounded. */
inline constexpr std::uint64_t decodingTogetherBytes = std::uint64_t { 1 } << 30;

/** What one picture of that size may hold while it is decoded and turned: the image itself, the
    decoder's whole-picture buffer where it needs one, and a turned copy. */
inline constexpr std::uint64_t bytesPerPixelAtWork = 10;

inline constexpr std::uint64_t workingBytes (std::uint64_t width, std::uint64_t height) noexcept
{
    return admits (width, height) ? width * height * bytesPerPixelAtWork : 0;
}
} // namespace PixelBudget
} // namespace varnolt
