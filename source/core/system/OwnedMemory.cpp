#include "core/system/OwnedMemory.h"

#include "core/system/HugePages.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace varnolt
{
namespace
{
constexpr size_t hugePage = 2 * 1024 * 1024;

size_t roundUp (size_t value, size_t step) noexcept { return (value + step - 1) / step * step; }

/** A mapping of at least bytes that starts on a huge page, so that all of it can be backed by
    huge pages; an unaligned one of exactly that size when the larger reservation is refused (a
    process whose address space is limited). Null when neither is to be had. */
void* mapAligned (size_t bytes) noexcept
{
    constexpr auto protection = PROT_READ | PROT_WRITE;
    constexpr auto flags = MAP_PRIVATE | MAP_ANONYMOUS;

    auto* raw = ::mmap (nullptr, bytes + hugePage, protection, flags, -1, 0);
    if (raw == MAP_FAILED)
    {
        raw = ::mmap (nullptr, bytes, protection, flags, -1, 0);
        return raw == MAP_FAILED ? nullptr : raw;
    }

    const auto first = reinterpret_cast<std::uintptr_t> (raw);
    const auto aligned = roundUp (first, hugePage);
    if (const auto head = aligned - first; head > 0)
        ::munmap (raw, head);
    if (const auto tail = hugePage - (aligned - first); tail > 0)
        ::munmap (reinterpret_cast<void*> (aligned + bytes), tail);
    return reinterpret_cast<void*> (aligned);
}
} // namespace

OwnedBlock::OwnedBlock (size_t size, bool zeroed)
{
    if (size >= mappedFromBytes)
    {
        // Whole huge pages, so that the last one is not left in small pages.
        const auto mapped = roundUp (size, hugePage);
        auto* memory = mapAligned (mapped);
        if (memory == nullptr)
            throw std::bad_alloc();
        // Ours alone: the advice leaves with the mapping.
        HugePages::advise (memory, mapped);
        start = static_cast<unsigned char*> (memory);
        mappedBytes = mapped;
    }
    else
    {
        start = static_cast<unsigned char*> (::operator new (size == 0 ? 1 : size, std::nothrow));
        if (start == nullptr)
            throw std::bad_alloc();
        if (zeroed)
            std::memset (start, 0, size);
    }
    bytes = size;
}

OwnedBlock::~OwnedBlock() { release(); }

OwnedBlock::OwnedBlock (OwnedBlock&& other) noexcept
    : start (std::exchange (other.start, nullptr)),
      bytes (std::exchange (other.bytes, 0)),
      mappedBytes (std::exchange (other.mappedBytes, 0))
{
}

OwnedBlock& OwnedBlock::operator= (OwnedBlock&& other) noexcept
{
    if (this != &other)
    {
        release();
        start = std::exchange (other.start, nullptr);
        bytes = std::exchange (other.bytes, 0);
        mappedBytes = std::exchange (other.mappedBytes, 0);
    }
    return *this;
}

void OwnedBlock::release() noexcept
{
    if (start == nullptr)
        return;
    if (mappedBytes != 0)
        ::munmap (start, mappedBytes);
    else
        ::operator delete (start);
    start = nullptr;
    bytes = 0;
    mappedBytes = 0;
}
} // namespace varnolt
