#include "core/FreedMemory.h"

#include <atomic>
#include <cstddef> // defines __GLIBC__ where that is the C library

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace varnolt::FreedMemory
{
void giveBackToSystem()
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}

namespace
{
// Process-wide: the host's heap is one for all instances.
std::atomic<std::uint64_t> latestTicket { 0 };
} // namespace

LaterReturn::LaterReturn (int delay, void (*giveBackToCall)()) : delayMs (delay), giveBack (giveBackToCall)
{
}

LaterReturn::~LaterReturn()
{
    const std::scoped_lock lock (timerLock);
    stopTimer();
}

void LaterReturn::request()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const std::scoped_lock lock (timerLock);
    ticket = ++latestTicket;
    startTimer (delayMs);
}

void LaterReturn::timerCallback()
{
    void (*giveBackNow)() = nullptr;
    {
        const std::scoped_lock lock (timerLock);
        stopTimer();
        if (latestTicket.load() == ticket)
            giveBackNow = giveBack;
    }
    // Only locals past this point: a host may destroy the instance on its own thread meanwhile.
    if (giveBackNow != nullptr)
        giveBackNow();
}
} // namespace varnolt::FreedMemory
