#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <mutex>

namespace varnolt::FreedMemory
{
/** Hands the free pages that the process's allocator keeps back to the system. After a large
    piece of work that freed much memory in pieces (restoring a session of photos), the C
    library's allocator would otherwise hold on to it for the host: it raises its own thresholds
    as large blocks are freed and then keeps blocks of that size in its per-thread heaps. Only
    free memory is touched; nothing that is in use moves. */
void giveBackToSystem();

/** Gives the free pages back once more a while after a restore of pictures. By then the host has
    freed what it used to load its project as well (a session file grown by megabytes of saved
    pictures, and the blobs it decoded from it), which the allocator would otherwise keep resident
    for as long as the session stays open.

    Requests of all instances in the process merge: only the latest one gives back, once its
    delay has passed without a newer one, so a session of many instances walks the heap once.
    Destroying the object drops its request. Message thread. */
class LaterReturn : private juce::Timer
{
public:
    static constexpr int defaultDelayMs = 3000;

    explicit LaterReturn (int delayMs = defaultDelayMs, void (*giveBack)() = giveBackToSystem);
    ~LaterReturn() override;

    LaterReturn (const LaterReturn&) = delete;
    LaterReturn& operator= (const LaterReturn&) = delete;

    /** Asks for a return after the delay; a request of this or any other instance replaces it. */
    void request();

private:
    void timerCallback() override;

    const int delayMs;
    void (*const giveBack)();
    // The host may destroy the instance on its own thread: the framework writes the timer's
    // period without a lock of its own.
    std::mutex timerLock;
    std::uint64_t ticket = 0;
};
} // namespace varnolt::FreedMemory
