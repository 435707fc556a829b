#include "core/threads/MessageThreadQueue.h"
#include "support/AllocationControl.h"
#include "support/Eventually.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** What ran on the message thread, in order, with the number each piece was posted under. */
struct RunLog
{
    struct Entry
    {
        int posted;
        juce::String key;
    };

    std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<bool> offMessageThread { false };

    void record (int posted, const juce::String& key)
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            offMessageThread = true;
        const std::scoped_lock lock (mutex);
        entries.push_back ({ posted, key });
    }

    std::vector<Entry> copy()
    {
        const std::scoped_lock lock (mutex);
        return entries;
    }
};
} // namespace

TEST (MessageThreadQueue, KeepsTheOrderRunsEveryPieceAndDropsOnlyNotificationsThatALaterOneReplaces)
{
    struct Posted
    {
        juce::String key;
        bool notification;
    };
    std::vector<Posted> posted;
    RunLog log;
    MessageThreadQueue queue;

    // A burst from two threads' worth of patterns, posted from one thread so that the order is known:
    // notifications that send documents, toasts, and plain work (a state change) among them.
    const juce::String pattern[] = { "any", "toasts", "any", "toasts", "pictures", "work", "any", "toasts" };
    for (int i = 0; i < 800; ++i)
    {
        const auto& key = pattern[i % 8];
        const bool notification = key != "work";
        posted.push_back ({ key, notification });
        const auto work = [&log, i, key] {
            log.record (i, key);
            if (key != "toasts" && key != "work")
                std::this_thread::sleep_for (std::chrono::milliseconds (2)); // building documents takes a while
        };
        if (notification)
        {
            ASSERT_TRUE (queue.postNotification (key, key != "toasts", work));
        }
        else
        {
            ASSERT_TRUE (queue.post (work));
        }
        if (i % 40 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // Plain work is never dropped: once this one ran, everything before it has had its turn.
    const int lastPosted = (int) posted.size();
    posted.push_back ({ "work", false });
    ASSERT_TRUE (queue.post ([&log, lastPosted] { log.record (lastPosted, "work"); }));
    ASSERT_TRUE (eventually ([&] {
        const auto entries = log.copy();
        return ! entries.empty() && entries.back().posted == lastPosted;
    })) << "the last piece never ran";
    const auto runs = log.copy();

    EXPECT_FALSE (log.offMessageThread.load());

    // Order as posted.
    for (std::size_t i = 1; i < runs.size(); ++i)
        ASSERT_LT (runs[i - 1].posted, runs[i].posted) << i;

    // Every plain piece runs.
    std::map<int, const RunLog::Entry*> ran;
    for (const auto& entry : runs)
        ran[entry.posted] = &entry;
    for (int i = 0; i <= lastPosted; ++i)
    {
        if (! posted[(std::size_t) i].notification)
        {
            EXPECT_EQ (ran.count (i), 1u) << i;
        }
    }

    // A dropped notification is replaced by an equal one, posted after it, that runs.
    int dropped = 0;
    for (int i = 0; i <= lastPosted; ++i)
    {
        if (! posted[(std::size_t) i].notification || ran.count (i) != 0)
            continue;
        ++dropped;
        bool replaced = false;
        for (int j = i + 1; j <= lastPosted && ! replaced; ++j)
            replaced = posted[(std::size_t) j].key == posted[(std::size_t) i].key && ran.count (j) != 0;
        EXPECT_TRUE (replaced) << "notification " << i << " (" << posted[(std::size_t) i].key << ") was lost";
    }
    EXPECT_GT (dropped, 0) << "a burst this fast is merged";
}

TEST (MessageThreadQueue, NotificationsThatSendDocumentsAreSpacedOnceTheBurstIsSpent)
{
    RunLog log;
    MessageThreadQueue queue;
    constexpr int posts = 300;

    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < posts; ++i)
    {
        queue.postNotification ("any", true, [&log, i] { log.record (i, "any"); });
        queue.postNotification ("toasts", false, [&log, i] { log.record (i, "toasts"); });
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    queue.post ([&log] { log.record (posts, "work"); });
    ASSERT_TRUE (eventually ([&] { const auto e = log.copy(); return ! e.empty() && e.back().posted == posts; }));
    const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count();

    int refreshes = 0;
    for (const auto& entry : log.copy())
        refreshes += entry.key == "any" ? 1 : 0;
    const auto bound = MessageThreadQueue::burstSize + (int) (elapsed / MessageThreadQueue::minimumPauseMs) + 1;
    EXPECT_LE (refreshes, bound) << "in " << elapsed << " ms";
    EXPECT_GE (refreshes, 1);
}

TEST (MessageThreadQueue, WhatWaitsIsDroppedWhenTheQueueGoes)
{
    std::atomic<int> ran { 0 };
    {
        MessageThreadQueue queue;
        // Spend the burst, so that the next one waits for its pause.
        for (int i = 0; i < MessageThreadQueue::burstSize; ++i)
            queue.postNotification (juce::String (i), true, [&ran] { ++ran; });
        ASSERT_TRUE (eventually ([&] { return ran.load() == MessageThreadQueue::burstSize; }));
        queue.postNotification ("late", true, [&ran] { ran += 100; });
        queue.post ([&ran] { ran += 1000; }); // behind it, so it waits too
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (3 * MessageThreadQueue::minimumPauseMs));
    flushMessageThread();
    EXPECT_EQ (ran.load(), MessageThreadQueue::burstSize);
}

TEST (MessageThreadQueue, APieceThatThrowsStaysInsideAndThePiecesBehindItStillRun)
{
    RunLog log;
    MessageThreadQueue queue;
    // More than one delivery's worth, so that the deliveries after a throwing piece are seen too.
    constexpr int pieces = 150;
    for (int i = 0; i < pieces; ++i)
    {
        if (i % 3 == 0)
        {
            ASSERT_TRUE (queue.post ([] { throw std::bad_alloc(); }));
        }
        else if (i % 3 == 1)
        {
            ASSERT_TRUE (queue.postNotification ("toasts", false, [] { throw std::runtime_error ("no toast"); }));
        }
        ASSERT_TRUE (queue.post ([&log, i] { log.record (i, "work"); }));
    }

    ASSERT_TRUE (eventually ([&] { return log.copy().size() == (std::size_t) pieces; })) << log.copy().size() << " ran";
    const auto runs = log.copy();
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ (runs[i].posted, (int) i);
}

TEST (MessageThreadQueueShortage, APostThatRunsOutOfMemoryQueuesNothingAndLaterPostsRun)
{
    struct Case
    {
        const char* name;
        bool notifications;
    };
    constexpr int posts = 40;
    juce::StringArray keys;
    for (int i = 0; i < posts; ++i)
        keys.add ("n" + juce::String (i));

    for (const auto& c : { Case { "plain work", false }, Case { "notifications", true } })
    {
        long n = 1;
        int failedPosts = 0;
        for (;; ++n)
        {
            // A fresh queue, so that its storage grows while memory runs short.
            MessageThreadQueue queue;
            std::array<std::atomic<int>, posts> ran {};
            std::array<bool, posts> posted {};

            // The message thread is held until every post is made, so that they pile up.
            juce::WaitableEvent release;
            std::atomic<bool> held { false };
            ASSERT_TRUE (juce::MessageManager::callAsync ([&] {
                held = true;
                release.wait();
            }));
            ASSERT_TRUE (eventually ([&] { return held.load(); }));

            allocations::fail (n, false, allocations::smallestFailing);
            for (int i = 0; i < posts; ++i)
            {
                try
                {
                    // Notifications that send nothing are never held back nor replaced.
                    posted[(size_t) i] = c.notifications ? queue.postNotification (keys[i], false, [&ran, i] { ++ran[(size_t) i]; })
                                                         : queue.post ([&ran, i] { ++ran[(size_t) i]; });
                }
                catch (const std::bad_alloc&)
                {
                    ++failedPosts;
                }
            }
            allocations::stopFailing();
            const bool anyFailed = allocations::anyFailed();
            release.signal();

            // Memory is back: a later post runs, after anything that the failed ones left queued.
            std::atomic<bool> markerRan { false };
            ASSERT_TRUE (queue.post ([&markerRan] { markerRan = true; })) << c.name;
            ASSERT_TRUE (eventually ([&] { return markerRan.load(); })) << c.name << ", allocation " << n;
            for (int i = 0; i < posts; ++i)
                EXPECT_EQ (ran[(size_t) i].load(), posted[(size_t) i] ? 1 : 0) << c.name << ", allocation " << n << ", post " << i;
            if (! anyFailed)
                break;
        }
        EXPECT_GT (failedPosts, 0) << c.name;
    }
}
