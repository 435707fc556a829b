#pragma once

// Every allocation of a test program through C++'s operator new (the plain, array, nothrow and
// aligned forms) goes through the replacement here, so that a test can count a thread's allocations
// or make them fail on purpose. Allocations through malloc are neither counted nor failed: the
// framework's HeapBlock and MemoryBlock, its image pixels, and the C libraries (libjpeg, libpng,
// libcurl, libc) allocate so.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace varnolt::test::allocations
{
/** Counts the current thread's allocations while counting is on. */
void countOnThisThread (bool on);
long countedOnThisThread();
void resetCountOnThisThread();

/** Which threads' allocations fail and count. */
enum class Threads
{
    /** Any thread but the message thread, whose loop belongs to the test program. */
    allButTheMessageThread,
    /** Every thread: for what runs on the message thread (the page's calls, a host that saves
        there); the test starts and stops failing inside the piece it posts there. */
    all
};

/** From now on, the n-th allocation (1 is the next one) of the given threads fails with
    std::bad_alloc, or a null pointer where the caller asked for no exception; with everyFromThen,
    every allocation from that one on fails. Only allocations of at least smallestBytes count. */
void fail (long n, bool everyFromThen = false, std::size_t smallestBytes = 0,
           Threads threads = Threads::allButTheMessageThread);
/** Ends failing; returns how many allocations were counted since fail(). */
long stopFailing();
/** Whether an allocation failed since the last fail(). */
bool anyFailed();
/** The number, as counted since the last fail(), of the first counted allocation of exactly this
    many bytes; 0 when none was made. Set before fail(): fail() starts a new watch. */
void watchSize (std::size_t bytes);
long numberOfWatchedSize();

/** Builds with the framework's assertions (the sanitizer builds) give each listener list a lock of
    its own, allocated in constructors that may not throw (a tree's, copied or empty, among them):
    such a build ends the process when one of those fails, whatever the plug-in does. Those are
    smaller than this, so there only larger allocations fail; the plain build fails every one. */
#if JUCE_ASSERTIONS_ENABLED_OR_LOGGED
constexpr std::size_t smallestFailing = 64;
#else
constexpr std::size_t smallestFailing = 0;
#endif
} // namespace varnolt::test::allocations
