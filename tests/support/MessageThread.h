#pragma once

#include <functional>
#include <thread>

namespace varnolt::test
{
/** The test process runs JUCE's message loop on its main thread and the tests on another thread,
    as a host does with its GUI thread and its worker threads. */

/** Runs fn on the message thread and waits for it. */
void runOnMessageThread (std::function<void()> fn);

/** The message thread's id. */
std::thread::id messageThreadId();

/** Waits until every message posted before this call (and the messages those post) has run. */
void flushMessageThread (int rounds = 3);

/** Runs the message loop and the tests; returns the tests' exit code. */
int runTestsWithMessageLoop (int argc, char** argv);
} // namespace varnolt::test
