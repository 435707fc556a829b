/*
 * Checks that a std::unique_ptr with MessageThreadDeleter destroys its object on the message
 * thread, whether it is released there or on another thread. Probe records, in its destructor,
 * whether it ran on the message thread. A release on the message thread must destroy the object at
 * once. A release elsewhere may be destroyed later, so the test waits for it.
 */
#include "support/Eventually.h"
#include "core/threads/MessageThreadDeleter.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using varnolt::MessageThreadDeleter;
using varnolt::test::eventually;
using varnolt::test::runOnMessageThread;

/** Tells on which thread it was deleted. */
struct Probe
{
    // Refers to flags that live for one loop pass; the pass waits for the deletion before they go.
    std::atomic<bool>& deleted;
    std::atomic<bool>& deletedOnMessageThread;

    ~Probe()
    {
        deletedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        deleted = true;
    }
};
} // namespace

TEST (MessageThreadDeleter, DeletesOnTheMessageThreadWhoeverLetsGo)
{
    struct Case
    {
        const char* name;
        bool fromMessageThread;
    };

    for (const auto& c : { Case { "from the message thread", true }, Case { "from a host thread", false } })
    {
        std::atomic<bool> deleted { false }, onMessageThread { false };
        bool deletedAtOnce = false;
        const auto letGo = [&] {
            std::unique_ptr<Probe, MessageThreadDeleter> probe (new Probe { deleted, onMessageThread });
            probe.reset();
            // Read right after reset: true only if the deletion happened inside reset itself.
            deletedAtOnce = deleted;
        };

        if (c.fromMessageThread)
            runOnMessageThread (letGo);
        else
            std::thread (letGo).join();

        ASSERT_TRUE (eventually ([&] { return deleted.load(); })) << c.name;
        EXPECT_TRUE (onMessageThread) << c.name;
        if (c.fromMessageThread)
        {
            EXPECT_TRUE (deletedAtOnce) << c.name;
        }
    }
}
