/*
 * Checks that a MessageThreadTimer's callback runs only on the JUCE message thread, even when
 * other threads start, stop or destroy it. The first test starts and stops the timer from spare
 * threads and counts every tick, and separately the ticks that arrived off the message thread. It
 * then checks that a start after end() has no effect. The second test keeps the timer inside a
 * struct whose data each tick touches and destroys that struct on another thread while a tick is
 * running. It expects the destruction to wait for that tick and no tick to follow.
 */
#include "support/Eventually.h"
#include "core/threads/MessageThreadTimer.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using varnolt::MessageThreadTimer;
using varnolt::test::eventually;
using varnolt::test::flushMessageThread;
using varnolt::test::runOnMessageThread;

struct Ticks
{
    // Atomic because ticks write it on the message thread while the test thread reads it.
    std::atomic<int> count { 0 };
    // Must stay zero, so a single tick delivered on any other thread fails the test.
    std::atomic<int> offTheMessageThread { 0 };

    void tick()
    {
        ++count;
        // existsAndIsCurrentThread is also false when no MessageManager exists, so such a tick
        // counts as off the message thread too.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offTheMessageThread;
    }
};

bool isRunningOnMessageThread (const MessageThreadTimer& timer)
{
    bool running = false;
    // The timer's state is read on the message thread, and the local result is only valid because
    // runOnMessageThread has run the lambda by the time it returns.
    runOnMessageThread ([&] { running = timer.isRunning(); });
    return running;
}
} // namespace

TEST (MessageThreadTimer, TicksOnTheMessageThreadWhoeverStartsAndStopsIt)
{
    Ticks ticks;
    MessageThreadTimer timer ([&] { ticks.tick(); });

    // The join only means start() has returned; the ticks arrive later, so the count is polled
    // rather than read at once.
    std::thread ([&] { timer.start (5); }).join();
    ASSERT_TRUE (eventually ([&] { return ticks.count >= 3; }));
    EXPECT_TRUE (isRunningOnMessageThread (timer));

    std::thread ([&] { timer.stop(); }).join();
    // Lets any message already queued run first, so a tick posted before the stop cannot land
    // after afterStop is read.
    flushMessageThread();
    EXPECT_FALSE (isRunningOnMessageThread (timer));
    const int afterStop = ticks.count;
    // At a 5 ms period, 50 ms leaves room for about ten ticks, so an unchanged count shows the
    // timer really stopped.
    std::this_thread::sleep_for (50ms);
    flushMessageThread();
    EXPECT_EQ (ticks.count, afterStop);
    EXPECT_EQ (ticks.offTheMessageThread, 0);

    // Once ended it starts no more.
    timer.end();
    timer.start (5);
    std::this_thread::sleep_for (50ms);
    flushMessageThread();
    EXPECT_EQ (ticks.count, afterStop);
    EXPECT_FALSE (isRunningOnMessageThread (timer));
}

TEST (MessageThreadTimer, DestroyedOnAnotherThreadItWaitsForTheTickThatRunsAndNoneFollows)
{
    std::atomic<int> ticks { 0 };
    std::atomic<bool> inside { false }, destroyed { false };

    /** What a tick touches: the owner's own data, gone with the owner. */
    struct Owner
    {
        std::vector<int> seen;
        std::function<void (Owner&)> onTick;
        // Declared last, the timer is destroyed before seen and onTick, so a tick that the
        // destruction waits for still finds both alive.
        MessageThreadTimer timer { [this] { onTick (*this); } };
    };
    auto owner = std::make_unique<Owner>();
    owner->onTick = [&] (Owner& self) {
        ++ticks;
        inside = true;
        // Gives the destroying thread a second to finish while this tick still runs.
        for (int i = 0; i < 1000 && ! destroyed; ++i)
            std::this_thread::sleep_for (1ms);
        // Writes to the owner's own data after the wait, which would touch freed memory had the
        // owner gone before the tick ended.
        self.seen.push_back (ticks);
        inside = false;
    };
    owner->timer.start (1);
    ASSERT_TRUE (eventually ([&] { return inside.load(); }));

    bool insideWhenDestroyed = true;
    std::thread host ([&] {
        owner.reset();
        // Read right after reset() returns: false means reset() returned only once the running
        // tick had left.
        insideWhenDestroyed = inside;
        destroyed = true;
    });
    host.join();
    EXPECT_FALSE (insideWhenDestroyed);

    // Any tick after destruction would raise the count during the 50 ms wait below.
    const int afterDestruction = ticks;
    std::this_thread::sleep_for (50ms);
    flushMessageThread();
    EXPECT_EQ (ticks, afterDestruction);
}
