#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varnolt
{
/** Lets calls into an object run on one thread (the message thread, as a rule) while another
    thread may end the object, as a host does that destroys an instance on its own thread. Every
    such call passes the gate; once close() has returned, no call is running on another thread and
    none starts again.

    close() waits for calls running on other threads, up to longestWait: the message thread may be
    inside a host call that waits for the closing thread (a host that holds its own lock while it
    destroys an instance), and hanging the host is worse than giving up. A call that closes its
    own gate does not wait for itself. */
class CallGate
{
public:
    static constexpr std::chrono::milliseconds defaultLongestWait { 5000 };

    explicit CallGate (std::chrono::milliseconds longestWait = defaultLongestWait);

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

    /** From now on nothing passes; waits for calls inside on other threads. Any thread, any
        number of times. True when nothing is left inside but the caller's own calls. */
    bool close();

    bool isOpen() const;

private:
    struct Leaving
    {
        CallGate& gate;
        ~Leaving() { gate.leave(); }
    };

    bool enter();
    void leave();

    const std::chrono::milliseconds longestWait;
    mutable std::mutex mutex;
    std::condition_variable someoneLeft;
    bool open = true;
    int inside = 0;
};
} // namespace varnolt
