#include "core/system/FreedMemory.h"

#include <chrono>
#include <condition_variable>
#include <cstddef> // defines __GLIBC__ where that is the C library
#include <cstdint>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
 #include <malloc.h>
 #include <pthread.h>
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
using Clock = std::chrono::steady_clock;

/** The process's one waiting return and the thread that makes it: the host's heap is one for all
    instances. */
class ProcessReturn
{
public:
    static ProcessReturn& get()
    {
        static ProcessReturn instance;
        return instance;
    }

    ~ProcessReturn()
    {
        // Only a host that unloads the module with instances alive gets here with a thread.
        std::thread ending;
        {
            const std::scoped_lock lock (mutex);
            ending = endThreadLocked();
        }
        if (ending.joinable())
            ending.join();
    }

    void addMember()
    {
        const std::scoped_lock lock (mutex);
        ++members;
    }

    void removeMember()
    {
        std::thread ending;
        {
            const std::scoped_lock lock (mutex);
            if (--members > 0)
                return;
            ending = endThreadLocked();
        }
        if (ending.joinable())
            ending.join();
    }

    void request (std::chrono::milliseconds delay, void (*fn)())
    {
        std::thread finished;
        {
            const std::scoped_lock lock (mutex);
            due = Clock::now() + delay;
            giveBack = fn;
            waiting = true;
            wake.notify_all(); // a shorter delay than the waiting one's moves the walk earlier

            if (working)
                return;
            finished = std::move (thread);
            try
            {
                thread = std::thread ([this, mine = generation] { run (mine); });
                working = true;
            }
            catch (...)
            {
                waiting = false; // no thread, or no memory for one: this burst keeps its pages
            }
        }
        // It left its loop already; this only collects it.
        if (finished.joinable())
            finished.join();
    }

private:
    void run (std::uint64_t mine)
    {
#if defined(__GLIBC__)
        pthread_setname_np (pthread_self(), "Freed memory");
#endif
        std::unique_lock lock (mutex);
        while (generation == mine && waiting)
        {
            if (Clock::now() < due)
            {
                wake.wait_until (lock, due);
                continue;
            }
            waiting = false;
            const auto walk = giveBack;
            lock.unlock();
            walk();
            lock.lock();
        }
        if (generation == mine)
            working = false;
    }

    /** Drops a waiting walk and hands over the thread to be collected; a walk in progress
        finishes first. Under the lock. */
    std::thread endThreadLocked()
    {
        ++generation;
        waiting = false;
        working = false;
        wake.notify_all();
        return std::move (thread);
    }

    std::mutex mutex;
    std::condition_variable wake;
    int members = 0;
    // Each thread serves one generation; the last instance's leaving starts the next.
    std::uint64_t generation = 0;
    bool waiting = false;
    Clock::time_point due;
    void (*giveBack)() = nullptr;
    bool working = false;
    std::thread thread;
};
} // namespace

LaterReturn::LaterReturn (int delay, void (*giveBackToCall)()) : delayMs (delay), giveBack (giveBackToCall)
{
    ProcessReturn::get().addMember();
}

LaterReturn::~LaterReturn()
{
    ProcessReturn::get().removeMember();
}

void LaterReturn::request()
{
    ProcessReturn::get().request (std::chrono::milliseconds (delayMs), giveBack);
}
} // namespace varnolt::FreedMemory
