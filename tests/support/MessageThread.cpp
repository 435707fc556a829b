/*
 * Lets test code on a worker thread run work on JUCE's message thread and wait for it, with any
 * exception carried back to the caller. runTestsWithMessageLoop must be called on the main thread:
 * it runs the dispatch loop there and the tests on a second thread.
 */
#include "support/MessageThread.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <thread>

namespace varnolt::test
{
void runOnMessageThread (std::function<void()> fn)
{
    // Runs fn directly when already on the message thread, because posting and then waiting there
    // would block forever.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return;
    }

    juce::WaitableEvent done;
    std::exception_ptr failure;
    const bool posted = juce::MessageManager::callAsync ([&] {
        try
        {
            fn();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        done.signal();
    });
    // When the message cannot be posted nothing will ever signal done, so this throws instead of
    // waiting.
    if (! posted)
        throw std::runtime_error ("message thread is gone");
    done.wait();
    if (failure)
        std::rethrow_exception (failure);
}

std::thread::id messageThreadId()
{
    std::thread::id id;
    runOnMessageThread ([&] { id = std::this_thread::get_id(); });
    return id;
}

void flushMessageThread (int rounds)
{
    for (int i = 0; i < rounds; ++i)
        runOnMessageThread ([] {});
}

int runTestsWithMessageLoop (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    juce::ScopedJuceInitialiser_GUI juce;
    int result = 1;
    std::thread tests ([&] {
        result = RUN_ALL_TESTS();
        // Stopping is posted as a message, so the loop ends after messages the tests queued
        // earlier.
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    return result;
}
} // namespace varnolt::test
