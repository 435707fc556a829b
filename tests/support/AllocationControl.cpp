/*
 * Replaces every global operator new and delete so that all C++ allocations pass through one
 * routine that can count them per thread and make chosen ones fail. Counting uses thread-local
 * state that only the calling thread sees, while failing uses process-wide atomics that fail()
 * sets and stopFailing() clears. shouldFail numbers each eligible allocation and compares that
 * number with the target. Every delete form hands the pointer to free, matching the malloc and
 * aligned_alloc calls that made it.
 */
#include "support/AllocationControl.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Each thread has its own flag and count, so counting on one thread never picks up allocations
// made by another.
thread_local bool countingAllocations = false;
thread_local long allocationsSeen = 0;

// Shared by all threads' allocations. The numbers start from 1, so a failAt or watchedAt of 0
// matches no allocation.
std::atomic<bool> failing { false };
std::atomic<long> counted { 0 };
std::atomic<long> failAt { 0 };
std::atomic<bool> failEveryFromThen { false };
std::atomic<bool> failed { false };
std::atomic<std::size_t> smallestFailingNow { 0 };
std::atomic<bool> messageThreadFails { false };
std::atomic<std::size_t> watchedSize { 0 };
std::atomic<long> watchedAt { 0 };

bool onMessageThread() noexcept
{
    // The message loop belongs to the test program, not to the code under test.
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

// Allocations below the smallest size, or on the message thread unless all threads fail, are
// neither numbered nor failed. For example, after fail(3), eligible allocations get the numbers 1,
// 2 and 3, and only the third fails. With everyFromThen, numbers 4, 5 and so on fail as well.
bool shouldFail (std::size_t size) noexcept
{
    if (! failing.load() || size < smallestFailingNow.load() || (! messageThreadFails.load() && onMessageThread()))
        return false;
    // The atomic increment gives concurrent threads distinct numbers, so exactly one allocation
    // can equal failAt.
    const auto number = ++counted;
    if (size == watchedSize.load())
    {
        long none = 0;
        // Swapping in the number only from 0 keeps the first allocation of the watched size; later
        // ones leave it unchanged.
        watchedAt.compare_exchange_strong (none, number);
    }
    const auto at = failAt.load();
    if (number == at || (failEveryFromThen.load() && number > at))
    {
        failed = true;
        return true;
    }
    return false;
}

void* allocate (std::size_t size, bool throws, std::size_t alignment = 0)
{
    // The count is taken before the failure check, so an allocation that is made to fail still
    // counts toward countedOnThisThread.
    if (countingAllocations)
        ++allocationsSeen;
    if (shouldFail (size))
    {
        if (throws)
            throw std::bad_alloc();
        return nullptr;
    }
    // Operator new must return a non-null pointer even for zero bytes, but malloc(0) may return
    // null, which the check below would treat as out of memory.
    if (size == 0)
        size = 1;
    // aligned_alloc wants a size that is a multiple of the alignment.
    void* p = alignment == 0 ? std::malloc (size) : std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    if (p != nullptr)
        return p;
    if (throws)
        throw std::bad_alloc();
    return nullptr;
}
} // namespace

void* operator new (std::size_t size) { return allocate (size, true); }
void* operator new[] (std::size_t size) { return allocate (size, true); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, false); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, false); }
// Memory from malloc and from aligned_alloc is released with free, whichever delete form is
// called.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, true, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, true, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, false, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, false, (std::size_t) a); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

namespace varnolt::test::allocations
{
// These affect only the calling thread's flag and count.
void countOnThisThread (bool on) { countingAllocations = on; }
long countedOnThisThread() { return allocationsSeen; }
void resetCountOnThisThread() { allocationsSeen = 0; }

// failing is stored last. These are sequentially consistent stores, so a thread that sees failing
// true also sees the reset counter and the new limits.
void fail (long n, bool everyFromThen, std::size_t smallestBytes, Threads threads)
{
    counted = 0;
    smallestFailingNow = smallestBytes;
    messageThreadFails = threads == Threads::all;
    failed = false;
    watchedAt = 0;
    failAt = n;
    failEveryFromThen = everyFromThen;
    failing = true;
}

// The count stays readable until the next fail() resets it.
long stopFailing()
{
    failing = false;
    return counted.load();
}

bool anyFailed() { return failed.load(); }
void watchSize (std::size_t bytes) { watchedSize = bytes; }
long numberOfWatchedSize() { return watchedAt.load(); }
} // namespace varnolt::test::allocations
