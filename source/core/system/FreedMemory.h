#pragma once

namespace varnolt::FreedMemory
{
/** Hands the free pages that the process's allocator keeps back to the system. After a large
    piece of work that freed much memory in pieces (restoring a session of photos), the C
    library's allocator would otherwise hold on to it for the host: it raises its own thresholds
    as large blocks are freed and then keeps blocks of that size in its per-thread heaps. Only
    free memory is touched; nothing that is in use moves. It walks the whole heap and holds each
    arena's lock meanwhile, so it belongs on no thread of the host's. */
void giveBackToSystem();

/** One instance's share in the process's later return of free pages after a restore of pictures.
    By then the host has freed what it used to load its project as well (a session file grown by
    megabytes of saved pictures, and the blobs it decoded from it), which the allocator would
    otherwise keep resident for as long as the session stays open.

    Requests of all instances in the process merge: the pages go back once, the delay after the
    latest request, whichever instance made it, so a session of many instances walks the heap
    once. The walk runs on a thread of its own that exists only from a request until its walk is
    done, and the last instance to go ends it and drops a walk that is still waiting: a host may
    unload the module once no instance is left. */
class LaterReturn
{
public:
    static constexpr int defaultDelayMs = 3000;

    explicit LaterReturn (int delayMs = defaultDelayMs, void (*giveBack)() = giveBackToSystem);
    /** The last one waits for a walk in progress (it ends in milliseconds) to finish. */
    ~LaterReturn();

    LaterReturn (const LaterReturn&) = delete;
    LaterReturn& operator= (const LaterReturn&) = delete;

    /** Asks for a return after the delay; it replaces every request still waiting. Any thread;
        never blocks for long and never throws. */
    void request();

private:
    const int delayMs;
    void (*const giveBack)();
};
} // namespace varnolt::FreedMemory
