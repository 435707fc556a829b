/*
 * Checks that HugePages::advise marks only the 2 MiB-aligned spans that lie wholly inside the
 * given block. Each case maps six huge pages of anonymous memory and advises a block at an offset
 * from an aligned base inside it. It then reads /proc/self/smaps, collects the mappings within the
 * region whose VmFlags carry hg, and compares them with the expected spans, measured relative to
 * the base.
 */
#include "core/HugePages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
constexpr std::uintptr_t mebibyte = 1024 * 1024;

using Range = std::pair<std::uintptr_t, std::uintptr_t>;

/** The address ranges between low and high that carry the huge-page advice. */
std::vector<Range> advisedRanges (std::uintptr_t low, std::uintptr_t high)
{
    std::vector<Range> found;
    std::ifstream smaps ("/proc/self/smaps");
    std::string line;
    Range current {};
    while (std::getline (smaps, line))
    {
        unsigned long long from = 0, to = 0;
        // A mapping header is two hex addresses joined by a dash before the line's first space;
        // other lines fail this, so current keeps naming the latest mapping.
        if (std::sscanf (line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find (' ') > line.find ('-'))
            current = { (std::uintptr_t) from, (std::uintptr_t) to };
        else if (line.rfind ("VmFlags:", 0) == 0 && line.find (" hg") != std::string::npos && current.first >= low && current.second <= high)
            found.push_back (current);
    }
    return found;
}
} // namespace

TEST (HugePages, TheAdviceCoversOnlyWholeHugePagesInsideTheBlock)
{
    if (! std::ifstream ("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this system offers no huge pages on request";

    struct Case
    {
        const char* name;
        std::uintptr_t offset, length;
        std::vector<Range> expected; // relative to an aligned base
    };
    // In the ragged case the block runs from 1 MiB to 6 MiB, so only 2 to 6 MiB is whole huge
    // pages; a 2 MiB block starting at 1 MiB contains none.
    const Case cases[] = {
        { "two aligned huge pages", 0, 2 * hugePage, { { 0, 2 * hugePage } } },
        { "ragged on both sides", mebibyte, 2 * hugePage + mebibyte, { { hugePage, 3 * hugePage } } },
        { "one huge page's size, straddling a boundary", mebibyte, hugePage, {} },
        { "smaller than a huge page", 0, hugePage - 4096, {} },
    };

    for (const auto& c : cases)
    {
        // Room for an aligned base with a huge page to spare on each side.
        const size_t mapped = 6 * hugePage;
        void* region = mmap (nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE (region, MAP_FAILED);
        const auto start = reinterpret_cast<std::uintptr_t> (region);
        // This rounds start up to a 2 MiB boundary and adds one huge page, so base plus the
        // largest case end (6 MiB) stays below start plus 12 MiB.
        const auto base = ((start + hugePage - 1) & ~(hugePage - 1)) + hugePage;

        varnolt::HugePages::advise (reinterpret_cast<void*> (base + c.offset), c.length);

        std::vector<Range> relative;
        for (const auto& [from, to] : advisedRanges (start, start + mapped))
            relative.emplace_back (from - base, to - base);
        EXPECT_EQ (relative, c.expected) << c.name;
        munmap (region, mapped);
    }
}
