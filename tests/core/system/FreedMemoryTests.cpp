#include "support/Eventually.h"
#include "core/system/FreedMemory.h"
#include "support/MessageThread.h"
#include "support/ThreadNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using varnolt::FreedMemory::LaterReturn;
using varnolt::test::eventually;
using varnolt::test::messageThreadId;
using varnolt::test::runOnMessageThread;

/** Long enough for requests made one after another to count as one burst on a loaded machine. */
constexpr int burstDelayMs = 300;
/** Longer than any of these tests, so that a walk never comes from the delay running out. */
constexpr int neverDueMs = 60000;

/** The walks made so far, by the requests' giveBack functions, with their threads. */
struct Walks
{
    std::mutex lock;
    std::vector<std::thread::id> firstThreads, secondThreads;

    size_t total()
    {
        const std::scoped_lock sl (lock);
        return firstThreads.size() + secondThreads.size();
    }

    std::vector<std::thread::id> all()
    {
        const std::scoped_lock sl (lock);
        auto result = firstThreads;
        result.insert (result.end(), secondThreads.begin(), secondThreads.end());
        return result;
    }
};

Walks* walks = nullptr;

void walkOfFirst()
{
    const std::scoped_lock sl (walks->lock);
    walks->firstThreads.push_back (std::this_thread::get_id());
}

void walkOfSecond()
{
    const std::scoped_lock sl (walks->lock);
    walks->secondThreads.push_back (std::this_thread::get_id());
}

/** Records the walks of the functions above while it lives. */
struct WalkRecorder : Walks
{
    WalkRecorder() { walks = this; }
    ~WalkRecorder() { walks = nullptr; }
};

int walkThreads() { return varnolt::test::countThreadsNamed ("Freed memory"); }

/** Whether the condition holds within the time, polled; for checks that must not wait out a
    delay that would make them true anyway. */
template <typename Condition>
bool within (std::chrono::milliseconds limit, Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (5ms);
    }
    return condition();
}
} // namespace

TEST (FreedMemoryLaterReturn, RequestsOfAllInstancesMergeIntoOneWalkOnAThreadOfItsOwn)
{
    WalkRecorder recorder;
    auto first = std::make_unique<LaterReturn> (burstDelayMs, walkOfFirst);
    auto second = std::make_unique<LaterReturn> (burstDelayMs, walkOfSecond);

    // A burst of restores, on a host's threads and the message thread; the second's is the latest.
    std::vector<std::thread::id> askers { std::this_thread::get_id(), messageThreadId() };
    first->request();
    runOnMessageThread ([&] { first->request(); });
    std::thread host ([&] {
        first->request();
        second->request();
    });
    askers.push_back (host.get_id());
    host.join();

    ASSERT_TRUE (eventually ([&] { return recorder.total() == 1; }));
    EXPECT_EQ (recorder.secondThreads.size(), 1u);
    for (const auto& asker : askers)
        EXPECT_NE (recorder.all().front(), asker);
    // The thread ends with its walk, while the instances live on.
    EXPECT_TRUE (eventually ([] { return walkThreads() == 0; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (3 * burstDelayMs));
    EXPECT_EQ (recorder.total(), 1u);

    // The next burst walks again, on a thread of its own again.
    first->request();
    ASSERT_TRUE (eventually ([&] { return recorder.total() == 2; }));
    EXPECT_EQ (recorder.firstThreads.size(), 1u);
    EXPECT_NE (recorder.firstThreads.front(), std::this_thread::get_id());
}

TEST (FreedMemoryLaterReturn, AnInstanceThatGoesDuringTheDelayLeavesItsWalkToTheOthers)
{
    WalkRecorder recorder;
    auto staying = std::make_unique<LaterReturn> (burstDelayMs, walkOfFirst);
    auto leaving = std::make_unique<LaterReturn> (burstDelayMs, walkOfSecond);

    leaving->request();
    std::thread host ([&] { leaving.reset(); });
    host.join();

    ASSERT_TRUE (eventually ([&] { return recorder.total() == 1; }));
    EXPECT_EQ (recorder.secondThreads.size(), 1u);
}

TEST (FreedMemoryLaterReturn, TheLastInstanceToGoEndsTheThreadAndDropsTheWalk)
{
    WalkRecorder recorder;
    auto first = std::make_unique<LaterReturn> (neverDueMs, walkOfFirst);
    auto second = std::make_unique<LaterReturn> (neverDueMs, walkOfSecond);

    first->request();
    ASSERT_TRUE (within (10s, [] { return walkThreads() == 1; }));

    first.reset();
    EXPECT_EQ (walkThreads(), 1) << "ended while an instance is left";

    // The last one goes on a host's thread, long before the walk is due.
    std::thread host ([&] { second.reset(); });
    host.join();
    EXPECT_TRUE (within (2s, [] { return walkThreads() == 0; }));
    EXPECT_EQ (recorder.total(), 0u);

    // Instances made afterwards get a thread of their own again.
    auto later = std::make_unique<LaterReturn> (burstDelayMs, walkOfFirst);
    later->request();
    EXPECT_TRUE (eventually ([&] { return recorder.total() == 1; }));
}
