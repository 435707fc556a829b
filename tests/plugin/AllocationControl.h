#pragma once

// Every heap allocation of the plug-in test program goes through operator new replaced here, so
// that a test can count a thread's allocations or make allocations fail on purpose.

#include <cstddef>

namespace varnolt::test::allocations
{
/** Counts the current thread's allocations while counting is on. */
void countOnThisThread (bool on);
long countedOnThisThread();
void resetCountOnThisThread();

/** From now on, the n-th allocation (1 is the next one) of any thread but the message thread fails
    with std::bad_alloc, or a null pointer where the caller asked for no exception; with
    everyFromThen, every allocation from that one on fails. Only allocations of at least
    smallestBytes count. */
void fail (long n, bool everyFromThen = false, std::size_t smallestBytes = 0);
/** Ends failing; returns how many allocations were counted since fail(). */
long stopFailing();
/** Whether an allocation failed since the last fail(). */
bool anyFailed();
} // namespace varnolt::test::allocations
