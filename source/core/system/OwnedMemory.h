#pragma once

#include <cstddef>

namespace varnolt
{
/** A block of fresh memory that the plug-in takes for itself: a picture's pixels, an encoded
    file. A large block is a mapping of its own, asked into huge pages before it is first touched
    and handed back to the system the moment it is freed, so that neither the advice nor the
    pages stay behind in the host's heap. A small one comes from the heap. Running out of memory
    is an exception, never a null block that a decoder would write through. */
class OwnedBlock
{
public:
    /** From this size on a block is a mapping of its own. */
    static constexpr size_t mappedFromBytes = 8 * 1024 * 1024;

    OwnedBlock() noexcept = default;
    /** Throws std::bad_alloc when the memory is not to be had. A mapped block is always zeroed;
        zeroed asks the same of a heap block. */
    OwnedBlock (size_t bytes, bool zeroed);
    ~OwnedBlock();

    OwnedBlock (OwnedBlock&& other) noexcept;
    OwnedBlock& operator= (OwnedBlock&& other) noexcept;
    OwnedBlock (const OwnedBlock&) = delete;
    OwnedBlock& operator= (const OwnedBlock&) = delete;

    unsigned char* data() const noexcept { return start; }
    size_t size() const noexcept { return bytes; }
    /** Whether the block is a mapping of its own rather than heap memory. */
    bool isMapped() const noexcept { return mappedBytes != 0; }

private:
    void release() noexcept;

    unsigned char* start = nullptr;
    size_t bytes = 0;
    size_t mappedBytes = 0;
};
} // namespace varnolt
