#pragma once

namespace varnolt::FreedMemory
{
/** Hands the free pages that the process's allocator keeps back to the system. After a large
    piece of work that freed much memory in pieces (restoring a session of photos), the C
    library's allocator would otherwise hold on to it for the host: it raises its own thresholds
    as large blocks are freed and then keeps blocks of that size in its per-thread heaps. Only
    free memory is touched; nothing that is in use moves. */
void giveBackToSystem();
} // namespace varnolt::FreedMemory
