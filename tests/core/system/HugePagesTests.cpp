/*
 * Checks the huge-page advice and the memory that relies on it. HugePages::advise must mark only
 * the whole, aligned huge pages inside a range. An OwnedBlock at or above
 * OwnedBlock::mappedFromBytes must be a mapping of its own, huge-page aligned and fully advised,
 * and unmapped once destroyed. Images from OwnedImages, and copies, rescales and conversions of
 * them, must keep that image type with pixels of their own. advisedRanges reads the kernel's
 * per-mapping report for this process, and isMapped asks mincore whether an address still belongs
 * to a mapping.
 */
#include "core/system/HugePages.h"
#include "core/images/OwnedImages.h"
#include "core/system/OwnedMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <new>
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
    // The most recent mapping header seen; each VmFlags line that follows belongs to it.
    Range current {};
    while (std::getline (smaps, line))
    {
        unsigned long long from = 0, to = 0;
        // Header lines start with "from-to" in hex before the first space; " hg" in VmFlags marks
        // the huge-page advice. Only mappings lying wholly between low and high are kept.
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
    // Offsets and lengths are taken from the aligned base. For "ragged on both sides", the range
    // [1 MiB, 6 MiB) holds exactly the whole huge pages [2 MiB, 6 MiB), that is [hugePage, 3 *
    // hugePage).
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
        // Rounds start up to a huge-page boundary, then adds one page. For example, a start 1 MiB
        // past a boundary rounds up 1 MiB and gets 2 MiB more, so base is 3 MiB in. The largest
        // case then ends 3 MiB + 6 MiB = 9 MiB in, inside the 12 MiB region.
        const auto base = ((start + hugePage - 1) & ~(hugePage - 1)) + hugePage;

        varnolt::HugePages::advise (reinterpret_cast<void*> (base + c.offset), c.length);

        std::vector<Range> relative;
        // Advising part of a mapping splits it, so the advised part appears as its own range.
        for (const auto& [from, to] : advisedRanges (start, start + mapped))
            relative.emplace_back (from - base, to - base);
        EXPECT_EQ (relative, c.expected) << c.name;
        // Each case gets a fresh region, so advice from one case cannot show up in the next.
        munmap (region, mapped);
    }
}

namespace
{
bool isMapped (std::uintptr_t address)
{
    unsigned char resident = 0;
    return mincore (reinterpret_cast<void*> (address & ~std::uintptr_t (4095)), 4096, &resident) == 0;
}
} // namespace

TEST (OwnedBlock, ALargeBlockIsAMappingOfItsOwnInHugePagesAndGoneOnceFreed)
{
    struct Case
    {
        const char* name;
        size_t bytes;
        bool mapped;
    };
    // The middle two cases sit on either side of the size at which a block becomes a mapping of
    // its own.
    const Case cases[] = {
        { "small", 4096, false },
        { "just below the mapping size", varnolt::OwnedBlock::mappedFromBytes - 1, false },
        { "the mapping size", varnolt::OwnedBlock::mappedFromBytes, true },
        { "ragged", 9 * mebibyte + 123, true },
    };
    const bool hugePagesOffered = (bool) std::ifstream ("/sys/kernel/mm/transparent_hugepage/enabled");

    for (const auto& c : cases)
    {
        std::uintptr_t start = 0;
        {
            // With true, the block must read as zero at its first and last byte, as checked below.
            const varnolt::OwnedBlock block (c.bytes, true);
            ASSERT_NE (block.data(), nullptr) << c.name;
            EXPECT_EQ (block.size(), c.bytes) << c.name;
            EXPECT_EQ (block.isMapped(), c.mapped) << c.name;
            EXPECT_EQ (block.data()[0], 0) << c.name;
            EXPECT_EQ (block.data()[c.bytes - 1], 0) << c.name;
            start = reinterpret_cast<std::uintptr_t> (block.data());

            if (c.mapped && hugePagesOffered)
            {
                // The whole block, in whole huge pages from an aligned start, carries the advice.
                EXPECT_EQ (start % hugePage, 0u) << c.name;
                // Rounds the size up to whole huge pages; for 9 MiB + 123 bytes that is 5 pages,
                // so end is start + 10 MiB.
                const auto end = start + (c.bytes + hugePage - 1) / hugePage * hugePage;
                EXPECT_EQ (advisedRanges (start, end), (std::vector<Range> { { start, end } })) << c.name;
            }
        }
        // A mapping of its own goes back to the system with the block: no advice stays behind.
        if (c.mapped)
        {
            // mincore fails on an address outside every mapping, so this shows the block's mapping
            // was released.
            EXPECT_FALSE (isMapped (start)) << c.name;
        }
    }

    // A request of 2^60 bytes must fail with std::bad_alloc rather than return a block.
    EXPECT_THROW (varnolt::OwnedBlock (size_t (1) << 60, false), std::bad_alloc);
}

TEST (OwnedImages, ImagesMadeFromOnesOwnPixelsHaveTheirOwnToo)
{
    // 3000 x 3000 ARGB pixels at 4 bytes each, 36,000,000 bytes, well above the mapping size; the
    // left half is painted blue, the right half red.
    auto image = varnolt::OwnedImages::make (juce::Image::ARGB, 3000, 3000, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::blue);
        g.fillRect (0, 0, 1500, 3000);
    }

    const auto typeOf = [] (const juce::Image& i) { return i.getPixelData()->createType()->getTypeID(); };
    const auto pixelsOf = [] (const juce::Image& i) {
        return reinterpret_cast<std::uintptr_t> (juce::Image::BitmapData (i, juce::Image::BitmapData::readOnly).data);
    };
    const auto own = varnolt::OwnedImages::Type().getTypeID();

    const std::pair<const char*, juce::Image> derived[] = {
        { "copy", image.createCopy() },
        { "scaled", image.rescaled (2900, 2900) },
        { "converted", image.convertedToFormat (juce::Image::RGB) },
    };
    EXPECT_EQ (typeOf (image), own);
    for (const auto& [name, d] : derived)
    {
        EXPECT_EQ (typeOf (d), own) << name;
        // A different pixel address shows each derived image has its own pixels, not a share of
        // the source's.
        EXPECT_NE (pixelsOf (d), pixelsOf (image)) << name;
        EXPECT_EQ (d.getPixelAt (10, 10).getBlue(), 255) << name;
        // x = 2800 lies in the red half both at full size and after scaling to 2900 pixels.
        EXPECT_EQ (d.getPixelAt (2800, 10).getRed(), 255) << name;
    }
    // 36 MB of pixels: a mapping of their own.
    EXPECT_TRUE (isMapped (pixelsOf (image)));
}
