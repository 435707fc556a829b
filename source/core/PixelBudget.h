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
} // namespace PixelBudget
} // namespace varnolt
