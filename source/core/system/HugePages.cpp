#include "core/system/HugePages.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

#include <cstdint>

namespace varnolt::HugePages
{
void advise ([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) noexcept
{
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
    // Only whole huge pages inside the block: the advice must not reach memory that is not ours.
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    const auto first = reinterpret_cast<std::uintptr_t> (start);
    const auto begin = (first + hugePage - 1) & ~(hugePage - 1);
    const auto end = (first + bytes) & ~(hugePage - 1);
    if (start != nullptr && end > begin)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#endif
}
} // namespace varnolt::HugePages
