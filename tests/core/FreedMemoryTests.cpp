#include "support/Eventually.h"
#include "core/FreedMemory.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
using varnolt::FreedMemory::LaterReturn;
using varnolt::test::eventually;
using varnolt::test::runOnMessageThread;

constexpr int delayMs = 40;

std::atomic<int> firstReturns { 0 };
std::atomic<int> secondReturns { 0 };
void countFirst() { ++firstReturns; }
void countSecond() { ++secondReturns; }

/** Two instances' returns, made and destroyed on the message thread as the processor's are. */
struct TwoInstances
{
    std::unique_ptr<LaterReturn> first, second;

    TwoInstances()
    {
        firstReturns = 0;
        secondReturns = 0;
        runOnMessageThread ([this] {
            first = std::make_unique<LaterReturn> (delayMs, countFirst);
            second = std::make_unique<LaterReturn> (delayMs, countSecond);
        });
    }

    ~TwoInstances()
    {
        runOnMessageThread ([this] {
            first.reset();
            second.reset();
        });
    }
};
} // namespace

TEST (FreedMemoryLaterReturn, RequestsCloseTogetherGiveBackOnceByTheLatest)
{
    TwoInstances instances;
    runOnMessageThread ([&] {
        instances.first->request();
        instances.first->request();
        instances.second->request();
    });

    ASSERT_TRUE (eventually ([] { return secondReturns.load() == 1; }));
    // The first's timer was due earlier, so it has had its turn by now.
    EXPECT_EQ (firstReturns.load(), 0);

    // A request after the return gives back again.
    runOnMessageThread ([&] { instances.first->request(); });
    ASSERT_TRUE (eventually ([] { return firstReturns.load() == 1; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (3 * delayMs));
    EXPECT_EQ (secondReturns.load(), 1);
    EXPECT_EQ (firstReturns.load(), 1);
}

TEST (FreedMemoryLaterReturn, AnInstanceDestroyedBeforeItsDelayGivesNothingBack)
{
    TwoInstances instances;
    runOnMessageThread ([&] {
        instances.first->request();
        instances.second->request();
        instances.second.reset();
    });

    // The first's request was replaced and the second's dropped with it.
    std::this_thread::sleep_for (std::chrono::milliseconds (5 * delayMs));
    EXPECT_EQ (firstReturns.load(), 0);
    EXPECT_EQ (secondReturns.load(), 0);

    runOnMessageThread ([&] { instances.first->request(); });
    EXPECT_TRUE (eventually ([] { return firstReturns.load() == 1; }));
}
