#pragma once

#include <cstddef>

namespace varnolt::HugePages
{
/** Asks the system to back the whole huge pages inside a fresh block with huge pages, where it
    offers them on request. A photo's bytes, pixels or text are megabytes of fresh memory: in
    4 KiB pages that is a page fault for every 4 KiB, which on a virtual machine costs about as
    much as the work that writes them, and faults of many threads queue behind one another.
    Advice only, given before the memory is first written; a refusal changes nothing. Only for
    memory the plug-in maps itself: on a block of the shared heap the advice would outlive the
    block and change how the host's later allocations there are backed. */
void advise (void* start, size_t bytes) noexcept;
} // namespace varnolt::HugePages
