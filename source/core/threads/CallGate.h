#pragma once

#include <condition_variable>
#include <mutex>

namespace varnolt
{
/** Lets calls into an object (pieces) run on one thread, the message thread as a rule, while
    another thread may end the object, as a host does that destroys an instance on its own thread.
    Every piece passes the gate; once close() has returned, no piece is running on another thread
    and none starts again.

    close() waits for as long as a piece runs, however slow: one that outlived the wait would run
    on an object that is gone. Sharing what a piece touches with it instead is no way out, as
    pieces reach their owner, and at the end of the chain the instance, which the host owns.
    So a piece never waits for a thread that may be closing its gate:
    - it calls nothing of the host, which may hold its own lock while its thread destroys an
      instance; code that calls the host (or would wait for another thread) checks that it runs
      outside every piece with expectOutsideEveryPiece();
    - it takes no lock that an owner holds while it closes: owners close first, holding nothing;
    - it waits for no thread that may wait for the closer (a pool's job, say).
    A piece that closes its own gate does not wait for itself. */
class CallGate
{
public:
    CallGate() = default;

    CallGate (const CallGate&) = delete;
    CallGate& operator= (const CallGate&) = delete;

    /** Runs fn unless the gate is closed; true when it ran. */
    template <typename Fn>
    bool pass (Fn&& fn)
    {
        if (! enter())
            return false;
        const Leaving leaving { *this };
        fn();
        return true;
    }

    /** From now on nothing passes; waits for the pieces inside on other threads to end. Any
        thread, any number of times. */
    void close();

    bool isOpen() const;

    /** Whether this thread runs inside a piece of any gate right now. */
    static bool isInsideAPiece() noexcept;

    /** Debug builds stop here when this thread runs inside a piece: the caller is about to call
        the host or wait for another thread, which a piece never does (see above). */
    static void expectOutsideEveryPiece() noexcept;

private:
    struct Leaving
    {
        CallGate& gate;
        ~Leaving() { gate.leave(); }
    };

    bool enter();
    void leave();
    void leaveCounted();

    mutable std::mutex mutex;
    std::condition_variable someoneLeft;
    bool open = true;
    int inside = 0;
};
} // namespace varnolt
